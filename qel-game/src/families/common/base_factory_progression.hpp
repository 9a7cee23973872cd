#pragma once

// The progressive death of a factory or the Main Base: a clock counts
// microseconds from the lethal hit and, for every 100,000 µs stage it passes,
// gives a stage code that says how densely the model's staged explosions
// fire — a code c below 65536 fires each effect point when the world random
// byte ((state >> 16) & 0xFF) is below c, 65536 fires every point — until the
// clock ends.

#include <cstdint>

#include <vector>

namespace qel_game::base_factory_progression {

inline constexpr std::int32_t STAGE_MICROS = 100'000;
inline constexpr std::int32_t EVERY_POINT_FIRES = 65536;
inline constexpr std::uint8_t SHORT_FORM_FLAG = 0x20;
inline constexpr std::int32_t SPENT_CLOCK = -1;

struct ProgressiveDeathState {
  // The codes of the stages entered in this advance, in order (none, and no
  // allocation, for an advance that crosses no stage boundary).
  std::vector<std::int32_t> stage_codes{};
  std::int32_t elapsed_micros_raw = 0;  // 0: no progressive death; -1: spent
  std::uint8_t flags = 0;
  bool finished = false;

  // Moves the clock on by `step_micros`. Pure: the caller keeps the clock and
  // plays the codes.
  static ProgressiveDeathState advance(std::int32_t clock, std::uint8_t flags, std::int32_t step_micros);
  friend bool operator==(const ProgressiveDeathState&, const ProgressiveDeathState&) = default;
};

}  // namespace qel_game::base_factory_progression
