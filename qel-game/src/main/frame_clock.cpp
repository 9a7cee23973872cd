/*
 * Chooses each frame's clock value and derives the frame's steps from it. FrameClock::next asks
 * the tape first, then uses the fixed step, then the pump, and records the value it returns. The
 * pump counts whole milliseconds since its start and remembers the previous frame in previous_ms_,
 * which rebase moves to the present.
 */
#include "qel_game/main/frame_clock.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "qel_core/fatal.hpp"

namespace qel_game {

std::uint64_t RetailFramePump::elapsed_ms(Instant now) const {
  const auto since_start = now - start_;
  if (since_start.count() <= 0) return 0;
  return static_cast<std::uint64_t>(since_start.count()) / 1'000'000;
}

std::uint64_t RetailFramePump::wait_for_frame() {
  // The earliest time of the next frame, in nanoseconds since the clock's epoch.
  std::uint64_t offset_ns = 0;
  std::int64_t target_ns = 0;
  // The target is start + previous + 8 ms: with previous_ms_ at 8 it lies 16,000,000 ns after the
  // start. Each step is checked, because a wrapped target would lie in the past and the loop would
  // spin without sleeping.
  const bool overflow = __builtin_mul_overflow(previous_ms_, std::uint64_t{1'000'000}, &offset_ns) ||
                        __builtin_add_overflow(offset_ns, MIN_FRAME_US * 1000, &offset_ns) ||
                        offset_ns > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
                        __builtin_add_overflow(start_.count(), static_cast<std::int64_t>(offset_ns), &target_ns);
  if (overflow) qel_core::fatal_stop("the frame pump's next frame must lie within the monotonic clock's range");

  for (;;) {
    const Instant now = clock_->now();
    const std::uint64_t now_ms = elapsed_ms(now);
    // A clock that went backwards counts as no time passed, where the unsigned subtraction would
    // wrap to a huge delta.
    const std::uint64_t delta = now_ms >= previous_ms_ ? now_ms - previous_ms_ : 0;
    if (delta * 1000 >= MIN_FRAME_US) {
      previous_ms_ = now_ms;
      return delta * 1000;
    }
    // A sleep may end early, so the loop reads the clock again before it accepts the frame.
    clock_->sleep_for(std::chrono::nanoseconds(std::max<std::int64_t>(target_ns - now.count(), 0)));
  }
}

void RetailFramePump::rebase() { previous_ms_ = elapsed_ms(clock_->now()); }

FrameSteps FrameSteps::of(std::uint64_t clock_us) {
  FrameSteps steps;
  steps.raw_step_us = static_cast<std::uint32_t>(std::min<std::uint64_t>(clock_us, 0xFFFF'FFFFu));
  steps.frame_step_us = std::min(steps.raw_step_us, MAX_FRAME_STEP_US);
  steps.step_seconds = static_cast<float>(steps.frame_step_us) / 1000000.0f;
  return steps;
}

std::optional<std::uint64_t> FrameClock::next(SessionTape& tape) {
  ReplayedClock replayed = tape.replayed_frame();
  if (replayed.kind == ReplayedClock::Kind::Frame) {
    tape.record_frame(replayed.micros);
    return replayed.micros;
  }
  if (replayed.kind == ReplayedClock::Kind::Ended) {
    fmt::print(stderr, "Session replay: {}, after {} frames{}\n", replayed.message, replayed.frames,
               replayed.resume ? "; the clock, keys and controllers are live from here (--resume)" : "");
    if (!replayed.resume) return std::nullopt;
    // The pump stood still during the replay; without this the first live frame would span all of
    // it.
    pump_.rebase();
  }
  const std::uint64_t value = fixed_step_us_ ? *fixed_step_us_ : pump_.wait_for_frame();
  tape.record_frame(value);
  return value;
}

}  // namespace qel_game
