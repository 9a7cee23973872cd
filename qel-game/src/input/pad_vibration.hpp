#pragma once

// The pad's rumble. Gameplay code anywhere in a frame posts a strength with
// `submit`; the last one posted before the main loop next advances the
// vibration wins. The advance turns the strength into a level that decays
// every 8 ms and dithers the small motor against a fixed threshold table, so
// that a weaker level keeps the motor on for a smaller share of the time.

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/diagnostics/run_hooks.hpp"

namespace qel_game::pad_vibration {

// The level decays, and the motor is decided, on every multiple of this
// since the run began.
inline constexpr std::uint64_t TICK_US = 8'000;
// The threshold in use changes every 20 ms, running through the table once
// every 140 ms.
inline constexpr std::uint64_t PHASE_US = 20'000;
inline constexpr std::array<std::uint8_t, 7> THRESHOLDS = {32, 96, 192, 64, 160, 128, 224};

// Posts a request on this thread; it replaces any not yet taken. 0 stops the
// vibration at the next tick.
void submit(std::uint8_t strength);

// The strength of a contact between two bodies with these raw velocities
// (three wrapping 16-bit components, x in bits 0-15): none up to a relative
// speed of 512 raw units, and none from a squared speed of 2^30 up.
std::optional<std::uint8_t> pair_contact_strength(std::uint64_t velocity_a, std::uint64_t velocity_b);

// One per run, owned by the main loop and advanced once a frame.
class PadVibration final : public qel_game::PadVibration {
 public:
  // Takes this thread's pending request, advances by the frame's elapsed
  // time and says whether the small motor is to run.
  bool advance(std::uint64_t elapsed_us) override;

  std::uint64_t clock_us() const { return clock_us_; }
  std::uint8_t level() const { return level_; }

 private:
  std::uint64_t clock_us_ = 0;
  std::uint8_t level_ = 0;
  bool motor_on_ = false;
};

}  // namespace qel_game::pad_vibration
