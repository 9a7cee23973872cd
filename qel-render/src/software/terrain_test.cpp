/*
 * Checks the ground pass from single projected points, through crafted cells, to a whole walked
 * grid. The first tests call the projection, outcode, texture and light functions directly against
 * worked values. GroundCells places two rows in screen coordinates, queues cells through Scan and
 * flushes the queue so that the dispatched records can be read back byte by byte. GroundWalk runs
 * draw_ground over flat ground and the water pass over the same scene. Both fixtures own the tile
 * and transition vectors, which the scene only views through spans.
 */
#include "qel_render/software/terrain.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <vector>

#include "qel_render/software/test_frame.hpp"
#include "qel_render/software/water.hpp"
#include "qel_render/sw_world_test_support.hpp"
#include "testkit/terrain_frames.hpp"

namespace qel_render::software::terrain::terrain_test {
namespace {

using sw_world_test::native_view;
using sw_world_test::record_word;

// A view point, then the screen position, outcode and fog byte expected for it.
struct FinishCase {
  std::int32_t x, y, depth;
  std::int16_t sx, sy;
  std::uint8_t outcode, fog;
};

TEST(GroundProjection, FinishProjectsHalvesAndFogs) {
  GroundProjection p;
  p.scale_x = p.scale_y = 400;
  p.centre_x = 160;
  p.centre_y = 120;
  p.width = 320;
  p.height = 240;
  p.fog_near = 1000;
  p.fog_far = 2000;
  // 2^24 / 1000 = 16777, so depth 1500 gives 500 * 16777 >> 16 = 127, not 128.
  p.fog_step = fog_scale(1000, 2000);
  // The second case works out as 160 + 100 * 400 / 1000 = 200 across and 120 - 50 * 400 / 1000 =
  // 100 down. The last one divides first: 266303 / 64 = 4160, times 400 plus 160 is 1664160, and
  // eight halvings leave 6500, while y falls from 120 to 0. Multiplying first would end at 6502.
  constexpr FinishCase CASES[] = {
      {0, 0, 1000, 160, 120, 0x12, 0},      {100, 50, 1000, 200, 100, 0x12, 0},
      {-1000, 0, 1000, -240, 120, 0x11, 0},  // left
      {0, -400, 1000, 160, 280, 0x22, 0},    // below
      {0, 400, 999, 160, -40, 0x0A, 0},      // above, before the fog
      {800, 0, 1000, 480, 120, 0x14, 0},     // right
      {0, 0, 1500, 160, 120, 0x12, 127},     // half into the fog
      {0, 0, 2000, 160, 120, 0x12, 255},     // at its end
      {100000, 0, 1000, 5020, 15, 0x14, 0},  // halved three times to fit
      {266303, 0, 64, 6500, 0, 0x14, 0},     // so far aside that it is divided first
  };
  for (const FinishCase& c : CASES) {
    // The wobble is asked for by default, but p.effect is off, so these positions are the plain
    // projection.
    const Projected out = p.finish(c.x, c.y, c.depth);
    EXPECT_EQ(out.x, c.sx) << c.x << "," << c.y << "," << c.depth;
    EXPECT_EQ(out.y, c.sy) << c.x << "," << c.y << "," << c.depth;
    EXPECT_EQ(out.outcode, c.outcode) << c.x << "," << c.y << "," << c.depth;
    EXPECT_EQ(out.fog, c.fog) << c.x << "," << c.y << "," << c.depth;
  }
}

TEST(GroundProjection, UnderwaterWobbleMovesPointsByTwoPixelsAtMost) {
  GroundProjection p;
  p.scale_x = p.scale_y = 256;
  p.centre_x = 160;
  p.centre_y = 120;
  p.width = 320;
  p.height = 240;
  // A copy, so the two projections differ in the effect and its phase alone and each difference
  // below comes from the wobble.
  GroundProjection wobbling = p;
  wobbling.effect = true;
  int moved = 0;
  for (std::uint32_t phase = 0; phase < 64; phase += 7) {
    wobbling.phase = phase;
    // At scale 256 and depth 500 these points stay within a few hundred pixels of the origin, so
    // no halving takes place that could blur the comparison.
    for (std::int32_t x = -300; x <= 300; x += 37) {
      const Projected still = p.finish(x, x / 2, 500);
      const Projected swum = wobbling.finish(x, x / 2, 500);
      EXPECT_LE(swum.x - still.x, 1);
      EXPECT_GE(swum.x - still.x, -2);
      EXPECT_LE(swum.y - still.y, 1);
      EXPECT_GE(swum.y - still.y, -2);
      moved += swum.x != still.x || swum.y != still.y ? 1 : 0;
      // Points too near for the perspective are never wobbled.
      EXPECT_EQ(wobbling.finish(x, 0, 500, false).x, still.x);
    }
  }
  // The bounds above would also hold for a wobble that did nothing; this rules that out.
  EXPECT_GT(moved, 0);
}

TEST(GroundProjection, OutcodesAndVisibility) {
  struct Case {
    std::uint8_t codes;
    bool visible;
  };
  // Each code stands for the OR of a primitive's corner outcodes, with the horizontal bits in 0x07
  // and the vertical ones in 0x38. An axis passes with its inside bit or with both of its outer
  // bits.
  constexpr Case CASES[] = {
      {0x12, true},          // inside
      {0x11, false},         // every corner left
      {0x11 | 0x14, true},   // corners on both sides
      {0x09 | 0x21, false},  // left, above and below: still all left
      {0x0A | 0x22, true},   // above and below, inside horizontally
      {0x52, false},         // one too near
      {0x92, true},          // bit 7 does not count
  };
  for (const Case& c : CASES) EXPECT_EQ(visible(c.codes), c.visible) << int{c.codes};
}

TEST(GroundPass, ColumnStartOffsetFollowsThePitch) {
  // 0x27FFFFFF and 0x28000000 sit on either side of the threshold, where the start jumps from two
  // cells ahead of the camera to 26 cells behind it (26 * 256 = 6656).
  constexpr std::pair<std::int32_t, std::int32_t> CASES[] = {
      {INT32_MIN, 512}, {0, 512}, {0x27FFFFFF, 512}, {0x28000000, -6656}, {0x40000000, -5312}, {INT32_MAX, -1729}};
  for (const auto& [element7, offset] : CASES) EXPECT_EQ(column_start_offset(element7), offset) << element7;
}

TEST(GroundPass, EdgeCellsCutTheirTextureAtTheStartColumn) {
  MaterialView tile;
  tile.width = tile.height = 32;
  // W is 2097151. The shift floors -1048575.5 to -1048576, which is why HALF is 1048575 and not
  // 1048576.
  constexpr std::int32_t W = (32 << 16) - 1, HALF = 1048575;  // W + ((0 - W) * 128 >> 8)
  // P0 goes to record corner 3, P1 to 2, P2 to 1 and P3 to 0. With a reversed order, mixing up
  // points and record corners would show in the results.
  const std::array<std::uint8_t, 4> turned = {3, 2, 1, 0};
  using Uvs = std::array<std::array<std::int32_t, 2>, 4>;
  EXPECT_EQ(edge_uvs(tile, turned, CellSide::Inner, 128), (Uvs{{{0, 0}, {W, 0}, {W, W}, {0, W}}}));
  // P0 and P1 (record corners 3 and 2) move halfway toward P3 and P2.
  EXPECT_EQ(edge_uvs(tile, turned, CellSide::First, 128), (Uvs{{{0, 0}, {W, 0}, {W, HALF}, {0, HALF}}}));
  // On the last cell P3 and P2 (corners 0 and 1) stop halfway.
  EXPECT_EQ(edge_uvs(tile, turned, CellSide::Last, 128), (Uvs{{{0, HALF}, {W, HALF}, {W, W}, {0, W}}}));
  // A whole start column cuts nothing on the first cell.
  EXPECT_EQ(edge_uvs(tile, {0, 1, 2, 3}, CellSide::First, 0), (Uvs{{{0, 0}, {W, 0}, {W, W}, {0, W}}}));
}

TEST(GroundPass, LightLevels) {
  terrain_light::TerrainLightWindow window;
  window.origin_x = 10;
  window.origin_z = 20;
  window.cells[0] = 3;            // cell (10, 20)
  // The window is indexed by row first, 32 cells to a row, counted from its origin: one row and
  // two columns on from (10, 20).
  window.cells[1 * 32 + 2] = -2;  // cell (11, 22)
  GroundScene scene;
  scene.light = &window;
  scene.water_level = 0;
  scene.water_depth_range = 256;
  struct Case {
    std::uint8_t row, column, terrain;
    std::int32_t height;
    std::uint8_t level;
  };
  // Height 0 equals the water level and stays undimmed because the comparison is strict. At -257
  // the point is one unit past the range of 256 and takes the full 8 off.
  constexpr Case CASES[] = {
      {10, 20, 0x40, 32, 5},    // window 3 + terrain 2
      {11, 22, 0x60, 32, 1},    // -2 + 3
      {50, 50, 0xE0, 32, 7},    // outside the window: 0 + 7
      {50, 50, 0x20, 0, 1},     // at the water level: no darkening
      {50, 50, 0xA0, -128, 1},  // 5 + (-128 x 8) / 256
      {50, 50, 0xE0, -257, 0},  // below the depth range: 7 - 8, held at 0
      {10, 20, 0xE0, 100, 7},   // 3 + 7, held at 7
  };
  for (const Case& c : CASES) {
    EXPECT_EQ(scene.light_level(c.row, c.column, c.terrain, c.height), c.level) << int{c.row} << "," << c.height;
  }
}

// Cells of two crafted rows queued by the pass, then flushed into a small frame.
class GroundCells : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tile t is an 8 x 8 material of palette index t % 15 + 1; its slot is t.
    auto palette = testkit::ground_palette();
    for (std::uint8_t t = 0; t < 130; ++t) {
      const std::vector<std::uint8_t> texels(64, static_cast<std::uint8_t>(t % 15 + 1));
      frame.store.insert(OwnedMaterial::indexed(texels, 8, 8, palette, 0));
      tiles.push_back(t);
    }
    transitions = testkit::corner_shapes();
    // The scene keeps spans, so both vectors must be complete before this point: a later push_back
    // could reallocate and leave the span pointing at freed memory.
    scene.tiles.sprites = tiles;
    scene.transitions = transitions;
    // Each level has a different word, so a record shows which point's light went to which corner.
    scene.light_words = {0x00000000, 0x01000000, 0x02000000, 0x03000000,
                         0x04000000, 0x05000000, 0x06000000, 0x1F000000};
    scene.fog_colour = 0x8C5F;
    scene.backdrop_colour = 0x4A69;
    // Only the frame size matters to these tests, as the points are placed straight on the screen
    // and never projected.
    scene.projection.centre_y = 120;
    scene.projection.width = 320;
    scene.projection.height = 240;
    reset_rows();
  }

