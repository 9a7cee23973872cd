#pragma once

// A level landscape for tests of the entity store and the limb chains: a full
// grid of cells and a sea level, with heights and wave surfaces given as
// functions so that a test states exactly the ground it means.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "qel_formats/terrain.hpp"
#include "qel_game/actors/terrain_queries.hpp"

namespace testkit {

using HeightField = std::function<std::int16_t(std::uint16_t x, std::uint16_t z)>;

// Ground at one height everywhere.
inline HeightField flat_ground(std::int16_t height) {
  return [height](std::uint16_t, std::uint16_t) { return height; };
}

class FakeTerrain final : public qel_game::terrain_queries::TerrainQueries {
 public:
  std::vector<qel_formats::terrain::TerrainCell> grid =
      std::vector<qel_formats::terrain::TerrainCell>(qel_formats::terrain::CELL_COUNT);
  std::int16_t sea_level = 0;
  HeightField height = flat_ground(0);
  // The surface over water; by default the still sea.
  std::function<std::int16_t(std::uint16_t, std::uint16_t, std::uint32_t, std::int16_t, std::int16_t)> wave =
      [](std::uint16_t, std::uint16_t, std::uint32_t, std::int16_t sea, std::int16_t) { return sea; };

  // The cell holding raw point (x, z).
  qel_formats::terrain::TerrainCell& cell_at(std::uint16_t x_raw, std::uint16_t z_raw) {
    return grid[qel_game::terrain_queries::cell_index(x_raw, z_raw)];
  }

  std::span<const qel_formats::terrain::TerrainCell> cells() const override { return grid; }
  std::int16_t sea_level_raw() const override { return sea_level; }
  std::int16_t bilinear_height_raw(std::uint16_t x, std::uint16_t z) const override { return height(x, z); }
  std::int16_t wave_surface_raw(std::uint16_t x, std::uint16_t z, std::uint32_t phase, std::int16_t sea,
                                std::int16_t ground) const override {
    return wave(x, z, phase, sea, ground);
  }
};

class FakeSurface final : public qel_game::terrain_queries::SurfaceHeights {
 public:
  explicit FakeSurface(HeightField height) : height_(std::move(height)) {}
  std::int16_t height_raw(std::uint16_t x, std::uint16_t z) const override { return height_(x, z); }

 private:
  HeightField height_;
};

}  // namespace testkit
