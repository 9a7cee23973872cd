/*
 * Turns one submitted body into local positions, world positions and admission flags, in that
 * order, because the later steps read the earlier results. Local positions come first; a world
 * position is taken from a world slot or an external frame where one applies, and otherwise by
 * placing the local one. Admission then measures the world positions against the camera plane and
 * lets derived vertices inherit their parents' answers through a memo shared by the whole pass.
 * The depth and fade functions at the end hold no state and can be called on their own.
 */
#include "qel_render/model_near.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "qel_formats/fixed_math.hpp"
#include "qel_render/gl_backend/world_surface.hpp"

namespace qel_render::model_near {

namespace fm = qel_formats::fixed_math;
using camera::Vec3;

namespace {

// The memo must be filled with this value before the first vertex of a pass is judged; the other
// two values are final answers.
constexpr std::uint8_t MEMO_UNKNOWN = 0;
constexpr std::uint8_t MEMO_ADMITTED = 1;
constexpr std::uint8_t MEMO_REFUSED = 2;

// The up component a sky pin is given: −32767 raw units.
constexpr float SKY_PIN_DROP = 127.99609375f;

float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The model-to-world transform of a body and its inverse.
struct Placement {
  // Row-major rotation. Both this and the origin are references, so a placement must not outlive
  // the body it was made from.
  const std::array<float, 9>& m;
  const Vec3& o;
  // World units per local unit. It must not be zero, because `local` divides by it.
  float s;

