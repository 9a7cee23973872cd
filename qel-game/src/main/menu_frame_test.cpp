/*
 * Checks the rules of the menu frame without a window or a running game. The fixture builds shells
 * on a recording engine, brings them to the open phase and passes events through read; the tests
 * then compare engine calls, commands and the memory kept between frames. Dispatch and cheats need
 * no shell, so they are checked against the ordered logs of CommandLog and CheatLog. The final
 * test runs the real completion rule on an entity store and follows its error to the line the menu
 * prints.
 */
#include "qel_game/main/menu_frame.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/player_craft/cheat_operations.hpp"
#include "testkit/menu_test_tree.hpp"

namespace qel_game::menu_frame::menu_frame_test {
namespace {

using game_state::DisplayModes;
using game_state::GameConfig;
using game_state::MenuShellPhase;
using game_state::SlotTable;
using qel_render::config::WindowMode;
using Texts = std::vector<std::string>;
using Kind = save::SaveSlotEntry::Kind;

// Turns commands into their debug text, so that whole lists compare in order and a mismatch can be
// read in the failure message.
Texts texts(const std::vector<MenuCommand>& commands) {
  Texts out;
  for (const auto& c : commands) out.push_back(game_state::debug_text(c));
  return out;
}

// Doubled braces print as single ones: play(3) gives "PlaySound { sound: 3 }", which has to match
// debug_text letter for letter.
std::string play(std::uint32_t sound) { return fmt::format("PlaySound {{ sound: {} }}", sound); }

WindowInput down(std::int32_t key) { return {WindowInput::KeyDown{key}}; }
WindowInput up(std::int32_t key) { return {WindowInput::KeyUp{key}}; }

// Answers the reader's questions from fields that a test sets beforehand, and counts the saves so
// that a test can tell whether going back went through them.
class InputHost final : public MenuInputHost {
 public:
  WindowMode mode = WindowMode::Window;
  std::optional<std::string> save_error;
  int saves = 0;
  std::vector<std::int32_t> address_keys;

  WindowMode window_mode() const override { return mode; }
  std::expected<void, std::string> save_settings() override {
    // Counted before the error is returned, so a failed save counts as an attempt.
    ++saves;
    if (save_error) return std::unexpected(*save_error);
    return {};
  }
  void resize(std::int32_t, std::int32_t) override {}
  bool address_key(std::int32_t key) override {
    address_keys.push_back(key);
    return key != keys::ESCAPE;
  }
};

class MenuFrameTest : public ::testing::Test {
 protected:
  // Slot 1 is the only one filled in, so '2' finds a slot to load and '1' is refused.
  MenuFrameTest() { slots_[1] = save::SaveSlotEntry{Kind::Loaded, save::SaveSlot{}, {}}; }

  // Made anew for each call, but it points at the fixture's own slot table, so a change to slots_
  // shows in the next context.
  MenuCtx ctx() const { return {nullptr, config_, modes_, &slots_}; }

  // Updates the shell until it is open, since keys reach the menus only in that phase. The limit
  // of 20 updates makes a shell that never opens fail the check instead of hanging the test.
  MenuShell open(MenuShell shell) {
    for (int frame = 0; frame < 20 && shell.phase != MenuShellPhase::Open; ++frame) shell.update(125000, sound_);
    EXPECT_EQ(shell.phase, MenuShellPhase::Open);
    return shell;
  }
  MenuShell frontend() { return open(MenuShell::new_frontend(ctx(), false, game_state::test_tree::engine())); }
  MenuShell paused() { return open(MenuShell::new_single_player_menu(ctx(), false, game_state::test_tree::engine())); }

  // The cast relies on the shells being built with test_tree::engine(), whose engine is the
  // recording double.
  static std::vector<std::string>& calls(MenuShell& shell) {
    return static_cast<menu_engine::MenuEngineDouble&>(*shell.engine).calls;
  }

  MenuInputOutcome read(MenuShell& shell, std::vector<WindowInput> events, std::vector<PadAction> pads = {},
                        MenuFrameKind kind = MenuFrameKind::Menu) {
    // Drops the calls made while the shell was opening or in an earlier read. memory_ is not
    // cleared, so keys left down in one read are still held in the next.
    calls(shell).clear();
    return read_menu_input(kind, shell, ctx(), memory_, events, pads, host_);
  }

