/*
 * Turns the terrain cells around the camera into vertex lists for the ground, its infection
 * overlay and the water. Both mesh functions derive a SurfaceWindow from the view and visit its
 * cells; the ground goes through TerrainMeshBuilder, the water through lambdas. Call
 * prepare_terrain_mesh before build_water_mesh in a frame, because it stores the light window in
 * TerrainState that the water shading reads. The ground mesh is kept between calls under a key of
 * view, light revision, cell attributes and frames, while the water list is built anew on each
 * call.
 */
#include "qel_render/gl_backend/surface_mesh.hpp"

#include <algorithm>
#include <cstring>

namespace qel_render::gl_backend {

namespace fm = qel_formats::fixed_math;
using qel_formats::terrain::CELL_COUNT;
using qel_formats::terrain::TerrainCell;
using terrain_tiles::TerrainFrames;
using terrain_tiles::TileRect;
using terrain_tiles::WaterFrames;

namespace {

// Window extent in cells when no frames are there to supply view_width and view_depth.
constexpr std::uint32_t DEFAULT_VIEW_WIDTH = 52;
constexpr std::uint32_t DEFAULT_VIEW_DEPTH = 30;

// Where in a tile rectangle each corner selector points: (u, v) units.
constexpr std::array<std::array<float, 2>, 4> CORNER_UNITS = {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};

// The colour of a material code the colour table does not hold.
constexpr std::array<float, 3> DEFAULT_MATERIAL_COLOR = {0.35f, 0.5f, 0.25f};

constexpr std::uint64_t FNV_OFFSET_BASIS = 14695981039346656037ull;
constexpr std::uint64_t FNV_PRIME = 1099511628211ull;

// Takes the running hash so that calls can be chained, starting from FNV_OFFSET_BASIS. A size of 0
// returns the hash unchanged and never reads data.
std::uint64_t fnv1a(std::uint64_t hash, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * FNV_PRIME;
  return hash;
}

// Hashes the bytes of the object itself, so T must be plain data without padding or pointers:
// padding has no fixed value, and a pointer would contribute its address instead of what it points
// to.
template <class T>
std::uint64_t fnv1a_of(std::uint64_t hash, const T& value) {
  return fnv1a(hash, &value, sizeof value);
}

// A rectangle is {u0, v0, u1, v1}. Selector 2 on {0.5, 0.25, 0.75, 0.5} gives (0.75, 0.5). The
// mask keeps the index inside CORNER_UNITS, but it would also turn selector 4 into 0, so texture()
// rejects such values beforehand.
std::array<float, 2> texture_point(const TileRect& rect, std::uint8_t selector) {
  const auto [uu, uv] = CORNER_UNITS[selector & 3];
  return {rect[0] + uu * (rect[2] - rect[0]), rect[1] + uv * (rect[3] - rect[1])};
}

// The four corners of cell (x, z) in the order c00, c01, c11, c10, as
// unwrapped cell coordinates.
struct CellCorners {
  std::array<std::array<std::int64_t, 2>, 4> at;
  explicit CellCorners(std::int64_t x, std::int64_t z) : at{{{x, z}, {x, z + 1}, {x + 1, z + 1}, {x + 1, z}}} {}
};
// These index the four-corner arrays and must keep the order of CellCorners::at.
enum Corner : std::size_t { C00 = 0, C01 = 1, C11 = 2, C10 = 3 };

// The grid is stored with x in the high byte of the index. Masking wraps both ways, so x = 256
// reads column 0 and x = -1 reads column 255. There is no bounds check: callers must have
// established that the span holds CELL_COUNT cells.
const TerrainCell& cell_at(std::span<const TerrainCell> cells, std::int64_t x, std::int64_t z) {
  return cells[static_cast<std::size_t>(((x & 255) << 8) | (z & 255))];
}

// Byte 0 is a signed step, so 0xFF means -1. One step is 32 raw units or 0.125 world units, as 256
// raw units make one world unit.
std::int32_t height_step(const TerrainCell& cell) { return static_cast<std::int8_t>(cell[0]); }

// A signed change in shade levels. It is 0 without a window, so callers can add it
// unconditionally.
std::int8_t light_at(const std::optional<terrain_light::TerrainLightWindow>& light, std::int64_t x, std::int64_t z) {
  if (!light) return 0;
  return light->at_cell(static_cast<std::uint8_t>(x & 255), static_cast<std::uint8_t>(z & 255));
}

// How many shade levels water takes from a corner raw units below the shading sea level.
std::int32_t submerged_darkening(std::int32_t raw, std::int32_t sea, std::int32_t depth) {
  if (raw >= sea) return 0;
  // With sea 0 and depth 256, raw -32 loses 32 * 8 / 256 = 1 level and raw -128 loses 4. This
  // return must stay ahead of the division: with depth 0 it catches every raw height below the
  // sea.
  if (raw < sea - depth) return 8;
  // Here sea − depth ≤ raw < sea, so depth is positive.
  return std::clamp((sea - raw) * 8 / depth, 0, 8);
}

// One corner of the terrain mesh.
struct TerrainCorner {
  float x, y, z;
  float r, g, b;
  float u, v;
};

// Lives for one rebuild and appends one cell at a time to the lists in state. It keeps references
// to state and inputs and a span over the cells, so all of them must outlive it, and the grid must
// be whole before cell() is called.
class TerrainMeshBuilder {
 public:
  TerrainMeshBuilder(TerrainState& state, const TerrainMeshInputs& inputs)
      : state_(state),
        inputs_(inputs),
        cells_(inputs.terrain->cells),
        shade_sea_level_(inputs.terrain->shade_sea_level()),
        shade_depth_(inputs.terrain->shade_depth()),
        material_colors_(inputs.color_table.size() / 6) {}