  // o + M × (s × p)
  Vec3 world(const Vec3& p) const {
    const float x = s * p[0];
    const float y = s * p[1];
    const float z = s * p[2];
    return {o[0] + (m[0] * x + m[1] * y + m[2] * z), o[1] + (m[3] * x + m[4] * y + m[5] * z),
            o[2] + (m[6] * x + m[7] * y + m[8] * z)};
  }
  // Mᵀ × (P − o) / s; the basis is a rotation, so its transpose undoes it.
  Vec3 local(const Vec3& p) const {
    const float dx = p[0] - o[0];
    const float dy = p[1] - o[1];
    const float dz = p[2] - o[2];
    return {(m[0] * dx + m[3] * dy + m[6] * dz) / s, (m[1] * dx + m[4] * dy + m[7] * dz) / s,
            (m[2] * dx + m[5] * dy + m[8] * dz) / s};
  }
};

ResolvedVertex resolved(const Vec3& p) { return {1, p[0], p[1], p[2]}; }
// Submitted positions are doubles; all placement arithmetic here is done in single precision.
Vec3 narrowed(const std::array<double, 3>& p) {
  return {fm::narrow_to_f32(p[0]), fm::narrow_to_f32(p[1]), fm::narrow_to_f32(p[2])};
}

// Returns null for an index outside the slots and for a slot not marked present, so callers have
// one test for both and fall back to the vertex's own position.
const ExternalFrameSlot* frame_slot(const ExternalFrame& frame, std::int32_t index) {
  if (index < 0 || index >= static_cast<std::int32_t>(frame.slots.size())) return nullptr;
  const ExternalFrameSlot& slot = frame.slots[static_cast<std::size_t>(index)];
  return slot.present == 1 ? &slot : nullptr;
}

// Picks the local position by the first rule that applies: hidden, no kind given, external frame,
// then the policy for kinds 12 and 13. Positions found in world space go back through
// `placement.local`, so that the body transform applied later lands them on the intended spot.
ResolvedVertex local_position(const ModelBodySubmission& body, std::size_t i, const Placement& placement,
                              const Vec3& camera_position, const camera::CameraRows& rows) {
  const Vec3 own = narrowed(body.vertices[i]);
  // Hidden is tested before the kind, so no frame or policy can give a hidden vertex a local
  // position. The list may be shorter than the vertices; those past its end count as shown.
  if (i < body.hidden_vertices.size() && body.hidden_vertices[i] != 0) return {};
  if (i >= body.vertex_kinds.size()) return resolved(own);
  const std::uint16_t kind = body.vertex_kinds[i];

  if (kind == VERTEX_KIND_EXTERNAL_FRAME) {
    const ExternalFrame& frame = body.external_frame;
    switch (frame.kind) {
      case ExternalFrame::Kind::Unset:
        return resolved(own);
      case ExternalFrame::Kind::Point:
        return resolved(placement.local(frame.point));
      case ExternalFrame::Kind::Slots:
        // The vertex's x coordinate is used as a slot number, truncated towards zero: 3.7 names
        // slot 3 and -0.5 names slot 0.
        if (const ExternalFrameSlot* slot = frame_slot(frame, fm::saturating_f32_to_i32(own[0]))) {
          return resolved(placement.local(slot->position));
        }
        return resolved(own);
    }
    return resolved(own);
  }
  // External frames were settled above, so policy 1 and overlay vertices do not affect them; here
  // they only switch off the special treatment of kinds 12 and 13.
  if (body.vertex_policy == 1 || (kind != VERTEX_KIND_ALIAS && kind != VERTEX_KIND_SKY_PIN) ||
      body.use_overlay_vertices != 0) {
    return resolved(own);
  }

  if (kind == VERTEX_KIND_SKY_PIN) {
    switch (body.vertex_policy) {
      case 0:
        return {};
      case 2: {
        // The pin keeps its offsets across and along the view and hangs a
        // fixed distance below the camera.
        const Vec3 w = placement.world(own);
        // Only the right and back parts of this offset are kept. The part along up is dropped and
        // replaced by the fixed drop, which relies on the three camera rows being perpendicular
        // unit vectors.
        const Vec3 d = {w[0] - camera_position[0], w[1] - camera_position[1], w[2] - camera_position[2]};
        const float e0 = dot(rows.right, d);
        const float e2 = dot(rows.back, d);
        Vec3 p{};
        for (std::size_t k = 0; k < 3; ++k) {
          p[k] = camera_position[k] + e0 * rows.right[k] + e2 * rows.back[k] - SKY_PIN_DROP * rows.up[k];
        }
        return resolved(placement.local(p));
      }
      case 3: {
        if (!body.world_surface) return {};
        // This call gets the body's scale as submitted, not the divided one in `placement`. Its
        // coordinates are already local, so they are used without `placement.local`, and a point
        // flagged `kept_position` leaves the pin unresolved.
        const auto point =
            gl_backend::retail_world_surface_vertex(own, body.basis, body.origin, body.scale, *body.world_surface);
        if (!point || point->kept_position) return {};
        return resolved(narrowed(point->coords));
      }
      default:
        return resolved(own);
    }
  }

  // Kind 12: on the terrain under its own place.
  if (body.vertex_policy != 3) return resolved(own);
  if (!body.world_surface) return {};
  const Vec3 w = placement.world(own);
  const auto x = static_cast<std::uint32_t>(fm::raw_from_world(w[0]));
  const auto z = static_cast<std::uint32_t>(fm::raw_from_world(w[2]));
  const auto* terrain = body.world_surface->terrain;
  // A projection without terrain looks the height up in an empty cell list instead of
  // dereferencing null.
  const std::span<const qel_formats::terrain::TerrainCell> cells =
      terrain != nullptr ? std::span<const qel_formats::terrain::TerrainCell>(terrain->cells)
                         : std::span<const qel_formats::terrain::TerrainCell>();
  const std::int16_t h = gl_backend::retail_terrain_height_raw(cells, x, z);
  // Heights are 256ths of a world unit, so a raw 512 becomes 2.0. Only the height is replaced; x
  // and z stay those of the vertex's own place.
  return resolved(placement.local({w[0], static_cast<float>(h) / 256.0f, w[2]}));
}

ResolvedVertex world_position(const ModelBodySubmission& body, std::size_t i, const ResolvedVertex& local,
                              const Placement& placement) {
  // A world slot outranks the kind and the body transform, but it still takes its ok flag from the
  // local result, so a vertex hidden there stays unresolved here.
  if (i < body.vertex_slots.size() && body.vertex_slots[i].kind == SLOT_KIND_WORLD) {
    const Vec3 p = narrowed(body.vertex_slots[i].world);
    return {local.ok == 1 ? 1u : 0u, p[0], p[1], p[2]};
  }
  if (i < body.vertex_kinds.size() && body.vertex_kinds[i] == VERTEX_KIND_EXTERNAL_FRAME) {
    const ExternalFrame& frame = body.external_frame;
    // The caller's point is returned as given; going through the local position and back would add
    // rounding error.
    if (frame.kind == ExternalFrame::Kind::Point) return resolved(frame.point);
    if (frame.kind == ExternalFrame::Kind::Slots) {
      // The slot index comes from the full-precision coordinate this time.
      const std::int32_t index = fm::saturating_f64_to_i32(body.vertices[i][0]);
      if (const ExternalFrameSlot* slot = frame_slot(frame, index)) return resolved(slot->position);
    }
  }
  if (local.ok != 1) return {};
  return resolved(placement.world({local.x, local.y, local.z}));
}

}  // namespace

void resolve_model_vertices_into(ResolvedModelVertices& out, AdmissionScratch& scratch, const ModelBodySubmission& body,
                                 const Vec3& camera_position, const camera::CameraRows& rows) {
  const std::size_t n = body.vertices.size();
  // The submitted scale is in hundredths: 200 doubles the size.
  const Placement placement{body.basis, body.origin, body.scale / 100.0f};
  out.local.resize(n);
  out.world.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    out.local[i] = local_position(body, i, placement, camera_position, rows);
  }
  for (std::size_t i = 0; i < n; ++i) {
    out.world[i] = world_position(body, i, out.local[i], placement);
  }
  // Admission reads the finished world list, so it has to come after both loops.
  vertex_admission_into(out.admitted, scratch, body.admission_mode, out.world, body.vertex_slots, camera_position,
                        rows.back);
}

