#pragma once

// Points on the world surface in the first release's fixed-point rules: the
// bilinear terrain height, and the slanted projection of a world position or a
// model vertex onto the terrain or the water. Pure, deterministic and free of
// allocation; nothing here touches OpenGL.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "qel_formats/terrain.hpp"
#include "qel_render/projection.hpp"

namespace qel_render::gl_backend {

// The bilinear raw height at raw (x, z): along x first, then along z, with the
// grid wrapping at its edges. Only the low 16 bits of x and z count. A cell
// index beyond `cells` reads as height 0 (callers pass the whole grid).
std::int16_t retail_terrain_height_raw(std::span<const qel_formats::terrain::TerrainCell> cells, std::uint32_t x,
                                       std::uint32_t z);

struct WorldSurfacePoint {
  std::optional<std::array<double, 3>> world;  // world units; always present from the functions below
  std::uint32_t state = 0;
  // Raw coordinates for a point, model-local coordinates for a vertex.
  std::array<double, 3> coords{};
  // The input lay at the water surface and was kept where it was.
  bool kept_position = false;
  bool resolved = true;
  friend bool operator==(const WorldSurfacePoint&, const WorldSurfacePoint&) = default;
};

// Projects a world position along the projection's slant onto the terrain, or
// onto the water where the terrain lies under it; a position within 150 raw
// units of the sea level over submerged terrain keeps its place.
WorldSurfacePoint retail_world_surface_point(const std::array<float, 3>& position,
                                             const projection::WorldSurfaceProjection& projection);

// As `retail_world_surface_point` for a vertex in a model's own coordinates
// (basis row-major, scale in percent), answered in those coordinates. A model
// of scale 0 has no own coordinates to answer in: nothing is resolved.
std::optional<WorldSurfacePoint> retail_world_surface_vertex(const std::array<float, 3>& local,
                                                             const std::array<float, 9>& basis,
                                                             const std::array<float, 3>& origin, float scale_percent,
                                                             const projection::WorldSurfaceProjection& projection);

}  // namespace qel_render::gl_backend
