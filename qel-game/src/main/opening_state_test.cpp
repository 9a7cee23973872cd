/*
 * Drives the opening's frames with a double that writes service calls into a log, so that their
 * order and absence can be compared as text. start_at puts clock and tick at a chosen point and
 * frame runs one step, so the code under test sees the tick after the one given. The fixture's
 * memory lasts through a whole test, which lets two presentations follow each other. Tests without
 * the fixture check skip input, click timing, eye drift and report lines from tables or built
 * outcomes.
 */
#include "qel_game/main/opening_state.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "testkit/menu_test_tree.hpp"
#include "qel_game/main/opening_cinematic.hpp"
#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::opening_state_test {
namespace {

using qel_render::window::WindowInput;

// A call's place in the log gives its order. Two methods also act, since later checks depend on
// it: advance_stage moves the timer and draw clears full_frame_dirty.
class OpeningDouble final : public OpeningServices {
 public:
  void resize(std::int32_t w, std::int32_t h) override {
    log.push_back("resize " + std::to_string(w) + "x" + std::to_string(h));
  }
  void pace_world_effects(std::uint32_t raw, std::uint32_t) override { log.push_back("pace " + std::to_string(raw)); }
  void advance_stage(GameState::OpeningCinematic& c, std::uint32_t us) override {
    log.push_back("stage");
    c.presentation_timer += static_cast<float>(us) / 1e6f;
  }
  void run_world(const LoopValues&) override { log.push_back("world"); }
  void suspend_world_voices() override { log.push_back("suspend_voices"); }
  void draw(const GameState::OpeningCinematic&, const LoopValues&, OpeningMemory& memory) override {
    log.push_back(memory.full_frame_dirty ? "draw dirty" : "draw");
    memory.full_frame_dirty = false;
  }
  void play_world_audio(std::uint32_t, bool muted) override { log.push_back(muted ? "audio muted" : "audio"); }
  void present_scene_commands(std::uint32_t) override { log.push_back("present_commands"); }
  void play_caption_click() override { log.push_back("click"); }
  bool window_unfocused() const override { return unfocused; }
  void keep_eye_for_frontend() override { log.push_back("keep_eye"); }
  void stop_all_sounds() override { log.push_back("stop_all"); }
  game_state::MenuShell new_post_intro_shell() override {
    log.push_back("new_post_intro");
    return shell();
  }

  // Writes nothing to the log, so a shell that start_at puts into the stage can be told from one
  // asked for at the end, which leaves "new_post_intro".
  game_state::MenuShell shell() {
    return game_state::MenuShell::new_post_intro(game_state::MenuCtx{nullptr, config, modes, nullptr},
                                                 game_state::test_tree::engine());
  }

  bool unfocused = false;
  std::vector<std::string> log;
  qel_render::config::GameConfig config;
  qel_render::config::DisplayModes modes;
};

FrameInput with_event(WindowInput event) {
  FrameInput input;
  input.events.push_back(event);
  return input;
}

FrameInput with_pad(std::uint8_t kind) {
  FrameInput input;
  input.pad_actions.push_back(PadAction{kind, 0});
  return input;
}

class Opening : public ::testing::Test {
 protected:
  // A fresh start of the story (captions, no shell) at `tick`, one 20-ms step
  // away from the next tick.
  void start_at(std::uint32_t tick, std::uint32_t mode = 1) {
    std::optional<game_state::MenuShell> shell;
    // Mode 0 comes with a shell and without caption clicks, mode 1 the other way round, so the
    // mode also picks the branch of the end sequence.
    if (mode == 0) shell = services.shell();
    // 12.5 has an exact binary form, so its bits can be compared after the hand-over.
    state.value = GameState::OpeningCinematic{GameState::Intro2PresentationStage{mode, std::move(shell)}, 12.5f};
    // Clock and tick must agree: tick 1000 is 1000 × TICK_US, and the next 20000 µs step reaches
    // tick 1001.
    values.game_clock_us = std::uint64_t{tick} * TICK_US;
    values.tick = tick;
    values.frame_step_us = 20000;
    values.raw_step_us = 20000;
  }
  FrameEnd frame(const FrameInput& input = {}) {
    return opening_cinematic_frame(input, state, memory, services, values);
  }

