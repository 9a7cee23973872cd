#pragma once

// The frame clock: one value per frame, in microseconds, from the replay, the
// probe's fixed step or the frame pump, which paces live frames to at most one
// per 8 whole milliseconds.

#include <cstdint>
#include <optional>

#include "qel_game/diagnostics/run_hooks.hpp"

namespace qel_game {

inline constexpr std::uint64_t MIN_FRAME_US = 8000;
inline constexpr std::uint32_t MAX_FRAME_STEP_US = 125000;
inline constexpr std::uint64_t TICK_US = 20000;

// The live pacer: frames never closer than 8 whole milliseconds, measured from
// the pump's start.
class RetailFramePump {
 public:
  explicit RetailFramePump(MonotonicClock& clock) : clock_(&clock), start_(clock.now()) {}

  // Waits (sleeping) until at least 8 whole milliseconds have passed since the
  // previous frame; the microseconds since it, a multiple of 1000.
  std::uint64_t wait_for_frame();
  // The previous frame is now, so that a long pause does not count as one frame.
  void rebase();

  std::uint64_t previous_ms() const { return previous_ms_; }

 private:
  std::uint64_t elapsed_ms(Instant now) const;

  MonotonicClock* clock_;
  Instant start_;
  std::uint64_t previous_ms_ = 0;
};

// A frame's steps, from its clock value.
struct FrameSteps {
  std::uint32_t raw_step_us = 0;    // the value saturated to u32
  std::uint32_t frame_step_us = 0;  // raw_step_us capped at 125000
  float step_seconds = 0.0f;

  static FrameSteps of(std::uint64_t clock_us);
  friend bool operator==(const FrameSteps&, const FrameSteps&) = default;
};

// Frame clock step: the clock value of this frame, or nothing when a replay
// ended without --resume (the loop ends normally).
class FrameClock {
 public:
  FrameClock(MonotonicClock& clock, std::optional<std::uint32_t> fixed_step_us)
      : pump_(clock), fixed_step_us_(fixed_step_us) {}

  std::optional<std::uint64_t> next(SessionTape& tape);

  RetailFramePump& pump() { return pump_; }
  bool fixed() const { return fixed_step_us_.has_value(); }

 private:
  RetailFramePump pump_;
  std::optional<std::uint32_t> fixed_step_us_;
};

}  // namespace qel_game