  // P0 near left, P1 near right, P2 far right, P3 far left: a cell facing the viewer.
  void reset_rows() {
    // Clearing the rows also resets fog and terrain, so a cell starts out clear, uninfected and of
    // type 0 at all four corners.
    lower = {};
    upper = {};
    place(0, 40, 200, lower);
    place(0, 280, 200, upper);
    place(1, 280, 40, upper);
    place(1, 40, 40, lower);
  }

  static void place(std::size_t i, std::int16_t x, std::int16_t y, Row& row) {
    row[i].x = x;
    row[i].y = y;
    row[i].outcode = outcode(x, y, 320, 240);
    // Both rows get the same keys, 1000 at point 0 and 1010 at point 1, and light levels 3 and 4.
    // Crafted cell 0 is therefore queued under 1000 + 512 = 1512.
    row[i].depth_key = static_cast<std::uint16_t>(1000 + 10 * i);
    row[i].light = static_cast<std::uint8_t>(i + 3);
  }
  // P0..P3 of the crafted cell.
  GroundPoint& corner(std::size_t k) { return k == 0 ? lower[0] : k == 1 ? upper[0] : k == 2 ? upper[1] : lower[1]; }
  // The low three bits of each byte are the corner's type and 0x10 marks it infected.
  void types(std::array<std::uint8_t, 4> terrain) {
    for (std::size_t k = 0; k < 4; ++k) corner(k).terrain = terrain[k];
  }

