#pragma once

// The water pass of the software renderer: the same rows as the ground's, each
// point put on the water surface (the still sea, or its waves where the sea
// covers the ground), and every cell with a corner under water queued as a
// water tile chosen by which corners are submerged.

#include <cstdint>

#include "qel_render/software/terrain.hpp"

namespace qel_render::software::water {

struct WaterInput {
  std::int16_t sea_level = 0;  // raw height
  std::uint32_t phase = 0;     // wave time
  bool waves = true;
  std::uint32_t tile_base = terrain::WATER_TILE_BASE;
};

class Pass {
 public:
  Pass(const terrain::GroundScene& scene, const WaterInput& input, PrimitiveQueue& queue,
       const MaterialSource& materials)
      : scene_(scene), input_(input), queue_(queue), materials_(materials) {}

  void build_row(terrain::Row& out, std::uint16_t row) const;
  QueueResult cells(const terrain::Row& lower, const terrain::Row& upper, const terrain::Row& last);
  // One cell (index i) of a row pair.
  QueueResult cell(const terrain::Row& lower, const terrain::Row& upper, const terrain::Row& last, std::uint32_t i,
                   terrain::CellSide side);
  // The raw height of the water surface at a point over ground of `ground`.
  std::int16_t surface(std::uint16_t row, std::uint16_t column, std::int16_t ground) const;
  // One point of a row: on the surface, lit by the surface's slope from
  // `previous`, the surface of the point before it. Its own surface.
  std::int16_t point(terrain::GroundPoint& out, std::uint16_t row, std::uint16_t column, std::int16_t previous) const;

 private:
  const terrain::GroundScene& scene_;
  const WaterInput& input_;
  PrimitiveQueue& queue_;
  const MaterialSource& materials_;
};

// Queues the water around the camera; the first queue error stops the pass.
// The scene's row width must lie in 3..30.
QueueResult draw_water(const terrain::GroundScene& scene, const WaterInput& input, PrimitiveQueue& queue,
                       const MaterialSource& materials);

}  // namespace qel_render::software::water
