/*
 * Turns the points, faces, edges and billboards of models into records of a primitive queue. A
 * point becomes view coordinates in node_view_raw and a screen vertex in project_vertex;
 * screen_midpoints then derives further vertices from finished ones, so it has to run after
 * projection. The construct functions read those vertices through NodeTables, cull on clip codes
 * and fog, and only then push a record and fill its payload. PreparedNode and PreparedBillboards
 * hold the data for one batch and hand the queue's first error up to their caller.
 */
#include "qel_render/software/model_primitives.hpp"

#include <algorithm>
#include <cmath>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_render/software/record_writer.hpp"

namespace qel_render::software::model {

namespace fm = qel_formats::fixed_math;

namespace {

// Least view depth that is projected, a quarter of a world unit at the default point_scale of 256.
// It also keeps depth divisors away from zero.
constexpr std::int32_t NEAREST_DEPTH = 64;
constexpr std::uint32_t HALF_SIZE_LIMIT = 8192;

std::int32_t rounded(float v) { return fm::saturating_f32_to_i32(std::round(v)); }
std::int16_t wrap16(std::int64_t v) { return fm::wrap_cast<std::int16_t>(v); }

// Halves a pair of half sizes together until both fit the screen's range.
void fit_half_sizes(std::int32_t& sx, std::int32_t& sy) {
  // The limit is a power of two, so the OR of two non-negative sizes reaches it exactly when one
  // of them does. Halving both keeps their ratio: 20000 and 3000 become 10000 and 1500, then 5000
  // and 750. A negative size makes the OR negative, so the loop ends and only the 16-bit wrap
  // applies.
  while ((sx | sy) >= static_cast<std::int32_t>(HALF_SIZE_LIMIT)) {
    sx = fm::floor_shr(sx, 1);
    sy = fm::floor_shr(sy, 1);
  }
  sx = wrap16(sx);
  sy = wrap16(sy);
}

// Does not return. Face indices end here when out of range, whereas edges and billboards with a
// bad vertex index are skipped quietly.
[[noreturn]] void bad_index(const char* what, std::size_t index) {
  qel_core::fatal_stop(std::string("prepared model ") + what + " " + std::to_string(index) + " lies outside its table");
}

// The queue record of one primitive, written through its payload.
std::expected<RecordWriter, QueueError> push(PrimitiveQueue& queue, FillSlot slot, std::int32_t key,
                                             std::uint32_t size) {
  // The record enters the queue before its fields are written, so callers finish their culling
  // before they call this.
  auto payload = queue.push(slot, key, size);
  if (!payload) return std::unexpected(payload.error());
  return RecordWriter(*payload);
}

// Plain arithmetic on the enumerator's number: construct_billboard relies on the fogged slot
// directly following the plain one in FillSlot.
FillSlot slot_plus(FillSlot slot, unsigned n) { return static_cast<FillSlot>(static_cast<unsigned>(slot) + n); }

}  // namespace

std::uint32_t fog_colour_word(const std::array<float, 3>& colour) { return rgb565_of_unit(colour); }

// The low 14 bits place the angle in its quarter turn and the lowest two are dropped, giving table
// indices 0 to 4095. Bit 0x4000 reads the table backwards and bit 0x8000 negates the sine. For
// 0x6000, an eighth past a quarter turn, the sine reads index 2047 and the cosine index 2048,
// negated.
std::pair<std::int32_t, std::int32_t> sine_cosine_q31(std::uint16_t a) {
  const unsigned i = a & 0x3FFCu;
  const auto& table = fm::QUARTER_SINE_Q15;
  std::int32_t sine = table[((a & 0x4000u) != 0 ? 0x3FFCu - i : i) / 4];
  if ((a & 0x8000u) != 0) sine = -sine;
  std::int32_t cosine = table[((a & 0x4000u) != 0 ? i : 0x3FFCu - i) / 4];
  // The cosine's sign is the sine's sign a quarter turn ahead, so it is negative in the second and
  // third quarters.
  if ((static_cast<std::uint16_t>(a + 0x4000u) & 0x8000u) != 0) cosine = -cosine;
  // Multiplying by 65537 repeats the 15-bit value in the low half, so 32767 becomes 2147450879,
  // close to full scale and still within 32 bits.
  return {sine * 65537, cosine * 65537};
}

// Each half size is 2 * size * focal / depth. Size 100 at depth 400 with focal 320 gives 320 * 200
// / 400 = 160. Size 1000000 at the same depth divides first: 2000000 / 400 * 320 = 1600000, which
// fit_half_sizes then halves eight times to 6250.
std::array<std::int32_t, 2> billboard_half_size(std::int32_t size, std::int32_t depth, std::int32_t focal_x,
                                                std::int32_t focal_y) {
  if (depth < NEAREST_DEPTH) return {0, 0};
  const std::int32_t r = fm::wrap_mul(size, std::int32_t{2});
  // Divided first when the product could overflow.
  const bool divide_first = fm::unsigned_abs(fm::floor_shr(r, 12)) > static_cast<std::uint32_t>(depth);
  const auto half = [&](std::int32_t focal) {
    return divide_first ? fm::wrap_mul(r / depth, focal) : fm::wrap_div(fm::wrap_mul(focal, r), depth);
  };
  std::int32_t sx = half(focal_x), sy = half(focal_y);
  fit_half_sizes(sx, sy);
  return {sx, sy};
}

// Gives x, y and depth in fixed-point view units, by integer arithmetic for the tagged authority
// camera and by floats otherwise. Only the integer path uses `origin`.
std::array<std::int32_t, 3> ModelScene::node_view_raw(const camera::Vec3& origin, const camera::Vec3& point) const {
  if (authority && native_tag == 1) {
    // Raw coordinates wrap every 65,536 units around the camera.
    std::array<std::int32_t, 3> d{};
    for (std::size_t k = 0; k < 3; ++k) {
      const std::int32_t a = rounded(origin[k] * 256.0f);
      const std::int32_t b = rounded((point[k] - origin[k]) * 256.0f);
      // Only the origin's distance from the camera wraps; the point's offset is added afterwards,
      // so a node lying across the seam is not torn apart. With the camera at 32700 and the origin
      // at -32700 the difference -65400 wraps to 136, a short way ahead.
      const std::int64_t sum = std::int64_t{wrap16(fm::wrap_sub(a, camera_raw[k]))} + b;
      d[k] = static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, INT32_MIN, INT32_MAX));
    }
    std::array<std::int32_t, 3> view{};
    for (std::size_t r = 0; r < 3; ++r) {
      std::int32_t sum = 0;
      // Products are summed with wrapping, so an overflowing total turns over instead of
      // saturating like the float path.
      for (std::size_t k = 0; k < 3; ++k) sum = fm::wrap_add(sum, fm::mul_q31(rotation_q31[3 * r + k], d[k]));
      view[r] = sum;
    }
    return view;
  }
  const camera::Vec3 d = {point[0] - camera_position[0], point[1] - camera_position[1], point[2] - camera_position[2]};
  const auto& m = camera_rotation;
  const auto dot = [&](std::size_t row) { return m[3 * row] * d[0] + m[3 * row + 1] * d[1] + m[3 * row + 2] * d[2]; };
  // The third row of camera_rotation points back, so its product is negated to make depth grow
  // forwards. The integer path negates nothing, so the third row of rotation_q31 has to give
  // forward depth itself.
  return {rounded(point_scale * dot(0)), rounded(point_scale * dot(1)), rounded(-point_scale * dot(2))};
}

