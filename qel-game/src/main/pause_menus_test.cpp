#include "qel_game/main/pause_menus.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/menu_test_tree.hpp"
#include "qel_game/main/menu_frame.hpp"

namespace qel_game::pause_menus::pause_menus_test {
namespace {

using game_state::DisplayModes;
using game_state::GameConfig;
using game_state::MenuShellPhase;
using game_state::SlotTable;
using Log = std::vector<std::string>;

constexpr std::int32_t ESC = 27;
constexpr std::int32_t P = 112;
constexpr std::int32_t SHIFT = menu_frame::keys::LEFT_SHIFT;

WindowInput down(std::int32_t key) { return {WindowInput::KeyDown{key}}; }
WindowInput up(std::int32_t key) { return {WindowInput::KeyUp{key}}; }

// Records what the checks do to the run, in order.
class RecordingServices final : public PauseServices {
 public:
  bool network = false;
  bool level = true;
  std::vector<std::int32_t> held;
  // Handed out once: `take_campaign_move` empties it, so a later pause in the same test finds no
  // move pending.
  std::optional<GameState::Loading> campaign_move;
  // Stays empty until the hold-off is set, which lets a test tell "never set" from a value. It is
  // not written to the log.
  std::optional<std::uint32_t> hold_off;
  std::optional<gameplay_radar::MapAnimation> map_status;  // with the level's map resources
  // `check` clears this before it runs, so afterwards it holds the calls of that one frame. Tests
  // that call the `Paused` steps directly clear it themselves where the earlier entries would get
  // in the way.
  Log log;
  // Takes the sounds a shell makes during its own update, so they do not mix with the "sound N"
  // entries of the log.
  game_state::test_tree::SoundRecorder sound;
  GameConfig config;
  DisplayModes modes{std::nullopt, {{640, 480}}};
  SlotTable slots{};

  bool network_game() const override { return network; }
  bool level_running() const override { return level; }
  // Looks only at `held`, the keys play already knew before the frame. Key events given to `check`
  // do not change it, so a test can offer Shift either way.
  bool key_held(std::int32_t key) const override { return std::ranges::find(held, key) != held.end(); }
  game_state::MenuCtx menu_ctx() const override { return {nullptr, config, modes, &slots}; }

  void play_global_sound(std::uint32_t s) override { log.push_back("sound " + std::to_string(s)); }
  void pause_music() override { log.push_back("pause music"); }
  void reapply_music_gate() override { log.push_back("music gate"); }
  void suspend_world_audio() override { log.push_back("suspend audio"); }
  void release_held_input() override { log.push_back("release input"); }
  void set_fire_hold_off(std::uint32_t us) override { hold_off = us; }
  void forget_campaign_checkpoint() override { log.push_back("forget checkpoint"); }
  std::optional<GameState::Loading> take_campaign_move() override { return std::exchange(campaign_move, std::nullopt); }
  // An empty `map_status` gives null, which stands for a level without its map resources.
  // Otherwise the rules change this very object, and the tests read it back.
  gameplay_radar::MapAnimation* map() override { return map_status ? &*map_status : nullptr; }
  void draw_map() override { log.push_back("draw map"); }
  void clear_frame() override { log.push_back("clear frame"); }
  void present() override { log.push_back("present"); }
  void freeze_world() override { log.push_back("freeze world"); }
  // A real shell, not a stub, so that its phases and its screen stack come from the menu code. The
  // call leaves no entry in the log, unlike `new_suspended`.
  MenuShell new_pause_menu() override {
    return MenuShell::new_single_player_menu(menu_ctx(), false, game_state::test_tree::engine());
  }
  MenuShell new_network_pause_menu() override {
    return MenuShell::new_network_pause_menu(menu_ctx(), game_state::test_tree::engine());
  }
  MenuShell new_suspended(std::uint32_t kind) override {
    log.push_back("suspended " + std::to_string(kind));
    return MenuShell::new_suspended(menu_ctx(), kind, game_state::test_tree::engine());
  }
  void apply_cheat_enables(MenuShell&) override { log.push_back("cheat enables"); }
  std::expected<void, std::string> save_settings() override { return {}; }
  // What `apply_setting` reports back, so a test chooses whether the change touched the display.
  bool touches_display = false;
  bool apply_setting(MenuShell&, const game_state::menu_command::ChangeSetting& change, bool music_held) override {
    // The suffix appears only when the music is held: setting 6 with value 2 gives "setting 6=2
    // music held" under a pause and plain "setting 6=2" otherwise.
    log.push_back(fmt::format("setting {}={}{}", change.setting, change.value, music_held ? " music held" : ""));
    return touches_display;
  }
  void update_shell(MenuShell& shell, std::uint32_t step) override { shell.update(step, sound); }
  // These two flags replace the interface's defaults, under which no closing scene runs.
  bool closing_scene = false;
  bool last_stage = false;
  bool closing_scene_runs() const override { return closing_scene; }
  bool closing_scene_in_last_stage() const override { return last_stage; }
  void finish_closing_scene() override { log.push_back("finish closing scene"); }
};

// State, memory and services live through the whole test, so what one frame leaves behind is the
// next frame's start.
class PauseChecks : public ::testing::Test {
 protected:
  // One `Playing` frame of 20000 microseconds, or 20 ms. The log is cleared first, but `hold_off`
  // and the memory carry over from earlier frames.
  PlayingCheck check(std::vector<WindowInput> events, std::vector<PadAction> pads = {}, bool focus_lost = false,
                     bool focus_regained = false) {
    FrameInput input;
    input.events = std::move(events);
    input.pad_actions = std::move(pads);
    input.focus_lost_now = focus_lost;
    input.focus_regained_now = focus_regained;
    services.log.clear();
    return playing_checks(input, 20000, state, memory, services);
  }

