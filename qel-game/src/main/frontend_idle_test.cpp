// The idle front end's timers, its attract choices and the camera drift.
#include "qel_game/main/frontend_idle.hpp"

#include <gtest/gtest.h>

#include "testkit/menu_test_tree.hpp"
#include "testkit/std_capture.hpp"

namespace qel_game::frontend_idle::frontend_idle_test {
namespace {

using Timers = std::array<std::uint32_t, 2>;

// Front-end frames of `step_us` until the idle acts; none within `limit` frames.
struct IdleRun {
  std::size_t frames = 0;
  IdleAction action = IdleAction::None;
};
// Returns the number of the frame that acted, counted from 1. The caller's timers stay as that
// frame left them, so a second call measures the repeat wait.
IdleRun run_idle(Timers& timers, std::uint32_t step_us, bool may_idle, std::size_t screens, std::size_t limit) {
  for (std::size_t frame = 1; frame <= limit; ++frame) {
    const IdleAction action = advance_idle_timers(timers, step_us, may_idle, screens);
    if (action != IdleAction::None) return {frame, action};
  }
  return {limit, IdleAction::None};
}

TEST(FrontendIdle, AMinuteWithoutInputStartsTheAttractOrBacksOut) {
  struct Case {
    const char* name;
    std::uint32_t step_us;
    bool may_idle;
    std::size_t screens;
    IdleRun expected;
  };
  // At 125 ms the minute takes 60000 / 125 = 480 frames. At 7 ms, 8571 frames count 59997 and
  // leave 3, so frame 8572 ends it; 7999 µs also counts as 7 ms. The two cases that must stay
  // quiet report the whole limit of 100000 frames.
  const Case cases[] = {
      {"125 ms frames at the root", 125000, true, 1, {480, IdleAction::StartAttract}},
      {"an empty stack counts as the root", 125000, true, 0, {480, IdleAction::StartAttract}},
      // 60000 is no multiple of 7: the count stops at 0 instead of wrapping past it.
      {"7 ms frames", 7000, true, 1, {8572, IdleAction::StartAttract}},
      {"7.999 ms frames count whole milliseconds", 7999, true, 1, {8572, IdleAction::StartAttract}},
      {"a sub-menu", 125000, true, 2, {480, IdleAction::BackOut}},
      {"deeper still", 125000, true, 4, {480, IdleAction::BackOut}},
      {"no idling while unfocused or networked", 125000, false, 1, {100000, IdleAction::None}},
      {"frames under a millisecond never count", 999, true, 1, {100000, IdleAction::None}},
  };
  for (const Case& c : cases) {
    Timers timers{60000, 60000};
    const IdleRun got = run_idle(timers, c.step_us, c.may_idle, c.screens, 100000);
    EXPECT_EQ(got.frames, c.expected.frames) << c.name;
    EXPECT_EQ(got.action, c.expected.action) << c.name;
    if (got.action != IdleAction::None) {
      // The first timer is never counted down, yet the idle step sets it to the repeat time as
      // well.
      EXPECT_EQ(timers, (Timers{10000, 10000})) << c.name;
    }
  }
}

// The first run uses up the minute and leaves both timers at 10000, so the next wait takes 10000 /
// 125 = 80 frames. Both runs have more than one screen and therefore back out.
TEST(FrontendIdle, TheNextIdleStepComesTenSecondsLaterAndAStoppedTimerStaysQuiet) {
  Timers timers{60000, 60000};
  ASSERT_EQ(run_idle(timers, 125000, true, 3, 1000).action, IdleAction::BackOut);
  const IdleRun again = run_idle(timers, 125000, true, 2, 1000);
  EXPECT_EQ(again.frames, 80u);
  EXPECT_EQ(again.action, IdleAction::BackOut);

  // The second timer alone decides: at 0 it neither acts nor restarts, whatever the first one
  // holds.
  timers = {60000, 0};
  EXPECT_EQ(advance_idle_timers(timers, 125000, true, 1), IdleAction::None);
  EXPECT_EQ(timers, (Timers{60000, 0}));
}

// The generator's states just before the ones named in each case.
TEST(FrontendIdle, TheAttractChoiceAndRowComeFromTheNextGeneratorState) {
  struct ModeCase {
    std::uint32_t before;  // steps to the state in the comment
    AttractMode mode;
  };
  // The first two states have bits 16 to 18 clear, one with only bit 19 set and one with every
  // other bit set, so neighbouring bits must not sway the choice. The third shows that a single
  // bit of the three is enough for World.
  const ModeCase modes[] = {
      {0x2c18f641, AttractMode::Intro2},  // 0x00080000: bits 16 to 18 clear
      {0x8e6ac4ec, AttractMode::Intro2},  // 0xfff8ffff
      {0xd2c5f641, AttractMode::World},   // 0x00010000
  };
  for (const ModeCase& c : modes) {
    WorldRandom random{c.before};
    EXPECT_EQ(choose_attract_mode(random), c.mode) << std::hex << c.before;
    // The choice has to use up a draw, or the row picked after it would come from the same state.
    EXPECT_NE(random.state, c.before);
  }
  EXPECT_EQ(attract_mode_name(AttractMode::Intro2), "Intro2");
  EXPECT_EQ(attract_mode_name(AttractMode::World), "World");

  struct RowCase {
    std::uint32_t before;
    std::size_t row;
  };
  // The upper half is multiplied by 3 and shifted down by 14: 0x5555 gives 65535 >> 14 = 3, just
  // short of row 4, and 0xffff gives 196605 >> 14 = 11, the highest row. The low half has no
  // influence.
  const RowCase rows[] = {
      {0x07e33e52, 0},   // 0x0000abcd
      {0x3ba9f641, 3},   // 0x55550000
      {0xc1f9f585, 11},  // 0xffff1234
  };
  for (const RowCase& c : rows) {
    WorldRandom random{c.before};
    EXPECT_EQ(attract_row_index(random), c.row) << std::hex << c.before;
  }
}

TEST(FrontendIdle, TheAttractLoadTakesTheOldShellIntoADemoWorldOrTheOpeningStory) {
  const qel_render::config::GameConfig config;
  const qel_render::config::DisplayModes modes;
  // Each call builds a new shell, since attract_load takes its shell by value and moves it into
  // the loading purpose.
  auto shell = [&] {
    return game_state::MenuShell::new_frontend({nullptr, config, modes, nullptr}, false,
                                               game_state::test_tree::engine());
  };
  {
    WorldRandom random{0xc1f9f585};  // row 11, logical world 26
    testkit::StdCapture capture;
    AttractLoad load = attract_load(AttractMode::World, random, shell(), true);
    capture.stop();
    EXPECT_EQ(capture.err(), "Attract demo: row 11, logical world 26\n");
    EXPECT_FALSE(load.attract_started);
    // The level is the row's logical world plus 12, here 26 + 12.
    EXPECT_EQ(load.loading.level, 38u);
    const auto* demo = std::get_if<LoadingPurpose::AttractDemo>(&load.loading.purpose.value);
    ASSERT_NE(demo, nullptr);
    EXPECT_EQ(demo->row, attract_demo::ATTRACT_ROWS[11]);
    EXPECT_EQ(demo->row.player_z, 0xca00);
  }
  // A chosen Intro2 and no choice at all load the same story; they differ only in whether the
  // attract mode counts as started.
  for (const std::optional<AttractMode> choice : {std::optional(AttractMode::Intro2), std::optional<AttractMode>()}) {
    WorldRandom random{1234};
    AttractLoad load = attract_load(choice, random, shell(), true);
    EXPECT_EQ(load.attract_started, choice.has_value());
    EXPECT_EQ(load.loading.level, 50u);
    EXPECT_TRUE(std::holds_alternative<LoadingPurpose::OpeningStory>(load.loading.purpose.value));
    EXPECT_EQ(random.state, 1234u);  // no row is drawn
  }
}

TEST(FrontendIdle, TheCameraDriftsInWrappingUnsignedArithmetic) {
  struct Case {
    std::uint32_t position;
    std::int16_t velocity;
    std::uint32_t step_us;
    std::uint32_t after;
  };
  // 125000 µs make 3906 steps. Velocity 0x7fff adds 3905, since 3906 × 32767 falls just short of
  // 3906 × 32768. Velocity -1 gives 2^32 - 3906, which shifts down to 131071, and 19712 + 131071 =
  // 150783. Velocity 0x4000 adds 1953, which carries 0xffffff00 past the wrap to 1697.
  const Case cases[] = {
      {0x4d00, 0x7fff, 125000, 23617},
      // The product is shifted as an unsigned word: -1 moves far forward.
      {0x4d00, -1, 125000, 150783},
      {0x10, -0x8000, 125000, 127182},
      {0xffffff00, 0x4000, 125000, 1697},  // wraps past 2^32
      {5, 100, 31, 5},                     // less than one 32-µs step
  };
  for (const Case& c : cases) {
    // The third coordinate starts like the first but has no velocity, so it shows that each
    // coordinate moves by its own.
    FrontendCameraDrift drift{{c.position, 0, c.position}, {c.velocity, 0, 0}};
    drift.advance(c.step_us);
    EXPECT_EQ(drift.position[0], c.after) << c.position << " " << c.velocity;
    EXPECT_EQ(drift.position[1], 0u);
    EXPECT_EQ(drift.position[2], c.position);
  }
}

}  // namespace
}  // namespace qel_game::frontend_idle::frontend_idle_test