ResolvedModelVertices resolve_model_vertices(const ModelBodySubmission& body, const Vec3& camera_position,
                                             const camera::CameraRows& rows) {
  ResolvedModelVertices out;
  AdmissionScratch scratch;
  resolve_model_vertices_into(out, scratch, body, camera_position, rows);
  return out;
}

bool resolve(std::size_t index, std::span<const std::uint8_t> raw, std::span<const ModelVertexSlot> slots,
             std::span<std::uint8_t> visiting, std::span<std::uint8_t> memo, std::vector<std::uint32_t>& stack) {
  const std::size_t n = raw.size();
  // `slots` may be shorter than `raw`; a vertex without an entry counts as ordinary. Only derived
  // vertices are pushed, which keeps `slots[v]` in the loop below within range.
  const auto derived = [&](std::size_t v) { return v < slots.size() && slots[v].kind > SLOT_KIND_WORLD; };
  const auto finish = [&](std::size_t v, bool answer) {
    visiting[v] = 0;
    memo[v] = answer ? MEMO_ADMITTED : MEMO_REFUSED;
    return answer;
  };
  // Opens the judgement of a vertex: its answer when it is known at once,
  // otherwise its frame goes on the stack and the answer comes later.
  const auto enter = [&](std::size_t v) -> std::optional<bool> {
    // The order matters: range first because the lists are indexed next, then the memo, then the
    // cycle mark. Take vertex 1 with parents 2 and 0, and vertex 2 with parents 1 and 0: judging 1
    // opens 2, which meets 1 still marked, so 2 is refused and then 1 as well.
    if (v >= n) return false;
    if (memo[v] != MEMO_UNKNOWN) return memo[v] == MEMO_ADMITTED;
    if (visiting[v] != 0) return false;
    visiting[v] = 1;
    if (!derived(v)) return finish(v, raw[v] != 0);
    stack.push_back(static_cast<std::uint32_t>(v));
    stack.push_back(0);  // the frame's stage: its first parent is still to be asked
    return std::nullopt;
  };

  // Frames are (vertex, stage) pairs, judged depth first as the recursion
  // would, without a machine stack as deep as the chain of parents.
  stack.clear();
  std::optional<bool> answer = enter(index);
  if (answer) return *answer;
  while (!stack.empty()) {
    const std::size_t v = stack[stack.size() - 2];
    // `enter` may push and so move the stack's storage, which would leave this reference dangling.
    // The stage is therefore written before the call, and read afresh from the stack after it.
    std::uint32_t& stage = stack.back();
    const ModelVertexSlot& slot = slots[v];
    if (stage == 0) {
      stage = 1;
      answer = enter(slot.first_parent);
      if (!answer) continue;
    }
    if (stack[stack.size() - 1] == 1) {
      // The first parent's answer is in; only an admitted one asks the second.
      if (*answer) {
        stack.back() = 2;
        answer = enter(slot.second_parent);
        if (!answer) continue;
      }
    }
    // The finished frame is popped and its result left in `answer`, where the frame below finds it
    // as its parent's answer. The bottom frame is `index` itself, so the last value left is the
    // result.
    stack.resize(stack.size() - 2);
    answer = finish(v, *answer);
  }
  return *answer;
}