  GameConfig config_;
  DisplayModes modes_{std::nullopt, {{640, 480}, {800, 600}}};
  SlotTable slots_{};
  game_state::test_tree::SoundRecorder sound_;
  MenuFrameMemory memory_;
  InputHost host_;
};

TEST_F(MenuFrameTest, KeysMapToMenuKeysAndPlainEscapeStaysAtTheRoot) {
  struct Case {
    std::int32_t key;
    Texts engine_calls;
  };
  // Left and Right reach a different engine call from Up and Down, because they may adjust a
  // value. Escape makes no call at the front end's root, and 'a' has no menu key at all.
  const Case cases[] = {{keys::UP, {"move_cursor"}},
                        {keys::DOWN, {"move_cursor"}},
                        {keys::LEFT, {"adjust_or_move"}},
                        {keys::RIGHT, {"adjust_or_move"}},
                        {keys::RETURN, {"select"}},
                        {keys::SPACE, {"select"}},
                        {keys::ESCAPE, {}},
                        {'a', {}}};
  for (const Case& c : cases) {
    // Each case gets a fresh shell, as a select may have moved the last one to another screen.
    MenuShell shell = frontend();
    // The release empties the held keys again, so that no case starts with a key of the one
    // before.
    const auto out = read(shell, {down(c.key), up(c.key)});
    EXPECT_EQ(calls(shell), c.engine_calls) << c.key;
    EXPECT_FALSE(out.quit);
  }
  // Saving belongs to going back, and no case goes back.
  EXPECT_EQ(host_.saves, 0);
}

TEST_F(MenuFrameTest, EscapeBelowTheRootSavesTheSettingsFirstEvenWhenThatFails) {
  MenuShell shell = frontend();
  shell.open_screen(game_state::test_tree::SOUNDS, ctx());
  // After open_screen the shell is brought to the open phase again, without which the Escape below
  // would not reach the menus.
  shell = open(std::move(shell));
  host_.save_error = "disk full";
  testing::internal::CaptureStderr();
  read(shell, {down(keys::ESCAPE)});
  // Both must hold: the failure is reported, and the pop still follows.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not save settings: disk full\n");
  EXPECT_EQ(host_.saves, 1);
  EXPECT_EQ(calls(shell), Texts{"pop_with_back_effects"});
}

TEST_F(MenuFrameTest, ShiftEscapeEndsTheLoopAndDropsTheFramesCommands) {
  for (const std::int32_t shift : {keys::LEFT_SHIFT, keys::RIGHT_SHIFT}) {
    MenuShell shell = frontend();
    // '2' gathers a sound and a load first, so there is something to drop. Return comes after the
    // quit to show that reading stops there.
    const auto out = read(shell, {down('2'), down(shift), down(keys::ESCAPE), down(keys::RETURN)});
    EXPECT_TRUE(out.quit);
    EXPECT_TRUE(out.commands.empty());
    EXPECT_TRUE(calls(shell).empty()) << "the keys after it are not read";
  }
  // A released Shift no longer counts.
  memory_ = {};
  // Without the reset above, the Shift keys pressed in the loop and never released would still be
  // held, and Escape would quit here too.
  MenuShell shell = frontend();
  EXPECT_FALSE(read(shell, {down(keys::LEFT_SHIFT), up(keys::LEFT_SHIFT), down(keys::ESCAPE)}).quit);
}

TEST_F(MenuFrameTest, AltEnterTogglesBetweenWindowAndFullScreen) {
  struct Case {
    WindowMode mode;
    std::uint32_t value;
  };
  // Borderless counts with full screen: from either one the toggle asks for 0, back to a window.
  const Case cases[] = {{WindowMode::Window, 1}, {WindowMode::FullScreen, 0}, {WindowMode::Borderless, 0}};
  for (const Case& c : cases) {
    MenuShell shell = frontend();
    host_.mode = c.mode;
    const auto out = read(shell, {down(keys::RIGHT_ALT), down(keys::RETURN)});
    EXPECT_EQ(texts(out.commands),
              Texts{game_state::debug_text(game_state::menu_command::ChangeSetting{c.value, WINDOW_MODE_SETTING, 0})});
    EXPECT_TRUE(calls(shell).empty()) << "Alt+Enter does not select";
  }
}

TEST_F(MenuFrameTest, DigitsLoadTheFirstThreeSlotsInTheFrontEndOnly) {
  MenuShell shell = frontend();
  // '2' means slot index 1, the one the fixture fills, so the load follows the accepted sound.
  EXPECT_EQ(texts(read(shell, {down('2')}).commands), (Texts{play(3), "LoadSlot { slot: 1 }"}));
  // Keypad 1 means index 0, which is not loadable, so only the refused sound comes out.
  EXPECT_EQ(texts(read(shell, {down(keys::KEYPAD_1)}).commands), Texts{play(0)});
  // Still the 2 from the first read: keypad codes lie outside '1' to '6', so they quick load
  // without choosing a world.
  EXPECT_EQ(memory_.host_world_digit, 2);
  EXPECT_TRUE(memory_.host_world_typed);

  // On the network screens a digit only chooses the host's world.
  shell.open_screen(game_state::screens::NETWORK_SESSIONS, ctx());
  shell = open(std::move(shell));
  EXPECT_TRUE(read(shell, {down('5')}).commands.empty());
  // '5' - '0' replaces the 2 typed before.
  EXPECT_EQ(memory_.host_world_digit, 5);
}

// A typed host world is kept for the load a front-end frame starts, and
// forgotten when the frame leads anywhere else.
TEST(MenuNextState, ATypedHostWorldLastsOnlyIntoALoad) {
  struct Case {
    const char* name;
    GameState::Value next;
    bool typed_after;
  };
  // Not const, because the loop moves each state out of its case.
  Case cases[] = {
      {"loading", GameState::Loading{LoadingPurpose{LoadingPurpose::FreshStart{}}, 13}, true},
      {"returning", GameState::ReturningToFrontend{}, false},
      {"playing", GameState::Playing{}, false},
  };
  for (auto& c : cases) {
    MenuFrameMemory memory;
    memory.host_world_digit = 4;
    memory.host_world_typed = true;
    GameState state;
    // Taken before next is moved away, to compare with the state afterwards.
    const std::size_t index = c.next.index();
    enter_state_from_menu(memory, state, std::move(c.next));
    EXPECT_EQ(state.index(), index) << c.name;
    EXPECT_EQ(memory.host_world_typed, c.typed_after) << c.name;
    // The digit outlives the flag in each case, so the flag alone tells whether it was typed for
    // this load.
    EXPECT_EQ(memory.host_world_digit, 4) << c.name;
  }
}

TEST_F(MenuFrameTest, TheSuspendedScreenTakesNoKeys) {
  MenuShell shell = open(MenuShell::new_suspended(ctx(), 3, game_state::test_tree::engine()));
  // Anywhere else Shift+Escape would quit and the pad action would select, so this also shows that
  // the suspended check comes before both.
  const auto out = read(shell, {down(keys::LEFT_SHIFT), down(keys::ESCAPE), down(keys::RETURN)}, {PadAction{0, 4}},
                        MenuFrameKind::Paused);
  EXPECT_FALSE(out.quit);
  EXPECT_TRUE(out.commands.empty());
  // The presses are not even recorded, so Shift does not count as held once this screen is left.
  EXPECT_TRUE(memory_.held_keys.empty());
  EXPECT_TRUE(calls(shell).empty());
}

TEST_F(MenuFrameTest, KeysReachTheShellOnlyWhileItIsOpenButAlwaysResetTheIdleTimers) {
  // This shell is not passed through open(), so it is still outside the open phase when the keys
  // arrive.
  MenuShell shell = MenuShell::new_frontend(ctx(), true, game_state::test_tree::engine());
  // Any value other than IDLE_RESET_MS would do; it only has to make a reset visible.
  memory_.idle_timers = {5, 5};
  read(shell, {down(keys::RETURN)});
  EXPECT_TRUE(calls(shell).empty());
  EXPECT_EQ(memory_.idle_timers, (std::array<std::uint32_t, 2>{IDLE_RESET_MS, IDLE_RESET_MS}));
  // Paused frames keep the timers.
  memory_.idle_timers = {5, 5};
  // The same unopened shell serves here, since the timers are decided before the phase is looked
  // at.
  read(shell, {down(keys::UP)}, {}, MenuFrameKind::Paused);
  EXPECT_EQ(memory_.idle_timers, (std::array<std::uint32_t, 2>{5, 5}));
}

TEST_F(MenuFrameTest, PauseKeysCloseTheInGameMenu) {
  MenuShell escape = paused();
  // Escape closes with a sound, P below without one.
  EXPECT_EQ(texts(read(escape, {down(keys::ESCAPE)}, {}, MenuFrameKind::Paused).commands), Texts{play(3)});
  EXPECT_EQ(escape.resume, 1);
  MenuShell p = paused();
  EXPECT_TRUE(read(p, {down(keys::P)}, {}, MenuFrameKind::Paused).commands.empty());
  // The shell counts the resume itself; no Play command comes out of the reader.
  EXPECT_EQ(p.resume, 1);
  // P is used up before the key mapping, so the engine hears nothing.
  EXPECT_TRUE(calls(p).empty());
}

TEST_F(MenuFrameTest, PadActions) {
  struct Case {
    PadAction action;
    bool below_root;
    Texts engine_calls;
    int saves;
  };
  // Argument 5 goes back, so at the root it does nothing and below it saves once and pops. Kind 1
  // does the same below the root, whatever its argument. Argument 6 lies past the known ones, and
  // kind 2 is ignored although argument 4 would select under kind 0.
  const Case cases[] = {
      {{0, 4}, false, {"select"}, 0},
      {{0, 0}, false, {"move_cursor"}, 0},
      {{0, 5}, false, {}, 0},
      {{0, 5}, true, {"pop_with_back_effects"}, 1},
      {{1, 0}, true, {"pop_with_back_effects"}, 1},
      {{0, 6}, true, {}, 0},
      {{2, 4}, true, {}, 0},
  };
  for (const Case& c : cases) {
    MenuShell shell = frontend();
    if (c.below_root) {
      shell.open_screen(game_state::test_tree::SOUNDS, ctx());
      shell = open(std::move(shell));
    }
    // The host is shared by all cases, so its count starts again for each.
    host_.saves = 0;
    read(shell, {}, {c.action});
    EXPECT_EQ(calls(shell), c.engine_calls) << int(c.action.kind) << " " << int(c.action.argument);
    EXPECT_EQ(host_.saves, c.saves);
  }
  // A closed shell ends the pass at its first action.
  MenuShell hidden = MenuShell::new_frontend(ctx(), true, game_state::test_tree::engine());
  // Two actions, so that one slipping through after the first would show up as a select.
  read(hidden, {}, {PadAction{0, 4}, PadAction{0, 4}});
  EXPECT_TRUE(calls(hidden).empty());
}

TEST_F(MenuFrameTest, TheNewGameFeedsOneSelectOnceTheTickHasComeWhileTheShellIsOpen) {
  MenuShell shell = frontend();
  memory_.new_game_after_ticks = 300;
  calls(shell).clear();
  // One tick early, then the right tick in a paused frame: both must return nothing and leave the
  // select armed, or the third call would have nothing to feed.
  EXPECT_TRUE(feed_new_game(MenuFrameKind::Menu, shell, ctx(), memory_, 299).empty());
  EXPECT_TRUE(feed_new_game(MenuFrameKind::Paused, shell, ctx(), memory_, 300).empty());
  EXPECT_EQ(texts(feed_new_game(MenuFrameKind::Menu, shell, ctx(), memory_, 300)), Texts{play(3)});
  EXPECT_FALSE(memory_.new_game_after_ticks);
  EXPECT_EQ(calls(shell), Texts{"select"});
}

// Writes each call down with its argument, so that one comparison covers the order, the values and
// the commands left out.
class CommandLog final : public MenuCommandHost {
 public:
  Texts log;
  void play_sound(std::uint32_t sound) override { log.push_back(fmt::format("sound {}", sound)); }
  void quit() override { log.push_back("quit"); }
  void resume() override { log.push_back("resume"); }
  void leave_game() override { log.push_back("leave"); }
  void load_slot(std::uint64_t slot) override { log.push_back(fmt::format("load {}", slot)); }
  void save_checkpoint(std::uint64_t slot) override { log.push_back(fmt::format("save {}", slot)); }
  void change_setting(const game_state::menu_command::ChangeSetting& c) override {
    // The setting is logged first although the command holds its value first: ChangeSetting{1, 6,
    // 0} becomes "setting 6=1".
    log.push_back(fmt::format("setting {}={}", c.setting, c.value));
  }
  void cheat(const game_state::menu_command::Cheat& c) override { log.push_back(fmt::format("cheat {}", c.kind)); }
  void replay_world() override { log.push_back("replay"); }
  void edit_address() override { log.push_back("address"); }
  void host_session() override { log.push_back("host"); }
  void join_session(std::uint64_t row) override { log.push_back(fmt::format("join {}", row)); }
};

TEST(MenuCommands, AreCarriedOutInOrderAndThePausedOnlyOnesWaitForAPausedGame) {
  namespace cmd = game_state::menu_command;
  // One command of each kind, each number different enough to be recognised in the log.
  const std::vector<MenuCommand> commands{cmd::PlaySound{3}, cmd::Play{},        cmd::QuitGame{},
                                          cmd::LoadSlot{2},  cmd::SaveToSlot{4}, cmd::ChangeSetting{1, 6, 0},
                                          cmd::Cheat{5, 0},  cmd::ReplayWorld{}, cmd::HostSetup{},
                                          cmd::Host{},       cmd::Join{7},       cmd::Exit{}};
  struct Case {
    MenuFrameKind kind;
    Texts log;
  };
  // Play, QuitGame and ReplayWorld leave no entry in the front end, so 12 commands give 9 lines
  // there and 12 in a paused game. The others keep their order around the gaps.
  const Case cases[] = {
      {MenuFrameKind::Menu,
       {"sound 3", "load 2", "save 4", "setting 6=1", "cheat 5", "address", "host", "join 7", "quit"}},
      {MenuFrameKind::Paused,
       {"sound 3", "resume", "leave", "load 2", "save 4", "setting 6=1", "cheat 5", "replay", "address", "host",
        "join 7", "quit"}},
  };
  for (const Case& c : cases) {
    CommandLog host;
    dispatch_menu_commands(commands, c.kind, host);
    EXPECT_EQ(host.log, c.log);
  }
}

TEST(MenuCheats, HoldCheatCodesByLevelClass) {
  struct Case {
    std::uint32_t kind, level_class;
    std::optional<std::uint16_t> code;
  };
  // Covers the ends of both tables: classes 4 and 6 are the last with a code, 5 and 7 the first
  // without one. Class 0 and the unknown kind 3 give none.
  const Case cases[] = {{1, 1, 0x0938}, {1, 4, 0x4e38},       {1, 5, std::nullopt}, {2, 2, 0x5b38},      {2, 5, 0x7438},
                        {2, 6, 0x0738}, {2, 7, std::nullopt}, {1, 0, std::nullopt}, {3, 1, std::nullopt}};
  for (const Case& c : cases)
    EXPECT_EQ(hold_cheat_code(c.kind, c.level_class), c.code) << c.kind << "/" << c.level_class;
}

// The defaults meet every condition, so a case changes just the one it is about. With klass 2, a
// hold cheat of kind 2 gives 0x5b38.
class CheatLog final : public CheatHost {
 public:
  bool store = true;
  std::uint32_t klass = 2;
  bool items = true;
  bool weapons = true;
  bool player = true;
  bool alive = true;
  std::expected<bool, std::string> completion = true;
  std::array<std::uint32_t, campaign_transition::WORLD_STATUS_WORDS> worlds{};
  // Has bits set above the low six, to show that clearing the cheats leaves those alone.
  std::uint32_t flags = 0xFFFF;
  Texts log;