  std::vector<TracedRecord> flush() {
    std::vector<TracedRecord> trace;
    // The trace has to be in place before the flush, which is what fills it. Tests that flush
    // repeatedly count on the queue being empty again afterwards.
    queue.trace_dispatch(&trace);
    const FrameTarget target = frame.target();
    queue.flush(DispatchContext{frame.raster, target, frame.store, frame.word_images});
    return trace;
  }
  std::vector<TracedRecord> cell(CellSide side = CellSide::Inner) {
    Scan scan(scene, queue, frame.store);
    // Index 0 is used whatever the side, so a test can choose the mapped form without building a
    // longer row. The upper row stands in as the one built last and supplies the key.
    EXPECT_TRUE(scan.edge_cell(lower, upper, upper, 0, side));
    return flush();
  }
  static std::array<std::int16_t, 2> record_corner(const TracedRecord& r, std::size_t c) {
    // A record corner is two signed 16-bit values, x then y, low byte first.
    return {static_cast<std::int16_t>(r.bytes[4 * c] | (r.bytes[4 * c + 1] << 8)),
            static_cast<std::int16_t>(r.bytes[4 * c + 2] | (r.bytes[4 * c + 3] << 8))};
  }

  testing::TestFrame frame{320, 240};
  PrimitiveQueue queue;
  std::vector<std::uint64_t> tiles;
  std::vector<std::array<std::uint8_t, 5>> transitions;
  GroundScene scene;
  Row lower{}, upper{};
};