  void cell(std::int64_t x, std::int64_t z) {
    const CellCorners corners(x, z);
    std::array<const TerrainCell*, 4> data{};
    for (std::size_t i = 0; i < 4; ++i) data[i] = &cell_at(cells_, corners.at[i][0], corners.at[i][1]);

    std::array<TerrainCorner, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) place(out[i], corners.at[i], *data[i]);
    // texture() makes all its checks before it writes to a corner, so after a false return the
    // corners hold just their positions and the fallback applies to the whole quad.
    if (!texture(out, corners, data)) {
      for (std::size_t i = 0; i < 4; ++i) material_color(out[i], *data[i]);
    }
    append_quad(state_.terrain_vertices, out);

    if (inputs_.frames != nullptr) overlay(out, data);
  }

 private:
  // Position, with the infection's wobble on infected corners.
  void place(TerrainCorner& out, const std::array<std::int64_t, 2>& at, const TerrainCell& cell) const {
    float offset_x = 0.0f;
    float offset_z = 0.0f;
    if ((cell[2] & 0x10) != 0) {
      const terrain_tiles::InfectionTerrainAnimation& wobble = state_.infection;
      // The noise pattern repeats every 16 cells, which divides 256, so corner (257, 3) gets entry
      // 3 * 16 + 1 = 49, just like (1, 3). The choice depends on the corner alone, so neighbouring
      // cells move a shared corner equally and no gap opens between them.
      const std::uint8_t n = wobble.noise_byte(static_cast<std::size_t>((at[1] & 15) * 16 + (at[0] & 15)));
      offset_x = static_cast<float>(wobble.offsets[n & 15]) / 256.0f;
      offset_z = static_cast<float>(wobble.offsets[n >> 4]) / 256.0f;
    }
    out.x = static_cast<float>(at[0]) + offset_x;
    out.y = static_cast<float>(height_step(cell)) * 0.125f;
    out.z = static_cast<float>(at[1]) + offset_z;
  }

