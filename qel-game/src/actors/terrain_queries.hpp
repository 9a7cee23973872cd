#pragma once

// What the entity store and the limb chains ask of the level's landscape. The
// level layer of the resource cache answers these queries from its terrain
// grid; tests answer them from a small table of their own. Heights and coordinates are in
// raw units (world units × 256), the terrain's own arithmetic.

#include <cstdint>
#include <span>

#include "qel_formats/terrain.hpp"

namespace qel_game::terrain_queries {

class TerrainQueries {
 public:
  virtual ~TerrainQueries() = default;

  // The level's 256 × 256 cells, cell (x, z) at index x × 256 + z.
  virtual std::span<const qel_formats::terrain::TerrainCell> cells() const = 0;
  // The sea level, compared with a cell's height byte × 32.
  virtual std::int16_t sea_level_raw() const = 0;
  // The terrain height at a raw point, interpolated between four cells.
  virtual std::int16_t bilinear_height_raw(std::uint16_t x, std::uint16_t z) const = 0;
  // The sea surface with its waves over `ground`, the terrain height already
  // sampled at the point; `ground` itself where the point is dry.
  virtual std::int16_t wave_surface_raw(std::uint16_t x, std::uint16_t z, std::uint32_t wave_phase,
                                        std::int16_t sea_level, std::int16_t ground) const = 0;
};

// The queries answered by a level's terrain grid.
class GridTerrain final : public TerrainQueries {
 public:
  explicit GridTerrain(const qel_formats::terrain::TerrainGrid& grid) : grid_(grid) {}
  std::span<const qel_formats::terrain::TerrainCell> cells() const override { return grid_.cells; }
  std::int16_t sea_level_raw() const override { return grid_.sea_level(); }
  std::int16_t bilinear_height_raw(std::uint16_t x, std::uint16_t z) const override {
    return grid_.bilinear_height_raw(x, z);
  }
  std::int16_t wave_surface_raw(std::uint16_t x, std::uint16_t z, std::uint32_t wave_phase, std::int16_t sea_level,
                                std::int16_t ground) const override {
    return qel_formats::terrain::wave_surface_raw(x, z, wave_phase, sea_level, ground);
  }

 private:
  const qel_formats::terrain::TerrainGrid& grid_;
};

// A height field that a limb endpoint is pinned to: the terrain, or whatever
// surface the drawing chooses (water, a flat plane).
class SurfaceHeights {
 public:
  virtual ~SurfaceHeights() = default;
  virtual std::int16_t height_raw(std::uint16_t x, std::uint16_t z) const = 0;
};

// The terrain as a surface: its interpolated height.
class TerrainSurface final : public SurfaceHeights {
 public:
  explicit TerrainSurface(const TerrainQueries& terrain) : terrain_(terrain) {}
  std::int16_t height_raw(std::uint16_t x, std::uint16_t z) const override {
    return terrain_.bilinear_height_raw(x, z);
  }

 private:
  const TerrainQueries& terrain_;
};

// The cell a raw point lies in: the high bytes of its x and z.
constexpr std::size_t cell_index(std::uint16_t x_raw, std::uint16_t z_raw) {
  return std::size_t{static_cast<std::uint8_t>(x_raw >> 8)} * 256 + static_cast<std::uint8_t>(z_raw >> 8);
}

}  // namespace qel_game::terrain_queries