// Treats the node as a sphere and compares its nearest and farthest depths with the fog range. The
// result carries the flag plus the ramp values for the node's projection.
NodeFog ModelScene::node_fog(const camera::Vec3& position, std::uint16_t radius, float scale,
                             const ModelFog& policy) const {
  // Passing the position as both origin and point leaves a zero offset, so this is the centre's
  // depth. Sixty-four bits keep depth plus or minus reach from overflowing.
  const std::int64_t depth = node_view_raw(position, position)[2];
  // Scale is in hundredths: radius 50 at scale 200 and point_scale 256 reaches 100 world units, or
  // 25600 view units.
  const std::int64_t reach =
      fm::saturating_f32_to_i32(std::fabs(scale) * static_cast<float>(radius) / 100.0f * point_scale);
  NodeFog out;
  std::int32_t near = 0, far = 0;
  std::array<float, 3> colour{};
  bool culls = true;
  switch (policy.source) {
    case ModelFogSource::Scene:
      // Returning the defaults means a clear node whose near and far are both NO_FOG.
      if (!fog.on()) return out;
      near = fog.near_raw;
      far = fog.far_raw;
      colour = fog.color;
      break;
    case ModelFogSource::Explicit:
      // Explicit distances are in world units and need scaling; the Raw and Centi ones are taken
      // as fixed-point values already.
      near = fm::saturating_f32_to_i32(policy.near * point_scale);
      far = fm::saturating_f32_to_i32(policy.far * point_scale);
      colour = policy.colour;
      break;
    case ModelFogSource::Raw:
      near = policy.near_fixed;
      far = policy.far_fixed;
      colour = policy.colour;
      // Raw fog does not cull a node, and its flag comes from `enabled` instead of from depth.
      culls = false;
      break;
    case ModelFogSource::Centi:
      near = policy.near_fixed;
      far = policy.far_fixed;
      colour = policy.colour;
      break;
    default:
      return out;
  }
  // Culled once even the nearest point lies at or past the far distance: depth 30000 with reach
  // 5000 is dropped at far 25000. The other fields keep their defaults.
  if (culls && depth - reach >= far) {
    out.flag = NODE_CULLED;
    return out;
  }
  // An empty or reversed range has no ramp, so the step is 0 and far is pulled to near; fog_scale
  // is only called with far beyond near.
  if (far > near) {
    out.step = terrain::fog_scale(near, far);
  } else {
    out.step = 0;
    far = near;
  }
  out.near = near;
  out.far = far;
  out.colour = fog_colour_word(colour);
  if (policy.source == ModelFogSource::Raw) {
    out.flag = policy.enabled == 1 ? NODE_FOGGED : NODE_CLEAR;
  } else {
    // The farthest point decides here, so a node that the fog merely touches is still drawn with
    // fog.
    out.flag = depth + reach >= near ? NODE_FOGGED : NODE_CLEAR;
  }
  return out;
}

