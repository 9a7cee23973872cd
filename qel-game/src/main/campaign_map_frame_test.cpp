/*
 * Follows a level exit along its whole path and checks each hand-over. `leave_world` points the
 * campaign at the target and either queues the exit or opens its closing-scene leg,
 * `resume_from_leg` turns the leg's record into a waiting transition, and `campaign_map_frame`
 * runs the map until a choice becomes a load or a checkpoint. The `Exit` fixture covers the first
 * half, and `Map` starts where the leg has handed back. The service doubles write their calls to a
 * log, so a test can compare both what was called and in which order.
 */
#include "qel_game/main/campaign_map_frame.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel_core/fatal.hpp"
#include "testkit/menu_test_tree.hpp"
#include "testkit/doubles/playing_head.hpp"

namespace qel_game::campaign_map_frame::campaign_map_frame_test {
namespace {

using qel_render::window::WindowInput;
using Results = world_complete_results::WorldCompleteResultsRuntime;

// The level being left. It lies inside the campaign range, has world index 20 − 12 = 8, and
// differs from the targets 31 and 16, so a mix-up of the level left and the level entered shows.
constexpr std::uint32_t LEVEL = 20;

// A warp from level 20 to level 31. The route's destination world 19 is 31 − 12, so the two
// targets agree.
level_end::LevelExit warp_exit() {
  level_end::LevelExit exit{.code = level_end::WARP_EXIT, .target_level = 31};
  // Arrival x 0x4D80, y 0xFE0C, z 0x3A40, heading 0x4000.
  exit.route = campaign_transition::RouteOutcome{
      .arrival = 0x4000'3A40'FE0C'4D80, .level_id = LEVEL, .destination_world = 19, .destination_level_id = 31};
  return exit;
}
// A retry leads back to the same level. The entry position is packed like a warp's arrival, so its
// low half 0x0200'0100 becomes the target's `a` and its high half 0x4000'0300 its `b`.
level_end::LevelExit hive_exit() {
  return {.code = level_end::HIVE_RETRY_EXIT, .target_level = LEVEL, .entry_position = 0x4000'0300'0200'0100};
}
// For a cheat skip `target_level` repeats the level being left; the destination comes from
// `logical_world`, here 4 + 12 = level 16.
level_end::LevelExit skip_exit() {
  return {.code = level_end::CHEAT_SKIP_EXIT, .target_level = LEVEL, .logical_world = 4};
}

TEST(WorldExit, EachExitCarriesItsTargetAndLevel) {
  struct Case {
    level_end::LevelExit exit;
    ExitTarget target;
    std::uint32_t level;
  };
  // In the warp row the arrival word is split into halves, `d` holds world 19 above level 20, and
  // `f` is 0x3A4D: the high byte of 0x3A40 followed by the high byte of 0x4D80. The other two
  // exits leave `d`, `e` and `f` at zero.
  const Case cases[] = {
      {warp_exit(), {0xFE0C'4D80, 0x4000'3A40, LEVEL, 19ull << 32 | LEVEL, 31, 0x3A4D}, 31},
      {hive_exit(), {0x0200'0100, 0x4000'0300, LEVEL, 0, 0, 0}, LEVEL},
      {skip_exit(), {LEVEL, 4, LEVEL, 0, 0, 0}, 16},
  };
  for (const auto& c : cases) {
    const ExitTarget t = exit_target(c.exit, LEVEL);
    EXPECT_EQ(t, c.target) << c.exit.code;
    EXPECT_EQ(target_level(c.exit.code, t), c.level) << c.exit.code;
  }
}

TEST(WorldExit, TheCampaignFollowsThePlayerToItsTarget) {
  struct Case {
    std::uint32_t level;
    bool in_campaign;
    std::uint32_t world;
  };
  // Both ends of the range and their neighbours. Level 49 is outside the campaign but still gets
  // 49 − 12 = 37, while 5 stays 5, since subtracting 12 from it would wrap around in unsigned
  // arithmetic.
  constexpr Case cases[] = {{13, true, 1}, {48, true, 36}, {12, true, 0}, {49, false, 37}, {5, false, 5}};
  for (const auto& c : cases) {
    // Both fields start out wrong, the flag inverted and the index at 99, so a call that left
    // either one untouched would fail.
    campaign_transition::CampaignProgress campaign{.valid = !c.in_campaign, .current_world = 99};
    point_campaign_at(campaign, c.level);
    EXPECT_EQ(campaign.valid, c.in_campaign) << c.level;
    EXPECT_EQ(campaign.current_world, c.world) << c.level;
  }
}

// Everything `leave_world` reads or changes. The clock starts above zero so that a reset can be
// told from a clock left alone.
struct Exit {
  SeamsDouble services;
  GameState state{GameState::Playing{}};
  PlayingSeams seams;
  campaign_transition::CampaignProgress campaign;
  LoopValues values{.game_clock_us = 500000};

  PlayingHeadResult leave(const level_end::LevelExit& exit) {
    return leave_world(exit, LEVEL, state, seams, services, campaign, values);
  }
};

TEST(WorldExit, AWarpOrAHiveRetryLeavesThroughTheNextFrame) {
  for (const auto& exit : {warp_exit(), hive_exit()}) {
    Exit e;
    const PlayingHeadResult head = e.leave(exit);
    EXPECT_EQ(head.head, PlayingHead::Done);
    EXPECT_TRUE(e.state.is<GameState::Playing>());
    // Comparing the whole log also shows that no other logged service ran on this frame.
    EXPECT_EQ(e.services.log, (std::vector<std::string>{"release_held_input"}));
    const ExitTarget t = exit_target(exit, LEVEL);
    EXPECT_EQ(e.seams.world_exit, (PendingWorldExit{exit.code, {t.a, t.b}, LEVEL, t.d, t.e, t.f}));
    EXPECT_EQ(e.values.game_clock_us, 500000u);
    // The campaign moves at once, before the leg opens: to 31 − 12 = 19 for the warp and 20 − 12 =
    // 8 for the retry.
    EXPECT_EQ(e.campaign.current_world, target_level(exit.code, t) - 12);

    // The next frame's head opens the leg with the exit's record.
    const PlayingHeadResult next = playing_frame_head(FrameInput{}, e.state, e.seams, e.services, e.values);
    EXPECT_EQ(next.head, PlayingHead::Done);
    const auto& leg = std::get<GameState::ClosingSceneLeg>(e.state.value);
    EXPECT_EQ(leg.leg_kind, exit.code);
    EXPECT_EQ(leg.exit_words, (std::array<std::uint32_t, 2>{t.a, t.b}));
    EXPECT_EQ(leg.word_b, t.f);
  }
}

TEST(WorldExit, ACheatSkipOpensItsLegAtOnce) {
  Exit e;
  const PlayingHeadResult head = e.leave(skip_exit());
  EXPECT_EQ(head.head, PlayingHead::Done);
  const auto& leg = std::get<GameState::ClosingSceneLeg>(e.state.value);
  EXPECT_EQ(leg.leg_kind, level_end::CHEAT_SKIP_EXIT);
  EXPECT_EQ(leg.exit_words, (std::array<std::uint32_t, 2>{LEVEL, 4}));
  // Nothing may stay pending here, or the next frame's head would open a second leg for the same
  // exit.
  EXPECT_EQ(e.seams.world_exit.kind, NO_WORLD_EXIT);
  EXPECT_EQ(e.values.game_clock_us, 0u);
  EXPECT_EQ(e.campaign.current_world, 4u);
  // The eye comes from the player, held input is let go twice.
  EXPECT_EQ(std::ranges::count(e.services.log, "release_held_input"), 2);
  ASSERT_TRUE(e.services.opening_eye);

  Exit without_player;
  // The opening eye is taken from the player, so a skip without one is a fatal stop.
  without_player.services.player.reset();
  EXPECT_THROW(without_player.leave(skip_exit()), qel_core::FatalStop);
}

// --- The campaign map ---

class MapServices final : public CampaignMapServices {
 public:
  std::vector<std::string> log;
  bool pauses = true;  // what the save screen's opening answers

  void suspend_world_audio() override { log.push_back("suspend"); }
  void release_held_input() override { log.push_back("release"); }
  void play_global_sound(std::uint64_t sound) override { log.push_back("sound " + std::to_string(sound)); }
  game_state::MenuSoundRuntime& menu_sound() override { return sound_; }
  // The answer and the state have to agree: true comes with a game that is already paused, false
  // with a state left as it was.
  bool open_save_screen(GameState& state, LoopValues&) override {
    log.push_back("save screen");
    if (pauses) state.value = GameState::Paused{};
    return pauses;
  }
  // Logs whether there is a card, the results phase and whether the save menu is open, as in "draw
  // true 2 false". The tick is left out so that the expected text does not depend on the frame
  // number.
  void draw_map(const campaign_map::CampaignMapOrvan* orvan, std::uint32_t phase, bool save_menu_open,
                std::uint32_t) override {
    log.push_back(fmt::format("draw {} {} {}", orvan != nullptr, phase, save_menu_open));
  }

 private:
  // Receives the map's own menu sounds. They do not reach `log`, where "sound N" stands for a
  // `play_global_sound` call.
  game_state::test_tree::SoundRecorder sound_;
};

// A map handed back by the leg of an exit of `kind`.
struct Map {
  CampaignMapMemory memory;
  Results results;
  GameState state{GameState::Playing{}};
  std::optional<game_state::MenuShell> pending_shell;
  LoopValues values{.frame_step_us = 20000};
  MapServices services;

  // The default target suits each kind: `a` and `b` read as level 20 and logical world 4 for a
  // skip, and the later fields are those of the warp to 31.
  explicit Map(std::uint32_t kind, const ExitTarget& target = {LEVEL, 4, LEVEL, 19ull << 32 | LEVEL, 31, 0x3A4D}) {
    GameState::ClosingSceneLeg leg{.shell = {},
                                   .leg_kind = kind,
                                   .exit_words = {target.a, target.b},
                                   .exit_word = target.c,
                                   .word_a = target.d,
                                   .world_number = target.e,
                                   .word_b = target.f};
    resume_from_leg(memory, results, leg, game_state::MenuShell{});
  }
  FrameEnd frame(std::vector<WindowInput> events = {}, std::vector<PadAction> pads = {}) {
    FrameInput input;
    input.events = std::move(events);
    input.pad_actions = std::move(pads);
    // Cleared before the frame, so `log` holds the calls of the latest frame alone.
    services.log.clear();
    return campaign_map_frame(input, state, memory, results, pending_shell, values, services);
  }
  // Frames until the map leaves (at most a few seconds of them).
  void run_until_left(std::vector<WindowInput> choice) {
    // The choice arrives on one frame, then up to 300 empty frames of 20 ms give the map 6 seconds
    // to finish. A map that stays longer ends the loop still in `Playing`, and the caller's checks
    // fail.
    frame(std::move(choice));
    for (int i = 0; i < 300 && state.is<GameState::Playing>(); ++i) frame();
  }
};

TEST(CampaignMapFrame, ALegHandsBackToAMapThatOpensOnTheNextFrame) {
  Map map(level_end::CHEAT_SKIP_EXIT);
  EXPECT_TRUE(map_runs(map.results));
  EXPECT_EQ(map.results.phase, level_end::CHEAT_SKIP_EXIT);
  EXPECT_EQ(map.memory.phase, OPEN_MAP);
  // A leftover time, which the opening frame has to set back to zero.
  map.memory.timer_ms = 900;

  EXPECT_EQ(map.frame(), FrameEnd::Normal);
  // The world's audio is silenced before the first picture; the 2 is the cheat skip's kind,
  // carried as the results phase.
  EXPECT_EQ(map.services.log, (std::vector<std::string>{"suspend", "draw true 2 false"}));
  EXPECT_EQ(map.memory.timer_ms, 0u);
  EXPECT_EQ(map.memory.phase, MAP_RUNNING);
  const auto& orvan = *map.memory.shell;
  EXPECT_EQ(orvan.mode, campaign_map::CampaignMapOrvan::MAP);
  EXPECT_EQ(orvan.gate, 0);
  EXPECT_EQ(orvan.choice, 0);

  // The map's clock then runs in whole milliseconds.
  map.values.frame_step_us = 16999;
  // A step of 16999 microseconds counts as 16 ms, rounded down.
  map.frame();
  EXPECT_EQ(map.memory.timer_ms, 16u);
}

TEST(CampaignMapFrame, ChoicesSoundInEventOrderAndConfirmTheMap) {
  Map map(level_end::WARP_EXIT);
  map.frame();
  // Space, S and the pad's save action each sound, which makes three; `x` and pad action 1 are
  // ignored. The last choice is a save, so `choice` ends at 1 although the continue key came
  // first.
  map.frame({{WindowInput::KeyDown{CONTINUE_KEY}}, {WindowInput::KeyDown{SAVE_KEY}}, {WindowInput::KeyDown{'x'}}},
            {{SAVE_PAD_ACTION, 0}, {1, 0}});
  EXPECT_EQ(std::ranges::count(map.services.log, "sound 3"), 3);
  EXPECT_EQ(map.memory.shell->gate, 1);
  EXPECT_EQ(map.memory.shell->choice, 1);
}

TEST(CampaignMapFrame, AChoiceWhileTheSaveMenuIsOpenChangesNothing) {
  Map map(level_end::WARP_EXIT);
  map.frame();
  map.memory.shell->mode = campaign_map::CampaignMapOrvan::SAVE_MENU;
  map.memory.shell->gate = 1;  // the save screen is up
  map.values.game_clock_us = 0;
  // The log shows the draw alone, so the S key neither sounded nor asked for a second save.
  map.frame({{WindowInput::KeyDown{SAVE_KEY}}});
  EXPECT_EQ(map.services.log, (std::vector<std::string>{"draw true 0 true"}));
  EXPECT_EQ(map.memory.shell->choice, 0);
  // The game clock runs under the save menu.
  EXPECT_EQ(map.values.game_clock_us, 20000u);
  EXPECT_EQ(map.values.tick, 1u);
}

TEST(CampaignMapFrame, ContinuingLoadsTheTargetOfTheExit) {
  struct Case {
    std::uint32_t kind;
    std::uint32_t world_left;
    std::uint16_t arrival_flag;
    std::uint64_t arrival_word;
    std::uint32_t level;
  };
  // One target serves both kinds: a warp goes to the level in `e`, 31, and a retry to the one in
  // `c`, 20. The arrival word is `b` above `a`.
  const ExitTarget target{0xFE0C'4D80, 0x4000'3A40, LEVEL, 19ull << 32 | LEVEL, 31, 0x3A4D};
  const Case cases[] = {
      {level_end::WARP_EXIT, LEVEL, 1, 0x4000'3A40'FE0C'4D80, 31},
      {level_end::HIVE_RETRY_EXIT, LEVEL, 1, 0x4000'3A40'FE0C'4D80, LEVEL},
  };
  for (const auto& c : cases) {
    Map map(c.kind, target);
    map.frame();
    map.run_until_left({{WindowInput::KeyDown{CONTINUE_KEY}}});
    const auto* loading = std::get_if<GameState::Loading>(&map.state.value);
    ASSERT_NE(loading, nullptr) << c.kind;
    EXPECT_EQ(loading->level, c.level);
    const auto& warp = std::get<LoadingPurpose::CampaignWarp>(loading->purpose.value);
    EXPECT_EQ(warp.world_left, c.world_left);
    EXPECT_EQ(warp.arrival_flag, c.arrival_flag);
    EXPECT_EQ(warp.arrival_word, c.arrival_word);
    EXPECT_EQ(map.results.phase, world_complete_results::PLAYING_PHASE);
    EXPECT_FALSE(map.memory.shell);
    EXPECT_TRUE(map.pending_shell);  // handed to the next load's card
    // Held input is let go on the frame that leaves, after that frame's other logged calls.
    EXPECT_EQ(map.services.log.back(), "release");
  }

  // A cheat skip arrives where the new world puts its player.
  Map skip(level_end::CHEAT_SKIP_EXIT, {LEVEL, 4, 0, 0, 0, 0});
  // With the later fields at zero, the level left can come from `a` alone and the target from `b`:
  // 4 + 12 = 16.
  skip.frame();
  skip.run_until_left({{WindowInput::KeyDown{CONTINUE_KEY}}});
  const auto& loading = std::get<GameState::Loading>(skip.state.value);
  EXPECT_EQ(loading.level, 16u);
  const auto& warp = std::get<LoadingPurpose::CampaignWarp>(loading.purpose.value);
  EXPECT_EQ(warp.world_left, LEVEL);
  EXPECT_EQ(warp.arrival_flag, 0);
}

TEST(CampaignMapFrame, ASaveChoiceTakesACheckpointOnTheNextFrame) {
  Map map(level_end::WARP_EXIT);
  map.frame();
  map.frame({{WindowInput::KeyDown{SAVE_KEY}}});
  // The save choice needs some frames to get through the map before the phase asks for the
  // checkpoint; the limit keeps a stuck map from hanging the test.
  for (int i = 0; i < 300 && map.memory.phase != TAKE_CHECKPOINT; ++i) map.frame();
  ASSERT_EQ(map.memory.phase, TAKE_CHECKPOINT);

  // Refused: the map draws on as a running map.
  map.services.pauses = false;
  map.frame();
  EXPECT_EQ(map.services.log.front(), "save screen");
  EXPECT_TRUE(map.state.is<GameState::Playing>());

  // Taken: the frame ends paused on the save screen.
  map.memory.phase = TAKE_CHECKPOINT;
  map.services.pauses = true;
  map.frame();
  // Once the game is paused the frame stops there: nothing is drawn after the save screen opens.
  EXPECT_EQ(map.services.log, (std::vector<std::string>{"save screen"}));
  EXPECT_TRUE(map.state.is<GameState::Paused>());
}

// The save screen opened from the map holds the map's save menu closed
// (its gate set) until a stored checkpoint's slot list closes; the menu then
// reports itself done, and leaving the map starts the warp it waited for.
TEST(CampaignMapFrame, AStoredCheckpointEndsTheSaveMenuOnceItsSlotListClosesAndTheWarpFollows) {
  Map map(level_end::WARP_EXIT);
  map.frame();
  // Refers into the optional that `leave_map` empties, so neither `orvan` nor `tick` may be used
  // after that call.
  auto& orvan = *map.memory.shell;
  // As the checkpoint leaves it: save menu open and confirmed, no save asked for.
  orvan.mode = campaign_map::CampaignMapOrvan::SAVE_MENU;
  orvan.gate = 1;
  orvan.choice = 0;
  game_state::test_tree::SoundRecorder sound;
  const auto tick = [&] { return orvan.tick_save_menu(20000, sound); };

  close_save_menu_after_save(map.memory, false);  // nothing stored yet
  EXPECT_EQ(tick(), campaign_map::CONTINUE);
  map.memory.checkpoint_saved = true;
  close_save_menu_after_save(map.memory, true);  // "Game Saved" still shows
  EXPECT_EQ(tick(), campaign_map::CONTINUE);
  close_save_menu_after_save(map.memory, false);
  // The flag is used up with the gate, so a later call does not open the gate again.
  EXPECT_FALSE(map.memory.checkpoint_saved);
  EXPECT_EQ(tick(), campaign_map::SAVE_MENU_DONE);

  const auto load = leave_map(map.memory, map.results, map.pending_shell);
  ASSERT_TRUE(load);
  EXPECT_EQ(load->level, 31u);
  const auto& warp = std::get<LoadingPurpose::CampaignWarp>(load->purpose.value);
  EXPECT_EQ(warp.world_left, LEVEL);
  EXPECT_EQ(warp.arrival_flag, 1);
  EXPECT_FALSE(map.memory.shell);
  EXPECT_TRUE(map.pending_shell);
  EXPECT_EQ(map.results.phase, world_complete_results::PLAYING_PHASE);
  // The move is taken once: a later resume plays on.
  EXPECT_FALSE(leave_map(map.memory, map.results, map.pending_shell));
}

TEST(CampaignMapFrame, AQuitRequestLeavesTheLoop) {
  Map map(level_end::WARP_EXIT);
  // This is the map's opening frame, so a quit is answered even before the map has been shown.
  EXPECT_EQ(map.frame({{WindowInput::Quit{}}}), FrameEnd::Quit);
}

}  // namespace
}  // namespace qel_game::campaign_map_frame::campaign_map_frame_test
