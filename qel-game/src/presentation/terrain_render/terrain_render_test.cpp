/*
 * Checks the path of the terrain textures from cache records to renderer textures, in the order
 * the data travels: the corner shape table, preparing, packing the infection strip, uploading and
 * the worker thread. Records are built in memory, and a counting renderer keeps what it was given,
 * so pixels, texture coordinates and destruction order can be compared exactly. Most preparing
 * tests take a valid set of records, change one thing and look at whether a result still comes
 * out. The upload tests need a successful preparation first and pass the same records again,
 * because the upload reads them too.
 */
#include "qel_game/presentation/terrain_render/terrain_render.hpp"

#include <gtest/gtest.h>

#include <set>

#include "testkit/terrain_records.hpp"
#include "testkit/byte_writer.hpp"
#include "testkit/counting_renderer.hpp"

namespace qel_game::terrain_render::terrain_render_test {
namespace {

using namespace test_records;
using testkit::CountingRenderer;
using testkit::TerrainArt;

// Sprite numbers follow from the base: tiles are 300 to 419, infection shapes 420 to 424 and
// shoreline frames 425 to 429. Entry i of the level's sprite list is sprite 300 + i, which is how
// the tests below pick out a tile or a shape. Tiles of 4 pixels in a 12 × 10 grid give the 48 × 40
// atlas.
constexpr TerrainArt kArt{.sprite_base = 300, .tile_size = 4};

// ---------------------------------------------------------------------------
// Corner shapes

TEST(CornerShapes, NamedCodes) {
  struct Case {
    std::uint32_t code;
    CornerShape shape;
  };
  // A code is four base-5 digits, lowest first, so 5 has the digits 0, 1, 0, 0 and 624 is 4 + 20 +
  // 100 + 500. The first four numbers of a shape are the tile corner used for each cell corner,
  // the fifth is the tile. For code 5 the 1 sits at cell corner 1, whose tile corner is 3, and
  // tile 1 shows its digit 0, a 1, exactly there.
  const Case cases[] = {
      {0, {3, 2, 1, 0, 0}},      // every corner of kind 0
      {5, {0, 3, 2, 1, 1}},      // kinds 0, 1, 0, 0: turned onto code 1
      {1, {3, 2, 1, 0, 1}},      // code 1 itself
      {624, {3, 2, 1, 0, 119}},  // every corner of kind 4
  };
  for (const auto& c : cases) EXPECT_EQ(CORNER_SHAPES[c.code], c.shape) << c.code;
  constexpr auto codes = canonical_codes();
  EXPECT_EQ(codes.front(), 0);
  EXPECT_EQ(codes.back(), 624);
  EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
  // Sorting alone would let equal neighbours through, so the set proves that the codes are
  // distinct.
  EXPECT_EQ(std::set<std::uint16_t>(codes.begin(), codes.end()).size(), 120u);
}

TEST(CornerShapes, EveryCodeIsDrawnWithItsOwnCornerKinds) {
  // Tile s shows canonical code s with digit j at tile corner 3 - j; cell
  // corner i is drawn with tile corner order[i], so it must show kind d_i.
  constexpr auto codes = canonical_codes();
  std::set<std::uint8_t> shapes;
  for (std::uint32_t code = 0; code < CORNER_CODES; ++code) {
    const CornerShape& entry = CORNER_SHAPES[code];
    const auto kinds = corner_kinds(code);
    const auto tile = corner_kinds(codes[entry[4]]);
    std::set<std::uint8_t> corners(entry.begin(), entry.begin() + 4);
    // The four tile corners must be a permutation. Comparing kinds is not enough: for code 0 every
    // corner has kind 0, so an order such as 3, 3, 3, 3 would pass the loop below.
    EXPECT_EQ(corners.size(), 4u) << code;
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(tile[3 - entry[i]], kinds[i]) << code << " corner " << i;
    shapes.insert(entry[4]);
  }
  // Each tile has to be reached by some code; otherwise a sprite would be decoded and packed
  // without ever being drawn.
  EXPECT_EQ(shapes.size(), TRANSITION_TILES);
}

// ---------------------------------------------------------------------------
// Preparing

std::vector<CacheLayer> art_records(const TerrainArt& art = kArt) {
  // The order matters, since records run oldest first. The level record at the back is the newest,
  // and tests change it through records.back(); the system record in front supplies the colour
  // palettes that the native sprite test edits.
  std::vector<CacheLayer> records;
  records.push_back(system_record(2, std::vector<std::uint16_t>(12, 0x7fff)));
  records.push_back(level_record(art));
  return records;
}

TEST(PrepareTerrainFrames, BuildsTheAtlasesFromTheLevelsTiles) {
  const auto records = art_records();
  const auto prepared = prepare_terrain_frames(records);
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->sprite_base, 300u);
  EXPECT_EQ(prepared->atlas_width, 48u);
  EXPECT_EQ(prepared->atlas_height, 40u);
  EXPECT_EQ(prepared->visible_width_cells, 50u);  // 2 × floor(4 × 32 / 5)
  EXPECT_EQ(prepared->visible_depth_cells, 30u);
  EXPECT_EQ(prepared->fog_rows, TerrainArt::FOG_ROWS);
  ASSERT_EQ(prepared->tile_uv.size(), 120u);
  ASSERT_EQ(prepared->tile_palettes.size(), 120u);
  // Tile 13: column 1, row 1 of the 12 × 10 grid of 4-pixel cells.
  const TileRect expected{4.5f / 48, 4.5f / 40, 7.5f / 48, 7.5f / 40};
  // The tile covers pixels 4 to 7 each way. The half-texel inset puts its edges on the centres of
  // the outer pixels, 4.5 and 7.5, so linear filtering at an edge does not blend in the
  // neighbouring tile.
  EXPECT_EQ(prepared->tile_uv[13], expected);
  const auto pixels = kArt.tile_pixels(13);
  for (std::size_t y = 0; y < 4; ++y) {
    for (std::size_t x = 0; x < 4; ++x) {
      // Byte offset of the tile's pixel (x, y): 4 + y rows of 48 pixels, then 4 + x pixels, at
      // four bytes each.
      const std::size_t at = ((4 + y) * 48 + 4 + x) * 4;
      const std::uint8_t index = pixels[y * 4 + x];
      EXPECT_EQ(prepared->atlas_indices[at], index);
      EXPECT_EQ(prepared->atlas_indices[at + 3], 255);
      // The RGBA atlas shows palette row 31 at that index.
      for (std::size_t k = 0; k < 4; ++k)
        EXPECT_EQ(prepared->atlas_rgba[at + k], prepared->tile_palettes[13][(31 * 16 + index) * 4 + k]);
    }
  }
  // The infection strip: five 4 × 4 shapes side by side.
  EXPECT_EQ(prepared->infection_width, 20u);
  EXPECT_EQ(prepared->infection_height, 4u);
  EXPECT_EQ(prepared->infection_uv[2], (TileRect{8.5f / 20, 0.5f / 4, 11.5f / 20, 3.5f / 4}));
  // The whole-cell shape is opaque, the one-corner shape keyed out somewhere.
  EXPECT_EQ(prepared->infection_rgba[(16 + 0) * 4 + 3], 255);
  // Any transparent pixel within the first shape is enough, so the test does not depend on which
  // corner the art leaves empty.
  bool keyed = false;
  for (std::size_t y = 0; y < 4; ++y)
    for (std::size_t x = 0; x < 4; ++x) keyed |= prepared->infection_rgba[(y * 20 + x) * 4 + 3] == 0;
  EXPECT_TRUE(keyed);
}

TEST(PrepareTerrainFrames, RefusesWhatItCannotDraw) {
  struct Case {
    const char* what;
    std::uint16_t base;
    std::vector<std::uint32_t> fog;
    bool frames;
  };
  std::vector<std::uint32_t> hot = fog_gradient();
  // The top byte of a fog word is its palette row. Row 32 is one past the last row, 31, and a
  // single such word rejects the whole gradient.
  hot[4] = 32u << 24;
  std::vector<std::uint32_t> seven = fog_gradient();
  seven.pop_back();
  // The last infection shape is sprite base + 124. From 65412 that is 65536, which no longer fits
  // 16 bits although all the tiles, ending at 65531, still do; from 65400 it is 65524.
  const Case cases[] = {
      {"infection shapes past sprite 65535", 65412, fog_gradient(), false},
      {"infection shapes end at sprite 65524", 65400, fog_gradient(), true},
      {"seven fog entries", 300, seven, false},
      {"a fog row of 32", 300, hot, false},
  };
  for (const auto& c : cases) {
    TerrainArt art = kArt;
    art.sprite_base = c.base;
    auto records = art_records(art);
    records.back().level.fog_gradient = c.fog;
    EXPECT_EQ(prepare_terrain_frames(records).has_value(), c.frames) << c.what;
  }
}

TEST(PrepareTerrainFrames, NeedsEveryInput) {
  // Builds fresh records for each call, so one removal cannot hide behind an earlier one, and
  // applies the change to the newest record.
  const auto without = [](auto change) {
    auto records = art_records();
    change(records.back().level);
    return prepare_terrain_frames(records).has_value();
  };
  EXPECT_FALSE(without([](level::LevelState& l) { l.level_desc.reset(); }));
  EXPECT_FALSE(without([](level::LevelState& l) { l.fog_gradient.reset(); }));
  // A sprite is found by its header word, not by its position. Renumbering entry 119 to 7 leaves
  // nothing that answers to sprite 419, and 7 lies below the base, so it does not stand in for
  // another tile.
  EXPECT_FALSE(without([](level::LevelState& l) { l.sprites->entries[119].header_word = 7; }));  // tile 119 missing
  EXPECT_FALSE(without([](level::LevelState& l) { l.sprites->entries[122].header_word = 7; }));  // a shape missing
  // A tile without palette indices.
  EXPECT_FALSE(without([](level::LevelState& l) {
    auto& e = l.sprites->entries[3];
    e.flags = qel_formats::sprites::FLAG_RGB555;
  }));
  // The fog record and the level may be different records; the newest of each counts.
  auto records = art_records();
  CacheLayer fog;
  // Row 40 is out of range, so this record shows which gradient was taken. Placed first it is the
  // oldest and the level's own gradient wins; placed last it is the newest and makes preparing
  // fail, with no fallback to the older valid one.
  fog.level.fog_gradient = std::vector<std::uint32_t>(8, 40u << 24);
  records.insert(records.begin(), fog);
  EXPECT_TRUE(prepare_terrain_frames(records));
  records.push_back(fog);
  EXPECT_FALSE(prepare_terrain_frames(records));
}

TEST(PrepareTerrainFrames, ReportsATileThatDoesNotDecode) {
  auto records = art_records();
  records.back().level.sprites->entries[7].tex_offset = 5;  // no rectangle starts there
  // Capturing must start before the call that prints. The comparison is with the whole captured
  // text, so a second message would fail the test as well.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(prepare_terrain_frames(records));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "terrain: failed to decode transition sprite 307: Section 3 error: no rect for tex_offset 5\n");
}

// Tiles of one flat grey each: tile i is (i % 3 + 1) × (i % 2 + 1) pixels of
// index 1, whose palette row r is grey `grey(r)` (five bits).
std::vector<CacheLayer> grey_tiles(std::uint16_t (*grey)(std::uint32_t row)) {
  testkit::ByteWriter palette;
  for (std::uint32_t row = 0; row < 32; ++row) {
    for (std::uint32_t k = 0; k < 16; ++k) {
      const std::uint16_t g = k == 1 ? grey(row) : 0;
      // The same five bits go into all three channels of a 15-bit colour: grey 3 becomes 3072 + 96
      // + 3 = 3171.
      palette.u16(static_cast<std::uint16_t>(g << 10 | g << 5 | g));
    }
  }
  testkit::SpritesWriter writer(2048 * 8);
  const std::size_t shared = writer.shared_palette(palette.bytes());
  // 120 tiles and 5 infection shapes. Shoreline frames are left out, and preparing succeeds
  // without them.
  for (std::uint16_t i = 0; i < 125; ++i) {
    const auto w = static_cast<std::uint16_t>(i % 3 + 1);
    const auto h = static_cast<std::uint16_t>(i % 2 + 1);
    testkit::SpritesWriter::Entry e;
    e.header_word = static_cast<std::uint16_t>(10 + i);
    e.palette_count = 16;
    // Must equal the x position of the rectangle written below, since decoding looks the rectangle
    // up by this offset. Steps of 4 keep rectangles of up to 3 pixels apart.
    e.tex_offset = i * 4u;
    e.shared_palette = shared;
    writer.entry(e).rect(static_cast<std::uint16_t>(i * 4), 0, w, h, std::vector<std::uint8_t>(std::size_t{w} * h, 1));
  }
  CacheLayer level;
  level.level.sprites = atlas(writer);
  std::vector<std::uint32_t> fog;
  // The last fog level uses row 31, the full row itself, which pins its factor at 1 unless that
  // row is black.
  for (std::uint32_t k = 0; k < 8; ++k) fog.push_back((k * 4 + 3) << 24);  // rows 3, 7, ..., 31
  level.level.fog_gradient = fog;
  level.level.level_desc = descriptor(10, 3);
  return {level};
}

TEST(PrepareTerrainFrames, TilesOfDifferentSizesKeepTheirOwnRectangles) {
  // The records are a temporary that lives until the end of this statement. That is sufficient
  // because the prepared frames own their data and keep no reference to the records.
  const auto prepared = prepare_terrain_frames(grey_tiles([](std::uint32_t row) { return std::uint16_t(row); }));
  ASSERT_TRUE(prepared);
  // Cells of the largest tile, 3 × 2.
  EXPECT_EQ(prepared->atlas_width, 36u);
  EXPECT_EQ(prepared->atlas_height, 20u);
  EXPECT_EQ(prepared->visible_width_cells, 4u);
  EXPECT_EQ(prepared->visible_depth_cells, 3u);
  // Tile 12 (1 × 1) starts row 1; tile 17 (3 × 2) sits at column 5 of row 1.
  EXPECT_EQ(prepared->tile_uv[12], (TileRect{0.5f / 36, 2.5f / 20, 0.5f / 36, 2.5f / 20}));
  // Tile 17 starts at pixel (15, 2) and is 3 × 2, hence 15.5 to 17.5 and 2.5 to 3.5. For the
  // single pixel of tile 12 the two inset edges meet, so left equals right and top equals bottom.
  EXPECT_EQ(prepared->tile_uv[17], (TileRect{15.5f / 36, 2.5f / 20, 17.5f / 36, 3.5f / 20}));
  const auto index_at = [&](std::size_t x, std::size_t y) {
    const std::size_t at = (y * 36 + x) * 4;
    return std::array<std::uint8_t, 4>{prepared->atlas_indices[at], prepared->atlas_indices[at + 1],
                                       prepared->atlas_indices[at + 2], prepared->atlas_indices[at + 3]};
  };
  EXPECT_EQ(index_at(0, 2), (std::array<std::uint8_t, 4>{1, 0, 0, 255}));
  EXPECT_EQ(index_at(1, 2), (std::array<std::uint8_t, 4>{}));  // the rest of tile 12's cell is empty
  EXPECT_EQ(index_at(0, 3), (std::array<std::uint8_t, 4>{}));
  EXPECT_EQ(index_at(17, 3), (std::array<std::uint8_t, 4>{1, 0, 0, 255}));
}

TEST(PrepareTerrainFrames, FogFactorsCompareEachFogRowWithTheFullRow) {
  struct Case {
    const char* what;
    std::uint16_t (*grey)(std::uint32_t);
    std::array<float, 8> factors;
  };
  // Each factor is the fog row's brightness over that of row 31, capped at 1.5. In the dim case
  // row 11 gives 11 / 10 = 1.1, while row 19 would give 1.9 and is cut to 1.5. In the black case
  // the divisor becomes 1 instead of 0, so lit rows reach the cap and the last level, black
  // itself, gives 0.
  const Case cases[] = {
      // Grey r in row r: the factor is row / 31.
      {"ramp",
       [](std::uint32_t row) { return std::uint16_t(row); },
       {3 / 31.f, 7 / 31.f, 11 / 31.f, 15 / 31.f, 19 / 31.f, 23 / 31.f, 27 / 31.f, 1.0f}},
      // A dim full row: brighter rows stop at 1.5.
      {"dim",
       [](std::uint32_t row) { return std::uint16_t(row == 31 ? 10 : row); },
       {0.3f, 0.7f, 1.1f, 1.5f, 1.5f, 1.5f, 1.5f, 1.0f}},
      // A black full row counts as a brightness of 1.
      {"black",
       [](std::uint32_t row) { return std::uint16_t(row == 31 ? 0 : 1); },
       {1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 0.0f}},
  };
  for (const auto& c : cases) {
    const auto prepared = prepare_terrain_frames(grey_tiles(c.grey));
    ASSERT_TRUE(prepared) << c.what;
    for (std::size_t k = 0; k < 8; ++k) {
      // Tile 0 is a single pixel and tile 5 has six, so equal factors show that the size of a
      // sprite cancels out.
      EXPECT_NEAR(prepared->tile_fog_factors[0][k], c.factors[k], 1e-5) << c.what << " " << k;
      EXPECT_NEAR(prepared->tile_fog_factors[5][k], c.factors[k], 1e-5) << c.what << " " << k;  // 3 × 2 pixels
    }
  }
}

TEST(PackInfectionFrames, StripOfFiveFrames) {
  std::vector<qel_formats::sprites::DecodedSprite> frames;
  const std::uint16_t widths[] = {2, 3, 1, 2, 2};
  const std::uint16_t heights[] = {1, 2, 3, 1, 1};
  for (std::size_t k = 0; k < 5; ++k) {
    qel_formats::sprites::DecodedSprite f;
    f.width = widths[k];
    f.height = heights[k];
    // Every byte of frame k is 10 × (k + 1), so a value read from the strip tells which frame it
    // came from.
    f.rgba.assign(std::size_t{f.width} * f.height * 4, static_cast<std::uint8_t>(10 * (k + 1)));
    frames.push_back(f);
  }
  const auto packed = pack_infection_frames(frames);
  ASSERT_TRUE(packed);
  // The widths add up, 2 + 3 + 1 + 2 + 2, and the height is the tallest frame's. Frames therefore
  // start at x = 0, 2, 5, 6 and 8.
  EXPECT_EQ(packed->width, 10u);
  EXPECT_EQ(packed->height, 3u);
  EXPECT_EQ(packed->rects[1], (TileRect{2.5f / 10, 0.5f / 3, 4.5f / 10, 1.5f / 3}));
  EXPECT_EQ(packed->rects[2], (TileRect{5.5f / 10, 0.5f / 3, 5.5f / 10, 2.5f / 3}));
  const auto at = [&](std::size_t x, std::size_t y) { return packed->rgba[(y * 10 + x) * 4]; };
  EXPECT_EQ(at(2, 1), 20);
  EXPECT_EQ(at(5, 2), 30);
  EXPECT_EQ(at(0, 1), 0);  // below the first frame

  EXPECT_FALSE(pack_infection_frames(std::span(frames).first(4)));
  frames.push_back(frames[0]);
  EXPECT_FALSE(pack_infection_frames(frames));
  // The widths stay, so the first five frames have an accepted count and a strip width of 10; it
  // is the height of 0 that gets them refused.
  for (auto& f : frames) f.height = 0;
  EXPECT_FALSE(pack_infection_frames(std::span(frames).first(5)));
}

// ---------------------------------------------------------------------------
// Uploading

TEST(UploadTerrainFrames, MakesTheFourTexturesAndTheTables) {
  const auto records = art_records();
  auto prepared = prepare_terrain_frames(records);
  ASSERT_TRUE(prepared);
  // Copied first, because the upload below takes the prepared frames by move and leaves nothing to
  // compare with.
  const auto expected = *prepared;
  CountingRenderer r;
  const auto frames = upload_terrain_frames(std::move(*prepared), records, r);
  ASSERT_TRUE(frames);
  ASSERT_EQ(r.textures.size(), 4u);
  const auto& atlas = *r.texture(frames->rgba_texture);
  EXPECT_EQ(atlas.rgba, expected.atlas_rgba);
  EXPECT_FALSE(atlas.nearest);
  EXPECT_EQ(r.texture(frames->index_texture)->rgba, expected.atlas_indices);
  // Indices must not be filtered: a blend of two palette indices would name an unrelated colour.
  // The RGBA atlas holds real colours and may be blended.
  EXPECT_TRUE(r.texture(frames->index_texture)->nearest);
  const auto& palette = *r.texture(frames->palette_texture);
  EXPECT_EQ(palette.width, 16u);
  // 120 tiles × 32 rows, stacked in tile order. A row is 16 colours or 64 bytes, so row 19 of tile
  // 77 is texture row 2483.
  EXPECT_EQ(palette.height, 3840u);
  // Row 32 × tile + palette row.
  const std::size_t row = 32 * 77 + 19;
  EXPECT_TRUE(std::equal(expected.tile_palettes[77].begin() + 19 * 64, expected.tile_palettes[77].begin() + 20 * 64,
                         palette.rgba.begin() + static_cast<std::ptrdiff_t>(row * 64)));
  EXPECT_EQ(r.texture(frames->overlay_texture)->rgba, expected.infection_rgba);
  EXPECT_EQ(frames->combinations.size(), 625u);
  EXPECT_EQ(frames->combinations[5], (CornerShape{0, 3, 2, 1, 1}));
  EXPECT_EQ(frames->tile_rects, expected.tile_uv);
  EXPECT_EQ(frames->shade_tables, expected.tile_fog_factors);
  EXPECT_EQ(frames->overlay_rects, expected.infection_uv);
  EXPECT_EQ(frames->shade_values, TerrainArt::FOG_ROWS);
  // The prepared frames carry just the palette row of each fog level; the full gradient words are
  // taken from the records handed to the upload.
  EXPECT_EQ(frames->fog_gradient, TerrainArt::fog_gradient());
  EXPECT_EQ(frames->sprite_base, 300u);
  EXPECT_EQ(frames->view_width, 50u);
  EXPECT_EQ(frames->view_depth, 30u);
  // A renderer without native sprites (the OpenGL one) leaves the list out.
  EXPECT_FALSE(frames->native_sprites);
  EXPECT_EQ(frames->native_key_colour, 0u);
}

TEST(UploadTerrainFrames, AFailedTextureTakesTheOthersWithIt) {
  const auto records = art_records();
  const auto prepared = prepare_terrain_frames(records);
  ASSERT_TRUE(prepared);
  struct Case {
    std::size_t failing;
    std::vector<qel_render::TextureId> destroyed;
  };
  // `failing` counts from 0 while texture ids count from 1. When texture 2 fails, ids 1 and 2
  // exist already and have to be destroyed, 2 before 1.
  const Case cases[] = {{0, {}}, {1, {1}}, {2, {2, 1}}, {3, {3, 2, 1}}};
  for (const auto& c : cases) {
    CountingRenderer r;
    r.fail_texture = c.failing;
    // The prepared frames are copied into the by-value parameter, so each case starts from the
    // same intact input.
    EXPECT_FALSE(upload_terrain_frames(*prepared, records, r)) << c.failing;
    EXPECT_EQ(r.destroyed, c.destroyed) << c.failing;  // newest first
    EXPECT_TRUE(r.alive.empty()) << c.failing;
  }
}

TEST(UploadTerrainFrames, NativeSpritesForTheSoftwareRenderer) {
  auto records = art_records();
  records.front().level.color_palettes->at(11).raw = 0x7c1f;  // red 31, green 0, blue 31
  CountingRenderer r;
  // Just enough for the whole list: 120 tiles, 5 infection shapes and 5 shoreline frames.
  r.native_sprite_limit = 130;
  const auto frames = build_terrain_frames(records, r);
  ASSERT_TRUE(frames);
  ASSERT_TRUE(frames->native_sprites);
  ASSERT_EQ(frames->native_sprites->size(), 130u);
  ASSERT_EQ(r.native_sprites.size(), 130u);
  // The 15-bit key colour widened to RGB565: red 31 moves up to bit 11, giving 0xf800, and blue 31
  // stays as 0x1f.
  EXPECT_EQ(frames->native_key_colour, 0xf81fu);
  const auto& sprites = records.back().level.sprites->entries;
  for (std::size_t i = 0; i < 130; ++i) {
    const auto& source = *r.native_sprites[i];
    // One 64-bit word per sprite, in sprite number order from the base on. The texture id is at
    // the low end and the size in the upper 32 bits, 0x00040004 for a 4 × 4 sprite.
    const std::uint64_t word = (*frames->native_sprites)[i];
    EXPECT_TRUE(r.alive.contains(static_cast<qel_render::TextureId>(word))) << i;
    EXPECT_EQ(word >> 32, 4u | 4u << 16) << i;  // the placement word
    EXPECT_EQ(source.width, 4);
    EXPECT_EQ(source.height, 4);
    EXPECT_EQ(source.flags, sprites[i].flags) << i;
  }
  const auto& tile = std::get<qel_render::NativeSpriteSource::Indexed>(r.native_sprites[13]->texels);
  EXPECT_EQ(tile.indexes, kArt.tile_pixels(13));
  // One RGB565 palette for the tiles and one for the infection shapes: rows of 16.
  const auto& shape = std::get<qel_render::NativeSpriteSource::Indexed>(r.native_sprites[121]->texels);
  EXPECT_EQ(tile.palette, std::get<qel_render::NativeSpriteSource::Indexed>(r.native_sprites[0]->texels).palette);
  EXPECT_NE(tile.palette, shape.palette);
  ASSERT_EQ(tile.palette->size(), 512u);
  auto rows = palette_rows(*find_sprite(records, 300));
  ASSERT_TRUE(rows);
  // Colour 4 of row 31 is entry 500 of the 16-bit palette and byte 2000 of the RGBA rows. The
  // expected value keeps the top 5, 6 and 5 bits of red, green and blue. Sprite 300 can serve for
  // tile 13 because the tiles share one palette.
  const std::size_t at = (31 * 16 + 4) * 4;
  const std::uint16_t expected565 =
      static_cast<std::uint16_t>(((*rows)[at] >> 3) << 11 | ((*rows)[at + 1] >> 2) << 5 | (*rows)[at + 2] >> 3);
  EXPECT_EQ((*tile.palette)[31 * 16 + 4], expected565);
}

TEST(UploadTerrainFrames, ANativeSpriteFailureOnlyDropsTheList) {
  struct Case {
    const char* what;
    std::size_t limit;
    std::size_t rgb_sprite;  // an index past 130 changes nothing
  };
  // Both failures come after preparing has succeeded. Index 127 is a shoreline frame, which the
  // atlases do not use, so 15-bit colour there affects nothing but the native list.
  const Case cases[] = {
      {"the renderer refuses the 51st", 50, 999},
      {"a shoreline frame of 15-bit colour", 130, 127},
  };
  for (const auto& c : cases) {
    auto records = art_records();
    // Keeps the 999 of the first case from indexing past the 130 entries.
    if (c.rgb_sprite < 130)
      records.back().level.sprites->entries[c.rgb_sprite].flags |= qel_formats::sprites::FLAG_RGB555;
    CountingRenderer r;
    r.native_sprite_limit = c.limit;
    const auto frames = build_terrain_frames(records, r);
    ASSERT_TRUE(frames) << c.what;
    EXPECT_FALSE(frames->native_sprites) << c.what;
    EXPECT_EQ(frames->native_key_colour, 0u) << c.what;
    EXPECT_EQ(r.textures.size(), 4u) << c.what;
    // The native sprites made before the failure are gone again, the newest first.
    const std::size_t made = r.native_sprites.size();
    // The destroyed list must hold the native sprites and none of the four textures, which stay in
    // use without the native list.
    ASSERT_EQ(r.destroyed.size(), made) << c.what;
    EXPECT_TRUE(std::is_sorted(r.destroyed.rbegin(), r.destroyed.rend())) << c.what;
    EXPECT_EQ(r.alive, (std::set<qel_render::TextureId>{frames->rgba_texture, frames->index_texture,
                                                        frames->palette_texture, frames->overlay_texture}))
        << c.what;
  }
}

TEST(TerrainFramesPreparation, TheWorkerSendsItsOneResult) {
  // Declared before the worker and therefore destroyed after it: the handle joins its thread while
  // the records it reads still exist.
  const auto records = art_records();
  auto worker = TerrainFramesPreparation::start(records);
  // The outer optional says whether the worker has sent anything, the inner one whether it had
  // frames to send. The loop repeats its 50 ms slices until the outer one is filled.
  std::optional<std::optional<PreparedTerrainFrames>> message;
  while (!message) message = worker.receive_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(*message);
  const auto direct = prepare_terrain_frames(records);
  EXPECT_EQ((*message)->atlas_rgba, direct->atlas_rgba);
  EXPECT_EQ((*message)->tile_fog_factors, direct->tile_fog_factors);
  EXPECT_FALSE(worker.receive_for(std::chrono::milliseconds(0)));  // handed out once

  // Without frames to make it still sends, an empty result.
  std::vector<CacheLayer> empty;
  auto idle = TerrainFramesPreparation::start(empty);
  // Without the reset the first worker's message would still be present and the loop below would
  // never ask the second one.
  message.reset();
  while (!message) message = idle.receive_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(*message);
}

}  // namespace
}  // namespace qel_game::terrain_render::terrain_render_test