  // The tiled look from the terrain frames; false when the cell has none.
  bool texture(std::array<TerrainCorner, 4>& out, const CellCorners& corners,
               const std::array<const TerrainCell*, 4>& data) const {
    const TerrainFrames* frames = inputs_.frames;
    if (frames == nullptr) return false;
    std::array<std::uint32_t, 4> code{};
    for (std::size_t i = 0; i < 4; ++i) {
      code[i] = (*data[i])[2] & 7u;
      // Codes are digits in base 5 below. A 5 in c00 would alias a combination with c10 one
      // higher, so such cells take the material colours.
      if (code[i] > 4) return false;
    }
    // Codes c01 = 4, c11 = 0, c10 = 2 and c00 = 1 give 500 + 0 + 10 + 1 = 511; the highest index
    // is 624. The size check is still needed because the table may be shorter.
    const std::size_t combination = code[C01] * 125 + code[C11] * 25 + code[C10] * 5 + code[C00];
    if (combination >= frames->combinations.size()) return false;
    const std::array<std::uint8_t, 5>& record = frames->combinations[combination];
    const std::uint8_t tile = record[4];
    if (tile >= frames->tile_rects.size()) return false;
    // The record lists the corners as c00, c10, c11, c01; selectors name one of
    // four rectangle corners, and a record naming any other is not used.
    const std::array<std::uint8_t, 4> selectors = {record[0], record[3], record[2], record[1]};
    if (std::any_of(selectors.begin(), selectors.end(), [](std::uint8_t s) { return s > 3; })) return false;

    const TileRect& rect = frames->tile_rects[tile];
    // There may be fewer shade tables than tiles. A tile without one is drawn at 1.0, whatever its
    // level.
    const std::array<float, 8>* shades = tile < frames->shade_tables.size() ? &frames->shade_tables[tile] : nullptr;
    for (std::size_t i = 0; i < 4; ++i) {
      const TerrainCell& cell = *data[i];
      const std::int32_t light = light_at(state_.light_copy, corners.at[i][0], corners.at[i][1]);
      const std::int32_t darkening = submerged_darkening(height_step(cell) * 32, shade_sea_level_, shade_depth_);
      // Clamped after the sum, so light can make up for darkening, and the result is a valid index
      // into eight entries. Base shade 6, light 1 and a corner at step -2 (raw -64, sea 0, depth
      // 256: darkening 2) give level 5.
      const auto level = static_cast<std::size_t>(std::clamp(light + (cell[2] >> 5) - darkening, 0, 7));
      TerrainCorner& c = out[i];
      if (inputs_.terrain_program) {
        // Red and green hold scaled indices here, not brightness, so the divisors must agree with
        // what the shader decodes.
        c.r = static_cast<float>(frames->shade_values[level]) / 31.0f;
        c.g = static_cast<float>(tile) / 119.0f;
        c.b = 0.0f;
      } else {
        const float s = shades != nullptr ? (*shades)[level] : 1.0f;
        c.r = c.g = c.b = s;
      }
      const std::array<float, 2> uv = texture_point(rect, selectors[i]);
      c.u = uv[0];
      c.v = uv[1];
    }
    return true;
  }

  void material_color(TerrainCorner& out, const TerrainCell& cell) const {
    const std::size_t code = cell[2] & 7u;
    std::array<float, 3> color = DEFAULT_MATERIAL_COLOR;
    if (code < material_colors_) {
      for (std::size_t k = 0; k < 3; ++k) color[k] = static_cast<float>(inputs_.color_table[code * 6 + 2 + k]) / 255.0f;
    }
    // Base shade 0 still gives 0.125 and 7 gives 1.0. The light window and the water darkening
    // have no part in this fallback.
    const float shade = static_cast<float>((cell[2] >> 5) + 1) * 0.125f;
    out.r = color[0] * shade;
    out.g = color[1] * shade;
    out.b = color[2] * shade;
    out.u = 0.0f;
    out.v = 0.0f;
  }

  void overlay(const std::array<TerrainCorner, 4>& corners, const std::array<const TerrainCell*, 4>& data) {
    const auto infected = [&](Corner c) { return ((*data[c])[2] & 0x10) != 0 ? 1u : 0u; };
    // The weights match the index order of CORNER_PATTERNS: c10 and c00 infected make 8 + 1 = 9.
    // The overlay reuses the corners already moved by place(), so it lies exactly on the ground
    // quad, tiled or not.
    const std::uint32_t pattern = 8 * infected(C10) + 4 * infected(C11) + 2 * infected(C01) + infected(C00);
    if (pattern == 0) return;
    const CornerPattern& entry = CORNER_PATTERNS[pattern];
    const TileRect& rect = inputs_.frames->overlay_rects[entry.tile];
    std::array<std::array<float, OVERLAY_VERTEX_FLOATS>, 4> v{};
    for (std::size_t i = 0; i < 4; ++i) {
      const auto [u, t] = texture_point(rect, entry.selectors[i]);
      v[i] = {corners[i].x, corners[i].y, corners[i].z, u, t};
    }
    append_triangles(state_.overlay_vertices, v);
  }

  static void append_quad(std::vector<float>& list, const std::array<TerrainCorner, 4>& c) {
    std::array<std::array<float, TERRAIN_VERTEX_FLOATS>, 4> v{};
    for (std::size_t i = 0; i < 4; ++i) v[i] = {c[i].x, c[i].y, c[i].z, c[i].r, c[i].g, c[i].b, c[i].u, c[i].v};
    append_triangles(list, v);
  }

