#pragma once

// The ground pass of the software renderer: the terrain grid around the camera
// walked row by row outward from the camera's row, each row's points projected
// in fixed point, each cell between two rows queued as one or two textured
// quads keyed by depth, the way the first release drew its landscape. A row is
// one value of the first grid coordinate (x); its points run along the second
// (z), from a little ahead of the camera into the distance. The water pass
// (water.hpp) walks the same rows.

#include <array>
#include <climits>
#include <cstdint>
#include <span>

#include "qel_formats/terrain.hpp"
#include "qel_render/software/queue.hpp"
#include "qel_render/software/store.hpp"
#include "qel_render/terrain_light.hpp"
#include "qel_render/terrain_tiles.hpp"

namespace qel_render::software::terrain {

// Outcode bits of a projected point: one of the three horizontal bits, one of
// the three vertical ones, and "too near".
inline constexpr std::uint8_t OUT_LEFT = 0x01;
inline constexpr std::uint8_t OUT_INSIDE_X = 0x02;
inline constexpr std::uint8_t OUT_RIGHT = 0x04;
inline constexpr std::uint8_t OUT_ABOVE = 0x08;
inline constexpr std::uint8_t OUT_INSIDE_Y = 0x10;
inline constexpr std::uint8_t OUT_BELOW = 0x20;
inline constexpr std::uint8_t OUT_NEAR = 0x40;

// Whether a primitive whose corners' outcodes OR together to `codes` may show:
// some corner inside or corners on both sides, on each axis, and none too near.
// Bit 7 does not count. Ground cells and model primitives share the rule.
inline constexpr std::array<bool, 256> VISIBLE_OUTCODES = [] {
  std::array<bool, 256> table{};
  for (unsigned codes = 0; codes < 256; ++codes) {
    const unsigned x = codes & 7, y = (codes >> 3) & 7;
    const auto spans = [](unsigned f) { return (f & 2) != 0 || (f & 5) == 5; };
    table[codes] = (codes & OUT_NEAR) == 0 && spans(x) && spans(y);
  }
  return table;
}();
constexpr bool visible(std::uint8_t codes) { return VISIBLE_OUTCODES[codes]; }

// The horizontal and vertical outcode bits of a screen position.
std::uint8_t outcode(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);

// Fog distances that mean "no fog".
inline constexpr std::int32_t NO_FOG = INT32_MAX;
// 2^24 / (far - near), the step of the fog byte per unit of depth; 0 unless far > near.
std::int32_t fog_scale(std::int32_t near, std::int32_t far);

// Where a view point lands on the screen.
struct Projected {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::uint8_t outcode = 0;
  std::uint8_t fog = 0;  // 0 clear .. 255 full fog
};

// The fixed-point projection the ground, the water and the models share.
struct GroundProjection {
  std::array<std::int32_t, 9> rotation{};  // Q31, rows applied to x, y and z
  std::array<std::int32_t, 3> translation{};
  std::int32_t scale_x = 0;  // focal lengths in pixels
  std::int32_t scale_y = 0;
  std::int32_t centre_x = 0;
  std::int32_t centre_y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t fog_near = NO_FOG;
  std::int32_t fog_far = NO_FOG;
  std::int32_t fog_step = 0;  // see fog_scale
  bool effect = false;        // the underwater wobble
  std::uint32_t phase = 0;

