/*
 * Turns raw damage amounts into filtered damage by profile, and caps contact damage between two
 * bodies. Packet filtering sends both parts through filtered_part_raw to profile_excess_part and
 * adds the results; the pair cap uses the same step, then works backwards from the excess to a
 * smaller raw amount. Sums and products wrap in 32 bits.
 */
#include "qel_game/hits/damage.hpp"

#include <fmt/format.h>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"

namespace qel_game::damage {

namespace fm = qel_formats::fixed_math;

namespace {

constexpr std::size_t DAMAGE_PROFILE_CHANNELS = 7;

// One part of a filter: the amount above the threshold, scaled; nothing when
// the amount does not exceed the threshold.
std::int32_t profile_excess_part(std::int32_t amount, std::int32_t threshold, std::int32_t multiplier) {
  if (amount <= threshold) return 0;
  // The multiplier has 8 fractional bits: amount 110, threshold 10 and multiplier 128 give 100 ×
  // 128 / 256 = 50.
  return fm::floor_shr(fm::wrap_mul(fm::wrap_sub(amount, threshold), multiplier), 8);
}

// The pair cap's filter of one body: channel 0 with amount 0, channel 1 with the contact's amount.
std::int32_t pair_cap_filtered(const DamageProfile& profile, std::int32_t damage) {
  // Channel 0 adds something only when its threshold is negative, since an amount of 0 must exceed
  // it.
  return fm::wrap_add(profile_excess_part(0, profile.thresholds_raw[0], profile.multipliers_q8[0]),
                      profile_excess_part(damage, profile.thresholds_raw[1], profile.multipliers_q8[1]));
}

std::int32_t pair_cap_against(std::int32_t damage, const DamageProfile& profile, std::int32_t health) {
  // The cap lets filtered damage reach health + 1. With thresholds 0, multiplier 128, damage 500
  // and health 100, the filter gives 250 and the excess is 149.
  const std::int32_t excess = fm::wrap_sub(fm::wrap_sub(pair_cap_filtered(profile, damage), health), 1);
  if (excess <= 0) return damage;
  const std::int32_t multiplier = profile.multipliers_q8[1];
  // Channel 1 lets nothing through here, so the excess cannot be converted by its multiplier and
  // is taken off as it is.
  if (multiplier == 0) return fm::wrap_sub(damage, excess);
  // Turns the filtered excess back into raw damage: 149 × 256 / 128 = 298, leaving 202, which
  // filters to 101.
  return fm::wrap_sub(damage, fm::wrap_div(fm::wrap_shl(excess, 8), multiplier));
}

}  // namespace

// Thresholds fill the first seven words and multipliers the last seven; words() writes the same
// layout back.
DamageProfile DamageProfile::from_words(const std::array<std::uint32_t, 14>& words) {
  DamageProfile profile;
  for (std::size_t i = 0; i < DAMAGE_PROFILE_CHANNELS; ++i) {
    profile.thresholds_raw[i] = fm::wrap_cast<std::int32_t>(words[i]);
    profile.multipliers_q8[i] = fm::wrap_cast<std::int32_t>(words[DAMAGE_PROFILE_CHANNELS + i]);
  }
  return profile;
}

std::array<std::uint32_t, 14> DamageProfile::words() const {
  std::array<std::uint32_t, 14> words{};
  for (std::size_t i = 0; i < DAMAGE_PROFILE_CHANNELS; ++i) {
    words[i] = fm::wrap_cast<std::uint32_t>(thresholds_raw[i]);
    words[DAMAGE_PROFILE_CHANNELS + i] = fm::wrap_cast<std::uint32_t>(multipliers_q8[i]);
  }
  return words;
}

std::int32_t DamageProfile::filter(const DamagePacket& packet) const { return packet.filtered_raw_with_ratio(*this); }

std::int32_t filtered_part_raw(const DamageProfile& profile, std::int32_t channel, std::int32_t amount) {
  // Must come before the cast to an index. Callers that want an error instead of a stop check the
  // channels first, as filter_checked_damage does.
  if (channel < 0) qel_core::fatal_stop("retail damage-packet channels must be nonnegative");
  if (channel >= static_cast<std::int32_t>(DAMAGE_PROFILE_CHANNELS)) {
    qel_core::fatal_stop(fmt::format("damage channel {} outside the profile's 7 slots", channel));
  }
  const auto c = static_cast<std::size_t>(channel);
  return profile_excess_part(amount, profile.thresholds_raw[c], profile.multipliers_q8[c]);
}

std::int32_t DamagePacket::filtered_raw(const std::optional<DamageProfile>& profile) const {
  // Without a profile the channels are not looked at, so even one out of range does not stop the
  // program.
  if (!profile) return fm::wrap_add(amounts_raw[0], amounts_raw[1]);
  return filtered_raw_with_ratio(*profile);
}

// No ratio is applied here; filter_checked_damage scales this sum afterwards.
std::int32_t DamagePacket::filtered_raw_with_ratio(const DamageProfile& profile) const {
  const std::int32_t first = filtered_part_raw(profile, channels[0], amounts_raw[0]);
  return fm::wrap_add(first, filtered_part_raw(profile, channels[1], amounts_raw[1]));
}

std::int32_t cap_pair_damage_raw(std::int32_t damage, const DamageProfile& first, std::int32_t first_health,
                                 const DamageProfile& second, std::int32_t second_health) {
  damage = pair_cap_against(damage, first, first_health);
  // The second cap starts from the lowered damage, so the stricter one wins: at thresholds 0 and
  // multipliers 256, damage 500 against healths 100 and 50 becomes 101, then 51.
  if (damage > 0) damage = pair_cap_against(damage, second, second_health);
  return damage > 0 ? damage : 0;
}

}  // namespace qel_game::damage
