/*
 * Checks the translation from menu shell to scene input on one hand-made view, used as a list, as
 * a ring and as the outgoing view of a transition. The frame test goes furthest: it builds a shell
 * in mid-transition, inspects the assembled input and then hands it to the real scene drawing with
 * a test renderer. The billboard's zoom conversion is checked on its own.
 */
#include "qel_game/main/frontend_scene.hpp"

#include <gtest/gtest.h>

#include "testkit/menu_test_tree.hpp"
#include "testkit/counting_renderer.hpp"

namespace qel_game::frontend_scene::frontend_scene_test {
namespace {

using game_state::MenuItem;
using game_state::MenuShell;
using game_state::MenuShellPhase;
using game_state::MenuState;

// The two rows complement each other: the first has a gauge and no picture, the second a picture,
// columns and a value but no gauge. The second also leaves `selectable` and `enabled` unset, so
// both states of those flags are covered.
MenuState list_view() {
  MenuState view;
  MenuItem sound;
  sound.label = "Sound";
  sound.has_gauge = 1;
  sound.gauge = 9;
  sound.gauge_max = 14;
  sound.selectable = 1;
  sound.enabled = 1;
  MenuItem slot;
  slot.label = "3";
  slot.columns = {{10, "Ace"}, {9, "Green Harbour 1"}};
  // Two by two pixels of four bytes each, to match the width and height below.
  slot.swatch = std::vector<std::uint8_t>(2 * 2 * 4, 200);
  slot.swatch_width = 2;
  slot.swatch_height = 2;
  slot.value = "On";
  view.items = {sound, slot};
  view.title = "Sounds";
  view.selected = 1;
  view.visible_rows = 4;
  view.cursor_slide = -150;
  view.scrollable = 1;
  return view;
}

// The first visible row is 3 although the view has only two rows: the value is passed on as given,
// without being limited to the row count.
TEST(FrontendScene, AListViewKeepsEveryRowPart) {
  const menu::MenuSceneView v = scene_view(list_view(), 3);
  EXPECT_TRUE(v.list);
  EXPECT_EQ(v.title, "Sounds");
  EXPECT_EQ(v.cursor, 1u);
  EXPECT_EQ(v.first_visible, 3u);
  EXPECT_EQ(v.window, 4u);
  EXPECT_EQ(v.spin, -150);
  ASSERT_EQ(v.rows.size(), 2u);
  EXPECT_TRUE(v.rows[0].level_bar);
  EXPECT_EQ(v.rows[0].level, 9u);
  EXPECT_EQ(v.rows[0].steps, 14u);
  EXPECT_TRUE(v.rows[0].selectable);
  EXPECT_TRUE(v.rows[0].highlighted);
  EXPECT_FALSE(v.rows[1].selectable);
  EXPECT_FALSE(v.rows[1].highlighted) << "a disabled row is drawn toned down";
  EXPECT_EQ(v.rows[1].value, "On");
  // The columns keep the order of the item and are not sorted by their position, so 10 stays ahead
  // of 9.
  EXPECT_EQ(v.rows[1].columns, (std::vector<std::pair<std::size_t, std::string>>{{10, "Ace"}, {9, "Green Harbour 1"}}));
  ASSERT_TRUE(v.rows[1].icon);
  EXPECT_EQ(v.rows[1].icon->width, 2u);
  EXPECT_FALSE(v.rows[0].icon) << "list rows get no made-up pictures";
}

TEST(FrontendScene, TheRootIsTheRingAndEveryRingRowHasAPicture) {
  MenuState view = list_view();
  // This flag alone turns the same view from a list into the ring.
  view.scrollable = 0;
  const menu::MenuSceneView v = scene_view(view, 0);
  EXPECT_FALSE(v.list);
  ASSERT_TRUE(v.rows[0].icon);
  EXPECT_EQ(v.rows[0].icon->width, 8u * 5) << "the label in the built-in font";
  // A picture made from the one-letter label "3" would be 8 wide, so a width of 2 proves that the
  // swatch was not replaced.
  EXPECT_EQ(v.rows[1].icon->width, 2u) << "a row's own picture stays";
}

TEST(FrontendScene, TheFrameCarriesTheShellsTransitionAndTheSetUpsResources) {
  const qel_render::config::GameConfig config;
  const qel_render::config::DisplayModes modes;
  const game_state::MenuCtx ctx{nullptr, config, modes, nullptr};
  MenuShell shell = MenuShell::new_frontend(ctx, false, game_state::test_tree::engine());
  shell.phase = MenuShellPhase::SlideOut;
  // Below zero on purpose, to reach the clamp in the frame's constructor.
  shell.phase_timer = -5;
  shell.outgoing_view = list_view();
  shell.scroll_slide = 70;
  const menu_billboard::MenuResources branding;
  SceneResources resources;
  resources.branding = &branding;
  // One empty image for each of the frames 1294 to 1299, as when no billboard picture could be
  // decoded.
  resources.billboard_images.resize(6);
  const std::string_view strings[] = {"a", "b"};
  resources.strings.assign(std::begin(strings), std::end(strings));

  // The frame can be neither copied nor moved, because its input points at views stored inside it.
  // It therefore has to stay alive for as long as the input is used below.
  const SceneFrame frame(shell, resources, menu::BillboardSnapshot{1296, 0x10000, 0});
  const menu::MenuSceneInput& in = frame.input();
  EXPECT_EQ(in.state, menu::transition::CLOSING);
  EXPECT_EQ(in.timer, 0u) << "a timer past its end counts as 0";
  ASSERT_NE(in.view, nullptr);
  EXPECT_FALSE(in.view->list) << "the front-end root";
  ASSERT_NE(in.overlay_view, nullptr);
  EXPECT_EQ(in.overlay_view->title, "Sounds");
  EXPECT_EQ(in.scroll_offset, 70);
  EXPECT_EQ(in.branding, &branding);
  // The resources leave the fonts unset, and the frame passes the null pointer on unchanged.
  EXPECT_EQ(in.fonts, nullptr);
  EXPECT_EQ(in.billboard_images.size(), 6u);
  EXPECT_EQ(in.strings.size(), 2u);
  ASSERT_TRUE(in.billboard);
  EXPECT_EQ(in.billboard->frame, 1296);

  // The scene draws the ring from it without stopping.
  testkit::CountingRenderer renderer;
  // The cache is built from an empty list of levels, so the drawing has to cope without fonts,
  // billboard pictures or level data.
  const resource_cache::ResourceCache cache(std::vector<level::LevelState>{});
  menu::render_menu_scene(renderer, cache, in);
}

// 4096 stands for the billboard's own size and becomes 4096 × 16 = 0x10000. The conversion does
// not touch the offset, which keeps its default of 0.
TEST(FrontendScene, TheBillboardZoomBecomesTheDrawsPhase) {
  menu_billboard::FrontendBillboardFrame frame;
  frame.sprite_id = 1299;
  frame.zoom_after = 4096.0f;
  const menu::BillboardSnapshot s = billboard_snapshot(frame);
  EXPECT_EQ(s.frame, 1299);
  EXPECT_EQ(s.phase, 0x10000u);
  EXPECT_EQ(s.offset, 0);
}

}  // namespace
}  // namespace qel_game::frontend_scene::frontend_scene_test