TEST_F(GroundCells, ACellIsItsTransitionTileTurnedOntoItsCorners) {
  types({0, 1, 2, 3});
  const std::vector<TracedRecord> records = cell();
  ASSERT_EQ(records.size(), 1u);
  const TracedRecord& r = records[0];
  EXPECT_EQ(r.slot, FillSlot::ShadedQuad);
  // The code is 5 + 50 + 375 = 430. The entry's first four bytes give the record corners of P0 to
  // P3 and the fifth gives the tile.
  const auto& entry = transitions[0 + 5 * 1 + 25 * 2 + 125 * 3];
  EXPECT_EQ(record_word(r, 16), entry[4]);  // the tile's slot
  for (std::size_t k = 0; k < 4; ++k) {
    const GroundPoint& p = corner(k);
    // Position and light word must follow the same turn; four different types would expose a
    // swapped pair of corners.
    EXPECT_EQ(record_corner(r, entry[k]), (std::array<std::int16_t, 2>{p.x, p.y})) << k;
    EXPECT_EQ(record_word(r, 20 + 4 * entry[k]), scene.light_words[p.light]) << k;
  }
}

TEST_F(GroundCells, FogOnAnyCornerFogsTheRecord) {
  // This is P3. One fogged corner is enough to change the form of the whole record.
  lower[1].fog = 90;
  const std::vector<TracedRecord> records = cell();
  ASSERT_EQ(records.size(), 1u);
  const TracedRecord& r = records[0];
  EXPECT_EQ(r.slot, FillSlot::ShadedFogQuad);
  EXPECT_EQ(record_word(r, 40), scene.fog_colour);
  const auto& entry = transitions[0];
  // Fog bytes start at 44, behind the colour word, and are ordered by record corner, not by point.
  EXPECT_EQ(r.bytes[44 + entry[3]], 90);  // P3's fog at P3's record corner
  EXPECT_EQ(r.bytes[44 + entry[0]], 0);
}

