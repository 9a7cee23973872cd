#include "qel_game/input/pad_vibration.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "qel_formats/fixed_math.hpp"

namespace qel_game::pad_vibration {

namespace {

// The request slot of the thread; only the main loop's thread advances.
thread_local std::optional<std::uint8_t> submitted;

std::int32_t component_difference(std::uint64_t a, std::uint64_t b, unsigned shift) {
  const auto d = static_cast<std::uint16_t>((a >> shift) - (b >> shift));
  return static_cast<std::int16_t>(d);
}

}  // namespace

void submit(std::uint8_t strength) { submitted = strength; }

std::optional<std::uint8_t> pair_contact_strength(std::uint64_t velocity_a, std::uint64_t velocity_b) {
  std::uint64_t square = 0;
  for (unsigned shift : {0u, 16u, 32u}) {
    const std::int64_t d = component_difference(velocity_a, velocity_b, shift);
    square += static_cast<std::uint64_t>(d * d);
  }
  if (square < 513u * 513u || square >= (std::uint64_t{1} << 30)) return std::nullopt;
  const std::uint64_t root = qel_formats::fixed_math::floor_sqrt(square);
  return static_cast<std::uint8_t>(std::min<std::uint64_t>((root - 512) / 3, 255));
}

bool PadVibration::advance(std::uint64_t elapsed_us) {
  if (const auto request = std::exchange(submitted, std::nullopt)) level_ = *request;
  // A replayed clock may hand any value: the clock stops at the top rather than wrap.
  const std::uint64_t end = elapsed_us > std::numeric_limits<std::uint64_t>::max() - clock_us_
                                ? std::numeric_limits<std::uint64_t>::max()
                                : clock_us_ + elapsed_us;
  // Every boundary the frame crosses is a tick, in order; a still pad ends
  // the walk, so even a very long frame takes at most a few dozen ticks.
  for (std::uint64_t t = clock_us_ / TICK_US * TICK_US + TICK_US; t > clock_us_ && t <= end; t += TICK_US) {
    if (level_ == 0) {
      motor_on_ = false;
      break;
    }
    motor_on_ = level_ >= THRESHOLDS[(t / PHASE_US) % THRESHOLDS.size()];
    level_ = static_cast<std::uint8_t>(level_ * 15u / 16u);
  }
  clock_us_ = end;
  return motor_on_;
}

}  // namespace qel_game::pad_vibration
