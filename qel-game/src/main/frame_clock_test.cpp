// The frame pump's pacing, the frame steps and the clock's three sources.
#include "qel_game/main/frame_clock.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "qel_core/fatal.hpp"
#include "testkit/doubles/loop.hpp"

namespace qel_game::frame_clock_test {
namespace {

using namespace std::chrono_literals;
using testkit::FakeClock;
using testkit::TapeDouble;

// One frame on a fresh pump: how long the frame's work took, what the pump must report and when it
// may return.
struct PumpCase {
  const char* what;
  std::chrono::nanoseconds frame_took;
  std::int64_t sleep_divisor;
  std::uint64_t reported_us;
  std::chrono::nanoseconds returns_at;  // since the pump's start
};

// Time is cut to whole milliseconds before it is compared. 7.999 ms counts as 7, so the pump
// sleeps the last microsecond, while 8.9 ms counts as 8 and passes at once with 8000 reported.
TEST(RetailFramePump, PacesFramesToEightWholeMilliseconds) {
  const PumpCase cases[] = {
      {"7.999 ms waits for the 8th millisecond", 7'999'000ns, 1, 8000, 8ms},
      {"a sleep that ends early is slept again", 1ms, 2, 8000, 8ms},
      {"8.9 ms counts whole milliseconds", 8'900'000ns, 1, 8000, 8'900'000ns},
      {"40 ms", 40ms, 1, 40000, 40ms},
      {"500 ms has no upper bound", 500ms, 1, 500000, 500ms},
  };
  for (const auto& c : cases) {
    FakeClock clock(1000s);
    clock.sleep_divisor = c.sleep_divisor;
    RetailFramePump pump(clock);
    clock.advance(c.frame_took);
    EXPECT_EQ(pump.wait_for_frame(), c.reported_us) << c.what;
    EXPECT_GE(clock.time - 1000s, c.returns_at) << c.what;
    // The return must fall within one millisecond after the expected time, which leaves room for
    // sleeps that do not end exactly on the target.
    EXPECT_LT(clock.time - 1000s, c.returns_at + 1ms) << c.what;
    // A frame that already took 8 ms or more must not sleep at all.
    EXPECT_EQ(clock.sleeps.empty(), c.frame_took >= 8ms) << c.what;
  }
}

// The fraction lost in one frame is not lost for good: the next target is counted from millisecond
// 8, not from 8.9 ms.
TEST(RetailFramePump, MeasuresFromThePreviousFramesWholeMillisecond) {
  FakeClock clock;
  RetailFramePump pump(clock);
  clock.advance(8'900'000ns);
  EXPECT_EQ(pump.wait_for_frame(), 8000u);
  EXPECT_EQ(pump.previous_ms(), 8u);
  // 7 ms later by the millisecond count (15.9 ms): it waits until 16 ms.
  clock.advance(7ms);
  // At 15.9 ms the count is 15, so the delta is 7 and the pump sleeps the remaining 100
  // microseconds up to 16 ms.
  EXPECT_EQ(pump.wait_for_frame(), 8000u);
  EXPECT_EQ(clock.time, 16ms);
  ASSERT_EQ(clock.sleeps.size(), 1u);
  EXPECT_EQ(clock.sleeps[0], 100us);
}

// The previous frame is at 20 ms and the clock falls back to 5 ms. The delta is taken as 0 and the
// target stays 20 + 8 = 28 ms after the start, so the pump sleeps 23 ms and reports one 8 ms
// frame.
TEST(RetailFramePump, AClockGoingBackwardsWaitsAFullFrame) {
  FakeClock clock(1s);
  RetailFramePump pump(clock);
  clock.advance(20ms);
  EXPECT_EQ(pump.wait_for_frame(), 20000u);
  clock.time = 1s + 5ms;
  EXPECT_EQ(pump.wait_for_frame(), 8000u);
  EXPECT_EQ(clock.time, 1s + 28ms);
}

// After rebase the previous frame is at 500 ms, so 3 ms later there are 5 ms left to wait, up to
// 508 ms.
TEST(RetailFramePump, RebaseForgetsALongPause) {
  FakeClock clock;
  RetailFramePump pump(clock);
  clock.advance(500ms);
  pump.rebase();
  clock.advance(3ms);
  EXPECT_EQ(pump.wait_for_frame(), 8000u);
  EXPECT_EQ(clock.time, 508ms);
}

// The pump starts 1 ms before the largest time the clock type can hold, so adding 8 ms overflows
// and must stop instead of wrapping.
TEST(RetailFramePump, ATargetBeyondTheClockIsAFatalStop) {
  FakeClock clock(qel_game::Instant(std::numeric_limits<std::int64_t>::max() - 1'000'000));
  RetailFramePump pump(clock);
  EXPECT_THROW(pump.wait_for_frame(), qel_core::FatalStop);
}

// The last case needs the saturation: cutting 4294967296 + 17 to 32 bits would leave 17 and turn a
// very long frame into a tiny one.
TEST(FrameSteps, SaturateThenCap) {
  struct Case {
    std::uint64_t clock_us;
    FrameSteps steps;
  };
  const Case cases[] = {
      {0, {0, 0, 0.0f}},
      {8000, {8000, 8000, 0.008f}},
      {125000, {125000, 125000, 0.125f}},
      {500000, {500000, 125000, 0.125f}},
      {4294967295, {4294967295, 125000, 0.125f}},
      {4294967296 + 17, {4294967295, 125000, 0.125f}},
  };
  for (const auto& c : cases) EXPECT_EQ(FrameSteps::of(c.clock_us), c.steps) << c.clock_us;
}

// A fixed step must be recorded like a live value, but without touching the pump, hence no sleeps.
TEST(FrameClock, AFixedStepIsRecordedAndNeverWaits) {
  FakeClock clock;
  TapeDouble tape;
  FrameClock frame_clock(clock, 20000);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(frame_clock.next(tape), 20000u);
  EXPECT_EQ(tape.recorded_frames, (std::vector<std::uint64_t>{20000, 20000, 20000}));
  EXPECT_TRUE(clock.sleeps.empty());
}

TEST(FrameClock, TheLivePumpIsRecorded) {
  FakeClock clock;
  TapeDouble tape;
  FrameClock frame_clock(clock, std::nullopt);
  clock.advance(12ms);
  EXPECT_EQ(frame_clock.next(tape), 12000u);
  EXPECT_EQ(tape.recorded_frames, (std::vector<std::uint64_t>{12000}));
}

// The replay takes precedence over the fixed step of 20000, and its values go through in 64 bits:
// 4294967296 + 5 must not become 5.
TEST(FrameClock, UsesAndRecordsTheReplayedClock) {
  FakeClock clock;
  TapeDouble tape;
  tape.clock_answers = {{ReplayedClock::Kind::Frame, 4294967296 + 5, "", 0, false},
                        {ReplayedClock::Kind::Frame, 9000, "", 0, false}};
  FrameClock frame_clock(clock, 20000);
  EXPECT_EQ(frame_clock.next(tape), 4294967296u + 5);
  EXPECT_EQ(frame_clock.next(tape), 9000u);
  EXPECT_EQ(tape.recorded_frames, (std::vector<std::uint64_t>{4294967296 + 5, 9000}));
}

// Without --resume the loop gets no value and nothing is recorded. With it the live value is
// recorded, and it is 8000 instead of 500000 because the pump is rebased first.
TEST(FrameClock, AReplayThatEndsEndsTheLoopOrGoesOnLive) {
  struct Case {
    bool resume;
    std::optional<std::uint64_t> value;
    const char* line;
  };
  const Case cases[] = {
      {false, std::nullopt, "Session replay: the recording ends there, after 3 frames\n"},
      {true, 8000,
       "Session replay: the recording ends there, after 3 frames; the clock, keys and controllers are live from here "
       "(--resume)\n"},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    TapeDouble tape;
    ReplayedClock ended;
    ended.kind = ReplayedClock::Kind::Ended;
    ended.message = "the recording ends there";
    ended.frames = 3;
    ended.resume = c.resume;
    tape.clock_answers = {ended};
    FrameClock frame_clock(clock, std::nullopt);
    // The replay ran for half a second; going on live must not show it as one frame.
    clock.advance(500ms);
    testing::internal::CaptureStderr();
    EXPECT_EQ(frame_clock.next(tape), c.value) << c.resume;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(tape.recorded_frames.size(), c.value ? 1u : 0u);
  }
}

}  // namespace
}  // namespace qel_game::frame_clock_test