  // Frames with nothing in them until the overlay shell is open.
  void open_overlay() {
    // At most 60 frames, 60 x 20 ms = 1.2 s of menu time, so a shell that never opens fails the
    // test instead of hanging it. The loop also stops if the overlay goes away. A failed assertion
    // returns from this helper only; the calling test goes on.
    for (int i = 0; i < 60 && memory.overlay && memory.overlay->shell.phase != MenuShellPhase::Open; ++i) check({});
    ASSERT_TRUE(memory.overlay);
    ASSERT_EQ(memory.overlay->shell.phase, MenuShellPhase::Open);
  }

  // The bottom of the stack, not the top: a suspended screen laid over the pause menu leaves this
  // at the pause menu. Empty whenever the game is not in `Paused`.
  std::optional<std::uint32_t> root_screen() const {
    const auto* paused = std::get_if<GameState::Paused>(&state.value);
    if (paused == nullptr) return std::nullopt;
    return paused->shell.engine->stack().front().screen;
  }

  RecordingServices services;
  GameState state{GameState::Playing{}};
  PauseMemory memory;
};

TEST(PauseInterruption, APauseOrNothingInAFrameThatLostTheFocusSuspends) {
  struct Case {
    const char* name;
    std::vector<WindowInput> events;
    bool focus_lost;
    GameplayInterruption expected;
  };
  // The same Escape gives a pause or a suspension depending on the focus alone. The last row shows
  // that the focus loss changes only a pause or nothing: a quit stays a quit.
  const std::vector<Case> cases = {
      {"escape", {down(ESC)}, false, GameplayInterruption::Pause},
      {"escape with the focus lost", {down(ESC)}, true, GameplayInterruption::Suspend},
      {"the focus lost alone", {}, true, GameplayInterruption::Suspend},
      {"a quit wins over the focus loss", {{WindowInput::Quit{}}}, true, GameplayInterruption::Quit},
  };
  for (const Case& c : cases) {
    FrameInput input;
    input.events = c.events;
    input.focus_lost_now = c.focus_lost;
    EXPECT_EQ(interruption_code(false, input), c.expected) << c.name;
  }
  // A pending leave request also wins over the lost focus, even in a frame with no events.
  FrameInput none;
  none.focus_lost_now = true;
  EXPECT_EQ(interruption_code(true, none), GameplayInterruption::Leave);
}

TEST_F(PauseChecks, EscapeFreezesASinglePlayerGameUnderThePauseMenu) {
  // The resize ahead of Escape shows that events which mean nothing here are passed over and do
  // not hide the pause key.
  EXPECT_EQ(check({{WindowInput::Resized{800, 600}}, down(ESC)}), PlayingCheck::FrameDone);
  // The order counts: sound and input are stopped before the world is frozen, and the cheat rows
  // are set last, once there is a shell to set them on.
  EXPECT_EQ(services.log, (Log{"pause music", "suspend audio", "release input", "freeze world", "cheat enables"}));
  EXPECT_EQ(root_screen(), game_state::screens::PAUSE);
  EXPECT_TRUE(memory.world_audio_suspended);
  EXPECT_TRUE(memory.redraw_paused_scene);
  EXPECT_FALSE(services.hold_off);  // carried over unchanged
}

TEST_F(PauseChecks, ShiftEscapeInASinglePlayerGameSimplyPauses) {
  // Shift held with Escape would leave a network game; with `network` false the same keys only
  // pause.
  services.held = {SHIFT};
  EXPECT_EQ(check({down(ESC)}), PlayingCheck::FrameDone);
  EXPECT_EQ(root_screen(), game_state::screens::PAUSE);
}

TEST_F(PauseChecks, APauseInTheFrameThatLostTheFocusShowsTheSuspendedScreen) {
  EXPECT_EQ(check({down(P)}, {}, true), PlayingCheck::FrameDone);
  // The suspended screen is itself the root here, with no pause menu beneath it. The "suspended 3"
  // entry is the kind for a frozen single-player game.
  EXPECT_EQ(root_screen(), game_state::screens::SUSPENDED);
  EXPECT_NE(std::ranges::find(services.log, "suspended 3"), services.log.end());
}

TEST_F(PauseChecks, QuitEndsTheLoopAndTheLeaveRequestReturnsToTheFrontEnd) {
  // The quit comes after Escape in the event list and still wins, and the state is left as it was.
  EXPECT_EQ(check({down(ESC), {WindowInput::Quit{}}}), PlayingCheck::Quit);
  EXPECT_TRUE(state.is<GameState::Playing>());
  // A leave request set beforehand beats the Escape of this frame. The check that acts on it also
  // clears it, so it cannot end the next game as well.
  memory.leave_request = true;
  EXPECT_EQ(check({down(ESC)}), PlayingCheck::FrameDone);
  EXPECT_TRUE(state.is<GameState::ReturningToFrontend>());
  EXPECT_FALSE(memory.leave_request);
}

TEST_F(PauseChecks, TheMapOpensFreezesPlayAndNeedsMReleasedBeforeItCanClose) {
  auto& map = services.map_status.emplace();
  // Opening the map stops play's input and audio once, then draws and presents in the same frame.
  EXPECT_EQ(check({down(MAP_KEY)}), PlayingCheck::FrameDone);
  EXPECT_EQ(services.log, (Log{"release input", "suspend audio", "pause music", "draw map", "present"}));
  EXPECT_EQ(map, (gameplay_radar::MapAnimation{0, 1, 0, true}));
  // Held: a repeat of M does not close it.
  EXPECT_EQ(check({down(MAP_KEY)}), PlayingCheck::FrameDone);
  EXPECT_EQ(services.log, (Log{"draw map", "present"}));
  EXPECT_TRUE(map.open);
  EXPECT_EQ(map.stage, 2);
  // Released and pressed again: closed, and play goes on in the next frame.
  EXPECT_EQ(check({up(MAP_KEY), down(MAP_KEY)}), PlayingCheck::FrameDone);
  EXPECT_EQ(services.log, (Log{"music gate", "release input"}));
  EXPECT_EQ(map, gameplay_radar::MapAnimation{});
  EXPECT_FALSE(memory.world_audio_suspended);
  // Still held: it does not open again.
  EXPECT_EQ(check({down(MAP_KEY)}), PlayingCheck::Gameplay);
  EXPECT_EQ(check({up(MAP_KEY)}), PlayingCheck::Gameplay);
  // The pad has one action to open and another to close, so the close can follow in the very next
  // frame with no release between them.
  EXPECT_EQ(check({}, {{PAD_MAP_OPEN, 0}}), PlayingCheck::FrameDone);
  EXPECT_TRUE(map.open);
  EXPECT_EQ(check({}, {{PAD_MAP_CLOSE, 0}}), PlayingCheck::FrameDone);
  EXPECT_FALSE(map.open);
}

TEST_F(PauseChecks, TheMapStaysShutWithoutALevelOrInANetworkGame) {
  services.map_status.emplace();
  // The map resources are present here, so it is the missing level alone that keeps the map shut.
  services.level = false;
  EXPECT_EQ(check({down(MAP_KEY)}), PlayingCheck::Gameplay);
  services.level = true;
  services.network = true;
  // The key must go up first. Without this frame the next key-down would be a repeat of the held
  // M, and the map would stay shut for that reason instead of the network game.
  EXPECT_EQ(check({up(MAP_KEY)}), PlayingCheck::Gameplay);
  EXPECT_EQ(check({down(MAP_KEY)}), PlayingCheck::Gameplay);
  EXPECT_FALSE(services.map_status->open);
  services.map_status.reset();  // no map resources
  services.network = false;
  EXPECT_EQ(check({up(MAP_KEY)}), PlayingCheck::Gameplay);
  EXPECT_EQ(check({down(MAP_KEY)}), PlayingCheck::Gameplay);
}

TEST_F(PauseChecks, ANetworkPauseMenuLiesOverTheRunningWorldAndHoldsFireOffAfterItCloses) {
  services.network = true;
  // The state stays `Playing`: a network world runs on, and the menu lives in `memory.overlay`
  // instead of replacing the state.
  EXPECT_EQ(check({down(ESC)}), PlayingCheck::GameplayWithoutPad);
  ASSERT_TRUE(memory.overlay);
  EXPECT_TRUE(state.is<GameState::Playing>());
  open_overlay();
  // P closes it; the world keeps running through the fly-out.
  EXPECT_EQ(check({down(P)}), PlayingCheck::GameplayWithoutPad);
  // Each fly-out frame still withholds the pad, including the one that removes the overlay. The
  // bound of 60 frames keeps the loop finite.
  for (int i = 0; i < 60 && memory.overlay; ++i) EXPECT_EQ(check({}), PlayingCheck::GameplayWithoutPad);
  EXPECT_FALSE(memory.overlay);
  // 500000 microseconds is half a second, or 25 of these 20 ms frames, during which the key or
  // button that closed the menu cannot also fire.
  EXPECT_EQ(services.hold_off, FIRE_HOLD_OFF_US);
  EXPECT_FALSE(memory.world_audio_suspended);
  // With the menu gone the gameplay step sees the pad again.
  EXPECT_EQ(check({}, {{0, 2}}), PlayingCheck::Gameplay);
}

TEST_F(PauseChecks, TheClosingSceneEndsOnItsKeysAndShiftEscapeAsksToLeave) {
  services.closing_scene = true;
  struct Case {
    const char* name;
    std::vector<WindowInput> events;
    std::vector<PadAction> pads;
  };
  // Each row alone is enough to end the scene, whether it is a key or a pad action.
  const std::vector<Case> ends = {
      {"enter", {down(menu_frame::keys::RETURN)}, {}},
      {"escape", {down(ESC)}, {}},
      {"space", {down(menu_frame::keys::SPACE)}, {}},
      {"p", {down(P)}, {}},
      {"pad kind 3", {}, {{3, 0}}},
      {"pad pause", {}, {{4, 0}}},
  };
  for (const Case& c : ends) {
    // The row before left the state at the front end, so play has to be put back for each case.
    state.value = GameState::Playing{};
    EXPECT_EQ(check(c.events, c.pads), PlayingCheck::FrameDone) << c.name;
    EXPECT_TRUE(state.is<GameState::ReturningToFrontend>()) << c.name;
  }
  // In the camera's last stage the scene ends on its own; the pad pause was used up.
  state.value = GameState::Playing{};
  // With the camera in its last stage the same pad pause no longer ends play at once. The scene is
  // asked to finish instead, and the state stays `Playing` while it does.
  services.last_stage = true;
  EXPECT_EQ(check({}, {{4, 0}}), PlayingCheck::GameplayWithoutPad);
  EXPECT_EQ(services.log, (Log{"finish closing scene"}));
  EXPECT_TRUE(state.is<GameState::Playing>());
  // Shift pressed in the frame before Escape: the leave request, which the next check acts on.
  EXPECT_EQ(check({down(SHIFT), down(ESC)}), PlayingCheck::FrameDone);
  EXPECT_EQ(services.log, (Log{"sound 3"}));
  EXPECT_TRUE(state.is<GameState::ReturningToFrontend>());
  EXPECT_FALSE(memory.leave_request);
  // Other keys neither end it nor ask to leave.
  state.value = GameState::Playing{};
  // The result withholds the pad although no key was acted on, because the running scene alone is
  // enough for that.
  EXPECT_EQ(check({down(menu_frame::keys::UP)}), PlayingCheck::GameplayWithoutPad);
  EXPECT_TRUE(services.log.empty());
}

TEST_F(PauseChecks, ANetworkPauseMenuOpenedByThePadUsesUpTheFramesPadActions) {
  services.network = true;
  EXPECT_EQ(check({}, {{4, 0}}), PlayingCheck::GameplayWithoutPad);
  EXPECT_TRUE(memory.overlay);
  // Removed by hand to skip the fly-out, so the next frame can show that the pad reaches play
  // again once no overlay is there.
  memory.overlay.reset();
  EXPECT_EQ(check({}, {{0, 2}}), PlayingCheck::Gameplay);
}

TEST_F(PauseChecks, ShiftEscapeLeavesANetworkGameWithOrWithoutItsMenu) {
  services.network = true;
  // With no menu open, Shift is known from play's held keys.
  services.held = {SHIFT};
  EXPECT_EQ(check({down(ESC)}), PlayingCheck::FrameDone);
  EXPECT_EQ(services.log, (Log{"sound 3"}));
  EXPECT_TRUE(state.is<GameState::ReturningToFrontend>());

  state.value = GameState::Playing{};
  // Now play's set is empty, so the Shift seen below can only come from the key events that the
  // open overlay reads for itself.
  services.held.clear();
  check({down(ESC)});
  open_overlay();
  EXPECT_EQ(check({down(SHIFT), down(ESC)}), PlayingCheck::FrameDone);
  EXPECT_TRUE(state.is<GameState::ReturningToFrontend>());
  EXPECT_FALSE(memory.overlay);
}

TEST_F(PauseChecks, LosingTheFocusPutsTheSuspendedScreenOverTheNetworkMenuAndRegainingItRemovesIt) {
  services.network = true;
  check({down(ESC)});
  open_overlay();
  EXPECT_EQ(check({}, {}, true), PlayingCheck::GameplayWithoutPad);
  EXPECT_EQ(memory.overlay->shell.top_screen(), game_state::screens::SUSPENDED);
  // There is no "suspended" entry: the screen is put on the overlay shell that is already open,
  // and no new shell is made.
  EXPECT_EQ(services.log, (Log{"release input", "pause music"}));
  EXPECT_EQ(check({}, {}, false, true), PlayingCheck::GameplayWithoutPad);
  EXPECT_EQ(memory.overlay->shell.top_screen(), game_state::screens::PAUSE);
}

TEST_F(PauseChecks, LosingTheFocusWithoutAMenuSuspendsTheNetworkGameOverTheRunningWorld) {
  services.network = true;
  // With no overlay to add to, a new one is made with the suspended screen, of kind 1 for a
  // network game.
  EXPECT_EQ(check({}, {}, true), PlayingCheck::GameplayWithoutPad);
  ASSERT_TRUE(memory.overlay);
  EXPECT_EQ(memory.overlay->shell.top_screen(), game_state::screens::SUSPENDED);
  EXPECT_NE(std::ranges::find(services.log, "suspended 1"), services.log.end());
  EXPECT_TRUE(memory.world_audio_suspended);
}

TEST_F(PauseChecks, TheClosedPauseMenuResumesPlayWithTheFireHeldOff) {
  check({down(ESC)});
  // Refers into the state's variant, so it is valid only until the state is replaced. The second
  // `finish_paused_frame` below does that, and `shell` is not used afterwards.
  auto& shell = std::get<GameState::Paused>(state.value).shell;
  // No command and no finished fly-out: the frame stays paused and changes nothing.
  EXPECT_EQ(finish_paused_frame(state, false, false, memory, services), PausedEnd::Stays);
  shell.resume = 2;  // the closing fly-out has finished
  services.log.clear();
  EXPECT_EQ(finish_paused_frame(state, false, false, memory, services), PausedEnd::Resumed);
  EXPECT_TRUE(state.is<GameState::Playing>());
  EXPECT_EQ(services.hold_off, FIRE_HOLD_OFF_US);
  EXPECT_EQ(services.log, (Log{"release input", "music gate", "forget checkpoint"}));
  EXPECT_FALSE(memory.world_audio_suspended);
}

TEST_F(PauseChecks, APendingCampaignMoveLoadsInsteadOfResumingAndLeavingGoesToTheFrontEnd) {
  check({down(ESC)});
  services.campaign_move = GameState::Loading{LoadingPurpose{LoadingPurpose::CampaignWarp{2, 1, 0}}, 15};
  // `Resumed` means only that the pause is over: the state is now `Loading`, not `Playing`. No
  // fire hold-off is set, since play does not go on from here.
  EXPECT_EQ(finish_paused_frame(state, true, false, memory, services), PausedEnd::Resumed);
  ASSERT_TRUE(state.is<GameState::Loading>());
  EXPECT_EQ(std::get<GameState::Loading>(state.value).level, 15u);
  EXPECT_FALSE(services.hold_off);

  // The first half has used up the campaign move, so this second pause starts with none and tests
  // the leave command alone.
  state.value = GameState::Playing{};
  check({down(ESC)});
  EXPECT_EQ(finish_paused_frame(state, false, true, memory, services), PausedEnd::Left);
  EXPECT_TRUE(state.is<GameState::ReturningToFrontend>());
}

TEST_F(PauseChecks, FocusChangesSuspendAndResumeThePausedGame) {
  check({down(ESC)});
  auto& shell = std::get<GameState::Paused>(state.value).shell;
  // `check` drives only `Playing` frames, so the shell is updated directly here. Twenty steps of
  // 125 ms allow it 2.5 s to open before the focus changes.
  for (int i = 0; i < 20 && shell.phase != MenuShellPhase::Open; ++i) shell.update(125000, services.sound);
  FrameInput lost;
  lost.focus_lost_now = true;
  paused_focus(shell, lost, services);
  EXPECT_EQ(shell.top_screen(), game_state::screens::SUSPENDED);
  FrameInput regained;
  regained.focus_regained_now = true;
  paused_focus(shell, regained, services);
  EXPECT_EQ(shell.top_screen(), game_state::screens::PAUSE);
}

TEST_F(PauseChecks, ASettingChangedUnderThePauseMenuRedrawsTheFrozenWorldOnlyWhenItTouchedTheDisplay) {
  for (const bool touches : {false, true}) {
    state.value = GameState::Playing{};
    check({down(ESC)});
    auto& shell = std::get<GameState::Paused>(state.value).shell;
    services.touches_display = touches;
    services.log.clear();
    // Pausing has just set this flag, so it is cleared to show only what the setting change does
    // to it.
    memory.redraw_paused_scene = false;
    change_paused_setting(shell, {.value = 2, .setting = 6}, memory, services);
    // The pause holds the world's audio, so the music stays held through the change.
    EXPECT_EQ(services.log, (Log{"setting 6=2 music held"})) << touches;
    EXPECT_EQ(memory.redraw_paused_scene, touches);
  }
}

TEST_F(PauseChecks, ASettingChangedInTheNetworkMenuIsAppliedWithTheRunningWorldsMusicNotHeld) {
  services.network = true;
  check({down(ESC)});
  ASSERT_TRUE(memory.overlay);
  for (int i = 0; i < 20 && memory.overlay->shell.phase != MenuShellPhase::Open; ++i) check({});
  // Opening another screen starts a new transition, so the shell has to reach `Open` again before
  // the arrow key can change a row.
  memory.overlay->shell.open_screen(game_state::test_tree::SOUNDS, services.menu_ctx());
  for (int i = 0; i < 20 && memory.overlay->shell.phase != MenuShellPhase::Open; ++i) check({});
  services.log.clear();
  check({down(menu_frame::keys::LEFT)});
  std::vector<std::string> settings;
  // Other calls may be logged in the same frame, so only the setting lines are picked out and
  // compared.
  std::ranges::copy_if(services.log, std::back_inserter(settings),
                       [](const std::string& line) { return line.starts_with("setting"); });
  // The network menu lies over a running world: its audio is not held.
  EXPECT_EQ(settings, (Log{"setting 0=14"})) << fmt::format("{}", fmt::join(services.log, "; "));
}

class RecordingPlayCheats final : public PlayCheats {
 public:
  Log log;
  void apply_operation(std::uint32_t word) override { log.push_back(fmt::format("op {:#x}", word)); }
  void all_weapons() override { log.push_back("all weapons"); }
  // Reports a terrain change without logging anything. The "terrain" entry therefore comes from
  // the rule that follows a true result by dropping the cached terrain.
  std::expected<bool, std::string> complete_this_world() override { return true; }
  void invalidate_terrain_cache() override { log.push_back("terrain"); }
};

// The menu's cheats act on the run's own cheat word and campaign: each only
// as far as its cheat bit, the entity store and the player allow.
TEST(PausedCheat, EachCheatActsOnTheFrozenGameAsItsBitsAndThePlayerAllow) {
  // Bits 0 to 5 set, 63 in all: every cheat in the table is enabled unless its row says otherwise.
  constexpr std::uint32_t ALL = 0x3F;
  // The defaults describe the most permissive game, a living player with all cheats on, so each
  // row names only what it takes away and what it expects.
  struct Case {
    const char* name;
    game_state::menu_command::Cheat cheat;
    std::uint32_t flags = ALL;
    bool store = true;
    bool player = true;
    bool alive = true;
    std::optional<std::uint32_t> skip{};
    Log log{};
    std::uint32_t flags_after = ALL;
  };
  // 0x186A035 has selector byte 0x35 and the amount 0x186A0, 100000, above it. The flags 0x37 are
  // 0x3F without bit 3, the item cheats, and 0x3D is 0x3F without bit 1, "All weapons". Disabling
  // all cheats clears the low six bits only, so 0x1FF becomes 0x1C0. A dead player still gets the
  // sound but no item, while a missing store gives neither. The world skip works even without a
  // store.
  const std::vector<Case> cases = {
      {.name = "skip to world 16",
       .cheat = {.kind = 7, .value = 16},
       .store = false,
       .skip = 16,
       .log = {"release input"}},
      {.name = "a shield refill", .cheat = {.kind = 0, .value = 0x186A035}, .log = {"sound 3", "op 0x186a035"}},
      {.name = "an item without the cargo cheat",
       .cheat = {.kind = 0, .value = 0x35},
       .flags = 0x37,
       .flags_after = 0x37},
      {.name = "an item for a dead player", .cheat = {.kind = 0, .value = 0x35}, .alive = false, .log = {"sound 3"}},
      {.name = "an item without a store", .cheat = {.kind = 0, .value = 0x35}, .store = false},
      {.name = "all weapons", .cheat = {.kind = 3, .value = 0}, .log = {"sound 3", "all weapons"}},
      {.name = "all weapons without its cheat", .cheat = {.kind = 3, .value = 0}, .flags = 0x3D, .flags_after = 0x3D},
      {.name = "all weapons without a player", .cheat = {.kind = 3, .value = 0}, .player = false},
      {.name = "complete this world", .cheat = {.kind = 4, .value = 0}, .log = {"terrain"}},
      {.name = "disable all cheats", .cheat = {.kind = 6, .value = 0}, .flags = 0x1FF, .flags_after = 0x1C0},
  };
  for (const Case& c : cases) {
    RecordingServices services;
    RecordingPlayCheats play;
    // A copy for each case, because the world refers to the flags and a cheat may write to them.
    std::uint32_t flags = c.flags;
    std::array<std::uint32_t, campaign_transition::WORLD_STATUS_WORDS> worlds{};
    PausedCheatWorld world{.entity_store = c.store,
                           .player_exists = c.player,
                           .player_alive = c.alive,
                           .cheat_flags = flags,
                           .world_flags = worlds,
                           .play = play};
    std::optional<std::uint32_t> skip;
    // One field checks two things: the call returns true exactly when a world skip is expected,
    // and the skip holds that world's number.
    EXPECT_EQ(paused_cheat(c.cheat, skip, world, services), c.skip.has_value()) << c.name;
    EXPECT_EQ(skip, c.skip) << c.name;
    // The services' entries are put before those of play, so the comparison says nothing about the
    // order between the two recorders.
    Log log = services.log;
    log.insert(log.end(), play.log.begin(), play.log.end());
    EXPECT_EQ(log, c.log) << c.name;
    EXPECT_EQ(flags, c.flags_after) << c.name;
  }

  // "Complete All Worlds" marks every world of the run's campaign completed.
  RecordingServices services;
  RecordingPlayCheats play;
  std::uint32_t flags = ALL;
  // Starts at zero, so the full words checked below can only come from the cheat.
  std::array<std::uint32_t, campaign_transition::WORLD_STATUS_WORDS> worlds{};
  PausedCheatWorld world{.entity_store = true,
                         .player_exists = true,
                         .player_alive = true,
                         .cheat_flags = flags,
                         .world_flags = worlds,
                         .play = play};
  std::optional<std::uint32_t> skip;
  paused_cheat({.kind = 5, .value = 0}, skip, world, services);
  EXPECT_TRUE(std::ranges::all_of(worlds, [](std::uint32_t w) { return w == 0xFFFF'FFFFu; }));
}

}  // namespace
}  // namespace qel_game::pause_menus::pause_menus_test
