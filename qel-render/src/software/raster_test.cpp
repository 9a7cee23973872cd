#include "qel_render/software/raster.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_render/software/test_frame.hpp"

namespace qel_render::software::raster_test {
namespace {

using testing::TestFrame;
using testkit::Corners;
namespace prim = testkit::primitive;

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t WHITE = 0xFFFF;
constexpr std::uint16_t RED = 0xF800;
constexpr std::uint16_t GREY = 0x8410;

std::string stop_message(const std::function<void()>& f) {
  try {
    f();
  } catch (const qel_core::FatalStop& stop) {
    return stop.what();
  }
  return "(no stop)";
}

// A palette material: `indexes` rows of `width` bytes, palette entry i = colour i.
std::uint32_t palette_material(TestFrame& f, std::vector<std::uint8_t> indexes, std::uint32_t width,
                               std::vector<std::uint16_t> palette, std::uint16_t flags) {
  const auto height = static_cast<std::uint32_t>(indexes.size() / width);
  return f.store.insert(OwnedMaterial::indexed(
      indexes, width, height, std::make_shared<const std::vector<std::uint16_t>>(std::move(palette)), flags));
}

TEST(SoftwareRaster, FlatQuadCoversTopLeftInclusiveBottomRightExclusive) {
  TestFrame f(10, 8);
  f.draw(prim::flat({{2, 1}, {6, 1}, {6, 4}, {2, 4}}, WHITE));
  EXPECT_EQ(f.mask(),
            "..........\n"
            "..####....\n"
            "..####....\n"
            "..####....\n"
            "..........\n"
            "..........\n"
            "..........\n"
            "..........\n");
}

TEST(SoftwareRaster, DegeneratePolygonsDrawNothing) {
  const Corners cases[] = {
      {{1, 3}, {5, 3}, {8, 3}},          // all corners on one row
      {{4, 1}, {4, 6}, {4, 3}},          // all on one column
      {{2, 2}, {2, 2}, {2, 2}, {2, 2}},  // one point
  };
  for (const auto& corners : cases) {
    TestFrame f(10, 8);
    f.draw(prim::flat(corners, WHITE));
    EXPECT_EQ(f.count(WHITE), 0u);
  }
}

// Two triangles sharing an edge: no pixel twice, no gap, and the union is what
// the quad draws in one piece.
TEST(SoftwareRaster, SharedEdgeCoversEveryPixelOnce) {
  const Corners quads[] = {
      {{3, 2}, {40, 7}, {35, 29}, {1, 25}},   {{20, 0}, {39, 15}, {20, 29}, {0, 14}},
      {{0, 0}, {39, 1}, {38, 29}, {1, 28}},   {{5, 3}, {9, 3}, {30, 26}, {2, 27}},
      {{12, 4}, {13, 27}, {11, 28}, {10, 5}},
  };
  for (const auto& q : quads) {
    for (int diagonal = 0; diagonal < 2; ++diagonal) {
      const auto &a = q[diagonal], &b = q[diagonal + 1], &c = q[diagonal + 2], &d = q[(diagonal + 3) % 4];
      TestFrame first(40, 30), second(40, 30), whole(40, 30);
      first.draw(prim::flat({a, b, c}, 1));
      second.draw(prim::flat({a, c, d}, 1));
      whole.draw(prim::flat(q, 1));
      std::size_t covered = 0;
      for (std::uint32_t y = 0; y < 30; ++y) {
        for (std::uint32_t x = 0; x < 40; ++x) {
          const int n = first.at(x, y) + second.at(x, y);
          EXPECT_LE(n, 1) << "pixel " << x << "," << y << " drawn twice";
          EXPECT_EQ(n, whole.at(x, y)) << "pixel " << x << "," << y;
          covered += static_cast<std::size_t>(n);
        }
      }
      EXPECT_GT(covered, 20u);
    }
  }
}

TEST(SoftwareRaster, ClippingToEachSideKeepsTheInsidePixels) {
  // An axis-aligned rectangle hanging over one side of the clip rectangle draws
  // exactly its part inside.
  struct Case {
    Corners corners;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {{{-20, 4}, {6, 4}, {6, 10}, {-20, 10}}, 4 * 6},  // left: columns 2..5
      {{{12, 4}, {60, 4}, {60, 10}, {12, 10}}, 6 * 6},  // right: columns 12..17
      {{{5, -9}, {9, -9}, {9, 6}, {5, 6}}, 4 * 3},      // top: rows 3..5
      {{{5, 10}, {9, 10}, {9, 90}, {5, 90}}, 4 * 6},    // bottom: rows 10..15
      {{{-50, -50}, {90, -50}, {90, 90}, {-50, 90}}, 16 * 13},
  };
  for (const auto& c : cases) {
    TestFrame f(20, 20);
    f.clip(2, 3, 18, 16);
    f.draw(prim::flat(c.corners, WHITE));
    EXPECT_EQ(f.count(WHITE), c.expected);
    for (std::uint32_t y = 0; y < 20; ++y) {
      for (std::uint32_t x = 0; x < 20; ++x) {
        if (x < 2 || x >= 18 || y < 3 || y >= 16) {
          EXPECT_EQ(f.at(x, y), 0) << x << "," << y;
        }
      }
    }
  }
}

TEST(SoftwareRaster, AClipBeyondTheFrameDrawsNothing) {
  // A clip record may start past the frame's right or bottom edge, which
  // leaves the clip inverted once it is cut to the frame.
  for (const auto& [x0, y0] : {std::pair<std::int16_t, std::int16_t>{30, 3}, {2, 25}}) {
    TestFrame f(20, 20);
    f.clip(x0, y0, 18, 16);
    f.draw(prim::flat({{-5, -5}, {30, -5}, {30, 30}, {-5, 30}}, WHITE));
    EXPECT_EQ(f.count(WHITE), 0) << x0 << "," << y0;
  }
}

TEST(SoftwareRaster, SlantedEdgesCutAtTheClipStayOnTheirLines) {
  // A triangle crossing all four sides: inside the clip it matches the
  // unclipped drawing, give or take the pixel each cut edge may round across.
  const Corners triangle = {{-30, -20}, {70, 8}, {4, 60}};
  TestFrame whole(40, 40), clipped(40, 40);
  whole.draw(prim::flat(triangle, WHITE));
  clipped.clip(5, 6, 33, 31);
  clipped.draw(prim::flat(triangle, WHITE));
  for (std::uint32_t y = 0; y < 40; ++y) {
    int whole_row = 0, clipped_row = 0;
    for (std::uint32_t x = 0; x < 40; ++x) {
      const bool inside = x >= 5 && x < 33 && y >= 6 && y < 31;
      if (!inside) {
        EXPECT_EQ(clipped.at(x, y), 0) << x << "," << y;
        continue;
      }
      whole_row += whole.at(x, y) == WHITE;
      clipped_row += clipped.at(x, y) == WHITE;
    }
    EXPECT_NEAR(clipped_row, whole_row, 1) << "row " << y;
  }
}

TEST(SoftwareRaster, TopClipStartsAtTheClipRowWithInterpolatedAttributes) {
  // A vertical Gouraud ramp from red byte 0 at row -16 to 0xFF at row 16: the
  // first drawn row, clip y0 = 0, takes the colour of the ramp's middle.
  TestFrame f(8, 20);
  f.draw(prim::gouraud({{0, -16}, {8, -16}, {8, 16}, {0, 16}}, 0, {0, 0, 0xFF, 0xFF}));
  const std::uint16_t first = f.at(3, 0);
  EXPECT_EQ(first >> 11, 8u);  // byte 0x80: its top nibble in red's low four bits
  EXPECT_EQ(f.at(3, 15) >> 11, 15u);
  EXPECT_EQ(f.at(3, 16), 0);
}

TEST(SoftwareRaster, ConcaveQuadIsDrawnAsTwoTriangles) {
  // An arrowhead pointing down: the notch between the two barbs stays empty.
  TestFrame f(20, 12);
  f.draw(prim::flat({{2, 1}, {10, 6}, {18, 1}, {10, 11}}, WHITE));
  EXPECT_EQ(f.mask(),
            "....................\n"
            "....................\n"
            "..#.............#...\n"
            "...##.........##....\n"
            "....##.......##.....\n"
            ".....###...###......\n"
            ".....#########......\n"
            "......#######.......\n"
            ".......#####........\n"
            "........###.........\n"
            ".........#..........\n"
            "....................\n");
}

TEST(SoftwareRaster, WideSpansAreSteppedLikeNarrowOnes) {
  // 700 pixels: wider than the first release's reciprocal table. The Gouraud
  // ramp still runs from the left colour to the right one.
  TestFrame f(800, 2);
  f.draw(prim::gouraud({{0, 0}, {700, 0}, {700, 2}, {0, 2}}, 0, {0, 0xF0, 0xF0, 0}));
  EXPECT_EQ(f.at(0, 0) >> 11, 0u);
  EXPECT_EQ(f.at(350, 0) >> 11, 7u);
  EXPECT_EQ(f.at(699, 0) >> 11, 15u);
  EXPECT_EQ(f.at(700, 0), 0);
}

TEST(SoftwareRaster, FlatTintAndHalfModes) {
  struct Case {
    testkit::PrimitiveRecord record;
    std::uint16_t background;
    std::uint16_t expected;
  };
  const Corners sq = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  const Case cases[] = {
      {prim::flat(sq, 0x1234), GREY, 0x1234},
      // Half flat: half the colour plus half the destination.
      {prim::flat(sq, 0xF800, prim::TRANSLUCENT), 0x001F, 0x780F},
      // Tint: the top nibbles of the tint's bytes at the low end of each field.
      {prim::tint(sq, 0x0000, 0x00F0A050), 0, (5u << 11) | (10u << 6) | 15u},
      // Additive tint: saturates per 4-bit field instead of carrying.
      {prim::tint(sq, 0xF000, 0x000000F0, prim::TRANSLUCENT), 0xF000, 0xF000},
      {prim::tint(sq, 0x1000, 0, prim::TRANSLUCENT), 0x0000, 0x0000},
      {prim::tint(sq, 0x2000, 0, prim::TRANSLUCENT), 0x1000, 0x2000},
  };
  for (const auto& c : cases) {
    TestFrame f(6, 6, c.background);
    f.draw(c.record);
    EXPECT_EQ(f.at(1, 1), c.expected) << static_cast<int>(c.record.slot);
    EXPECT_EQ(f.at(5, 5), c.background);
  }
}

TEST(SoftwareRaster, FogColourSlotsBlendTowardTheFogColour) {
  // Fog byte 0 draws the colour, 255 the fog colour, in full 5-bit channels.
  const Corners sq = {{0, 0}, {8, 0}, {8, 1}, {0, 1}};
  struct Case {
    testkit::PrimitiveRecord record;
    std::uint16_t left, right;
  };
  const Case cases[] = {
      {prim::fog(sq, 0xF800, 0, 0x001F, {0, 0, 0, 0}), 0xF800, 0xF800},
      {prim::fog(sq, 0xF800, 0, 0x001F, {255, 255, 255, 255}), 0x001F, 0x001F},
      // Light is added to the colour before fogging (8 + 16 = 24 in red's top bits: 3).
      {prim::lit_fog(sq, 0x4000, {0x80, 0, 0}, 0, 0, {0, 0, 0, 0}), 0xC000, 0xC000},
      // Fogged on the right only: the span ramps toward it, 7/8 of the way at its last pixel.
      {prim::vertex_lit_fog(sq, 0, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 0, 0x07C0, {0, 255, 255, 0}), 0,
       27u << 6},
  };
  for (const auto& c : cases) {
    TestFrame f(8, 1);
    f.draw(c.record);
    EXPECT_EQ(f.at(0, 0), c.left) << static_cast<int>(c.record.slot);
    EXPECT_EQ(f.at(7, 0), c.right) << static_cast<int>(c.record.slot);
  }
}

TEST(SoftwareRaster, SpanTableFollowsTheMaterial) {
  TestFrame f(8, 8);
  const std::uint32_t palette = palette_material(f, std::vector<std::uint8_t>(4, 1), 2, {0, RED}, MATERIAL_COLOUR_KEY);
  const std::uint32_t direct = f.store.insert(OwnedMaterial::raw_from_rgba(Bytes{255, 0, 0, 255}, 1, 1, 0));
  const Corners sq = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  struct Case {
    testkit::PrimitiveRecord record;
    std::uint8_t mode;
    std::uint8_t direct;
  };
  const Case cases[] = {
      {prim::flat(sq, 1), 0, 1},
      {prim::gouraud(sq, 1, {0, 0, 0, 0}, prim::TRANSLUCENT), 14, 1},
      {prim::fog(sq, 1, 0, 0, {0, 0, 0, 0}), 2, 1},
      {prim::textured(sq, palette), 8, 0},
      {prim::textured(sq, direct), 4, 1},
      {prim::textured_row(sq, palette, 0), 9, 0},
      {prim::textured_fog(sq, palette, 0, {0, 0, 0, 0}), 11, 0},
      {prim::shaded(sq, palette, {0x05000000, 0x05000000, 0x05000000, 0x05000000}), 9, 0},
      {prim::shaded(sq, palette, {0x05000000, 0x06000000, 0x05000000, 0x05000000}), 10, 0},
      {prim::shaded(sq, direct, {1, 2, 3, 4}), 6, 1},
  };
  for (const auto& c : cases) {
    f.draw(c.record);
    EXPECT_EQ(f.raster.span_mode, c.mode) << static_cast<int>(c.record.slot);
    EXPECT_EQ(f.raster.direct_colour, c.direct) << static_cast<int>(c.record.slot);
  }
}

TEST(SoftwareRaster, EqualCornerShadesDrawAsTheRowForm) {
  // Palette row 2 (entries 32..47) holds the colour of texel 1.
  TestFrame shaded(4, 4), row(4, 4);
  std::vector<std::uint16_t> palette(64, 0);
  palette[33] = RED;
  for (TestFrame* f : {&shaded, &row}) palette_material(*f, std::vector<std::uint8_t>(16, 1), 4, palette, 0);
  const Corners sq = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  shaded.draw(prim::shaded(sq, 0, {0x02000000, 0x02000000, 0x02000000, 0x02000000}));
  row.draw(prim::textured_row(sq, 0, 0x02000000));
  EXPECT_EQ(shaded.raster.tint_colour, 0x02000000u);
  EXPECT_EQ(shaded.count(RED), 16u);
  EXPECT_EQ(shaded.pixels, row.pixels);
}

TEST(SoftwareRaster, SpansStartAtTheirEdgesValues) {
  // A ramp of four texels mapped onto four pixels. Palette spans run leftward
  // from the right edge's texture coordinate, so their first pixel shows the
  // last column; direct spans run rightward from the left edge's. The step,
  // a shade under one texel, decides the rest.
  TestFrame palette(4, 1), direct(4, 1);
  palette_material(palette, {0, 1, 2, 3}, 4, {0x0001, 0x0002, 0x0003, 0x0004}, 0);
  direct.store.insert(
      OwnedMaterial::raw_from_rgba(Bytes{0, 0, 8, 255, 0, 0, 16, 255, 0, 0, 24, 255, 0, 0, 32, 255}, 4, 1, 0));
  const Corners row = {{0, 0}, {4, 0}, {4, 1}, {0, 1}};
  palette.draw(prim::textured(row, 0));
  direct.draw(prim::textured(row, 0));
  EXPECT_EQ(palette.pixels, (std::vector<std::uint16_t>{2, 3, 4, 4}));
  EXPECT_EQ(direct.pixels, (std::vector<std::uint16_t>{1, 1, 2, 3}));
}

TEST(SoftwareRaster, PaletteTexelBlends) {
  // Texel 0 is keyed where the material says so; the blends combine the
  // palette colour with the destination. Pixel 0 shows texel 1, pixel 3 texel 0.
  struct Case {
    std::uint16_t flags;
    std::uint16_t background;
    std::uint16_t on_texel_1;
    std::uint16_t on_texel_0;
  };
  const Case cases[] = {
      {0, GREY, 0x7800, 0x001F},
      {MATERIAL_COLOUR_KEY, GREY, 0x7800, GREY},
      // Translucent: the palette colour plus half the destination.
      {MATERIAL_TRANSLUCENT, 0x07C0, 0x7800 + 0x03E0, 0x001F + 0x03E0},
      // Additive: channel sums saturate within their 4-bit fields.
      {MATERIAL_ADDITIVE, 0xF000, 0xF000, 0xF01E},
      {MATERIAL_ADDITIVE | MATERIAL_COLOUR_KEY, 0x4000, 0xB800 & 0xF79E, 0x4000},
  };
  for (const auto& c : cases) {
    TestFrame f(4, 1, c.background);
    palette_material(f, {1, 1, 0, 0}, 4, {0x001F, 0x7800}, c.flags);
    f.draw(prim::textured({{0, 0}, {4, 0}, {4, 1}, {0, 1}}, 0));
    EXPECT_EQ(f.at(0, 0), c.on_texel_1) << c.flags;
    EXPECT_EQ(f.at(3, 0), c.on_texel_0) << c.flags;
  }
}

TEST(SoftwareRaster, ReadsOutsideTheMaterialAreTexelZero) {
  // One row of texel 1; the quad's texture rows run on to row 1, which the
  // material does not have: texel 0 there. Entries past the palette are 0.
  std::vector<std::uint16_t> palette(32, 0);
  palette[0] = 0x07E0;
  palette[1] = RED;
  palette[16] = 0x001F;
  palette[17] = 0xFFE0;
  struct Case {
    std::uint32_t shade;
    std::uint16_t inside, outside;
  };
  constexpr Case CASES[] = {{0x00000000, RED, 0x07E0}, {0x01000000, 0xFFE0, 0x001F}, {0x40000000, 0, 0}};
  for (const auto& c : CASES) {
    TestFrame f(4, 4, GREY);
    palette_material(f, {1, 1}, 2, palette, 0);
    f.draw(prim::mapped_shaded({{0, 0}, {4, 0}, {4, 4}, {0, 4}}, 0, {c.shade, c.shade, c.shade, c.shade},
                               {{0, 0}, {1 << 16, 0}, {1 << 16, 2 << 16}, {0, 2 << 16}}));
    EXPECT_EQ(f.at(1, 0), c.inside) << c.shade;
    EXPECT_EQ(f.at(1, 3), c.outside) << c.shade;
  }
}

TEST(SoftwareRaster, DirectTexelsAndLight) {
  // Four texels, the third transparent; pixel 3 shows it (see above).
  const std::vector<std::uint8_t> rgba = {0x80, 0x40, 0x20, 255, 0x80, 0x40, 0x20, 255,
                                          0,    0,    0,    0,   0x80, 0x40, 0x20, 255};
  struct Case {
    testkit::PrimitiveRecord record;
    std::uint16_t flags;
    std::uint16_t texel;
  };
  const Corners sq = {{0, 0}, {4, 0}, {4, 1}, {0, 1}};
  const std::uint16_t t = rgb565(0x80, 0x40, 0x20);
  const Case cases[] = {
      {prim::textured(sq, 0), 0, t},
      {prim::textured(sq, 0), MATERIAL_TRANSLUCENT, static_cast<std::uint16_t>((t >> 1) & 0x7BEF)},
      {prim::textured(sq, 0), MATERIAL_ADDITIVE, static_cast<std::uint16_t>((t >> 1) & 0x7BEF)},
      // Light bytes 0x10 of red and 0x20 of blue, added to the texel at the channel positions.
      {prim::shaded(sq, 0, {0x00200010, 0x00200010, 0x00200010, 0x00200011}), 0,
       static_cast<std::uint16_t>(t + (1 << 11) + 2)},
  };
  for (const auto& c : cases) {
    TestFrame f(4, 1, GREY);
    f.store.insert(OwnedMaterial::raw_from_rgba(rgba, 4, 1, c.flags));
    f.draw(c.record);
    EXPECT_EQ(f.at(0, 0), c.texel) << c.flags;
    EXPECT_EQ(f.at(3, 0), GREY) << c.flags;
  }
}

TEST(SoftwareRaster, TexturedRecordNamingAnUnboundMaterialStops) {
  TestFrame f(4, 4);
  EXPECT_EQ(stop_message([&] { f.draw(prim::textured({{0, 0}, {2, 0}, {2, 2}}, 3)); }), "material 3 is not bound");
}

TEST(SoftwareRaster, ShortRecordStops) {
  TestFrame f(4, 4);
  auto record = prim::flat({{0, 0}, {2, 0}, {2, 2}}, WHITE);
  record.bytes.resize(14);
  EXPECT_EQ(stop_message([&] { f.draw(record); }), "FlatTriangle record of 14 bytes has no field at byte 12");
}

TEST(SoftwareRaster, SetClip) {
  struct Case {
    testkit::PrimitiveRecord record;
    ClipRect expected;
  };
  const Case cases[] = {
      {prim::set_clip(1, 2, 5, 6), {1, 2, 5, 6}}, {prim::set_clip(-4, -4, 50, 50), {0, 0, 10, 8}},
      {prim::set_clip(5, 2, 4, 6), {3, 3, 7, 7}},  // x1 < x0: the old clip stays
      {prim::set_clip(1, 6, 5, 5), {3, 3, 7, 7}}, {prim::set_clip(4, 4, 4, 4), {4, 4, 4, 4}},
  };
  for (const auto& c : cases) {
    TestFrame f(10, 8);
    f.clip(3, 3, 7, 7);
    f.draw(c.record);
    EXPECT_EQ(f.raster.clip, c.expected);
  }
}

TEST(SoftwareRaster, Lines) {
  struct Case {
    testkit::PrimitiveRecord record;
    const char* mask;
  };
  const Case cases[] = {
      {prim::line(6, 1, 2, 1, 1), "......\n..###.\n......\n......\n"},    // both ends inclusive, clipped at 5
      {prim::line(-5, 2, -1, 2, 1), "......\n......\n......\n......\n"},  // wholly left of the clip
      {prim::line(2, 0, 3, 3, 1), "..#...\n..#...\n..#...\n...#..\n"},    // steep: a pixel a row
      {prim::line(0, 0, 4, 2, 1), "##....\n..##..\n....#.\n......\n"},    // shallow: runs up to the next row's x
      {prim::line(5, 3, 0, 1, 1), "......\n##....\n..###.\n......\n"},    // drawn from the upper end
  };
  for (const auto& c : cases) {
    TestFrame f(6, 4);
    f.clip(0, 0, 5, 4);
    f.draw(c.record);
    EXPECT_EQ(f.mask(), c.mask);
  }
}

TEST(SoftwareRaster, FadedLineRunsBetweenItsFadedColours) {
  TestFrame f(9, 3);
  // From red to blue over 9 pixels, faded from the start colour (0) to the end colour (255).
  f.draw(prim::faded_line(0, 1, 8, 1, 0xF800, 0x001F, 0, 255));
  EXPECT_EQ(f.at(0, 1), 0xF800);
  EXPECT_EQ(f.at(8, 1), 0x001F);
  EXPECT_EQ(f.at(4, 1), (15u << 11) | 15u);
  EXPECT_EQ(f.count(0), 27u - 9u);
  TestFrame dot(3, 3);
  dot.draw(prim::faded_line(1, 1, 1, 1, WHITE, 0, 0, 0));
  EXPECT_EQ(dot.at(1, 1), 0xFFDF);  // green's lowest bit is never written
  EXPECT_EQ(dot.count(0), 8u);
}

TEST(SoftwareRaster, Sprites) {
  struct Case {
    std::uint16_t flags;
    std::uint16_t background;
    std::uint16_t at_texel_1;
    std::uint16_t at_texel_0;
  };
  const Case cases[] = {
      {0, GREY, RED, 0x001F},
      {MATERIAL_COLOUR_KEY, GREY, RED, GREY},
      {MATERIAL_TRANSLUCENT, 0x07C0, RED + 0x03E0, 0x001F + 0x03E0},
      {MATERIAL_SECOND_BANK, GREY, 0x07E0, 0},
  };
  for (const auto& c : cases) {
    TestFrame f(6, 4, c.background);
    f.clip(0, 0, 5, 4);
    std::vector<std::uint16_t> palette(464, 0);
    palette[0] = 0x001F;
    palette[1] = RED;
    palette[449] = 0x07E0;
    palette_material(f, {0, 0, 0, 1, 0, 1}, 3, palette, c.flags);
    f.draw(prim::sprite(0, 3, -1));  // clipped at the top and on the right
    EXPECT_EQ(f.at(3, 0), c.at_texel_1) << c.flags;
    EXPECT_EQ(f.at(4, 0), c.at_texel_0) << c.flags;
    EXPECT_EQ(f.at(5, 0), c.background) << c.flags;
    EXPECT_EQ(f.at(3, 1), c.background) << c.flags;
  }
  TestFrame f(4, 4, GREY);
  f.store.insert(OwnedMaterial::raw_from_rgba(Bytes{0, 0, 0, 0, 255, 255, 255, 255}, 2, 1, 0));
  f.draw(prim::sprite(0, 1, 1));
  EXPECT_EQ(f.at(1, 1), GREY);
  EXPECT_EQ(f.at(2, 1), WHITE);
}

TEST(SoftwareRaster, FillRowsWritesWholeBlocksFromTheEnd) {
  // 10 pixels a row: 20 bytes. Two rows from x = 6 (byte 4) are 40 bytes from
  // byte 4 of row 1: two blocks at the end, the first 8 bytes left as they were.
  TestFrame f(10, 4, GREY);
  f.draw(prim::fill_rows(6, 1, WHITE, 2));
  std::size_t first = 10 + 2 + 4, last = 10 + 2 + 20;
  for (std::size_t i = 0; i < f.pixels.size(); ++i) {
    EXPECT_EQ(f.pixels[i], i >= first && i < last ? WHITE : GREY) << i;
  }
  // Below one block nothing is written; blocks past the frame are skipped.
  TestFrame none(4, 2, GREY);
  none.draw(prim::fill_rows(0, 0, WHITE, 1));
  EXPECT_EQ(none.count(GREY), 8u);
  TestFrame edge(8, 2, GREY);
  edge.draw(prim::fill_rows(0, 1, WHITE, 3));
  EXPECT_EQ(edge.count(WHITE), 8u);
}

TEST(SoftwareRaster, WordImageIsAskedForOnlyWhenWhollyInsideTheClip) {
  TestFrame f(10, 10);
  f.draw(prim::word_image(8, 8, 7, 4, 4));
  EXPECT_EQ(f.count(0), 100u);
  EXPECT_EQ(stop_message([&] { f.draw(prim::word_image(2, 2, 7, 4, 4)); }),
            "word image 7 requested from an empty source");
}

TEST(FogRamp, StepsOfTheFogColour) {
  FogRamp ramp;
  EXPECT_EQ(ramp.channel_mask, 0xF79Eu);
  EXPECT_EQ(ramp.carry_mask, 0x1082u);
  ramp.select(ChannelPositions{}, 0xFFFF);
  EXPECT_EQ(ramp.entries[0], 0u);
  EXPECT_EQ(ramp.entries[1], 0u);
  EXPECT_EQ(ramp.entries[2], (0x10u << 8) | (0x10u << 3) | (0x10u >> 3));
  EXPECT_EQ(ramp.entries[16], 0xF79Eu);
  EXPECT_EQ(ramp.entries[17], 0xF79Eu);
  const FogRamp before = ramp;
  ramp.entries[5] = 1;  // a rebuild would put it back
  ramp.select(ChannelPositions{}, 0xFFFF);
  EXPECT_EQ(ramp.entries[5], 1u);
  ramp.select(ChannelPositions{}, 0xF800);
  EXPECT_EQ(ramp.entries[16], 0xF000u);
  EXPECT_NE(ramp.entries[5], before.entries[5]);
}

TEST(FogRamp, SaturationFillsTheOverflowingField) {
  const FogRamp ramp;
  EXPECT_EQ(ramp.saturate(0xF000 + 0x1000), 0xF000u);
  EXPECT_EQ(ramp.saturate(0x0780 + 0x0080), 0x0780u);
  EXPECT_EQ(ramp.saturate(0x001E + 0x0002), 0x001Eu);
  EXPECT_EQ(ramp.saturate(0x7000 + 0x0001), 0x7000u);
  EXPECT_EQ(ramp.saturate_open(0x7000 + 0x0001), 0x7001u);
}

}  // namespace
}  // namespace qel_render::software::raster_test
