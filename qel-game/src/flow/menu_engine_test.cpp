#include "qel_game/flow/menu_engine.hpp"

#include <gtest/gtest.h>

#include "qel_game/flow/cheats.hpp"

namespace qel_game::menu_engine::menu_engine_test {
namespace {

using E = MenuEffect::Kind;
using menu_data::SelectAction;

constexpr std::uint32_t RING = 0x4c0cf8;
constexpr std::uint32_t PAUSE = 0x4d1190;
constexpr std::uint32_t QUIT = 0x4c4dd0;
constexpr std::uint32_t CHEATS = 0x4d0fe8;
constexpr std::uint32_t SOUNDS = 0x4c12f0;
constexpr std::uint32_t CARGO = 0x4c4d28;
constexpr std::uint32_t WEAPONS = 0x4c4b48;

MenuEffect sound(std::uint32_t cue) { return MenuEffect::play_sound(cue); }
MenuEffect of(E kind, std::uint32_t first = 0, std::uint32_t second = 0) { return MenuEffect::of(kind, first, second); }

// The skip-to-world value is process-wide: every test that moves it starts from and leaves 1.
struct SkipWorldReset {
  SkipWorldReset() { cheats::SKIP_WORLD = 1; }
  ~SkipWorldReset() { cheats::SKIP_WORLD = 1; }
};

MenuEngine single_player(std::uint8_t cheat_mask = 0) {
  MenuEngine engine(MenuTree::load(), 3);
  engine.tree().apply_cheat_enables(cheat_mask);
  EXPECT_TRUE(engine.push(PAUSE));
  return engine;
}

TEST(MenuEngine, QuitConfirmationStartsOnNoAndWrapsPastItsHeadings) {
  MenuEngine engine = single_player();
  engine.set_cursor(6);
  EXPECT_EQ(engine.select(), (MenuEffects{sound(3), of(E::Opened, QUIT)}));
  EXPECT_EQ(engine.stack().back().cursor, 3u);  // "No"
  EXPECT_EQ(engine.move_cursor(-1), (MenuEffects{sound(0)}));
  EXPECT_EQ(engine.stack().back().cursor, 2u);  // "Yes"
  EXPECT_EQ(engine.move_cursor(-1), (MenuEffects{sound(0)}));
  EXPECT_EQ(engine.stack().back().cursor, 3u);
  EXPECT_EQ(engine.select(), (MenuEffects{sound(3), of(E::Resume)}));
  engine.set_cursor(2);
  EXPECT_EQ(engine.select(), (MenuEffects{of(E::QuitGame)}));
}

TEST(MenuEngine, StartCursorAndLoneRows) {
  // The ring in the network pause mode has no selectable row: the cursor stays on row 0.
  MenuEngine none(MenuTree::load(), 1);
  ASSERT_TRUE(none.push(RING));
  EXPECT_EQ(none.stack().back().cursor, 0u);
  EXPECT_EQ(none.move_cursor(1), MenuEffects{});
  EXPECT_EQ(none.select(), MenuEffects{});

  // A default row past the rows falls back to the first selectable row.
  MenuTree tree = MenuTree::load();
  tree.find(QUIT)->default_row = 9;
  MenuEngine engine(std::move(tree), 3);
  ASSERT_TRUE(engine.push(QUIT));
  EXPECT_EQ(engine.stack().back().cursor, 2u);

  // "Disable All Cheats" is the only row the single-player menu can reach on a hidden cheats screen.
  MenuEngine cheats = single_player();
  ASSERT_TRUE(cheats.push(CHEATS));
  EXPECT_EQ(cheats.stack().back().cursor, 6u);
  EXPECT_EQ(cheats.move_cursor(1), MenuEffects{});
  EXPECT_EQ(cheats.move_cursor(-1), MenuEffects{});

  MenuEngine empty(MenuTree{}, 3);
  EXPECT_FALSE(empty.push(PAUSE));
  EXPECT_FALSE(single_player().push(0x123456));
}

TEST(MenuEngine, StackHoldsTenScreens) {
  MenuEngine engine = single_player();
  engine.set_cursor(1);  // Options
  for (int depth = 2; depth <= 10; ++depth) {
    EXPECT_EQ(engine.select(), (MenuEffects{sound(3), of(E::Opened, 0x4c1260)})) << depth;
    engine.truncate_stack(engine.stack().size());
    // Stay on the options screen: its own rows do not open it again, so reopen it from here.
    engine.tree().find(0x4c1260)->items[0].action =
        SelectAction{SelectAction::Kind::OpenScreen, menu_data::SettingId::Sound, 0x4c1260, 0};
    engine.set_cursor(0);
  }
  ASSERT_EQ(engine.stack().size(), 10u);
  EXPECT_EQ(engine.select(), (MenuEffects{sound(0)}));
  EXPECT_EQ(engine.stack().size(), 10u);

  // Back: plain from deep screens, with the card cue at depth 3 or less, never off the first screen.
  while (engine.stack().size() > 3) EXPECT_EQ(engine.pop_with_back_effects(), (MenuEffects{sound(3), of(E::Popped)}));
  EXPECT_EQ(engine.pop_with_back_effects(), (MenuEffects{sound(3), of(E::Popped), of(E::HostCardCue, 1)}));
  EXPECT_EQ(engine.pop_with_back_effects(), (MenuEffects{sound(3), of(E::Popped), of(E::HostCardCue, 1)}));
  EXPECT_EQ(engine.pop_with_back_effects(), MenuEffects{});
  EXPECT_EQ(engine.stack().size(), 1u);
}

TEST(MenuEngine, SettingsStepWithinTheirLimits) {
  MenuEngine engine(MenuTree::load(), 4);
  ASSERT_TRUE(engine.push(SOUNDS));
  EXPECT_EQ(engine.settings().get(menu_data::SettingId::Sound, 0), 15u);
  EXPECT_EQ(engine.adjust_or_move(1), (MenuEffects{sound(0)}));
  EXPECT_EQ(engine.adjust_or_move(-1),
            (MenuEffects{sound(1), MenuEffect::setting_changed(menu_data::SettingId::Sound, 5026776, 14)}));
  engine.settings().set(menu_data::SettingId::Sound, 0, 0);
  EXPECT_EQ(engine.adjust_or_move(-1), (MenuEffects{sound(0)}));
  engine.settings().set(menu_data::SettingId::Sound, 0, 20);  // above the maximum: pulled down
  EXPECT_EQ(engine.select(),
            (MenuEffects{sound(1), MenuEffect::setting_changed(menu_data::SettingId::Sound, 5026776, 15)}));

  // Resolution steps through the display's modes; a toggle between 0 and 1.
  ASSERT_TRUE(engine.push(0x4c14d0));
  engine.set_cursor(1);
  engine.set_resolution_count(2);
  EXPECT_EQ(engine.adjust_or_move(1), (MenuEffects{sound(0)}));
  engine.set_resolution_count(0);
  EXPECT_EQ(engine.adjust_or_move(-1),
            (MenuEffects{sound(1), MenuEffect::setting_changed(menu_data::SettingId::Resolution, 0, 0)}));
  engine.set_cursor(0);
  EXPECT_EQ(engine.adjust_or_move(1), (MenuEffects{sound(0)}));
  EXPECT_EQ(engine.adjust_or_move(-1),
            (MenuEffects{sound(1), MenuEffect::setting_changed(menu_data::SettingId::Renderer, 0, 0)}));
  // A row without a setting moves the cursor instead.
  engine.set_cursor(7);
  EXPECT_EQ(engine.adjust_or_move(1), (MenuEffects{sound(0)}));
  EXPECT_EQ(engine.stack().back().cursor, 0u);
}

TEST(MenuEngine, SkipToWorldStepsOverTheClosedWorlds) {
  SkipWorldReset reset;
  MenuEngine engine = single_player(1);
  ASSERT_TRUE(engine.push(CHEATS));
  ASSERT_EQ(engine.stack().back().cursor, 0u);
  struct Case {
    std::int32_t from;
    std::int32_t direction;
    std::int32_t to;
    std::uint32_t cue;
  };
  const Case cases[] = {{12, 1, 14, 1}, {14, 1, 18, 1}, {33, 1, 34, 1}, {18, -1, 14, 1}, {30, -1, 28, 1},
                        {1, -1, 1, 0},  {2, -1, 1, 1},  {36, 1, 36, 0}, {35, 1, 36, 1}};
  for (const auto& c : cases) {
    cheats::SKIP_WORLD = c.from;
    EXPECT_EQ(engine.adjust_or_move(c.direction), (MenuEffects{sound(c.cue)})) << c.from;
    EXPECT_EQ(cheats::SKIP_WORLD.load(), c.to) << c.from;
  }
  cheats::SKIP_WORLD = 14;
  EXPECT_EQ(engine.select(), (MenuEffects{sound(3), of(E::Cheat, 7, 14)}));
}

TEST(MenuEngine, CheatRows) {
  MenuEngine engine = single_player(0x3F);
  engine.set_cursor(5);
  ASSERT_EQ(engine.select(), (MenuEffects{sound(3), of(E::Opened, CHEATS)}));
  ASSERT_TRUE(engine.push(CARGO));
  engine.set_cursor(1);  // Add native to hold: left and right do what select does
  EXPECT_EQ(engine.adjust_or_move(-1), (MenuEffects{of(E::Cheat, 1, 0)}));
  EXPECT_EQ(engine.select(), (MenuEffects{of(E::Cheat, 1, 0)}));
  engine.set_cursor(0);  // a give row: left and right do nothing
  EXPECT_EQ(engine.adjust_or_move(1), MenuEffects{});
  EXPECT_EQ(engine.select(), (MenuEffects{of(E::Cheat, 0, 17464)}));
  engine.pop_with_back_effects();

  ASSERT_TRUE(engine.push(WEAPONS));
  engine.set_cursor(25);  // All weapons
  EXPECT_EQ(engine.select(), (MenuEffects{of(E::Cheat, 3, 0)}));
  engine.pop_with_back_effects();

  engine.set_cursor(6);  // Disable All Cheats
  EXPECT_EQ(engine.select(), (MenuEffects{of(E::Cheat, 6, 0), of(E::Popped)}));
  ASSERT_EQ(engine.stack().size(), 1u);
  EXPECT_EQ(engine.stack().back().screen, PAUSE);
  engine.set_cursor(5);
  EXPECT_EQ(engine.selected_action(), std::nullopt);  // "Cheats" is hidden again
}

TEST(MenuEngine, SelectedActionOfSessionRows) {
  MenuEngine engine(MenuTree::load(), 4);
  ASSERT_TRUE(engine.push(0x4c1198));
  engine.set_cursor(3);
  ASSERT_TRUE(engine.selected_action());
  EXPECT_EQ(engine.selected_action()->kind, SelectAction::Kind::JoinSession);
  EXPECT_EQ(engine.select(), (MenuEffects{of(E::JoinSession, 2)}));
  engine.set_cursor(40);
  EXPECT_EQ(engine.selected_action(), std::nullopt);
  engine.set_cursor(0);
  EXPECT_EQ(engine.select(), (MenuEffects{of(E::HostSession)}));
}

TEST(MenuEngine, RingPropsOpenTheirScreensWithTheCardCue) {
  MenuEngine engine(MenuTree::load(), 4);
  ASSERT_TRUE(engine.push(RING));
  EXPECT_EQ(engine.select(), (MenuEffects{sound(3), of(E::StartGame)}));
  EXPECT_EQ(engine.move_cursor(1), (MenuEffects{sound(0)}));
  EXPECT_EQ(engine.select(), (MenuEffects{sound(3), of(E::HostCardCue, 4), of(E::Opened, 0x4c1740)}));
  engine.pop_with_back_effects();
  EXPECT_EQ(engine.move_cursor(-1), (MenuEffects{sound(0)}));
  EXPECT_EQ(engine.move_cursor(-1), (MenuEffects{sound(0)}));
  EXPECT_EQ(engine.stack().back().cursor, 6u);  // wrapped to multipc
}

}  // namespace
}  // namespace qel_game::menu_engine::menu_engine_test