TEST_F(GroundCells, TheFirstAndLastCellsOfARowAreMapped) {
  for (const CellSide side : {CellSide::First, CellSide::Last}) {
    for (const bool fogged : {false, true}) {
      upper[0].fog = fogged ? 10 : 0;
      const std::vector<TracedRecord> records = cell(side);
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].slot, fogged ? FillSlot::MappedShadedFogQuad : FillSlot::MappedShadedQuad);
      // The texture corners of an 8 x 8 tile cut at the camera column's
      // fraction (0 here: whole).
      const std::int32_t w = (8 << 16) - 1;
      // Byte 48 holds u of record corner 1, here 8 * 65536 - 1 = 524287. The default column offset
      // of 512 has a zero low byte, hence the fraction of 0.
      EXPECT_EQ(record_word(records[0], 40 + 8 * 1), static_cast<std::uint32_t>(w));
      if (fogged) {
        // The texture corners fill bytes 40 to 71, so the fog colour sits at 72 instead of the 40
        // of an unmapped record.
        EXPECT_EQ(record_word(records[0], 72), scene.fog_colour);
      }
    }
  }
}

TEST_F(GroundCells, CellsThatCannotShowQueueNothing) {
  const auto in_full_fog = [&] {
    for (std::size_t k = 0; k < 4; ++k) corner(k).fog = 255;
  };
  const auto all_left = [&] {
    // Only the outcodes change. The points still face the viewer and carry no fog, so nothing but
    // the visibility test can reject this cell.
    for (std::size_t k = 0; k < 4; ++k) corner(k).outcode = OUT_LEFT | OUT_INSIDE_Y;
  };
  const auto turned_away = [&] {
    // Mirrored left to right: both triangles face away.
    std::swap(lower[0].x, upper[0].x);
    std::swap(lower[1].x, upper[1].x);
  };
  for (const auto& make :
       {std::function<void()>(in_full_fog), std::function<void()>(all_left), std::function<void()>(turned_away)}) {
    // Each change edits the rows in place, so without a reset a later case could pass because of
    // an earlier one.
    reset_rows();
    make();
    EXPECT_TRUE(cell().empty());
  }
  // One corner short of full fog draws.
  reset_rows();
  in_full_fog();
  // The fog test asks for 255 at all four corners, so a single 254 keeps the cell.
  lower[0].fog = 254;
  EXPECT_EQ(cell().size(), 1u);
}

TEST_F(GroundCells, InfectedCornersAddAnOverlay) {
  types({0x10, 0, 0, 0});  // P0 infected
  std::vector<TracedRecord> records = cell();
  // Base and overlay share one key, so their order here also shows that the flush keeps the order
  // of queueing for equal keys.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(record_word(records[0], 16), transitions[0][4]);
  EXPECT_EQ(record_word(records[1], 16), OVERLAY_TILE_BASE + CORNER_PATTERNS[1].tile);
  // P0 goes where the pattern says.
  EXPECT_EQ(record_corner(records[1], CORNER_PATTERNS[1].selectors[0]), (std::array<std::int16_t, 2>{40, 200}));

  // All four: only the whole overlay tile, its corners in order.
  types({0x10, 0x11, 0x12, 0x13});
  records = cell();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(record_word(records[0], 16), OVERLAY_TILE_BASE + 4);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(record_corner(records[0], k), (std::array<std::int16_t, 2>{corner(k).x, corner(k).y}));
  }
}

