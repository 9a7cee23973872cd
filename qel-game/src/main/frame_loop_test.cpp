#include "qel_game/main/frame_loop.hpp"

#include <gtest/gtest.h>

#include "testkit/doubles/idle_dispatch.hpp"
#include "testkit/doubles/loop.hpp"
#include "testkit/doubles/network.hpp"
#include "testkit/stub_renderer.hpp"

namespace qel_game::frame_loop_test {
namespace {

constexpr std::uint32_t STEP_US = 20000;

// A loop on a fixed 20 ms step over doubles, with the run's network play.
struct Loop {
  Loop() {
    hooks.clock = clock;
    hooks.pad_bindings = std::make_unique<testkit::PadBindingsDouble>();
    hooks.pad_vibration = std::make_unique<testkit::VibrationDouble>();
  }
  void frames(int count) {
    const LoopServices services{tape, window, renderer, hooks, std::nullopt, true, &network};
    FrameLoop loop(services, FrameClock(*clock, STEP_US), 0);
    testkit::IdleDispatch dispatch;
    for (int i = 0; i < count; ++i) {
      seen.push_back(clock->now());
      ASSERT_TRUE(loop.frame(dispatch));
    }
  }

  std::shared_ptr<testkit::FakeClock> clock = std::make_shared<testkit::FakeClock>();
  RunHooks hooks;
  testkit::TapeDouble tape;
  testkit::WindowDouble window;
  std::unique_ptr<qel_render::Renderer> renderer = std::make_unique<testkit::StubRenderer>();
  network_menus::NetworkMenuState network;
  std::vector<Instant> seen;  // the clock as each frame began
};

TEST(FrameLoop, EveryFramePollsTheNetworkGameOnTheClockThenTimesItsTick) {
  testkit::Log log;
  testkit::RecordingGame::Script script;
  Loop run;
  auto owned = std::make_unique<testkit::RecordingGame>(log, script);
  testkit::RecordingGame& game = *owned;
  run.network.game = std::move(owned);
  run.frames(3);

  // Each poll sees the frame's own time: later than the frame began, never earlier than the last.
  ASSERT_EQ(game.polls.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_GE(game.polls[i], run.seen[i]) << i;
    if (i > 0) {
      EXPECT_GE(game.polls[i], game.polls[i - 1]) << i;
    }
  }
  EXPECT_EQ(game.timer_steps, (std::vector<std::uint32_t>{STEP_US, STEP_US, STEP_US}));
  // A replay cannot hold what the other players did.
  EXPECT_GT(run.tape.stops, 0);
}

TEST(FrameLoop, ASearchAloneStopsTheReplayAndNothingElse) {
  struct QuietSearch final : network_menus::SessionSearch {
    std::vector<network_menus::SessionInfo> refresh(std::uint64_t) override { return {}; }
  };
  Loop searching;
  searching.network.search = std::make_unique<QuietSearch>();
  searching.frames(2);
  EXPECT_GT(searching.tape.stops, 0);

  Loop alone;
  alone.frames(2);
  EXPECT_EQ(alone.tape.stops, 0);
}

}  // namespace
}  // namespace qel_game::frame_loop_test