  // The view of a point relative to the camera: each product of the rotation
  // shifted down on its own, then the translation.
  std::array<std::int32_t, 3> rotate(const std::array<std::int32_t, 3>& d) const;
  // Screen position, outcode and fog byte of a view point in front of the camera.
  Projected finish(std::int32_t x, std::int32_t y, std::int32_t depth, bool with_effect = true) const;
  std::uint8_t fog(std::int32_t depth) const;
};

// Where the walked rows start ahead of the camera (column units), from
// element 7 of the view rotation (the up component of its depth axis).
std::int32_t column_start_offset(std::int32_t element7);

// The infection overlay of a cell by its infected corners (bit k for Pk), and
// the water tile by its submerged ones: for P0..P3 the record corner each goes
// to, and the tile.
using terrain_tiles::CORNER_PATTERNS;
using terrain_tiles::CornerPattern;

// Terrain tiles in the native sprite list: the transition tiles from 0, the
// infection shapes and the water frames after them.
inline constexpr std::uint32_t OVERLAY_TILE_BASE = 120;
inline constexpr std::uint32_t WATER_TILE_BASE = 125;
inline constexpr std::size_t MAX_ROW_POINTS = 30;

// The material slot of each terrain tile.
struct TileMaterials {
  std::span<const std::uint64_t> sprites;  // handle in the low 32 bits

  // Past the end, the first tile's slot; with no tiles, the low half of the
  // first release's empty word 0x0001000100000000.
  std::uint32_t slot(std::size_t tile) const {
    if (sprites.empty()) return 0;
    return static_cast<std::uint32_t>(tile < sprites.size() ? sprites[tile] : sprites[0]);
  }
};

// One point of a walked row.
struct GroundPoint {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::uint8_t outcode = 0;
  std::uint8_t fog = 0;
  std::uint8_t light = 0;    // light level 0..7
  std::uint8_t terrain = 0;  // the grid cell's third byte
  std::uint16_t depth_key = 0;
  bool under_water = false;  // water points: the ground below lies under the sea
};
using Row = std::array<GroundPoint, MAX_ROW_POINTS>;

// Everything the ground and water passes draw a frame from.
struct GroundScene {
  const qel_formats::terrain::TerrainGrid* grid = nullptr;  // a whole grid
  std::array<std::uint32_t, 8> light_words{};               // shade word of each light level
  std::array<std::int16_t, 3> camera{};                     // row coordinate, height, column coordinate
  std::int32_t column_offset = 512;
  const terrain_light::TerrainLightWindow* light = nullptr;
  const terrain_tiles::InfectionTerrainAnimation* wobble = nullptr;
  // Ground below the water level darkens, fully at the depth range below it.
  std::int16_t water_level = 0;
  std::int16_t water_depth_range = 0;
  std::uint32_t fog_colour = 0;  // RGB565
  std::uint16_t backdrop_colour = 0;
  TileMaterials tiles;
  std::uint32_t base_tile = 0;
  std::uint32_t overlay_base = OVERLAY_TILE_BASE;
  // Per corner-type code (P0 + 5 P1 + 25 P2 + 125 P3): the record corner of
  // P0..P3 and the transition tile.
  std::span<const std::array<std::uint8_t, 5>> transitions;
  std::uint32_t row_width = MAX_ROW_POINTS;  // points per row, 3..30
  std::uint32_t row_budget = 0;              // rows walked each way from the camera's
  GroundProjection projection;