  // Two triangles facing up: c00, c01, c10, then c01, c11, c10.
  template <std::size_t N>
  static void append_triangles(std::vector<float>& list, const std::array<std::array<float, N>, 4>& v) {
    for (Corner c : {C00, C01, C10, C01, C11, C10}) list.insert(list.end(), v[c].begin(), v[c].end());
  }

  TerrainState& state_;
  const TerrainMeshInputs& inputs_;
  std::span<const TerrainCell> cells_;
  std::int32_t shade_sea_level_;
  std::int32_t shade_depth_;
  // Whole 6-byte entries in the colour table. The division drops a trailing partial entry, so a
  // code below this count has all its colour bytes in range.
  std::size_t material_colors_;
};

}  // namespace

SurfaceWindow surface_window(const SurfaceViewInputs& view, std::uint32_t view_width, std::uint32_t view_depth) {
  SurfaceWindow w;
  w.camera_xz = view.camera_xz;
  w.forward = view.forward;
  w.near = static_cast<float>(view.pitch_depth_bias) / 256.0f;
  w.half_width = static_cast<float>(view_width) * 0.5f;
  float depth = static_cast<float>(view_depth);
  if (view.fog_enabled) {
    // std::max returns its first argument when the comparison fails, so with a NaN fog_far the
    // view extent stays in place here and for depth below. Swapping the arguments would let the
    // NaN through.
    w.half_width = std::max(w.half_width, std::max(view.half_extent, 0.0f) * view.fog_far + 2.0f);
    depth = std::max(depth, std::ceil(std::max(view.fog_far - w.near + 2.0f, 0.0f)));
  }
  w.far = depth + w.near;
  // near can lie behind the camera, so the larger magnitude counts: near -40 and far -10 need a
  // reach of 40. With the half width as the other side, the root is the distance to the farthest
  // corner of the window.
  const float reach = std::max(std::fabs(w.near), std::fabs(w.far));
  const float radius = std::ceil(std::sqrt(reach * reach + w.half_width * w.half_width));
  // NaN (from a NaN fog distance) saturates to 0 and then draws nothing, as the
  // comparisons with NaN bounds fail anyway.
  w.radius = std::clamp(fm::saturating_f32_to_i32(radius), 0, MAX_SURFACE_RADIUS);
  return w;
}

// Only byte 2 enters the hash. An edit of heights alone leaves it the same, so it needs
// TerrainState::invalidate() to show in the ground mesh.
std::uint64_t cell_attribute_hash(std::span<const TerrainCell> cells) {
  std::uint64_t hash = FNV_OFFSET_BASIS;
  for (const TerrainCell& cell : cells) hash = (hash ^ cell[2]) * FNV_PRIME;
  return hash;
}

std::uint64_t terrain_frames_identity(const TerrainFrames* frames) {
  if (frames == nullptr) return 0;
  std::uint64_t hash = FNV_OFFSET_BASIS;
  hash = fnv1a(hash, frames->tile_rects.data(), frames->tile_rects.size() * sizeof(TileRect));
  hash = fnv1a(hash, frames->combinations.data(), frames->combinations.size() * 5);
  hash = fnv1a(hash, frames->shade_tables.data(), frames->shade_tables.size() * sizeof(std::array<float, 8>));
  // The lengths are hashed too, since the lists above run together as one stream of bytes and do
  // not mark where one ends and the next begins.
  for (const auto& value : {frames->tile_rects.size(), frames->combinations.size(), frames->shade_tables.size()}) {
    hash = fnv1a_of(hash, value);
  }
  hash = fnv1a_of(hash, frames->overlay_rects);
  hash = fnv1a_of(hash, frames->shade_values);
  for (std::uint32_t value : {frames->rgba_texture, frames->index_texture, frames->palette_texture,
                              frames->overlay_texture, frames->view_width, frames->view_depth}) {
    hash = fnv1a_of(hash, value);
  }
  // 0 stands for "no frames".
  return hash == 0 ? 1 : hash;
}

// Emptying the key is what forces the next build, as an empty optional equals no key. The light
// copy, the infection animation and the water list are left alone.
void TerrainState::invalidate() {
  terrain_vertices.clear();
  overlay_vertices.clear();
  terrain_cache_key.reset();
  cached_light_revision = 0;
  cached_cell_hash = 0;
  cached_frames_identity = 0;
  terrain_vertex_count = 0;
  overlay_vertex_count = 0;
}

