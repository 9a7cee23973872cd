#pragma once

// The filter step of checked damage: the profile filter with the channels
// checked first (a channel outside 0 to 6 is an answer here, not a stop), and
// an optional ratio that scales the result. The primary-hit transaction and
// live checked damage take their damage through it.

#include <cstdint>
#include <expected>

#include "qel_game/hits/damage.hpp"

namespace qel_game::checked_damage {

// A packet channel outside the profile: which of the two parts (`slot` 0 or
// 1) and the channel it named.
struct InvalidDamageChannel {
  std::uint8_t slot = 0;
  std::int32_t channel = 0;
  friend constexpr bool operator==(const InvalidDamageChannel&, const InvalidDamageChannel&) = default;
};

// The profile filter of the two parts; then, when `denominator` is not 0, the
// result × numerator / denominator (both words as unsigned 16-bit values, the
// product wrapping in 32 bits, the division truncating). A result of 0 is a
// success.
std::expected<std::int32_t, InvalidDamageChannel> filter_checked_damage(const std::array<std::int32_t, 2>& channels,
                                                                        const std::array<std::int32_t, 2>& amounts,
                                                                        const damage::DamageProfile& profile,
                                                                        std::uint16_t numerator,
                                                                        std::uint16_t denominator);

// The ratio step alone, as live checked damage applies it to its filtered damage.
std::int32_t apply_damage_ratio(std::int32_t damage, std::uint16_t numerator, std::uint16_t denominator);

}  // namespace qel_game::checked_damage
