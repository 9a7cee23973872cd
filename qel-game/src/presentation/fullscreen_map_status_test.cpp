// The full-screen map: its status lines, the icons it collects and the frame
// it draws.
#include "qel_game/presentation/fullscreen_map_status.hpp"

#include <gtest/gtest.h>

#include "qel_game/actors/entity_manager.hpp"
#include "testkit/doubles/gameplay_text_submission.hpp"
#include "qel_game/presentation/menu_text.hpp"
#include "testkit/recording_renderer.hpp"
#include "testkit/world_random.hpp"

namespace qel_game::fullscreen_map_status::fullscreen_map_status_test {
namespace {

using gameplay_radar::DecodedMapIcon;
using gameplay_radar::TerrainRadar;
using gameplay_text_submission::TextFontDouble;
using qel_formats::world_random::WorldRandom;
using resource_cache::ResourceCache;
using testkit::RecordingRenderer;

// Point 29 and data values 11 and 12 of system overlay 3.
struct StatusSource {
  // The defaults give a complete layout; a test replaces the members in order (point, gap, step)
  // to break one at a time.
  std::optional<resource_cache::system_layout::LayoutPoint> point{{40, 300}};
  std::uint32_t gap = 8;
  std::uint32_t step = 16;
  std::optional<std::uint32_t> system_data_value(std::uint32_t system, std::size_t index) const {
    if (system != 3) return std::nullopt;
    if (index == 11) return gap;
    if (index == 12) return step;
    return std::nullopt;
  }
  // Other indices give no point, so a layout read from the wrong index would fail the refresh.
  std::optional<resource_cache::system_layout::LayoutPoint> system_layout_point(std::size_t index) const {
    return index == 29 ? point : std::nullopt;
  }
};

// Checks the row arithmetic, 300 + 16 = 316, + 8 = 324 and + 16 = 340, and that a refused refresh
// changes nothing, even where a new valid point comes with a bad value.
TEST(FullscreenMapStatus, FourLinesBelowTheirPoint) {
  FullscreenMapStatusResources r{"Rescued", "Lost", 0, 0, 0, 0};
  ASSERT_TRUE(r.refresh_layout(StatusSource{}));
  const std::vector<FullscreenMapStatusLine> expected = {
      {"Rescued", 40, 300}, {"8", 40, 316}, {"Lost", 40, 324}, {"3", 40, 340}};
  EXPECT_EQ(status_lines(r, 7, 3), expected) << "the first count is shown one up";

  // A missing point or a negative value leaves the layout as it was.
  const FullscreenMapStatusResources before = r;
  EXPECT_FALSE(r.refresh_layout(StatusSource{std::nullopt}));
  // 0xffffffff becomes -1 as a signed value, so the gap is refused; 0x80000000 below does the same
  // for the step.
  EXPECT_FALSE(r.refresh_layout(StatusSource{{{1, 2}}, 0xffffffff}));
  EXPECT_FALSE(r.refresh_layout(StatusSource{{{1, 2}}, 8, 0x80000000}));
  EXPECT_EQ(r, before);
  // Points are signed.
  ASSERT_TRUE(r.refresh_layout(StatusSource{{{0xfff0, 2}}}));
  // The point's low 16 bits are read as signed, so 0xfff0 becomes -16.
  EXPECT_EQ(r.x, -16);
}

TEST(FullscreenMapStatus, LabelsFromSystemTexts) {
  level::LevelState system2;
  system2.system_id = 2;
  // Exactly 151 texts, so that removing one below takes away index 150, the second label.
  for (int i = 0; i < 151; ++i) system2.strings.push_back("text " + std::to_string(i));
  level::LevelState system3;
  system3.system_id = 3;
  system3.fixup_data = qel_formats::system::FixupTable{std::vector<std::uint32_t>(13, 5)};
  // Thirty entries make index 29 the last one. Each packs x 7 in its low half and y 9 in its high
  // half, which the expected layout shows unpacked.
  system3.fixup_code = qel_formats::system::FixupTable{std::vector<std::uint32_t>(30, 7 | 9u << 16)};
  const auto r = FullscreenMapStatusResources::from_cache(ResourceCache({system2, system3}));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (FullscreenMapStatusResources{"text 149", "text 150", 7, 9, 5, 5}));
  system2.strings.pop_back();
  EXPECT_FALSE(FullscreenMapStatusResources::from_cache(ResourceCache({system2, system3})));
}

// A map at (100, 50), 256 × 192, on the 640 × 480 tier, with an icon for
// type 10 (4 × 2) and its pictures showing.
GameplayRadar radar() {
  GameplayRadar r;
  r.map_left = 100;
  r.map_top = 50;
  r.map_width = 256;
  r.map_height = 192;
  r.tier_width = 640;
  r.tier_height = 480;
  r.icons[10] = DecodedMapIcon{std::vector<std::uint8_t>(4 * 2 * 4, 200), 4, 2};
  r.animation = {0, 4, 1, true};
  return r;
}

TerrainRadar covered(bool all) {
  TerrainRadar t;
  // Half a byte for each of the 256 × 256 cells; 0x11 sets a bit in both halves, so every cell
  // counts as covered.
  t.coverage.assign(256 * 256 / 2, all ? 0x11 : 0);
  t.raster.assign(256 * 256, 0);
  t.generation = 1;
  return t;
}

// By default both tested state bits are known and clear and the value is not zero, so the actor
// passes the state test unless a case overrides it.
entity::Entity actor(std::uint32_t id, std::uint32_t type, float x, float z, std::uint32_t state = 1,
                     std::uint32_t known = 0x5000) {
  entity::Entity e;
  e.id = id;
  e.entity_type = type;
  e.position = {x, 0.0f, z};
  e.state_flags = {state, known};
  return e;
}

TEST(FullscreenMapIcons, FreeLivingActorsWithAnIcon) {
  entity::Entity carried = actor(6, 10, 1, 1);
  carried.carrier_id = 2;
  entity::EntityManager m;
  // Actors 2 to 6 each fail for one reason: no icon for the type, bit 14 set, bit 12 set, bit 12
  // not known, and being carried. Actors 1 and 7 remain.
  for (auto e : {actor(1, 10, 64.0f, 192.0f), actor(2, 11, 10, 10), actor(3, 10, 10, 10, 0x4001),
                 actor(4, 10, 10, 10, 0x1001), actor(5, 10, 10, 10, 1, 0x4000), carried, actor(7, 10, 0.0f, 0.0f)})
    m.append_live_entity(e);
  WorldRandom random;
  const auto icons = collect_map_icons(radar(), covered(true), m, random);
  // Cell (64, 192) gives 100 + 64 and 50 + 64 × 192 / 256. The origin cell gives the left edge and
  // 50 + 256 × 192 / 256 = 242, the bottom edge, since z runs upwards on the map.
  const std::vector<FullscreenMapIcon> expected = {{10, 164, 98}, {10, 100, 242}};
  EXPECT_EQ(icons, expected);

  GameplayRadar hidden = radar();
  hidden.animation.icon_phase = 0;
  EXPECT_TRUE(collect_map_icons(hidden, covered(true), m, random).empty()) << "the blink's off phase";
  hidden = radar();
  hidden.animation.stage = 2;
  EXPECT_TRUE(collect_map_icons(hidden, covered(true), m, random).empty()) << "still opening";

  // Uncovered: one draw for each, shown when the draw lets it.
  entity::EntityManager one;
  one.append_live_entity(actor(1, 10, 64.0f, 192.0f));
  // The generator is wound to the state just before the wanted draw, so the outcome is fixed
  // without relying on a seed.
  for (auto [draw, shown] : {std::pair{0x0000ffffu, true}, std::pair{0x00020000u, false}}) {
    WorldRandom r{testkit::world_random_state_before(draw)};
    EXPECT_EQ(collect_map_icons(radar(), covered(false), one, r).size(), shown ? 1u : 0u);
    // The state equals the chosen draw afterwards, so exactly one number was taken, whether or not
    // the icon was shown.
    EXPECT_EQ(r.state, draw);
  }
}

TEST(DrawFullscreenMap, LandscapeIconsAndStatus) {
  level::LevelState system2;
  system2.system_id = 2;
  system2.color_palettes.emplace(86);
  (*system2.color_palettes)[85] = {0, 51, 102, 255, 0};
  const ResourceCache cache({system2});
  const TerrainRadar terrain = covered(true);
  entity::EntityManager m;
  m.append_live_entity(actor(1, 10, 64.0f, 192.0f));
  const TextFontDouble font;
  const FullscreenMapStatusResources status{"Rescued", "Lost", 40, 300, 16, 8};

  GameplayRadar r = radar();
  r.animation.stage = 3;
  FullscreenMapContext map{&terrain, &m, 7, 3, &cache, &font, 640, 480, &status};
  RecordingRenderer renderer;
  // Twice the 640 × 480 tier in both directions, so the mapping has scale 2 and no offset to
  // account for.
  renderer.viewport = {1280, 960};
  WorldRandom random;
  draw_fullscreen_map(renderer, r, map, random);

  const auto clears = renderer.all<RecordingRenderer::Clear>();
  ASSERT_EQ(clears.size(), 1u);
  // The entry's channels are divided by 255: 102 becomes 0.4 and 255 becomes 1.
  EXPECT_FLOAT_EQ(clears[0].green, 0.4f);
  EXPECT_FLOAT_EQ(clears[0].blue, 1.0f);
  ASSERT_TRUE(r.pictures);
  // The pictures are kept in the radar with the terrain generation they were built from.
  EXPECT_EQ(r.pictures->revision, 1u);
  const auto sprites = renderer.all<RecordingRenderer::Sprite>();
  ASSERT_EQ(sprites.size(), 2u);
  // The map rectangle at twice the size, the nearest picture at stage 3.
  EXPECT_EQ((std::array{sprites[0].x, sprites[0].y}), (std::array{200, 100}));
  EXPECT_EQ((std::array{sprites[0].width, sprites[0].height}), (std::array{512u, 384u}));
  EXPECT_EQ(sprites[0].rgba, [&] {
    const auto& p = r.pictures->nearest;
    return qel_game::menu_text::scale_rgba(p.rgba, p.width, p.height, 512, 384);
  }());
  // The icon centred on its place, inside the map's clip.
  EXPECT_EQ((std::array{sprites[1].x, sprites[1].y}), (std::array{2 * 162, 2 * 97}));
  const auto clips = renderer.all<RecordingRenderer::Clip>();
  // One clip is cleared before the landscape, one set for the icons and one cleared again before
  // the text.
  ASSERT_EQ(clips.size(), 3u);
  EXPECT_EQ(clips[1].rect, (qel_render::ClipRect{200, 100, 512, 384}));
  EXPECT_EQ(clips[2].rect, std::nullopt);
  ASSERT_EQ(font.drawn.size(), 4u);
  EXPECT_EQ(font.drawn[1].text, "8");
  // The font receives logical coordinates, 324 + 16 = 340, and the mapping with them; scaling is
  // left to the font.
  EXPECT_EQ(font.drawn[3].y, 340.0f);
  EXPECT_EQ(font.drawn[0].mapping.scale, 2.0f);

  // From stage 4 the smooth picture; a new terrain revision rebuilds them.
  TerrainRadar changed = terrain;
  changed.generation = 2;
  changed.raster[0] = 3;
  map.terrain = &changed;
  r.animation.stage = 4;
  RecordingRenderer again;
  draw_fullscreen_map(again, r, map, random);
  EXPECT_EQ(r.pictures->revision, 2u);
  EXPECT_EQ(again.all<RecordingRenderer::Sprite>()[0].rgba, r.pictures->smooth.rgba) << "at scale 1";

  // Closed: a cleared frame; a font laid out for another screen writes nothing.
  r.animation.close_map();
  // The tier is 640 wide, so this font no longer matches and the status lines are left out.
  map.font_logical_width = 800;
  RecordingRenderer closed;
  const TextFontDouble other;
  map.font = &other;
  draw_fullscreen_map(closed, r, map, random);
  EXPECT_TRUE(closed.all<RecordingRenderer::Sprite>().empty());
  EXPECT_EQ(closed.all<RecordingRenderer::Clear>().size(), 1u);
  EXPECT_TRUE(other.drawn.empty());

  // Without the backdrop colour the frame is black.
  RecordingRenderer black;
  // The map is still closed here; the clear happens regardless, so it can be checked without any
  // pictures.
  map.cache = nullptr;
  draw_fullscreen_map(black, r, map, random);
  EXPECT_EQ(black.all<RecordingRenderer::Clear>()[0].red, 0.0f);
}

}  // namespace
}  // namespace qel_game::fullscreen_map_status::fullscreen_map_status_test