TEST_F(GroundCells, CornerTypesBeyondTheTransitionTableDrawNoBaseTile) {
  // The code is 7 * 125 = 875, while types 0 to 4 reach no further than 624. The overlay is chosen
  // separately, from the infection bits, and must still be drawn.
  types({0x10, 0, 0, 7});  // P0 infected; type 7 at P3 has no transition tile
  const std::vector<TracedRecord> records = cell();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(record_word(records[0], 16), OVERLAY_TILE_BASE + CORNER_PATTERNS[1].tile);
}

TEST_F(GroundCells, TheBackdropFillsBelowTheNearestRowDownToTheFrameBottom) {
  Scan scan(scene, queue, frame.store);
  // Takes effect although the Scan already exists, because it holds the scene by reference. Three
  // points make two cells; the second runs to zeroed points at (0, 0) and stays above y = 40, away
  // from the pixels sampled below.
  scene.row_width = 3;
  ASSERT_TRUE(scan.cells(lower, upper, upper));
  const std::vector<TracedRecord> records = flush();
  const auto backdrop =
      std::find_if(records.begin(), records.end(), [](const TracedRecord& r) { return r.slot == FillSlot::FlatQuad; });
  ASSERT_NE(backdrop, records.end());
  EXPECT_EQ(record_word(*backdrop, 16), scene.backdrop_colour);
  // The strip starts at the bottom left and goes round: two corners on the frame's bottom edge at
  // 240, then the near edge of the row pair at 200.
  const std::array<std::array<std::int16_t, 2>, 4> corners = {{{40, 240}, {280, 240}, {280, 200}, {40, 200}}};
  for (std::size_t c = 0; c < 4; ++c) EXPECT_EQ(record_corner(*backdrop, c), corners[c]) << c;
  // Drawn last (key 0), it must leave the cell above the near row as drawn.
  EXPECT_EQ(&*backdrop, &records.back());
  EXPECT_NE(frame.at(160, 120), scene.backdrop_colour);
  // y = 220 lies between the near edge and the bottom of the frame, where only the strip draws.
  EXPECT_EQ(frame.at(160, 220), scene.backdrop_colour);
}

// The transition tiles of the test kit are painted with the colour of each
// corner's terrain type: drawn big, each corner of the cell shows the type of
// the point there.
TEST(GroundTiles, TransitionTilesTurnWithTheirCorners) {
  testing::TestFrame frame(320, 240);
  std::vector<std::uint64_t> tiles;
  for (const auto& sprite : testkit::native_terrain_sprite_sources()) {
    // std::get throws if a sprite is not of the indexed kind, so a changed test kit fails here
    // rather than further down.
    const auto& indexed = std::get<NativeSpriteSource::Indexed>(sprite->texels);
    tiles.push_back(frame.store.insert(
        OwnedMaterial::indexed(indexed.indexes, sprite->width, sprite->height, indexed.palette, sprite->flags)));
  }
  const auto transitions = testkit::corner_shapes();
  const auto palette = testkit::ground_palette();
  GroundScene scene;
  scene.tiles.sprites = tiles;
  scene.transitions = transitions;
  // The same word at every level gives the whole cell one shade, 0x1F or 31, which is the palette
  // row that type_at searches.
  scene.light_words.fill(0x1F000000);
  scene.projection.width = 320;
  scene.projection.height = 240;
  const auto type_at = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint16_t p = frame.at(x, y);
    for (unsigned i = 1; i < 16; ++i) {
      // Three palette entries belong to each type: 1 to 3 are type 0 and 13 to 15 are type 4. A
      // colour outside them returns -1, which matches no expected type.
      if ((*palette)[31 * 16 + i] == p) return static_cast<int>((i - 1) / 3);
    }
    return -1;
  };
  for (const std::array<std::uint8_t, 4> types :
       {std::array<std::uint8_t, 4>{0, 1, 2, 3}, {4, 0, 0, 1}, {2, 2, 3, 3}, {1, 4, 1, 4}, {3, 0, 4, 2}}) {
    Row lower{}, upper{};
    const std::array<GroundPoint*, 4> p = {&lower[0], &upper[0], &upper[1], &lower[1]};
    const std::array<std::array<std::int16_t, 2>, 4> at = {{{40, 200}, {280, 200}, {280, 40}, {40, 40}}};
    for (std::size_t k = 0; k < 4; ++k) {
      p[k]->x = at[k][0];
      p[k]->y = at[k][1];
      p[k]->outcode = OUT_INSIDE_X | OUT_INSIDE_Y;
      p[k]->terrain = types[k];
    }
    // The queue is new for each set of types but the frame is not cleared. Each cell covers the
    // same area and paints over the one before.
    PrimitiveQueue queue;
    Scan scan(scene, queue, frame.store);
    ASSERT_TRUE(scan.edge_cell(lower, upper, upper, 0, CellSide::Inner));
    const FrameTarget target = frame.target();
    queue.flush(DispatchContext{frame.raster, target, frame.store, frame.word_images});
    // A little inside each corner.
    EXPECT_EQ(type_at(60, 185), types[0]);
    EXPECT_EQ(type_at(260, 185), types[1]);
    EXPECT_EQ(type_at(260, 55), types[2]);
    EXPECT_EQ(type_at(60, 55), types[3]);
  }
}

