/*
 * Puts water over the ground grid by building rows of points on the sea surface and queueing a
 * quad for each visible cell with a submerged corner. draw_water checks the row width and hands a
 * Pass to terrain::walk_rows. build_row chains calls to point, each returned height becoming the
 * next point's `previous`, so a row must be built in order. cells then joins two finished rows,
 * and cell chooses the tile and queues the quad. Pass keeps references only, so the scene, input,
 * queue and materials must outlive it.
 */
#include "qel_render/software/water.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"

namespace qel_render::software::water {

namespace fm = qel_formats::fixed_math;
using terrain::CellSide;
using terrain::GroundPoint;
using terrain::Row;

namespace {

// Added to a view depth, so water gets the key of something 384 units deeper: 1000 becomes 1384.
constexpr std::int32_t WATER_KEY_OFFSET = 384;

std::int16_t ground_height(const qel_formats::terrain::TerrainGrid& grid, std::uint8_t row_cell,
                           std::uint8_t column_cell) {
  // The signed byte times 32 spans -4096 to 4064, so the cast back to 16 bits loses nothing.
  return static_cast<std::int16_t>(
      std::int32_t{static_cast<std::int8_t>(grid.cells[(std::size_t{row_cell} << 8) | column_cell][0])} * 32);
}

}  // namespace

// Ground exactly at sea level counts as dry, as it does for under_water in point, and gets the
// still level.
std::int16_t Pass::surface(std::uint16_t row, std::uint16_t column, std::int16_t ground) const {
  if (ground < input_.sea_level && input_.waves) {
    return qel_formats::terrain::wave_surface_raw(row, column, input_.phase, input_.sea_level, ground);
  }
  return input_.sea_level;
}

std::int16_t Pass::point(GroundPoint& out, std::uint16_t row, std::uint16_t column, std::int16_t previous) const {
  const auto row_cell = static_cast<std::uint8_t>(row >> 8);
  const auto column_cell = static_cast<std::uint8_t>(column >> 8);
  const std::int16_t ground = ground_height(*scene_.grid, row_cell, column_cell);
  const std::int16_t height = surface(row, column, ground);
  out.under_water = ground < input_.sea_level;
  out.terrain = scene_.grid->cells[(std::size_t{row_cell} << 8) | column_cell][2];
  // Lit by the slope of the surface along the row.
  const std::int32_t t = scene_.light != nullptr ? scene_.light->at_cell(row_cell, column_cell) : 0;
  // Flat water with t = 0 gives 3; a rise of 64 gives 2 + 0 + 3 = 5.
  out.light = static_cast<std::uint8_t>(std::clamp(fm::floor_shr(height - previous, 5) + t + 3, 0, 7));
  const auto& camera = scene_.camera;
  // Differences wrap to 16 bits, so points across the map's seam stay near: row 10 seen from 65530
  // gives -65520, which wraps to 16.
  const std::array<std::int32_t, 3> view = scene_.projection.rotate({fm::wrap_cast<std::int16_t>(row - camera[0]),
                                                                     fm::wrap_cast<std::int16_t>(height - camera[1]),
                                                                     fm::wrap_cast<std::int16_t>(column - camera[2])});
  if (view[2] < 64) {
    // Too near to show: the cells around it are left out.
    out.x = out.y = 0;
    out.outcode = terrain::OUT_NEAR;
    out.fog = 0;
    out.depth_key = 64;
    // A hidden point still returns its height, because the next point's light is measured from it.
    return height;
  }
  const terrain::Projected p = scene_.projection.finish(view[0], view[1], view[2], false);
  out.x = p.x;
  out.y = p.y;
  out.outcode = p.outcode;
  out.fog = p.fog;
  out.depth_key = static_cast<std::uint16_t>(view[2]);
  return height;
}

void Pass::build_row(Row& out, std::uint16_t row) const {
  const std::uint16_t start = scene_.column(0);
  // The surface just before the row's first point, over the ground of the cell
  // one row back.
  const auto behind = static_cast<std::uint16_t>(start - 256);
  // This seed affects only the light of the row's first point. The row cell wraps, so row 0 reads
  // row 255.
  std::int16_t previous = surface(
      row, behind,
      ground_height(*scene_.grid, static_cast<std::uint8_t>((row >> 8) - 1), static_cast<std::uint8_t>(start >> 8)));
  for (std::uint32_t i = 0; i < scene_.row_width; ++i) previous = point(out[i], row, scene_.column(i), previous);
}

QueueResult Pass::cells(const Row& lower, const Row& upper, const Row& last) {
  return terrain::each_cell(scene_.row_width,
                            [&](std::uint32_t i, CellSide side) { return cell(lower, upper, last, i, side); });
}

QueueResult Pass::cell(const Row& lower, const Row& upper, const Row& last, std::uint32_t i, CellSide side) {
  // Corners run round the cell, and corner k sets bit k of `submerged`: with only the two upper
  // corners under water the pattern is 2 + 4 = 6.
  const std::array<const GroundPoint*, 4> p = {&lower[i], &upper[i], &upper[i + 1], &lower[i + 1]};
  unsigned submerged = 0;
  for (std::size_t k = 0; k < 4; ++k) submerged |= (p[k]->under_water ? 1u : 0u) << k;
  if (submerged == 0) return {};
  if (std::all_of(p.begin(), p.end(), [](const GroundPoint* q) { return q->fog == 255; })) return {};
  if (!terrain::visible(p[0]->outcode | p[1]->outcode | p[2]->outcode | p[3]->outcode)) return {};
  const terrain::CornerPattern& pattern = terrain::CORNER_PATTERNS[submerged];
  terrain::CellQuad quad;
  quad.points = p;
  quad.order = pattern.selectors;
  quad.material = scene_.tiles.slot(input_.tile_base + pattern.tile);
  quad.key = std::int32_t{last[i].depth_key} + WATER_KEY_OFFSET;
  quad.side = side;
  quad.fogged = std::any_of(p.begin(), p.end(), [](const GroundPoint* q) { return q->fog != 0; });
  return terrain::queue_cell(queue_, materials_, scene_, quad);
}

QueueResult draw_water(const terrain::GroundScene& scene, const WaterInput& input, PrimitiveQueue& queue,
                       const MaterialSource& materials) {
  // build_row writes row_width points with no check of its own, so the width is settled before any
  // row is built.
  if (scene.row_width < 3 || scene.row_width > terrain::MAX_ROW_POINTS) {
    qel_core::fatal_stop("water rows hold 3..=30 points");
  }
  Pass pass(scene, input, queue, materials);
  return terrain::walk_rows(scene, pass);
}

}  // namespace qel_render::software::water