  bool has_entity_store() const override { return store; }
  std::uint32_t level_class() const override { return klass; }
  bool item_cheats_enabled() const override { return items; }
  bool all_weapons_enabled() const override { return weapons; }
  bool player_exists() const override { return player; }
  bool player_alive() const override { return alive; }
  void play_sound(std::uint32_t sound) override { log.push_back(fmt::format("sound {}", sound)); }
  // The width of 6 includes the "0x", so 0x38 prints as 0x0038, while longer words are printed in
  // full.
  void apply_operation(std::uint32_t word) override { log.push_back(fmt::format("op {:#06x}", word)); }
  void all_weapons() override { log.push_back("weapons"); }
  // Not logged, so a completion shows only through the terrain entry that may follow it.
  std::expected<bool, std::string> complete_this_world() override { return completion; }
  void invalidate_terrain_cache() override { log.push_back("terrain"); }
  // The span covers the host's own array, so a fill through it can be checked in worlds.
  std::span<std::uint32_t, campaign_transition::WORLD_STATUS_WORDS> world_flags() override { return worlds; }
  std::uint32_t& cheat_flags() override { return flags; }
  void skip_to_world(std::uint32_t world) override { log.push_back(fmt::format("skip {}", world)); }
};

TEST(MenuCheats, EachKindActsOnlyWhenItsConditionsHold) {
  struct Case {
    std::string name;
    std::uint32_t kind, value;
    // A plain function pointer is enough because the setups capture nothing.
    void (*setup)(CheatLog&);
    Texts log;
  };
  // The amount case checks that a word wider than 16 bits arrives whole: 25600053 is 100000 * 256
  // + 53, which is 0x186a035, with selector 0x35 below the amount. The dead player still gets the
  // sound but no operation, and a missing player silences the weapons cheat altogether.
  const Case cases[] = {
      {"skip needs no store", 7, 9, [](CheatLog& h) { h.store = false; }, {"skip 9"}},
      {"no store", 0, 0x38, [](CheatLog& h) { h.store = false; }, {}},
      {"item", 0, 0x38, [](CheatLog&) {}, {"sound 3", "op 0x0038"}},
      {"item with its amount", 0, 25600053, [](CheatLog&) {}, {"sound 3", "op 0x186a035"}},
      {"item disabled", 0, 0x38, [](CheatLog& h) { h.items = false; }, {}},
      {"item, dead player", 0, 0x38, [](CheatLog& h) { h.alive = false; }, {"sound 3"}},
      {"hold by class", 2, 0, [](CheatLog&) {}, {"sound 3", "op 0x5b38"}},
      {"hold, class out of range", 1, 0, [](CheatLog& h) { h.klass = 5; }, {}},
      {"weapons", 3, 0, [](CheatLog&) {}, {"sound 3", "weapons"}},
      {"weapons, no player", 3, 0, [](CheatLog& h) { h.player = false; }, {}},
      {"complete, terrain changed", 4, 0, [](CheatLog&) {}, {"terrain"}},
      {"complete, terrain kept", 4, 0, [](CheatLog& h) { h.completion = false; }, {}},
  };
  for (const Case& c : cases) {
    CheatLog host;
    c.setup(host);
    apply_menu_cheat({c.kind, c.value}, host);
    EXPECT_EQ(host.log, c.log) << c.name;
  }
}

TEST(MenuCheats, BlockedCompletionAllWorldsAndDisabling) {
  CheatLog host;
  host.completion = std::unexpected(std::string("the Main Base is lost"));
  testing::internal::CaptureStderr();
  apply_menu_cheat({4, 0}, host);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cheat Complete this World stopped: the Main Base is lost\n");

  apply_menu_cheat({5, 0}, host);
  EXPECT_TRUE(std::ranges::all_of(host.worlds, [](std::uint32_t w) { return w == 0xFFFF'FFFFu; }));
  apply_menu_cheat({6, 0}, host);
  // 0xFFFF without its low six bits, 0x3F, is 0xFFC0.
  EXPECT_EQ(host.flags, 0xFFC0u);
  // Covers all three cheats: the blocked completion must not drop the terrain cache, and the other
  // two play no sound.
  EXPECT_TRUE(host.log.empty());
}

// The world's side of the cheats where no enemy may die: every service is out of reach.
class NoCheatWorld final : public cheat_operations::CheatWorldServices {
 public:
  bool world_descriptor() const override { return false; }
  std::expected<void, std::string> bear_into_hold(std::uint32_t) override { return std::unexpected(std::string()); }
  std::optional<std::pair<std::uint32_t, std::uint32_t>> hold_capacity() const override { return std::nullopt; }
  void set_hold_capacity(std::uint32_t, std::uint32_t) override {}
  void refresh_craft_hull() override {}
  void set_trophy_latch() override {}
  void switch_on_targetter() override {}
  void megablast_pickup() override {}
  // ADD_FAILURE marks the test as failed but lets it run on, so each entity that dies is reported
  // with its id.
  std::expected<bool, std::string> generic_death(std::uint32_t id) override {
    ADD_FAILURE() << "entity " << id << " died";
    return false;
  }
};

TEST(MenuCheats, AnEnemyWhoseStateIsNotKnownStopsCompleteThisWorldWithItsId) {
  entity::EntityManager store;
  entity::Entity enemy;
  // This id has to come back in the error text, as StateUnresolved(31).
  enemy.id = 31;
  enemy.capability_flags = 1u << 3;
  enemy.state_flags = {1u << 24, 1u << 24};  // credited, but whether it is excluded is not known
  store.append_live_entity(enemy);
  NoCheatWorld world;
  const auto completed = cheat_operations::complete_this_world(store, world);
  // An ASSERT and not an EXPECT, because error() below may only be called when there is no value.
  ASSERT_FALSE(completed.has_value());

  CheatLog host;
  // The real error is described and handed to the log host, so the line checked below has the
  // wording that the completion rule itself produces.
  host.completion = std::unexpected(cheat_operations::describe(completed.error()));
  testing::internal::CaptureStderr();
  apply_menu_cheat({4, 0}, host);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cheat Complete this World stopped: StateUnresolved(31)\n");
  EXPECT_TRUE(host.log.empty()) << "the landscape is left as it was";
}

}  // namespace
}  // namespace qel_game::menu_frame::menu_frame_test