void vertex_admission_into(std::vector<std::uint8_t>& out, AdmissionScratch& scratch, std::uint8_t mode,
                           std::span<const ResolvedVertex> world, std::span<const ModelVertexSlot> slots, const Vec3& p,
                           const Vec3& normal) {
  const std::size_t n = world.size();
  out.resize(n);
  // Mode 0 writes its flags straight into `out` and ignores slots. The other modes need a separate
  // list, because parents' raw flags must stay readable while final answers are written.
  std::vector<std::uint8_t>& raw = mode == 0 ? out : scratch.raw;
  raw.resize(n);
  const float scale = mode == 1 ? 256.0f : 100.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const ResolvedVertex& v = world[i];
    if (v.ok != 1) {
      raw[i] = 0;
      continue;
    }
    const float d = (v.x - p[0]) * normal[0] + (v.y - p[1]) * normal[1] + (v.z - p[2]) * normal[2];
    // Without this test an infinite distance in front would pass the threshold.
    if (!std::isfinite(d)) {
      raw[i] = 0;
    } else if (mode == 0) {
      raw[i] = 1;
    } else {
      // `normal` points backwards from the view, hence the sign change. In mode 1 a distance of
      // 0.2499 gives 63.97, which rounds to 64 and passes.
      raw[i] = fm::saturating_f32_to_i32(fm::round_half_away(-d * scale)) >= 64 ? 1 : 0;
    }
  }
  if (mode == 0) return;

  scratch.visiting.assign(n, 0);
  scratch.memo.assign(n, MEMO_UNKNOWN);
  // The visiting marks keep a vertex from being on the stack twice, so two entries per vertex are
  // enough.
  scratch.stack.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = resolve(i, raw, slots, scratch.visiting, scratch.memo, scratch.stack) ? 1 : 0;
  }
}

std::vector<std::uint8_t> vertex_admission(std::uint8_t mode, std::span<const ResolvedVertex> world,
                                           std::span<const ModelVertexSlot> slots, const Vec3& plane_point,
                                           const Vec3& plane_normal) {
  std::vector<std::uint8_t> out;
  AdmissionScratch scratch;
  vertex_admission_into(out, scratch, mode, world, slots, plane_point, plane_normal);
  return out;
}

std::uint8_t depth_fade_byte(const DepthFadeParams& params, std::int32_t raw_depth) {
  if (params.centi) {
    const std::int64_t d =
        fm::saturating_cast<std::int64_t>(fm::round_half_away(static_cast<double>(raw_depth) / 256.0 * 100.0));
    const std::int64_t n = params.near_raw;
    const std::int64_t f = params.far_raw;
    if (n >= f) return d >= n ? 255 : 0;
    if (d < n) return 0;
    if (d >= f) return 255;
    // The step is divided out and truncated before multiplying, and that order fixes the result.
    // For 6000 to 40000 at 23000: 16777216 / 34000 = 493, times 17000 = 8381000, shifted down to
    // 127.
    const std::int64_t amount = ((std::int64_t{1} << 24) / (f - n) * (d - n)) >> 16;
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(amount, 0, 255));
  }
  const float x = static_cast<float>(raw_depth) / 256.0f;
  const float n = params.near;
  const float f = params.far;
  // Written as a negation so that a NaN bound also lands here and never reaches the division.
  if (!(n < f)) return x >= n ? 255 : 0;
  if (x < n) return 0;
  if (x >= f) return 255;
  const std::int32_t amount = fm::saturating_f32_to_i32(std::floor((x - n) / (f - n) * 256.0f));
  if (amount < 1) return 0;
  // Just short of `far` the quotient can round up to 1 and give 256, which would wrap to 0 in a
  // byte.
  return static_cast<std::uint8_t>(std::min(amount, 255));
}

std::pair<std::uint8_t, std::uint8_t> edge_endpoint_fade_bytes(const DepthFadeParams& params, std::int32_t depth_a,
                                                               std::int32_t depth_b) {
  if (!params.active) return {0, 0};
  return {depth_fade_byte(params, depth_a), depth_fade_byte(params, depth_b)};
}

std::int32_t raw_view_depth(const ResolvedVertex& world, const Vec3& c, const Vec3& back) {
  const float along = (world.x - c[0]) * back[0] + (world.y - c[1]) * back[1] + (world.z - c[2]) * back[2];
  return fm::saturating_f32_to_i32(-256.0f * along);
}

}  // namespace qel_render::model_near
