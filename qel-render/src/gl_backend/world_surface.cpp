/*
 * Drops positions onto the terrain or the water in integer raw units, 256 to a world unit. The
 * height under a position is interpolated, the position slides sideways in proportion to its
 * distance from that surface, and the height is read again where it lands. The vertex variant
 * wraps this: it takes a model vertex to world space, projects it and brings the answer back to
 * model space.
 */
#include "qel_render/gl_backend/world_surface.hpp"

#include <algorithm>

#include "qel_formats/fixed_math.hpp"

namespace qel_render::gl_backend {

namespace fm = qel_formats::fixed_math;
using qel_formats::terrain::TerrainCell;

namespace {

// Raw heights within this distance of the sea level count as lying at it.
constexpr std::int32_t SURFACE_BAND = 150;

std::int32_t height_byte(std::span<const TerrainCell> cells, std::uint32_t x_cell, std::uint32_t z_cell) {
  const std::size_t index = std::size_t{x_cell} * 256 + z_cell;
  return index < cells.size() ? std::int32_t{static_cast<std::int8_t>(cells[index][0])} : 0;
}

std::span<const TerrainCell> cells_of(const projection::WorldSurfaceProjection& p) {
  // An empty span makes every height read 0, so missing terrain acts as flat ground.
  if (p.terrain == nullptr) return {};
  return p.terrain->cells;
}

std::int16_t sea_level_of(const projection::WorldSurfaceProjection& p) {
  return p.terrain == nullptr ? std::int16_t{0} : p.terrain->sea_level();
}

double world_of_raw(std::int32_t raw) { return static_cast<double>(static_cast<float>(raw) / 256.0f); }

}  // namespace

std::int16_t retail_terrain_height_raw(std::span<const TerrainCell> cells, std::uint32_t x, std::uint32_t z) {
  const std::uint32_t xr = (x >> 8) & 255;
  const std::uint32_t zc = (z >> 8) & 255;
  const std::uint32_t xn = (xr + 1) & 255;
  const std::uint32_t zn = (zc + 1) & 255;
  const auto fx = static_cast<std::int32_t>(x & 255);
  const auto fz = static_cast<std::int32_t>(z & 255);
  const std::int32_t h00 = height_byte(cells, xr, zc);
  const std::int32_t h10 = height_byte(cells, xn, zc);
  const std::int32_t h01 = height_byte(cells, xr, zn);
  const std::int32_t h11 = height_byte(cells, xn, zn);
  // Heights are bytes and fractions below 256: every product fits easily.
  const std::int32_t a = h00 * 32 + fm::floor_shr((h10 - h00) * fx * 32, 8);
  // With h00 = 1, h10 = 3, h01 = 5, h11 = 7, fx = 64 and fz = 128: a = 32 + 16 = 48, b = 160 + 16
  // = 176, and the result is 48 + 64 = 112.
  const std::int32_t b = h01 * 32 + fm::floor_shr((h11 - h01) * fx * 32, 8);
  return fm::wrap_cast<std::int16_t>(a + fm::floor_shr((b - a) * fz, 8));
}

WorldSurfacePoint retail_world_surface_point(const std::array<float, 3>& position,
                                             const projection::WorldSurfaceProjection& projection) {
  const std::span<const TerrainCell> cells = cells_of(projection);
  const std::int32_t x = fm::raw_from_world(position[0]);
  const std::int32_t y = fm::raw_from_world(position[1]);
  const std::int32_t z = fm::raw_from_world(position[2]);
  const std::int16_t sea = sea_level_of(projection);
  // Unsigned, so negative coordinates wrap: raw -1 becomes cell 255, fraction 255.
  const auto ux = static_cast<std::uint32_t>(x);
  const auto uz = static_cast<std::uint32_t>(z);

  // The water surface over a point of terrain height h.
  const auto water = [&](std::uint32_t at_x, std::uint32_t at_z, std::int16_t h) -> std::int16_t {
    if (projection.wave != 0) {
      return qel_formats::terrain::wave_surface_raw(static_cast<std::uint16_t>(at_x), static_cast<std::uint16_t>(at_z),
                                                    projection.wave_clock, sea, h);
    }
    return std::max(h, sea);
  };

  const std::int16_t h = retail_terrain_height_raw(cells, ux, uz);
  // True also for a point below the ground, as long as the land there rises above the sea.
  const bool over_surface = h > sea || y > sea + SURFACE_BAND;
  std::int32_t base = h;
  if (over_surface) {
    base = water(ux, uz, h);
  } else if (y >= sea - SURFACE_BAND) {
    WorldSurfacePoint kept;
    kept.world = std::array{world_of_raw(x), world_of_raw(y), world_of_raw(z)};
    kept.coords = {static_cast<double>(x), static_cast<double>(y), static_cast<double>(z)};
    kept.kept_position = true;
    return kept;
  }

  // Negative when the point lies under the surface, which reverses the slide. 64 bits hold the
  // product with a Q31 shift: 0x40000000 times 1024, shifted down by 31, is 512.
  const std::int64_t d = fm::wrap_sub(y, base);
  const std::int32_t slid_x = fm::wrap_add(x, static_cast<std::int32_t>(fm::floor_shr(projection.shift_x * d, 31)));
  const std::int32_t slid_z = fm::wrap_add(z, static_cast<std::int32_t>(fm::floor_shr(projection.shift_z * d, 31)));
  const auto sx = static_cast<std::uint32_t>(slid_x);
  const auto sz = static_cast<std::uint32_t>(slid_z);
  // One step only: the landing place may have another height, and that one is answered, not
  // `base`.
  const std::int16_t ground = retail_terrain_height_raw(cells, sx, sz);
  // The choice made at the start still holds here: a point that began deep under water gets bare
  // ground.
  const std::int32_t height = over_surface ? water(sx, sz, ground) : ground;

  WorldSurfacePoint point;
  point.world = std::array{world_of_raw(slid_x), world_of_raw(height), world_of_raw(slid_z)};
  point.coords = {static_cast<double>(slid_x), static_cast<double>(height), static_cast<double>(slid_z)};
  return point;
}

std::optional<WorldSurfacePoint> retail_world_surface_vertex(const std::array<float, 3>& local,
                                                             const std::array<float, 9>& m,
                                                             const std::array<float, 3>& origin, float scale_percent,
                                                             const projection::WorldSurfaceProjection& projection) {
  const float k = scale_percent / 100.0f;
  // Tested after the division, since a tiny percentage can underflow to 0, and k is a divisor
  // below.
  if (k == 0.0f) return std::nullopt;
  const auto [lx, ly, lz] = local;
  const std::array<float, 3> world{origin[0] + k * (m[0] * lx + m[1] * ly + m[2] * lz),
                                   origin[1] + k * (m[3] * lx + m[4] * ly + m[5] * lz),
                                   origin[2] + k * (m[6] * lx + m[7] * ly + m[8] * lz)};
  WorldSurfacePoint point = retail_world_surface_point(world, projection);
  if (point.kept_position) {
    // Given back as received, without the rounding of a trip through raw units.
    point.coords = {static_cast<double>(lx), static_cast<double>(ly), static_cast<double>(lz)};
    return point;
  }
  const std::array<double, 3>& on_surface = *point.world;
  const float dx = static_cast<float>(on_surface[0]) - origin[0];
  const float dy = static_cast<float>(on_surface[1]) - origin[1];
  const float dz = static_cast<float>(on_surface[2]) - origin[2];
  // The transpose serves as the inverse, which holds only while the basis is orthonormal; the
  // scale is divided out separately.
  point.coords = {static_cast<double>((m[0] * dx + m[3] * dy + m[6] * dz) / k),
                  static_cast<double>((m[1] * dx + m[4] * dy + m[7] * dz) / k),
                  static_cast<double>((m[2] * dx + m[5] * dy + m[8] * dz) / k)};
  return point;
}

}  // namespace qel_render::gl_backend