bool prepare_terrain_mesh(TerrainState& state, const TerrainMeshInputs& inputs,
                          const terrain_light::TerrainLightWindow* light, std::uint32_t elapsed_us,
                          const SurfaceViewInputs& view) {
  // Done before the cache test, so the water gets this frame's light even when the ground mesh is
  // reused. Without the reset, it would go on using an earlier window.
  if (light != nullptr) {
    state.light_copy = *light;
  } else {
    state.light_copy.reset();
  }
  // Advanced on cached frames too, so the animation keeps pace with elapsed time.
  state.infection.advance(elapsed_us);

  const TerrainFrames* frames = inputs.frames;
  const SurfaceWindow window = surface_window(view, frames != nullptr ? frames->view_width : DEFAULT_VIEW_WIDTH,
                                              frames != nullptr ? frames->view_depth : DEFAULT_VIEW_DEPTH);
  const TerrainCacheKey key{view.camera_xz[0], view.camera_xz[1], view.forward[0],  view.forward[1],
                            window.near,       window.far,        window.half_width};
  const std::uint64_t revision = light != nullptr ? light->revision : 0;
  const std::uint64_t cell_hash = cell_attribute_hash(inputs.terrain->cells);
  const std::uint64_t frames_identity = terrain_frames_identity(frames);
  // A mesh with overlay vertices is never reused, because its infected corners have to move.
  // Without frames there is no overlay, so the wobble stays as it was built. A NaN in the key
  // compares unequal to itself and makes each call rebuild.
  if (state.terrain_cache_key == key && state.cached_light_revision == revision &&
      state.cached_cell_hash == cell_hash && state.cached_frames_identity == frames_identity &&
      state.overlay_vertex_count == 0) {
    return false;
  }

  state.terrain_vertices.clear();
  state.overlay_vertices.clear();
  // A grid that is not whole draws nothing rather than reading past its end.
  if (inputs.terrain->cells.size() == CELL_COUNT) {
    TerrainMeshBuilder builder(state, inputs);
    window.for_each_cell([&](std::int64_t x, std::int64_t z) { builder.cell(x, z); });
  }
  // Stored for an incomplete grid as well, so its empty mesh is cached like any other.
  state.terrain_cache_key = key;
  state.cached_light_revision = revision;
  state.cached_cell_hash = cell_hash;
  state.cached_frames_identity = frames_identity;
  state.terrain_vertex_count = state.terrain_vertices.size() / TERRAIN_VERTEX_FLOATS;
  state.overlay_vertex_count = state.overlay_vertices.size() / OVERLAY_VERTEX_FLOATS;
  return true;
}

