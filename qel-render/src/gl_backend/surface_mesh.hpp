#pragma once

// The terrain and water meshes of the OpenGL backend, built on the CPU in world
// coordinates from the level's terrain cells: one quad (two triangles) per
// visible cell. Cell data is read at (x & 255, z & 255) while positions use the
// unwrapped cell coordinates, so the mesh carries on across the seam of the map.

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qel_formats/fixed_math.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_render/terrain_light.hpp"
#include "qel_render/terrain_tiles.hpp"

namespace qel_render::gl_backend {

// Floats per vertex of each list.
inline constexpr std::size_t TERRAIN_VERTEX_FLOATS = 8;  // x, y, z, red, green, blue, u, v
inline constexpr std::size_t OVERLAY_VERTEX_FLOATS = 5;  // x, y, z, u, v
inline constexpr std::size_t WATER_VERTEX_FLOATS = 9;    // x, y, z, red, green, blue, alpha, u, v

// The overlay tile of each pattern of infected (or submerged) corners, indexed
// by 8·c10 + 4·c11 + 2·c01 + c00, with the selectors of c00, c01, c11, c10.
using terrain_tiles::CORNER_PATTERNS;
using terrain_tiles::CornerPattern;

// What the visible window is computed from: the camera and fog of the backend.
struct SurfaceViewInputs {
  std::array<float, 2> camera_xz{};
  std::array<float, 2> forward{0.0f, -1.0f};  // horizontal, (x, z)
  std::int32_t pitch_depth_bias = 512;
  float half_extent = 1.0f;  // tan(fov ÷ 2) × aspect
  bool fog_enabled = false;
  float fog_far = 0.0f;
};

// The cells around the camera that the terrain and water passes draw: those
// whose centres lie between `near` and `far` ahead of the camera and less than
// `half_width` to either side, found within `radius` cells of it.
struct SurfaceWindow {
  std::array<float, 2> camera_xz{};
  std::array<float, 2> forward{};
  float near = 0.0f;
  float far = 0.0f;
  float half_width = 0.0f;
  std::int32_t radius = 0;

  // Calls visit(x, z) for each drawn cell (unwrapped cell coordinates), rows of
  // z outside, x inside.
  template <class Visit>
  void for_each_cell(Visit&& visit) const;
};

// The window of a view extent in cells, widened to the fog's end when fog is on.
// The search radius stops at MAX_SURFACE_RADIUS cells: the map repeats every
// 256, and a fog distance from damaged data must not make the mesh endless.
inline constexpr std::int32_t MAX_SURFACE_RADIUS = 512;
SurfaceWindow surface_window(const SurfaceViewInputs& view, std::uint32_t view_width, std::uint32_t view_depth);

// 64-bit FNV-1a over byte 2 (the attribute bits) of every cell, in index order.
std::uint64_t cell_attribute_hash(std::span<const qel_formats::terrain::TerrainCell> cells);

// Which frames a mesh was built with: 0 without frames, else a hash of all they
// hold, so that a mesh built without textures (or with older ones) is never
// drawn again once other frames arrive.
std::uint64_t terrain_frames_identity(const terrain_tiles::TerrainFrames* frames);

// Everything that identifies a built terrain mesh besides the cells' attribute hash.
struct TerrainCacheKey {
  float camera_x = 0.0f;
  float camera_z = 0.0f;
  float forward_x = 0.0f;
  float forward_z = 0.0f;
  float near = 0.0f;
  float far = 0.0f;
  float half_width = 0.0f;
  friend bool operator==(const TerrainCacheKey&, const TerrainCacheKey&) = default;
};

// The terrain and water state of the backend record.
struct TerrainState {
  std::vector<float> terrain_vertices;
  std::vector<float> overlay_vertices;
  std::optional<TerrainCacheKey> terrain_cache_key;
  std::uint64_t cached_light_revision = 0;
  std::uint64_t cached_cell_hash = 0;
  std::uint64_t cached_frames_identity = 0;
  std::uint64_t terrain_vertex_count = 0;
  std::uint64_t overlay_vertex_count = 0;
  // The light window of this frame's terrain; the water of the frame reads it.
  std::optional<terrain_light::TerrainLightWindow> light_copy;
  terrain_tiles::InfectionTerrainAnimation infection;
  std::vector<float> water_vertices;

  // Forgets the built terrain mesh (the lists keep their storage).
  void invalidate();
};

// What the terrain mesh is built from. `terrain_program` says that the palette
// program draws it: tiled corners then carry the palette row and the tile
// frame in their colour for the shader to decode.
struct TerrainMeshInputs {
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  std::span<const std::uint8_t> color_table;
  const terrain_tiles::TerrainFrames* frames = nullptr;
  bool terrain_program = false;
};

// The start of a terrain draw: takes the frame's light window and moves the
// infection on, then rebuilds the mesh unless the cached one still holds.
// Answers whether the mesh was rebuilt.
bool prepare_terrain_mesh(TerrainState& state, const TerrainMeshInputs& inputs,
                          const terrain_light::TerrainLightWindow* light, std::uint32_t elapsed_us,
                          const SurfaceViewInputs& view);

// The water mesh of a frame, rebuilt every time into `state.water_vertices`.
struct WaterMeshInputs {
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  float sea_level = 0.0f;  // world units
  std::array<float, 3> color{};
  std::uint32_t wave_clock = 0;
  const terrain_tiles::WaterFrames* frames = nullptr;
  bool water_program = false;
  // The camera: its position, its back axis (third row of the view) and the
  // fog of the backend.
  std::array<float, 3> camera_position{};
  std::array<float, 3> back{0.0f, 0.0f, 1.0f};
  bool fog_enabled = false;
  float fog_near = 0.0f;
  float fog_far = 0.0f;
  std::array<float, 3> fog_color{};
};
void build_water_mesh(TerrainState& state, const WaterMeshInputs& inputs, const SurfaceViewInputs& view);

template <class Visit>
void SurfaceWindow::for_each_cell(Visit&& visit) const {
  const std::int64_t xc = qel_formats::fixed_math::saturating_f32_to_i32(std::floor(camera_xz[0]));
  const std::int64_t zc = qel_formats::fixed_math::saturating_f32_to_i32(std::floor(camera_xz[1]));
  const auto [fx, fz] = forward;
  for (std::int64_t z = zc - radius - 1; z <= zc + radius + 1; ++z) {
    const float dz = static_cast<float>(z) + 0.5f - camera_xz[1];
    for (std::int64_t x = xc - radius - 1; x <= xc + radius + 1; ++x) {
      const float dx = static_cast<float>(x) + 0.5f - camera_xz[0];
      const float ahead = dx * fx + dz * fz;
      const float aside = -dx * fz + dz * fx;
      if (ahead >= near && ahead < far && std::fabs(aside) < half_width) visit(x, z);
    }
  }
}

}  // namespace qel_render::gl_backend