  OpeningDouble services;
  GameState state;
  OpeningMemory memory;
  LoopValues values;
};

TEST(OpeningSkip, OnlyEnterEscapeSpaceAMouseButtonAndPadKindsThreeAndFourSkip) {
  struct Case {
    const char* name;
    FrameInput input;
    bool skips;
  };
  // The released space shares its code with the press that skips, which shows that the kind of
  // event counts as well as the code. Mouse button 3 stands for the rule that the button number is
  // not looked at.
  const Case cases[] = {
      {"enter", with_event(WindowInput{WindowInput::KeyDown{13}}), true},
      {"escape", with_event(WindowInput{WindowInput::KeyDown{27}}), true},
      {"space", with_event(WindowInput{WindowInput::KeyDown{32}}), true},
      {"mouse", with_event(WindowInput{WindowInput::MouseDown{3}}), true},
      {"pad 3", with_pad(3), true},
      {"pad 4", with_pad(4), true},
      {"a", with_event(WindowInput{WindowInput::KeyDown{'a'}}), false},
      {"space released", with_event(WindowInput{WindowInput::KeyUp{32}}), false},
      {"mouse released", with_event(WindowInput{WindowInput::MouseUp{1}}), false},
      {"pad 2 (the film's skip)", with_pad(2), false},
      {"nothing", FrameInput{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(opening_skip_requested(c.input), c.skips) << c.name;
}

TEST_F(Opening, ASkipHandsOverToThePostIntroMenuInTheSameFrame) {
  start_at(1000);
  EXPECT_EQ(frame(with_event(WindowInput{WindowInput::KeyDown{32}})), FrameEnd::Normal);
  ASSERT_TRUE(state.is<GameState::PostIntro>());
  // Nothing of the world runs in that frame; the mixer falls silent.
  EXPECT_EQ(services.log, (std::vector<std::string>{"pace 20000", "stop_all", "new_post_intro"}));
  // The stage was not advanced, so the timer still holds 12.5, passed on as the bits 0x41480000.
  EXPECT_EQ(std::get<GameState::PostIntro>(state.value).presentation_timer, std::bit_cast<std::uint32_t>(12.5f));
  EXPECT_EQ(values.game_clock_us, 0u);
  EXPECT_TRUE(memory.full_frame_dirty);
}

TEST_F(Opening, AStageShellBecomesThePostIntroShellAndTheStageKeepsAnEmptyOne) {
  start_at(1000, 0);
  frame(with_pad(4));
  ASSERT_TRUE(state.is<GameState::PostIntro>());
  // No "new_post_intro" here: the shell the stage already had was moved over.
  EXPECT_EQ(services.log, (std::vector<std::string>{"pace 20000", "stop_all"}));
}

TEST_F(Opening, AnIdleChoiceOfTheStoryReturnsToTheFrontEnd) {
  start_at(1000);
  memory.attract_started = true;
  frame(with_event(WindowInput{WindowInput::MouseDown{1}}));
  EXPECT_TRUE(state.is<GameState::ReturningToFrontend>());
  // The return to the front end asks for the eye to be kept and does not stop the sounds, unlike
  // the post-intro path.
  EXPECT_EQ(services.log, (std::vector<std::string>{"pace 20000", "keep_eye"}));
}

TEST_F(Opening, AQuitLeavesTheLoopAndAResizeReachesTheRenderer) {
  start_at(10);
  FrameInput input = with_event(WindowInput{WindowInput::Resized{640, 480}});
  frame(input);
  EXPECT_EQ(services.log[1], "resize 640x480");
  EXPECT_EQ(frame(with_event(WindowInput{WindowInput::Quit{}})), FrameEnd::Quit);
  EXPECT_TRUE(state.is<GameState::OpeningCinematic>());
}

TEST_F(Opening, AFrameRunsItsPassesInOrder) {
  start_at(10, 0);  // no captions: no click
  frame();
  EXPECT_EQ(services.log,
            (std::vector<std::string>{"pace 20000", "stage", "world", "draw", "audio", "present_commands"}));
  EXPECT_EQ(values.tick, 11u);
}

TEST_F(Opening, AtTick4001TheWorldFallsSilentOnceAndTheHandOffStarts) {
  // Two ticks short, so the first frame reaches 4000 and shows that the hand-off does not come
  // early.
  start_at(OPENING_HANDOFF_TICK - 2, 0);
  frame();  // tick 4000
  EXPECT_FALSE(memory.handoff_shown);
  services.log.clear();
  frame();  // tick 4001
  EXPECT_TRUE(memory.handoff_shown);
  // The voices stop after the world step and before the drawing, which already finds the flag set;
  // the audio of this same frame is muted.
  EXPECT_EQ(services.log, (std::vector<std::string>{"pace 20000", "stage", "world", "suspend_voices", "draw dirty",
                                                    "audio muted", "present_commands"}));
  services.log.clear();
  frame();
  EXPECT_EQ(std::count(services.log.begin(), services.log.end(), "suspend_voices"), 0);
}

TEST_F(Opening, AtTick4301TheFilmIsFinishedAndTheNextFrameHandsOver) {
  // Starts at 4299: the frames reach 4300, then 4301, where the mark is set while the state still
  // holds the film.
  start_at(OPENING_FINISHED_TICK - 2, 0);
  frame();
  EXPECT_FALSE(std::get<GameState::OpeningCinematic>(state.value).finished);
  frame();
  ASSERT_TRUE(state.is<GameState::OpeningCinematic>());
  EXPECT_TRUE(std::get<GameState::OpeningCinematic>(state.value).finished);
  services.log.clear();
  memory.full_frame_dirty = false;
  frame();
  EXPECT_TRUE(state.is<GameState::PostIntro>());
  EXPECT_EQ(services.log, (std::vector<std::string>{"pace 20000", "stop_all"}));
  EXPECT_FALSE(memory.full_frame_dirty);  // only a skip before the end asks for the picture again
}

// An attract opening watched past the hand-off and back to the front end
// leaves nothing behind: the next presentation is heard, clicks its first
// caption, falls silent again at its own hand-off and, started from the menu
// rather than by the idle choice, goes on to the post-intro menu.
TEST_F(Opening, ANewPresentationStartsWithNothingOfTheLastOne) {
  begin_opening_presentation(memory, true);
  // Starts at 4000, so one frame shows the hand-off before the skip leaves the film.
  start_at(OPENING_HANDOFF_TICK - 1);
  frame();
  frame(with_event(WindowInput{WindowInput::KeyDown{32}}));
  ASSERT_TRUE(state.is<GameState::ReturningToFrontend>());
  ASSERT_TRUE(memory.handoff_shown);

  begin_opening_presentation(memory, false);
  // Had handoff_shown stayed set, the log would read "audio muted" in this frame. The first click
  // is due because caption_click_tick is back at 0 and 100 - 0 is at least 3.
  start_at(99);
  services.log.clear();
  frame();  // tick 100: the first caption starts typing
  EXPECT_EQ(services.log,
            (std::vector<std::string>{"pace 20000", "stage", "world", "draw", "audio", "present_commands", "click"}));
  // A jump ahead within the same presentation: the memory is not reset, yet the latch is still
  // open, so the voices stop once.
  start_at(OPENING_HANDOFF_TICK - 1);
  services.log.clear();
  frame();
  EXPECT_EQ(std::count(services.log.begin(), services.log.end(), "suspend_voices"), 1);
  frame(with_event(WindowInput{WindowInput::KeyDown{32}}));
  EXPECT_TRUE(state.is<GameState::PostIntro>());
}

TEST_F(Opening, AnUnfocusedWindowMutesTheWorld) {
  start_at(10, 0);
  services.unfocused = true;
  frame();
  EXPECT_NE(std::find(services.log.begin(), services.log.end(), "audio muted"), services.log.end());
}

TEST(OpeningCaptions, AClickIsDueWhileACaptionTypesAndThreeTicksHavePassed) {
  struct Case {
    std::uint32_t tick;
    std::uint32_t last;
    bool due;
  };
  // The first caption shows from 2000 ms (tick 100) and types 61 characters,
  // one every 30 ms: all of it stands by tick 192.
  constexpr Case cases[] = {{99, 0, false},    {100, 0, true},   {104, 101, true},  {103, 101, false},
                            {150, 148, false}, {191, 150, true}, {192, 150, false}, {101, 4000, true}};
  // Tick 191 is 3820 ms: 1820 / 30 gives 60 of 61 characters, so typing goes on. Tick 192 gives
  // 1840 / 30 = 61 and ends it. 103 after 101 is two ticks and too soon, 104 is three. 101 after
  // 4000 is a clock that went back, which counts as due.
  for (const auto& c : cases) EXPECT_EQ(caption_click_due(c.tick, c.last), c.due) << c.tick << " after " << c.last;
}

TEST_F(Opening, CaptionClicksSoundOnlyWithCaptionsAtMostEveryThirdTick) {
  // The frames run ticks 101 to 112, so the click after 110 would fall on 113, outside the loop.
  start_at(100);
  std::vector<std::uint64_t> clicked;
  for (int i = 0; i < 12; ++i) {
    services.log.clear();
    frame();
    if (std::find(services.log.begin(), services.log.end(), "click") != services.log.end())
      clicked.push_back(values.tick);
  }
  EXPECT_EQ(clicked, (std::vector<std::uint64_t>{101, 104, 107, 110}));

  // The ticks start over below the last click at 110, which by itself would make a click due; mode
  // 0 is what keeps it silent.
  start_at(100, 0);
  services.log.clear();
  for (int i = 0; i < 12; ++i) frame();
  EXPECT_EQ(std::count(services.log.begin(), services.log.end(), "click"), 0);
}

TEST(OpeningEyeDrift, AnglesDriftByRateTimesThirtyTwoMicrosecondStepsOver32768) {
  struct Case {
    std::uint16_t angle;
    std::int16_t rate;
    std::uint32_t frame_us;
    std::uint16_t out;
  };
  constexpr Case cases[] = {
      {0, 1024, 32768, 32},          // 1024 steps × 1024 / 32768
      {0, -1024, 32768, 65504},      // wraps below zero
      {65530, 32767, 125000, 3899},  // 3906 steps: the largest drift, wrapping past 65535
      {100, 1, 32000, 100},          // floors to nothing
      {100, -1, 32000, 99},          // an arithmetic shift floors toward minus infinity
      {0, 32767, 1000000, 3905},     // a step beyond 125 ms counts as 125 ms
  };
  for (const auto& c : cases) {
    EXPECT_EQ(drifted_angle(c.angle, c.rate, steps_of_32_us(c.frame_us)), c.out) << c.angle << " " << c.rate;
  }
}

TEST_F(Opening, TheEyeAnglesDriftEveryFrame) {
  start_at(10, 0);
  memory.eye_rates = {32767, -32768, 0};
  // Set after start_at, which would put 20000 back. The 125000 µs give 3906 steps.
  values.frame_step_us = 125000;
  frame();
  // The two rates differ by one in size and so do the results: 32767 × 3906 / 32768 floors to
  // 3905, while -32768 gives exactly -3906.
  EXPECT_EQ(memory.eye_angles, (std::array<std::uint16_t, 3>{3905, static_cast<std::uint16_t>(-3906), 0}));
}

namespace sat = specialized_actor_task_production;

sat::SpecializedActorTaskProductionOutcome blocked(sat::SpecializedActorTaskFamily family, std::uint32_t id,
                                                   std::string reason) {
  return testkit::stub_detail::family_outcome(family, sat::CommonFamilyOutcome::blocked(id, std::move(reason), true));
}

TEST(OpeningPassLines, StopsOncePerLoadAndPeoplesLinesAsTheType9DiagnosticsGiveThem) {
  using enum sat::SpecializedActorTaskFamily;
  sat::SpecializedActorTaskProductionPass pass;
  pass.block = sat::SpecializedActorTaskProductionBlock::CurrentLevelTerrainUnavailable;
  pass.outcomes.push_back(blocked(OrdinaryType9GoToJob, 40, "NoJobSite"));
  // This family has no case of its own in stop_prefix, so the general wording is expected.
  pass.outcomes.push_back(blocked(Intro2Type66, 41, "Terrain"));
  pass.outcomes.push_back(blocked(NativeType18, 42, "Terrain"));  // blocks of this family do not stop the actor
  OpeningReports reports;
  reports.enter_store(7);
  const std::vector<std::string> first = opening_pass_lines(pass, 900, {}, reports);
  // The type-9 line carries the tick, so its text would differ at 901; its silence there comes
  // from the type-9 diagnostics, not from told.
  EXPECT_EQ(first, (std::vector<std::string>{
                       "Intro2 specialized actor task scheduler stopped at unresolved frame evidence: "
                       "CurrentLevelTerrainUnavailable",
                       "Ordinary Type-9 Go-To-Job entity 40 (spawn None, tick 900) Blocked: NoJobSite",
                       "Intro2 actor stopped at unresolved runtime evidence: Terrain",
                   }));
  // The next frame of the same load tells nothing new.
  EXPECT_TRUE(opening_pass_lines(pass, 901, {}, reports).empty());
  // A new load tells again.
  reports.enter_store(8);
  // Three lines again: the new lease cleared told and the type-9 diagnostics alike.
  EXPECT_EQ(opening_pass_lines(pass, 902, {}, reports).size(), 3u);
}

}  // namespace
}  // namespace qel_game::opening_state_test