// The walk over a whole grid: a level view from above flat ground.
class GroundWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every cell has height 0 and type 2, with no infection bit and no light of its own.
    grid.cells.assign(qel_formats::terrain::CELL_COUNT, {0, 0, 2});
    auto palette = testkit::ground_palette();
    for (std::uint8_t t = 0; t < 130; ++t) {
      frame.store.insert(OwnedMaterial::indexed(std::vector<std::uint8_t>(64, 1), 8, 8, palette, 0));
      tiles.push_back(t);
    }
    transitions = testkit::corner_shapes();
    const NativeWorldViewport view = native_view({100.5f, 3.0f, 60.0f}, 0.0f, 0.5f);
    scene.grid = &grid;
    scene.tiles.sprites = tiles;
    scene.transitions = transitions;
    // The order is row, height, column, as GroundScene expects it, not across and along the
    // screen.
    scene.camera = {static_cast<std::int16_t>(view.camera_raw[0]), static_cast<std::int16_t>(view.camera_raw[1]),
                    static_cast<std::int16_t>(view.camera_raw[2])};
    // Needs the view rotation, as the start of the rows depends on its element 7. The projection
    // below must use the same rotation.
    scene.column_offset = column_start_offset(view.rotation_q31[7]);
    scene.row_width = 12;
    scene.row_budget = 8;
    GroundProjection& p = scene.projection;
    p.rotation = view.rotation_q31;
    p.scale_x = p.scale_y = 200;
    p.centre_x = 160;
    p.centre_y = 120;
    p.width = 320;
    p.height = 240;
  }
  std::vector<TracedRecord> draw() {
    // A queue of its own lets a test call draw twice and compare the results without carrying
    // records over.
    PrimitiveQueue queue;
    EXPECT_TRUE(draw_ground(scene, queue, frame.store));
    std::vector<TracedRecord> trace;
    queue.trace_dispatch(&trace);
    const FrameTarget target = frame.target();
    queue.flush(DispatchContext{frame.raster, target, frame.store, frame.word_images});
    return trace;
  }
  static bool fogged(const TracedRecord& r) {
    return r.slot == FillSlot::ShadedFogQuad || r.slot == FillSlot::MappedShadedFogQuad;
  }

  testing::TestFrame frame{320, 240};
  qel_formats::terrain::TerrainGrid grid;
  std::vector<std::uint64_t> tiles;
  std::vector<std::array<std::uint8_t, 5>> transitions;
  GroundScene scene;
};

TEST_F(GroundWalk, ABudgetOfNoRowsQueuesNothing) {
  // The camera's row is still built, but cells are queued only for a pair of rows, so not even the
  // backdrop appears.
  scene.row_budget = 0;
  EXPECT_TRUE(draw().empty());
}