  // Column coordinate of point i of every row.
  std::uint16_t column(std::uint32_t i) const;
  // The light level of a ground point of cell (row, column).
  std::uint8_t light_level(std::uint8_t row_cell, std::uint8_t column_cell, std::uint8_t terrain,
                           std::int32_t height) const;
  // Views and projects a point of the grid; the depth.
  std::int32_t project(GroundPoint& out, std::uint16_t row, std::int16_t height, std::uint16_t column,
                       bool with_effect = true) const;
  // A row's end point, between whole columns: its height blended along the row.
  std::int32_t fractional_point(GroundPoint& out, std::uint16_t row, std::uint16_t column) const;
};

enum class CellSide : std::uint8_t { Inner, First, Last };

// One quad of a cell: its corners P0..P3, where each goes in the record, and
// its tile.
struct CellQuad {
  std::array<const GroundPoint*, 4> points{};
  std::array<std::uint8_t, 4> order{};
  std::uint32_t material = 0;
  std::int32_t key = 0;
  CellSide side = CellSide::Inner;
  bool fogged = false;
};

// Texture corners of a record, in record corner order: the tile whole, or cut
// at the fraction of the row's start column on a row's first or last cell.
std::array<std::array<std::int32_t, 2>, 4> edge_uvs(const MaterialView& material,
                                                    const std::array<std::uint8_t, 4>& order, CellSide side,
                                                    std::uint8_t fraction);

// The cell's shaded quad record: inner cells `ShadedQuad`, a row's first and
// last `MappedShadedQuad` with cut texture corners; the fogged forms when fogged.
QueueResult queue_cell(PrimitiveQueue& queue, const MaterialSource& materials, const GroundScene& scene,
                       const CellQuad& quad);

// Hands each cell of a row pair to `cell` (index, side), stopping at the first
// queue error.
template <class Cell>
QueueResult each_cell(std::uint32_t row_width, Cell&& cell) {
  const std::uint32_t count = row_width - 1;
  for (std::uint32_t i = 0; i < count; ++i) {
    const CellSide side = i == 0 ? CellSide::First : i + 1 == count ? CellSide::Last : CellSide::Inner;
    if (auto queued = cell(i, side); !queued) return queued;
  }
  return {};
}

// Walks the rows around the camera's: first toward smaller row coordinates,
// then toward larger ones, each time building the next row and handing the
// cells between it and the previous one to the pass. A direction ends at a row
// whose every point lies beyond the screen's side (or too near), or when the
// budget is spent.
template <class Pass>
QueueResult walk_rows(const GroundScene& scene, Pass& pass) {
  Row centre{}, previous{}, next{};
  const auto first = static_cast<std::uint16_t>(scene.camera[0] & 0xFF00);
  pass.build_row(centre, first);
  for (const int direction : {-1, 1}) {
    previous = centre;
    const std::uint8_t beyond = direction < 0 ? OUT_LEFT : OUT_RIGHT;
    for (std::uint32_t step = 1; step <= scene.row_budget; ++step) {
      const auto row = static_cast<std::uint16_t>(first + direction * static_cast<std::int32_t>(step) * 256);
      pass.build_row(next, row);
      const QueueResult cells = direction < 0 ? pass.cells(next, previous, next) : pass.cells(previous, next, next);
      if (!cells) return cells;
      bool ends = true;
      for (std::uint32_t i = 0; i < scene.row_width && ends; ++i) ends = (next[i].outcode & (beyond | OUT_NEAR)) != 0;
      if (ends) break;
      previous = next;
    }
  }
  return {};
}

// The ground pass: builds the rows of points and queues their cells.
class Scan {
 public:
  Scan(const GroundScene& scene, PrimitiveQueue& queue, const MaterialSource& materials)
      : scene_(scene), queue_(queue), materials_(materials) {}

  // The row at row coordinate `row` (cell-aligned).
  void build_row(Row& out, std::uint16_t row) const;
  // The cells between two rows: `lower` has the smaller row coordinate, `last`
  // is the one built last, whose depths key the cells.
  QueueResult cells(const Row& lower, const Row& upper, const Row& last);
  // One cell (index i) of a row pair, with its infection overlay.
  QueueResult edge_cell(const Row& lower, const Row& upper, const Row& last, std::uint32_t i, CellSide side);

 private:
  QueueResult backdrop(const GroundPoint& a, const GroundPoint& b);
  // The base quad and the overlay quad of a cell.
  QueueResult write_corners(const std::array<const GroundPoint*, 4>& points, std::int32_t key, CellSide side);
  QueueResult write_material_and_uvs(CellQuad& quad, std::uint32_t tile);

  const GroundScene& scene_;
  PrimitiveQueue& queue_;
  const MaterialSource& materials_;
};

// Queues the ground around the camera; the first queue error stops the pass.
QueueResult draw_ground(const GroundScene& scene, PrimitiveQueue& queue, const MaterialSource& materials);

}  // namespace qel_render::software::terrain
