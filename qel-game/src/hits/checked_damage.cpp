/*
 * Filters a two-part damage packet through a profile, then scales the sum by an optional ratio.
 * Both channels are checked before DamagePacket is used, because its own filter stops the program
 * on a bad channel.
 */
#include "qel_game/hits/checked_damage.hpp"

#include "qel_formats/fixed_math.hpp"

namespace qel_game::checked_damage {

namespace fm = qel_formats::fixed_math;

std::int32_t apply_damage_ratio(std::int32_t damage, std::uint16_t numerator, std::uint16_t denominator) {
  // A denominator of 0 means no ratio, and the test also keeps the division below defined.
  // Otherwise 150 with 1 / 3 gives 50.
  if (denominator == 0) return damage;
  return fm::wrap_div(fm::wrap_mul(damage, std::int32_t{numerator}), std::int32_t{denominator});
}

std::expected<std::int32_t, InvalidDamageChannel> filter_checked_damage(const std::array<std::int32_t, 2>& channels,
                                                                        const std::array<std::int32_t, 2>& amounts,
                                                                        const damage::DamageProfile& profile,
                                                                        std::uint16_t numerator,
                                                                        std::uint16_t denominator) {
  // Read unsigned, so that every negative channel is out of range as well.
  for (std::uint8_t slot = 0; slot < 2; ++slot) {
    // −1 reads as 4,294,967,295 and fails like 7 does. The first bad slot is the one reported,
    // even when its amount is 0.
    if (fm::wrap_cast<std::uint32_t>(channels[slot]) > 6) return std::unexpected(InvalidDamageChannel{slot, channels[slot]});
  }
  const damage::DamagePacket packet{channels, amounts};
  return apply_damage_ratio(packet.filtered_raw_with_ratio(profile), numerator, denominator);
}

}  // namespace qel_game::checked_damage