TEST_F(GroundWalk, FogSlotsOnlyWithFog) {
  const std::vector<TracedRecord> clear = draw();
  ASSERT_FALSE(clear.empty());
  EXPECT_TRUE(std::none_of(clear.begin(), clear.end(), fogged));
  // All three fields have to change together, since the step is valid only for the distances it
  // was made from.
  scene.projection.fog_near = 1500;
  scene.projection.fog_far = 4000;
  scene.projection.fog_step = fog_scale(1500, 4000);
  const std::vector<TracedRecord> foggy = draw();
  EXPECT_TRUE(std::any_of(foggy.begin(), foggy.end(), fogged));
  // Farther cells first: the edge cells of the farthest row pair are drawn
  // before the nearest.
  EXPECT_TRUE(std::any_of(foggy.begin(), foggy.end(),
                          [](const TracedRecord& r) { return r.slot == FillSlot::MappedShadedFogQuad; }));
}

TEST_F(GroundWalk, PointsTooNearArePinnedForTheGroundAndDropTheWaterCell) {
  GroundPoint near;
  // Just in front of the camera, under it.
  const std::int32_t depth =
      scene.project(near, static_cast<std::uint16_t>(scene.camera[0]), static_cast<std::int16_t>(scene.camera[1] - 20),
                    static_cast<std::uint16_t>(scene.camera[2] + 10));
  // project hands back the true depth, which confirms that the point really is too near; the key
  // below shows the pinned 64.
  ASSERT_LT(depth, 64);
  EXPECT_EQ(near.depth_key, 64);
  // Without the near bit the ground cell can still pass the visibility test.
  EXPECT_EQ(near.outcode & OUT_NEAR, 0);

  const water::WaterInput input{static_cast<std::int16_t>(scene.camera[1] - 20), 0, false, WATER_TILE_BASE};
  PrimitiveQueue queue;
  water::Pass pass(scene, input, queue, frame.store);
  GroundPoint on_water;
  pass.point(on_water, static_cast<std::uint16_t>(scene.camera[0]), static_cast<std::uint16_t>(scene.camera[2] + 10),
             input.sea_level);
  // For water the near bit replaces every other one, and a single such corner is enough to hide a
  // cell.
  EXPECT_EQ(on_water.outcode, OUT_NEAR);
}

TEST_F(GroundWalk, WaterCoversOnlyCellsWithACornerUnderIt) {
  // Ground below the sea on the cells with z cell 70 to 72 only.
  for (std::size_t x = 0; x < 256; ++x) {
    // Stored as the byte 252 and read back as -4, times 32 this is height -128. Every row is
    // lowered over three adjacent columns, so some cells have all four corners under water and
    // others only two.
    for (std::size_t z = 70; z <= 72; ++z) grid.cells[x * 256 + z][0] = static_cast<std::uint8_t>(-4);
  }
  const water::WaterInput input{0, 0, false, WATER_TILE_BASE};
  PrimitiveQueue queue;
  ASSERT_TRUE(water::draw_water(scene, input, queue, frame.store));
  std::vector<TracedRecord> trace;
  queue.trace_dispatch(&trace);
  const FrameTarget target = frame.target();
  queue.flush(DispatchContext{frame.raster, target, frame.store, frame.word_images});
  ASSERT_FALSE(trace.empty());
  for (const TracedRecord& r : trace) {
    const std::uint32_t tile = record_word(r, 16);
    EXPECT_GE(tile, WATER_TILE_BASE);
    // Water tiles run from the base to base + 4. Anything lower would mean that a ground or
    // overlay tile had come from the water pass.
    EXPECT_LT(tile, WATER_TILE_BASE + 5);
  }
  // The whole-water tile on the cells wholly under it.
  EXPECT_TRUE(std::any_of(trace.begin(), trace.end(),
                          [](const TracedRecord& r) { return record_word(r, 16) == WATER_TILE_BASE + 4; }));
}

}  // namespace
}  // namespace qel_render::software::terrain::terrain_test
