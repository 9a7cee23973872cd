/*
 * Checks the material cache against small atlases built in memory and a recorder standing in for
 * the renderer, which logs the textures made and destroyed. record_with builds a layer from a list
 * of sprite looks; a test then swaps the layers between calls to act out a level change. The cases
 * need a freshly built layer to have a stamp of its own and a copied layer to keep the stamp of
 * its source, since stamps are what the cache compares.
 */
#include "qel_game/model_tree/model_color.hpp"

#include <gtest/gtest.h>

#include <set>

#include "qel_formats/sprites.hpp"
#include "testkit/model_call_recorder.hpp"
#include "testkit/sprites_writer.hpp"

namespace qel_game::model_color::model_color_test {
namespace {

using resource_cache::CacheLayer;
using resource_cache::CacheLayerKind;

// The defaults describe a 4 by 4 sprite of 16 colours without flags, so {5} alone is a complete
// look for sprite 5.
struct SpriteLook {
  std::uint16_t number = 0;
  std::uint16_t colours = 16;  // above 16: a direct palette
  std::uint16_t flags = 0;
  std::uint16_t width = 4;
  std::uint16_t height = 4;
};

// One record whose atlas holds the sprites side by side on row 0.
CacheLayer record_with(std::vector<SpriteLook> looks, CacheLayerKind kind = CacheLayerKind::Level) {
  testkit::SpritesWriter writer(2048 * 8);
  std::uint16_t x = 0;
  for (const SpriteLook& s : looks) {
    testkit::SpritesWriter::Entry e;
    e.header_word = s.number;
    e.flags = s.flags;
    e.palette_count = s.colours;
    e.tex_offset = x;
    // Width goes in the low 16 bits and height in the high 16: 8 by 2 is packed as 0x00020008.
    e.extra_value = std::uint32_t{s.width} | std::uint32_t{s.height} << 16;
    // A direct palette takes two bytes per colour, so 17 colours need 34 bytes; up to 16 colours
    // the palette is 1024 bytes of shade rows. The fill adds the sprite number, so different
    // sprites get different palette bytes.
    const std::size_t palette_bytes = s.colours > 16 ? std::size_t{s.colours} * 2 : 1024;
    for (std::size_t i = 0; i < palette_bytes; ++i) e.palette.push_back(static_cast<std::uint8_t>(i * 7 + s.number));
    writer.entry(e);
    std::vector<std::uint8_t> pixels(std::size_t{s.width} * s.height);
    // The remainder keeps each pixel's index below the colour count, so no pixel points past the
    // palette.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % s.colours);
    writer.rect(x, 0, s.width, s.height, pixels);
    // The next sprite starts where this one ends, which keeps the rectangles from overlapping.
    x = static_cast<std::uint16_t>(x + s.width);
  }
  const auto section = writer.section();
  auto atlas = qel_formats::sprites::parse_sprites(section.header, section.payload);
  EXPECT_TRUE(atlas) << atlas.error().to_string();
  CacheLayer layer;
  layer.kind = kind;
  layer.level.sprites = std::move(*atlas);
  return layer;
}

TEST(ModelMaterialCache, TheLaterOverlayWinsAndTexturesAreMadeOncePerSprite) {
  testkit::ModelCallRecorder r;
  ModelMaterialCache cache;
  // Sprite 5 is 4 × 4 in the older overlay and 8 × 2 in the newer one.
  const std::vector<CacheLayer> records = {record_with({{5, 16, 0, 4, 4}}, CacheLayerKind::Preload),
                                           record_with({{5, 16, 0, 8, 2}})};
  EXPECT_EQ(cache.sprite_dimensions(records, 5), (std::pair<std::uint16_t, std::uint16_t>{8, 2}));
  const auto first = cache.sprite_texture(records, r, 5);
  ASSERT_TRUE(first);
  // The second request must give the same id, and the count of one texture below shows that it
  // came from the cache.
  EXPECT_EQ(cache.sprite_texture(records, r, 5), first);
  ASSERT_EQ(r.textures.size(), 1u);
  EXPECT_EQ(r.textures[0].width, 8u);
  EXPECT_EQ(r.textures[0].height, 2u);
  EXPECT_EQ(cache.sprite_texture(records, r, 6), std::nullopt);  // held nowhere
}

TEST(ModelMaterialCache, AfterForgettingTexturesTheNextUseMakesANewOne) {
  testkit::ModelCallRecorder r;
  ModelMaterialCache cache;
  std::vector<CacheLayer> records = {record_with({{5}})};
  const auto first = cache.sprite_texture(records, r, 5);
  // These two look-ups fill the size and flag maps, which the checks after the atlas is emptied
  // depend on.
  ASSERT_TRUE(cache.sprite_dimensions(records, 5));
  ASSERT_TRUE(cache.sprite_render_flags(records, 5));
  cache.forget_textures();
  // Size and flags stay known even with the atlas gone.
  records[0].level.sprites->entries.clear();
  EXPECT_EQ(cache.sprite_dimensions(records, 5), (std::pair<std::uint16_t, std::uint16_t>{4, 4}));
  EXPECT_EQ(cache.sprite_render_flags(records, 5), 0);
  EXPECT_EQ(cache.sprite_texture(records, r, 5), std::nullopt);
  // A new layer brings the sprite back, so a texture can be made again and compared with the
  // first.
  records = {record_with({{5}})};
  const auto second = cache.sprite_texture(records, r, 5);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(r.destroyed.empty());  // their renderer is gone: nothing to destroy
}

TEST(ModelMaterialCache, ADisplayChangeDropsTheOldRenderersTexturesStillToBeDestroyed) {
  testkit::ModelCallRecorder before;
  ModelMaterialCache cache;
  std::vector<CacheLayer> records = {record_with({{5}})};
  ASSERT_TRUE(cache.sprite_texture(records, before, 5));
  // The level is replaced and the cache notices it on a look-up that has no
  // renderer at hand; then the display changes.
  records = {record_with({{6}})};
  // This look-up passes no renderer, so the texture of sprite 5 goes into the queue and stays
  // there until forget_textures empties it.
  EXPECT_EQ(cache.sprite_render_flags(records, 6), 0);
  cache.forget_textures();
  testkit::ModelCallRecorder after;
  const auto id = cache.sprite_texture(records, after, 6);
  ASSERT_TRUE(id);
  EXPECT_TRUE(after.destroyed.empty()) << "the new renderer may have handed out the same id again";
  EXPECT_TRUE(after.alive.contains(*id));
}

TEST(ModelMaterialCache, SpritesOfManyColoursOrRgb555GetPlainTexturesTheOthersIndexedOnes) {
  struct Case {
    SpriteLook look;
    const char* call;
  };
  // The colour counts sit on both sides of the limit: 16 gives an indexed texture and 17 a plain
  // one. RGB555 gives a plain one even with 2 colours, and its stored width of 2 comes out as 1
  // pixel.
  const Case cases[] = {
      {{5, 16, 0}, "create_indexed_model_texture 4x4 palette=2048 key=false -> 1"},
      {{5, 16, SPRITE_COLOUR_KEY}, "create_indexed_model_texture 4x4 palette=2048 key=true -> 1"},
      {{5, 17, 0}, "create_texture_nearest 4x4 -> 1"},
      {{5, 2, SPRITE_RGB555, 2, 4}, "create_texture_nearest 1x4 -> 1"},
  };
  for (const Case& c : cases) {
    testkit::ModelCallRecorder r;
    ModelMaterialCache cache;
    const std::vector<CacheLayer> records = {record_with({c.look})};
    EXPECT_TRUE(cache.sprite_texture(records, r, 5)) << c.call;
    // Comparing the whole log also proves that the renderer got exactly one call.
    EXPECT_EQ(r.calls, std::vector<std::string>{c.call});
  }
}

TEST(ModelMaterialCache, MaterialsOfSpritesAndPaletteColours) {
  testkit::ModelCallRecorder r;
  ModelMaterialCache cache;
  const std::vector<CacheLayer> records = {record_with({{1, 16, SPRITE_SHADE_28 | SPRITE_HALF_BLEND},
                                                        {2, 16, SPRITE_ADDITIVE | SPRITE_HALF_BLEND}})};
  const std::vector<qel_formats::palette::ColorPaletteEntry> palette = {{0x1234, 0, 0, 0, 0}};
  std::vector<ModelMaterial> out;
  // The words in turn are sprite 1, sprite 2 with both blend bits set, a sprite no layer holds,
  // palette entry 0, and entry 1 of a palette that has one entry. Sprite 2 comes out as blend 1
  // because the additive bit wins.
  cache.materials_for_palette(out, records, r, std::vector<std::uint16_t>{0x8001, 0x8002, 0x8009, 0, 1}, palette);
  std::vector<std::string> seen;
  for (const auto& m : out) seen.push_back(testkit::describe(m));
  EXPECT_EQ(seen, (std::vector<std::string>{"tex1 b2 s28", "tex2 b1 s0", "plain b0 s0", "rgb1234 b0 s31",
                                            "plain*(0.6,0.6,0.6) b0 s31"}));
  // A sprite found nowhere has no texture; a colour past the palette's end is the grey.
}

TEST(ModelMaterialCache, BillboardMaterials) {
  testkit::ModelCallRecorder r;
  ModelMaterialCache cache;
  const std::vector<CacheLayer> records = {record_with({{3, 16, SPRITE_ADDITIVE, 6, 2}})};
  const std::vector<qel_formats::palette::ColorPaletteEntry> palette = {{0x7fff, 0, 0, 0, 0}};
  std::vector<BillboardMaterial> out;
  // A sprite that exists, a sprite that does not, and a palette colour. The missing one turns grey
  // at 1 by 1 with blend 0, whereas the colour gets the fixed 1 by 1 with blend 1.
  const std::vector<qel_formats::models::MaterializedBillboard> billboards = {
      {.look = 3, .is_sprite = 1}, {.look = 4, .is_sprite = 1}, {.look = 0}};
  cache.billboard_materials_for_palette(out, records, r, billboards, palette);
  std::vector<std::string> seen;
  for (const auto& b : out)
    seen.push_back(fmt::format("{} {}x{} blend{}", testkit::describe(b.material), b.width, b.height, b.blend));
  EXPECT_EQ(seen, (std::vector<std::string>{"tex1 b1 s0 6x2 blend1", "plain*(0.6,0.6,0.6) b0 s31 1x1 blend0",
                                            "rgb7fff b0 s31 1x1 blend1"}));
}

TEST(ModelMaterialCache, ANewLevelNeverShowsTheOldLevelsSprite) {
  testkit::ModelCallRecorder r;
  ModelMaterialCache cache;
  // Copied into both sets of layers, so its stamp stays the same and just the level layer counts
  // as replaced.
  const CacheLayer system = record_with({{7, 16, 0, 2, 2}, {8}}, CacheLayerKind::Preload);
  std::vector<CacheLayer> records = {system, record_with({{5, 16, 0, 4, 4}})};
  const auto system_texture = cache.sprite_texture(records, r, 7);
  const auto old_texture = cache.sprite_texture(records, r, 5);
  ASSERT_TRUE(system_texture && old_texture);

  // The next level draws sprite 5 at another size, and redefines the system's 7.
  records = {system, record_with({{5, 16, 0, 8, 8}, {7, 16, SPRITE_ADDITIVE, 1, 1}})};
  // The first look-up after the swap notices it and queues both old textures: 5 because its layer
  // is gone, 7 because the new layer defines it again. They are destroyed at the sprite_texture
  // call below, the first to pass a renderer.
  EXPECT_EQ(cache.sprite_dimensions(records, 5), (std::pair<std::uint16_t, std::uint16_t>{8, 8}));
  EXPECT_EQ(cache.sprite_render_flags(records, 7), SPRITE_ADDITIVE);
  const auto new_texture = cache.sprite_texture(records, r, 5);
  ASSERT_TRUE(new_texture);
  EXPECT_NE(*new_texture, *old_texture);
  EXPECT_EQ(r.texture(*new_texture)->width, 8u);
  // Compared as a set because the sweep walks an unordered map, so the order of destruction is not
  // fixed.
  const std::set<qel_render::TextureId> destroyed(r.destroyed.begin(), r.destroyed.end());
  EXPECT_EQ(destroyed, (std::set<qel_render::TextureId>{*system_texture, *old_texture}));
  EXPECT_FALSE(r.alive.contains(*old_texture));

  // When that level goes too, the system's sprite 7 is seen again; a system
  // sprite no level touched keeps its texture throughout.
  const auto untouched = cache.sprite_texture(records, r, 8);
  // What the cache holds for sprite 7 came from the level layer now gone, so it is dropped and the
  // search falls back to the system's 2 by 2 sprite. Sprite 8 came from the system layer and no
  // new layer defines it, so its id survives.
  records = {system, record_with({{9}})};
  EXPECT_EQ(cache.sprite_dimensions(records, 7), (std::pair<std::uint16_t, std::uint16_t>{2, 2}));
  EXPECT_EQ(cache.sprite_render_flags(records, 7), 0);
  EXPECT_EQ(cache.sprite_texture(records, r, 8), untouched);
}

}  // namespace
}  // namespace qel_game::model_color::model_color_test
