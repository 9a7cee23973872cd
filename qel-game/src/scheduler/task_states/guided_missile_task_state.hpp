#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "qel_formats/fixed_math.hpp"

namespace qel_game {

// A guided missile in flight: the entity it chases, how long it has flown and
// its speed in raw units.
struct GuidedMissileTaskState {
  std::optional<std::uint32_t> target;
  std::uint32_t flight_us = 0;
  std::uint32_t speed_raw = 0;

  // A missile just launched with `velocity_raw`: no target yet, and the speed
  // of its launch (the square root of the squared length, rounded down).
  static constexpr GuidedMissileTaskState launched(const std::array<std::int16_t, 3>& velocity_raw) {
    std::uint32_t squared = 0;
    for (const std::int16_t v : velocity_raw) {
      squared += static_cast<std::uint32_t>(std::int32_t{v} * std::int32_t{v});  // at most 3 × 2^30: fits
    }
    return {std::nullopt, 0, static_cast<std::uint32_t>(qel_formats::fixed_math::floor_sqrt(squared))};
  }

  friend bool operator==(const GuidedMissileTaskState&, const GuidedMissileTaskState&) = default;
};

}  // namespace qel_game
