/*
 * Checks the water textures against a renderer that records the textures made and destroyed. Two
 * sets of records feed the tests: a plain level with a sea, for the cases about missing inputs and
 * failures, and five hand-made frames of differing sizes, for the cases that check exact pixels,
 * rectangles and shading. Tests alter their own copy of the records before building, so no case
 * depends on another.
 */
#include "qel_game/world_fx/water.hpp"

#include <gtest/gtest.h>

#include "testkit/terrain_records.hpp"
#include "testkit/byte_writer.hpp"
#include "testkit/counting_renderer.hpp"

namespace qel_game::water::water_test {
namespace {

using namespace terrain_render::test_records;
using testkit::CountingRenderer;
using testkit::TerrainArt;

// The shoreline frames are entries 125 to 129 of this art, so with base 1000 they carry the
// numbers 1125 to 1129.
constexpr TerrainArt kArt{.sprite_base = 1000, .tile_size = 4};
constexpr std::int32_t kSea = 0;

std::vector<CacheLayer> sea_records(std::int32_t sea_word = kSea) {
  std::vector<CacheLayer> records;
  records.push_back(level_record(kArt));
  records.back().level.terrain = sea_terrain(sea_word);
  return records;
}

TEST(BuildWaterFrames, OnlyALevelWithASea) {
  struct Case {
    const char* what;
    std::int32_t sea_word;
    bool frames;
  };
  // The sea word counts 256ths of a raw unit: -4095 * 256 = -1048320. One step lower is thus the
  // nearest value that must fail.
  const Case cases[] = {
      {"the lowest sea", -1048320, true},  // -4095 raw units
      {"below it: no sea", -1048321, false},
      {"sea level 0", 0, true},
  };
  for (const auto& c : cases) {
    CountingRenderer r;
    EXPECT_EQ(build_water_frames(sea_records(c.sea_word), r).has_value(), c.frames) << c.what;
  }
}

TEST(BuildWaterFrames, NeedsEveryInput) {
  // Builds new records for each call, so one change is tested at a time and the changes do not add
  // up.
  const auto without = [](auto change) {
    auto records = sea_records();
    change(records.back().level);
    CountingRenderer r;
    return build_water_frames(records, r).has_value();
  };
  EXPECT_FALSE(without([](level::LevelState& l) { l.terrain.reset(); }));
  EXPECT_FALSE(without([](level::LevelState& l) { l.level_desc.reset(); }));
  // One entry fewer than the eight fog levels need.
  EXPECT_FALSE(without([](level::LevelState& l) { l.fog_gradient->resize(7); }));
  // Changing the header word takes away the number by which the last frame, 125 + 4, is looked up.
  EXPECT_FALSE(without([](level::LevelState& l) { l.sprites->entries[129].header_word = 7; }));
  EXPECT_FALSE(
      without([](level::LevelState& l) { l.sprites->entries[126].flags |= qel_formats::sprites::FLAG_RGB555; }));
  // The tiles themselves are not needed.
  EXPECT_TRUE(without([](level::LevelState& l) { l.sprites->entries[0].header_word = 7; }));

  auto records = sea_records();
  // The entry keeps its number and is found, but its image cannot be decoded. This is the failure
  // that gets a message, and the number in it is 1000 + 127.
  records.back().level.sprites->entries[127].tex_offset = 3;
  testing::internal::CaptureStderr();
  CountingRenderer r;
  EXPECT_FALSE(build_water_frames(records, r));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "water: failed to decode shoreline sprite 1127: Section 3 error: no rect for tex_offset 3\n");
}

// Five shoreline frames of their own: frame k is (k + 1) pixels wide and
// (5 - k) high; index 0 (keyed out) on even columns, index 2 + k elsewhere.
// Palette row r gives index i the grey r + i (five bits, at most 31).
std::vector<CacheLayer> striped_frames() {
  testkit::ByteWriter palette;
  for (std::uint32_t row = 0; row < 32; ++row) {
    for (std::uint32_t i = 0; i < 16; ++i) {
      // The cap keeps the grey within five bits; a larger value would spill into the neighbouring
      // channel when the three are packed. Row 31 is therefore grey 31 for all indices.
      const std::uint32_t g = std::min(31u, row + i);
      palette.u16(static_cast<std::uint16_t>(g << 10 | g << 5 | g));
    }
  }
  // Eight rows of 2048 pixels leave room for the tallest frame, which is 5 high.
  testkit::SpritesWriter writer(2048 * 8);
  const std::size_t shared = writer.shared_palette(palette.bytes());
  for (std::uint16_t k = 0; k < 5; ++k) {
    const auto w = static_cast<std::uint16_t>(k + 1);
    const auto h = static_cast<std::uint16_t>(5 - k);
    // The remainder by the width is the column, so stripes run vertically whatever the frame's
    // size. Frame 4 is 5 wide and has index 0 in columns 0, 2 and 4 and index 6 in columns 1 and
    // 3.
    std::vector<std::uint8_t> pixels(std::size_t{w} * h);
    for (std::size_t at = 0; at < pixels.size(); ++at)
      pixels[at] = at % w % 2 == 0 ? 0 : static_cast<std::uint8_t>(2 + k);
    testkit::SpritesWriter::Entry e;
    // The 10 must match the sprite base given to the descriptor below, or the frames would not be
    // found.
    e.header_word = static_cast<std::uint16_t>(10 + 125 + k);
    e.flags = 1;
    e.palette_count = 16;
    // The offset ties the entry to its rectangle, so both use k * 8. Steps of 8 keep frames of up
    // to 5 pixels from overlapping.
    e.tex_offset = k * 8u;
    e.shared_palette = shared;
    writer.entry(e).rect(static_cast<std::uint16_t>(k * 8), 0, w, h, std::move(pixels));
  }
  CacheLayer level;
  level.level.sprites = atlas(writer);
  // The top byte of a gradient entry is the palette row for that fog level, so these give rows 0,
  // 4, 8 and so on up to 31.
  level.level.fog_gradient =
      std::vector<std::uint32_t>{0, 4u << 24, 8u << 24, 12u << 24, 16u << 24, 20u << 24, 24u << 24, 31u << 24};
  level.level.level_desc = descriptor(10, 100);
  level.level.terrain = sea_terrain(kSea);
  return {level};
}

using Rgba = std::array<std::uint8_t, 4>;

TEST(BuildWaterFrames, PacksTheFramesIntoStrips) {
  CountingRenderer r;
  const auto frames = build_water_frames(striped_frames(), r);
  ASSERT_TRUE(frames);
  ASSERT_EQ(r.textures.size(), 3u);
  const auto& strip = *r.texture(frames->rgba_texture);
  const auto& indices = *r.texture(frames->index_texture);
  ASSERT_EQ(strip.width, 15u);  // 1 + 2 + 3 + 4 + 5
  ASSERT_EQ(strip.height, 5u);
  EXPECT_FALSE(strip.nearest);
  EXPECT_TRUE(indices.nearest);
  const auto at = [&](const CountingRenderer::Texture& t, std::size_t x, std::size_t y) {
    const std::size_t i = (y * t.width + x) * 4;
    return Rgba{t.rgba[i], t.rgba[i + 1], t.rgba[i + 2], t.rgba[i + 3]};
  };
  // Frame 1 starts at x = 1: its keyed-out column stays empty, the other is
  // index 3 in row 31 (grey 31 → 248), at alpha 128.
  EXPECT_EQ(at(strip, 1, 0), (Rgba{}));
  EXPECT_EQ(at(indices, 1, 0), (Rgba{}));
  EXPECT_EQ(at(strip, 2, 0), (Rgba{248, 248, 248, 128}));
  EXPECT_EQ(at(indices, 2, 0), (Rgba{3, 0, 0, 255}));
  // Below a short frame nothing is drawn.
  EXPECT_EQ(at(strip, 2, 4), (Rgba{}));
  // Frame 4 (x = 10) is whole: its keyed-out pixels show row 31's colour of index 0.
  EXPECT_EQ(at(strip, 10, 0), (Rgba{248, 248, 248, 128}));
  EXPECT_EQ(at(indices, 10, 0), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(at(indices, 11, 0), (Rgba{6, 0, 0, 255}));
  // The edges lie on pixel centres, half a pixel inside the frame. Frame 1 covers x = 1 to 3 and y
  // = 0 to 4, which gives 1.5 to 2.5 across and 0.5 to 3.5 down.
  EXPECT_EQ(frames->tile_rects[1], (qel_render::terrain_tiles::TileRect{1.5f / 15, 0.5f / 5, 2.5f / 15, 3.5f / 5}));
  // This frame is one pixel high, so its top and bottom edges fall on the same centre.
  EXPECT_EQ(frames->tile_rects[4], (qel_render::terrain_tiles::TileRect{10.5f / 15, 0.5f / 5, 14.5f / 15, 0.5f / 5}));

  const auto& palette = *r.texture(frames->palette_texture);
  EXPECT_EQ(palette.width, 16u);
  EXPECT_EQ(palette.height, 160u);
  EXPECT_EQ(at(palette, 5, 32 * 3 + 2), (Rgba{56, 56, 56, 255}));  // frame 3, row 2, index 5: grey 7
  EXPECT_EQ(frames->shade_values, (std::array<std::uint8_t, 8>{0, 4, 8, 12, 16, 20, 24, 31}));
  EXPECT_EQ(frames->view_width, 52u);
  EXPECT_EQ(frames->view_depth, 30u);
  // Frame 1's visible pixels are index 3: grey (row + 3) of (31 + 3 → 31).
  EXPECT_NEAR(frames->shade_tables[1][1], 7.0f / 31.0f, 1e-6);
  EXPECT_NEAR(frames->shade_tables[1][0], 3.0f / 31.0f, 1e-6);
}

TEST(BuildWaterFrames, AnInvisibleFrameIsBlackInEveryFogRowAndLeavesItsAreaEmpty) {
  auto records = striped_frames();
  // Frame 2 sits at column 2 * 8 = 16 of the atlas and is 3 by 3 pixels.
  auto& atlas = *records.back().level.sprites;
  // Frame 2 (x = 3 to 5) becomes index 0 throughout: all keyed out.
  for (std::size_t y = 0; y < 3; ++y)
    for (std::size_t x = 0; x < 3; ++x) atlas.atlas[y * 2048 + 16 + x] = 0;
  CountingRenderer r;
  const auto frames = build_water_frames(records, r);
  ASSERT_TRUE(frames);
  EXPECT_EQ(frames->shade_tables[2], (std::array<float, 8>{}));
  const auto& strip = *r.texture(frames->rgba_texture);
  // The strip is 15 wide, and the loop covers its full height, so the area below the frame is
  // checked too.
  for (std::size_t y = 0; y < 5; ++y)
    for (std::size_t x = 3; x < 6; ++x) EXPECT_EQ(strip.rgba[(y * 15 + x) * 4 + 3], 0) << x << "," << y;
}

TEST(BuildWaterFrames, AFailedTextureTakesTheOthersWithIt) {
  struct Case {
    std::size_t failing;
    std::vector<qel_render::TextureId> destroyed;
  };
  // Textures are numbered from 1 in the order they are made. When the third one fails, 2 and then
  // 1 are destroyed: the newest goes first.
  const Case cases[] = {{0, {}}, {1, {1}}, {2, {2, 1}}};
  for (const auto& c : cases) {
    CountingRenderer r;
    r.fail_texture = c.failing;
    EXPECT_FALSE(build_water_frames(sea_records(), r)) << c.failing;
    EXPECT_EQ(r.destroyed, c.destroyed) << c.failing;
    EXPECT_TRUE(r.alive.empty()) << c.failing;
  }
}

}  // namespace
}  // namespace qel_game::water::water_test