camera::CameraRows ModelScene::rows() const {
  const auto& m = camera_rotation;
  return {{m[0], m[1], m[2]}, {m[3], m[4], m[5]}, {m[6], m[7], m[8]}};
}

std::uint8_t screen_clip(std::int32_t x, std::int32_t y, const GroundProjection& projection) {
  return terrain::outcode(x, y, projection.width, projection.height);
}

ScreenVertex project_vertex(const GroundProjection& projection, const std::array<std::int32_t, 3>& view) {
  if (view[2] < NEAREST_DEPTH) {
    // A point too near skips the projection but keeps its view coordinates, so its real depth
    // stays readable beside the rejected clip code.
    ScreenVertex v = NEAR_VERTEX;
    v.view = view;
    return v;
  }
  const terrain::Projected p = projection.finish(view[0], view[1], view[2]);
  return {view, screen_word(p.x, p.y), static_cast<std::uint8_t>(p.outcode | CLIP_PROJECTED), p.fog};
}

// Walks the dependencies depth first, so both endpoints of a midpoint are finished before it is
// averaged, whatever order the vertices are stored in. Vertices that are not midpoints must
// already be projected.
void screen_midpoints(std::span<ScreenVertex> vertices, std::span<const Midpoint> midpoints,
                      const GroundProjection& projection, MidpointScratch& scratch) {
  if (std::none_of(midpoints.begin(), midpoints.end(), [](const Midpoint& m) { return m.present; })) return;
  constexpr std::uint8_t UNVISITED = 0, IN_PROGRESS = 1, DONE = 2;
  const std::size_t n = vertices.size();
  auto& state = scratch.state;
  auto& stack = scratch.stack;
  // The scratch keeps its memory between calls, but old states would pass for finished vertices,
  // so they are reset here.
  state.assign(n, UNVISITED);
  // `midpoints` may be shorter than `vertices`; the vertices past its end count as ordinary ones.
  const auto is_midpoint = [&](std::size_t v) { return v < midpoints.size() && midpoints[v].present; };
  // An endpoint as the midpoint sees it: rejected when it does not exist or is
  // still being worked out (a cycle).
  const auto endpoint = [&](std::uint32_t e) { return e < n && state[e] == DONE ? vertices[e] : UNRESOLVED_VERTEX; };
  for (std::size_t start = 0; start < n; ++start) {
    if (state[start] != UNVISITED) continue;
    // Frames of (vertex, stage): stage 0 asks for the first endpoint, 1 for
    // the second, 2 works the vertex out; as the recursion would, without a
    // machine stack as deep as the chain.
    stack.clear();
    stack.push_back(static_cast<std::uint32_t>(start));
    stack.push_back(0);
    while (!stack.empty()) {
      const std::size_t v = stack[stack.size() - 2];
      const std::uint32_t stage = stack.back();
      if (!is_midpoint(v)) {
        state[v] = DONE;
        stack.resize(stack.size() - 2);
        continue;
      }
      state[v] = IN_PROGRESS;
      if (stage < 2) {
        // The stage is advanced before an endpoint is pushed, because afterwards back() belongs to
        // the new frame.
        stack.back() = stage + 1;
        const std::uint32_t e = stage == 0 ? midpoints[v].a : midpoints[v].b;
        // An endpoint in progress is not pushed again, which ends cycles. If 4 is the midpoint of
        // 0 and 5, and 5 of 4 and 1, then 5 finds 4 unfinished and is rejected, and 4 is rejected
        // through 5.
        if (e < n && state[e] == UNVISITED) {
          stack.push_back(e);
          stack.push_back(0);
        }
        continue;
      }
      const ScreenVertex a = endpoint(midpoints[v].a);
      const ScreenVertex b = endpoint(midpoints[v].b);
      ScreenVertex& out = vertices[v];
      if (((a.clip | b.clip) & CLIP_REJECTED) != 0) {
        // Rejection passes on to midpoints built from this one. The screen word and fog byte keep
        // their earlier values.
        out.clip = CLIP_REJECTED;
        out.view[2] = 0;
      } else {
        const std::int32_t x = (std::int32_t{a.x()} + b.x()) / 2;
        const std::int32_t y = (std::int32_t{a.y()} + b.y()) / 2;
        const bool a_nearer = a.depth() < b.depth();
        // Depth and fog are taken whole from the nearer endpoint, not averaged; on equal depths b
        // supplies both.
        out.view[2] = a_nearer ? a.depth() : b.depth();
        out.fog = a_nearer ? a.fog : b.fog;
        out.screen = screen_word(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
        // The clip code is computed anew because endpoints beyond opposite screen edges can have a
        // visible midpoint. CLIP_PROJECTED is not set on the result.
        out.clip = screen_clip(x, y, projection);
      }
      state[v] = DONE;
      stack.resize(stack.size() - 2);
    }
  }
}

// The command's low five bits give corners and sides, its high three the shading mode. The words
// hold a colour or material index, a colour entry index, n vertex indices and, in per-corner
// modes, n more entry indices. Command 0x28 is a two-sided quad in mode 2 and uses 2 + 4 + 4 = 10
// words, the capacity of PreparedFace::words.
FaceResult construct_face(PrimitiveQueue& queue, const NodeTables& tables, bool fogged, std::uint8_t command,
                          std::span<const std::uint16_t> words) {
  unsigned n, sides;
  switch (command & 0x1F) {
    case 3:
      n = 3, sides = 1;
      break;
    case 4:
      n = 4, sides = 1;
      break;
    case 7:
      n = 3, sides = 2;
      break;
    case 8:
      n = 4, sides = 2;
      break;
    default:
      // An empty optional is a success value, not a queue error; emit_face passes over such a
      // face.
      return std::nullopt;
  }
  static constexpr std::array<int, 8> MODES = {0, 2, 1, -1, 3, 5, 4, -1};
  const int mode = MODES[command >> 5];
  if (mode < 0) return std::nullopt;
  const bool per_corner = mode == 2 || mode == 5;
  const std::size_t consumed = 2 + n + (per_corner ? n : 0);
  if (words.size() < consumed) qel_core::fatal_stop("a face has fewer words than its command byte names");

  // Base size and per-corner shift of each shading mode's record.
  static constexpr std::array<std::uint32_t, 6> BASE = {8, 12, 8, 8, 12, 8};
  // Each corner takes 4 bytes for its position, and 8 when it also has its own colour entry. Fog
  // adds 8 bytes. A fogged quad in mode 2 therefore takes 8 + 32 + 8 = 48 bytes, its last fog byte
  // lying at offset 47.
  static constexpr std::array<unsigned, 6> SHIFT = {2, 2, 3, 2, 2, 3};
  for (unsigned flip = 0; flip < sides; ++flip) {
    // The second side uses the same words with the lowest index bit flipped, so entries and
    // vertices of a two-sided face must be stored in even and odd pairs: 6 pairs with 7.
    const std::uint32_t entry_index = words[1] ^ flip;
    if (entry_index >= tables.entries.size()) bad_index("colour entry", entry_index);
    const ColourEntry& entry = tables.entries[entry_index];
    // Only this side is skipped; the other side of the face is still tried.
    if (entry.hidden != 0) continue;
    std::array<const ScreenVertex*, 4> corner{};
    std::uint8_t codes = 0;
    bool all_fogged = true;
    for (unsigned k = 0; k < n; ++k) {
      const std::uint32_t index = words[2 + k] ^ flip;
      if (index >= tables.vertices.size()) bad_index("vertex", index);
      corner[k] = &tables.vertices[index];
      codes |= corner[k]->clip;
      all_fogged = all_fogged && corner[k]->fog == 255;
    }
    // The test sees the OR of the corners' clip codes. Full fog drops the side only if the node is
    // fogged and no corner is below 255.
    if (!terrain::visible(codes) || (fogged && all_fogged)) continue;

    // Triangles take slots 6 to 17 and quads 18 to 29, the fogged one after each plain one. A
    // fogged quad in mode 2 gets 6 + 4 + 1 + 12 = 23. Reordering FillSlot would break this sum.
    const FillSlot slot = static_cast<FillSlot>(6 + 2 * mode + (fogged ? 1 : 0) + (n == 4 ? 12 : 0));
    const std::uint32_t size =
        BASE[static_cast<std::size_t>(mode)] + (n << SHIFT[static_cast<std::size_t>(mode)]) + (fogged ? 8u : 0u);
    // The first corner's depth alone is the key, so the order of a face's corners affects its
    // place in the queue.
    auto record = push(queue, slot, corner[0]->depth(), size);
    if (!record) return std::unexpected(record.error());
    const std::size_t fields = 4 * n;
    for (unsigned k = 0; k < n; ++k) record->u32(4 * k, corner[k]->screen);
    // Modes 0 to 2 look in the colour table and 3 to 5 in the material table; an index past the
    // table yields 0.
    record->u32(fields, mode <= 2 ? tables.colour(words[0]) : tables.material(words[0]));
    std::size_t flags_at = fields + 4;
    // Modes 1 and 4 store one entry value for the whole face, modes 2 and 5 one for each corner,
    // and modes 0 and 3 none, which moves the fields that follow.
    if (mode == 1 || mode == 4) {
      record->u32(fields + 4, entry.value);
      flags_at = fields + 8;
    } else if (per_corner) {
      for (unsigned k = 0; k < n; ++k) {
        const std::uint32_t index = words[2 + n + k] ^ flip;
        if (index >= tables.entries.size()) bad_index("colour entry", index);
        record->u32(fields + 4 + 4 * k, tables.entries[index].value);
      }
      flags_at = fields + 4 + 4 * n;
    }
    if (fogged) {
      record->u32(flags_at + 4, tables.fog_colour);
      for (unsigned k = 0; k < n; ++k) record->u8(flags_at + 8 + k, corner[k]->fog);
    }
  }
  // The count covers the words read even when both sides were skipped, so a caller can step to the
  // next command.
  return consumed;
}

QueueResult construct_edge(PrimitiveQueue& queue, const NodeTables& tables, const GroundProjection& projection,
                           std::span<const Dimensions> dimensions, bool fogged, const PreparedEdge& edge) {
  if (edge.a >= tables.vertices.size() || edge.b >= tables.vertices.size()) return {};
  const ScreenVertex& a = tables.vertices[edge.a];
  const ScreenVertex& b = tables.vertices[edge.b];
  // Kinds other than EDGE_THICK are drawn as lines, EDGE_ABSENT too, so absent edges must be
  // filtered out beforehand as emit_edge does.
  if (edge.kind != EDGE_THICK) {
    if (!terrain::visible(a.clip | b.clip)) return {};
    auto record = push(queue, fogged ? FillSlot::FadedLine : FillSlot::Line, a.depth(), fogged ? 24 : 16);
    if (!record) return std::unexpected(record.error());
    record->u32(0, a.screen);
    record->u32(4, b.screen);
    // A negative index turns into a large one, -1 into 65535, and reads 0 unless the table is that
    // long.
    record->u32(8, tables.colour(static_cast<std::uint16_t>(edge.index)));
    if (fogged) {
      record->u32(16, tables.fog_colour);
      record->u8(20, a.fog);
      record->u8(21, b.fog);
    }
    return {};
  }

  // A thick edge is a quad along the line, lengthened at both ends by the
  // shape of its material and as wide as its width seen at its depth.
  if (((a.clip | b.clip) & CLIP_REJECTED) != 0 || (fogged && a.fog == 255 && b.fog == 255)) return {};
  // Within 16 bits each square is at most 2^30, so neither product overflows and the sum fits an
  // unsigned 32-bit word.
  const std::int32_t dx = wrap16(std::int32_t{b.x()} - a.x());
  const std::int32_t dy = wrap16(std::int32_t{b.y()} - a.y());
  const auto square = static_cast<std::uint32_t>(dx * dx) + static_cast<std::uint32_t>(dy * dy);
  // Lines of 32768 pixels or more are not drawn.
  if (square >= (1u << 30)) return {};
  // Adding one keeps the divisor above zero and the direction just short of unit length. For dx
  // 300 and dy 400 the length is 501, and the Q15 direction is 19621, 26162.
  const std::int32_t length = dx == 0 && dy == 0 ? 1 : static_cast<std::int32_t>(fm::floor_sqrt(square)) + 1;
  const std::int64_t ux = std::int64_t{dx} * 32768 / length;
  const std::int64_t uy = std::int64_t{dy} * 32768 / length;
  if (edge.index < 0 || static_cast<std::size_t>(edge.index) >= dimensions.size()) return {};
  const Dimensions size = dimensions[static_cast<std::size_t>(edge.index)];
  // Equal sides would make the next divisor zero.
  if (size.width == size.height) return {};
  // Half the material's height at either end falls beyond the line's endpoints. With a 64 by 16
  // material and length 501, each end is extended by 501 * 16 / 96 = 83 pixels.
  const std::int64_t t = std::int64_t{length} * size.height / (2 * (std::int64_t{size.width} - size.height));
  const std::int64_t tx = fm::floor_shr(t * ux, 15);
  const std::int64_t ty = fm::floor_shr(t * uy, 15);
  std::int32_t sx = 0, sy = 0;
  const std::int64_t depth_sum = std::int64_t{a.depth()} + b.depth();
  // A sum of 128 means an average depth of 64, the near limit. Below it the sizes stay 0 and the
  // quad gets the least width.
  if (depth_sum >= 128) {
    const std::int64_t average = depth_sum / 2;
    sx = fm::wrap_cast<std::int32_t>(std::int64_t{projection.scale_x} * edge.width / average);
    sy = fm::wrap_cast<std::int32_t>(std::int64_t{projection.scale_y} * edge.width / average);
    fit_half_sizes(sx, sy);
  }
  const std::int64_t across_x = std::int64_t{sx} * uy;
  const std::int64_t across_y = std::int64_t{sy} * ux;
  // A product that would shift down to 0 becomes 1, and small negative ones floor to -1, so the
  // offsets are never 0 and the quad keeps a pixel on each side of the line.
  const std::int64_t px = across_x >= 0 && across_x < 0x8000 ? 1 : -fm::floor_shr(across_x, 15);
  const std::int64_t py = across_y >= 0 && across_y < 0x8000 ? 1 : fm::floor_shr(across_y, 15);
  // The corners run round the quad, a, b, b, a, which is why the fog bytes below are written in
  // that order.
  const std::array<std::array<std::int16_t, 2>, 4> corners = {{
      {wrap16(a.x() - tx + px), wrap16(a.y() - ty + py)},
      {wrap16(b.x() + tx + px), wrap16(b.y() + ty + py)},
      {wrap16(b.x() + tx - px), wrap16(b.y() + ty - py)},
      {wrap16(a.x() - tx - px), wrap16(a.y() - ty - py)},
  }};
  std::uint8_t codes = 0;
  for (const auto& [x, y] : corners) codes |= screen_clip(x, y, projection);
  if (!terrain::visible(codes)) return {};
  auto record = push(queue, fogged ? FillSlot::TexturedFogQuad : FillSlot::TexturedQuad, a.depth(), fogged ? 32 : 24);
  if (!record) return std::unexpected(record.error());
  for (std::size_t c = 0; c < 4; ++c) record->corner(c, corners[c][0], corners[c][1]);
  // One index picks both the dimensions and the material, so the two tables must stay parallel.
  record->u32(16, tables.material(static_cast<std::uint16_t>(edge.index)));
  if (fogged) {
    record->u32(24, tables.fog_colour);
    record->u8(28, a.fog);
    record->u8(29, b.fog);
    record->u8(30, b.fog);
    record->u8(31, a.fog);
  }
  return {};
}

// Builds a rotated quad around one vertex. The terms a to d are the half sizes times sine or
// cosine; at angle 0 the sine terms vanish and the corners lie b to the sides and d above and
// below the centre.
QueueResult construct_billboard(PrimitiveQueue& queue, const NodeTables& tables, const GroundProjection& projection,
                                std::span<const Dimensions> dimensions, bool fogged,
                                const PreparedBillboard& billboard) {
  if (billboard.vertex >= tables.vertices.size()) return {};
  const ScreenVertex& v = tables.vertices[billboard.vertex];
  if ((v.clip & CLIP_REJECTED) != 0 || (fogged && v.fog == 255)) return {};
  const std::int32_t z = v.depth();
  const auto [sx, sy] = billboard_half_size(billboard.size, z, projection.scale_x, projection.scale_y);
  const auto [sine, cosine] = sine_cosine_q31(billboard.angle);
  std::int64_t a, b, c, d;
  std::uint32_t word;
  FillSlot slot;
  if (billboard.textured == BILLBOARD_FLAT) {
    a = fm::floor_shr(std::int64_t{sine} * sy, 31);
    b = fm::floor_shr(std::int64_t{cosine} * sx, 31);
    c = fm::floor_shr(std::int64_t{sine} * sx, 31);
    d = fm::floor_shr(std::int64_t{cosine} * sy, 31);
    word = tables.colour(static_cast<std::uint16_t>(billboard.material));
    slot = FillSlot::FlatQuad;
  } else {
    // An unknown material is treated as a 1 by 1 sprite, so the billboard keeps a square shape,
    // and its material word reads 0.
    const bool known = billboard.material >= 0 && static_cast<std::size_t>(billboard.material) < dimensions.size();
    const Dimensions size = known ? dimensions[static_cast<std::size_t>(billboard.material)] : Dimensions{1, 1};
    const std::int64_t w = size.width, h = size.height;
    const std::int64_t m = std::max(w, h);
    // A sprite of no size gives the billboard none.
    if (m == 0) return {};
    // 0xB504F332 / 2^32 is 1 / sqrt(2): the sprite's diagonal spans the billboard.
    constexpr std::int64_t INVERSE_ROOT_TWO = 0xB504F332;
    // Dividing by the longer side first keeps the product within 64 bits; the width and height are
    // multiplied back in below. A 64 by 32 sprite with half sizes of 100 at angle 0 comes out
    // about 70 by 35.
    const std::int64_t sine_m = fm::floor_shr(sine / m * INVERSE_ROOT_TWO, 32);
    const std::int64_t cosine_m = fm::floor_shr(cosine / m * INVERSE_ROOT_TWO, 32);
    a = fm::floor_shr(sy * w * sine_m, 31);
    b = fm::floor_shr(sx * w * cosine_m, 31);
    c = fm::floor_shr(sx * h * sine_m, 31);
    d = fm::floor_shr(sy * h * cosine_m, 31);
    word = tables.material(static_cast<std::uint32_t>(std::int32_t{billboard.material}));
    slot = FillSlot::TexturedQuad;
  }
  const std::int64_t x0 = v.x(), y0 = v.y();
  const std::array<std::array<std::int16_t, 2>, 4> corners = {{
      {wrap16(x0 + c - b), wrap16(y0 - a - d)},
      {wrap16(x0 + c + b), wrap16(y0 + a - d)},
      {wrap16(x0 - c + b), wrap16(y0 + a + d)},
      {wrap16(x0 - c - b), wrap16(y0 - a + d)},
  }};
  std::uint8_t codes = 0;
  for (const auto& [x, y] : corners) codes |= screen_clip(x, y, projection);
  if (!terrain::visible(codes)) return {};
  // The record is fitted to the same layout for flat and textured quads, with fog taking the 8
  // bytes from offset 24.
  auto record = push(queue, slot_plus(slot, fogged ? 1 : 0), z, fogged ? 32 : 24);
  if (!record) return std::unexpected(record.error());
  for (std::size_t k = 0; k < 4; ++k) record->corner(k, corners[k][0], corners[k][1]);
  record->u32(16, word);
  if (fogged) {
    record->u32(24, tables.fog_colour);
    // The multiplication copies the single fog byte to all four corners: 0x80 becomes 0x80808080.
    record->u32(28, v.fog * 0x01010101u);
  }
  return {};
}

// A face that is out of range or absent counts as success with nothing queued.
QueueResult PreparedNode::emit_face(PrimitiveQueue& queue, std::size_t face) const {
  if (face >= faces.size() || !faces[face].present) return {};
  const PreparedFace& f = faces[face];
  // Only the first `count` words are passed, so construct_face checks the command against the
  // words actually filled in. `count` must not exceed the array's 10.
  const FaceResult done = construct_face(queue, tables(), fogged, f.command, std::span(f.words).first(f.count));
  if (!done) return std::unexpected(done.error());
  return {};
}

QueueResult PreparedNode::emit_edge(PrimitiveQueue& queue, std::size_t edge) const {
  if (edge >= edges.size() || edges[edge].kind == EDGE_ABSENT) return {};
  return construct_edge(queue, tables(), projection, edge_dimensions, fogged, edges[edge]);
}

QueueResult PreparedNode::emit_all(PrimitiveQueue& queue) const {
  // face_order decides what is queued: a face missing from it is left out, and one listed twice is
  // queued twice. An error ends the loop without taking back earlier records.
  for (const std::uint32_t face : face_order) {
    if (auto done = emit_face(queue, face); !done) return done;
  }
  for (std::size_t edge = 0; edge < edges.size(); ++edge) {
    if (auto done = emit_edge(queue, edge); !done) return done;
  }
  return {};
}

// Clearing the vectors keeps their capacity for the next node. A field added to the struct needs a
// reset here too, or its value carries over.
void PreparedNode::clear() {
  vertices.clear();
  entries.clear();
  colours.clear();
  materials.clear();
  edge_dimensions.clear();
  faces.clear();
  face_order.clear();
  edges.clear();
  projection = {};
  scale_factor = 1.0f;
  fog_colour = 0;
  fogged = false;
}

QueueResult PreparedBillboards::emit(PrimitiveQueue& queue, std::size_t billboard) const {
  if (billboard >= billboards.size()) return {};
  const PreparedBillboard& b = billboards[billboard];
  // Absent billboards have to stop here, since construct_billboard takes whatever is not
  // BILLBOARD_FLAT as textured.
  if (b.textured == BILLBOARD_ABSENT || b.vertex >= vertices.size()) return {};
  return construct_billboard(queue, tables(), projection, dimensions, fogged, b);
}

QueueResult PreparedBillboards::emit_all(PrimitiveQueue& queue) const {
  for (std::size_t i = 0; i < billboards.size(); ++i) {
    if (auto done = emit(queue, i); !done) return done;
  }
  return {};
}

// There are no colour entries to empty, as tables() passes an empty span for them.
void PreparedBillboards::clear() {
  vertices.clear();
  billboards.clear();
  colours.clear();
  materials.clear();
  dimensions.clear();
  projection = {};
  fog_colour = 0;
  fogged = false;
}

}  // namespace qel_render::software::model