void build_water_mesh(TerrainState& state, const WaterMeshInputs& inputs, const SurfaceViewInputs& view) {
  // Cleared before the size check so that an early return leaves no water from a previous call.
  state.water_vertices.clear();
  const auto& cells = inputs.terrain->cells;
  if (cells.size() != CELL_COUNT) return;
  const WaterFrames* frames = inputs.frames;
  const SurfaceWindow window = surface_window(view, frames != nullptr ? frames->view_width : DEFAULT_VIEW_WIDTH,
                                              frames != nullptr ? frames->view_depth : DEFAULT_VIEW_DEPTH);
  // Two sea levels are in use: this one from the terrain decides which corners count as submerged,
  // while inputs.sea_level sets the height at which the water is drawn.
  const std::int32_t packed_sea = inputs.terrain->sea_level();
  const bool finite_sea = std::isfinite(inputs.sea_level);
  const auto sea = fm::wrap_cast<std::int16_t>(fm::raw_from_world(inputs.sea_level));

  // The raw height of the water surface over terrain corner (a, b).
  const auto surface = [&](std::int64_t a, std::int64_t b) -> std::int32_t {
    const auto ground = static_cast<std::int16_t>(height_step(cell_at(cells, a, b)) * 32);
    if (!finite_sea) return ground;
    if (ground >= sea) return sea;
    // The 16-bit casts wrap every 256 cells, so corner 257 gives 256, the same as corner 1, and
    // the waves join up at the map seam.
    return qel_formats::terrain::wave_surface_raw(static_cast<std::uint16_t>(a * 256),
                                                  static_cast<std::uint16_t>(b * 256), inputs.wave_clock, sea, ground);
  };
  const auto& [px, py, pz] = inputs.camera_position;
  const auto& back = inputs.back;
  // At least 1, so equal or reversed fog distances cannot cause a division by zero or a negative
  // range.
  const float fog_range = std::max(inputs.fog_far - inputs.fog_near, 1.0f);

  window.for_each_cell([&](std::int64_t x, std::int64_t z) {
    const CellCorners corners(x, z);
    // Bits 1, 2, 4 and 8 for c00, c01, c11 and c10 under the sea.
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      if (height_step(cell_at(cells, corners.at[i][0], corners.at[i][1])) * 32 < packed_sea) mask |= 1u << i;
    }
    if (mask == 0) return;

    std::array<std::int32_t, 4> height{};
    std::array<std::array<float, 3>, 4> position{};
    for (std::size_t i = 0; i < 4; ++i) {
      const auto [cx, cz] = corners.at[i];
      height[i] = surface(cx, cz);
      position[i] = {static_cast<float>(cx), static_cast<float>(height[i]) / 256.0f, static_cast<float>(cz)};
      // Distance in front of the camera: back points behind it, hence the minus sign. A distance
      // of 0.2 rounds to 51, below 64, and that one corner drops the whole cell.
      const float d =
          -((position[i][0] - px) * back[0] + (position[i][1] - py) * back[1] + (position[i][2] - pz) * back[2]);
      // Every corner must lie at least a quarter of a world unit in front of the camera.
      if (!std::isfinite(d) || fm::saturating_f32_to_i32(std::round(256.0f * d)) < 64) return;
    }

    // The mask bits carry the same weights as the infection pattern, so one table serves both.
    const CornerPattern& entry = CORNER_PATTERNS[mask];
    std::array<std::array<float, WATER_VERTEX_FLOATS>, 4> v{};
    for (std::size_t i = 0; i < 4; ++i) {
      const auto [cx, cz] = corners.at[i];
      // Compares the surface with the corner one cell towards lower z, 32 raw units to a level. A
      // rise of 70 gives +2, and a fall of 70 gives -3 because the shift rounds down. Flat, unlit
      // water is at level 3.
      const std::int32_t slope = fm::floor_shr(height[i] - surface(cx, cz - 1), 5);
      const std::int32_t light = light_at(state.light_copy, cx, cz);
      const auto level = static_cast<std::size_t>(std::clamp(3 + light + slope, 0, 7));
      float fog = 0.0f;
      if (inputs.fog_enabled) {
        // Fog goes by horizontal distance along forward, unlike the test above, which uses the
        // full camera axis. With fog from 10 to 30, a corner 15 ahead gets 0.25.
        const float ahead = (position[i][0] - view.camera_xz[0]) * view.forward[0] +
                            (position[i][2] - view.camera_xz[1]) * view.forward[1];
        fog = std::clamp((ahead - inputs.fog_near) / fog_range, 0.0f, 1.0f);
      }
      std::array<float, 4> rgba{};
      if (frames != nullptr && inputs.water_program) {
        // Shade and tile are encoded for the water program, and the fog factor is not applied on
        // this path.
        rgba = {static_cast<float>(frames->shade_values[level]) / 31.0f, static_cast<float>(entry.tile) * 0.25f, 0.0f,
                1.0f};
      } else if (frames != nullptr) {
        // Fog scales colour and alpha together: shade 0.8 at fog 0.25 becomes 0.6 with alpha 0.75.
        const float s = frames->shade_tables[entry.tile][level] * (1.0f - fog);
        rgba = {s, s, s, 1.0f - fog};
      } else {
        // Without frames, fog blends the colour towards fog_color and alpha stays fixed.
        const float s = static_cast<float>(level + 1) * 0.125f;
        for (std::size_t k = 0; k < 3; ++k) rgba[k] = s * inputs.color[k] * (1.0f - fog) + inputs.fog_color[k] * fog;
        rgba[3] = 0.55f;
      }
      std::array<float, 2> uv{};
      if (frames != nullptr) uv = texture_point(frames->tile_rects[entry.tile], entry.selectors[i]);
      v[i] = {position[i][0], position[i][1], position[i][2], rgba[0], rgba[1], rgba[2], rgba[3], uv[0], uv[1]};
    }
    // Split along c00 to c11, the other diagonal from the ground mesh; both triangles still face
    // up.
    for (Corner c : {C00, C01, C11, C00, C11, C10}) {
      state.water_vertices.insert(state.water_vertices.end(), v[c].begin(), v[c].end());
    }
  });
}

}  // namespace qel_render::gl_backend
