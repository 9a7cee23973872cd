#pragma once

// The damage one hit delivers and how a target takes it. Every hit (a
// particle, a projectile, a contact between two bodies, an explosion) is a
// packet of two parts, each a damage channel (0 to 6, the slot of the
// target's damage profile) and a raw amount. The target's profile absorbs a
// threshold per channel and scales the excess in 1/256 units.
//
// All of it is the first release's 32-bit signed arithmetic: products wrap,
// right shifts round toward minus infinity, divisions truncate. Nothing here
// reads or writes the world.

#include <array>
#include <cstdint>
#include <optional>

namespace qel_game::damage {

struct DamagePacket;

// How one actor type (or static kind) takes damage, one row per channel.
struct DamageProfile {
  std::array<std::int32_t, 7> thresholds_raw{};  // absorbed before any damage is dealt
  std::array<std::int32_t, 7> multipliers_q8{};  // 256 passes the excess, 128 halves it, 0 makes it harmless

  // The profile as entities and type records keep it: seven thresholds, then
  // seven multipliers, each word read as signed.
  static DamageProfile from_words(const std::array<std::uint32_t, 14>& words);
  std::array<std::uint32_t, 14> words() const;

  // The filtered damage of `packet` (the same rule as DamagePacket::filtered_raw_with_ratio).
  std::int32_t filter(const DamagePacket& packet) const;

  friend constexpr bool operator==(const DamageProfile&, const DamageProfile&) = default;
};

struct DamagePacket {
  std::array<std::int32_t, 2> channels{};
  std::array<std::int32_t, 2> amounts_raw{};

  // Without a profile the two amounts added (no channel is looked at, negative
  // amounts count as they are); with one, the profile filter.
  std::int32_t filtered_raw(const std::optional<DamageProfile>& profile) const;
  // The profile filter: for each part in turn, ((amount - threshold) *
  // multiplier) >> 8 when the amount exceeds its channel's threshold, else 0;
  // the two parts added. A negative channel stops the program with "retail
  // damage-packet channels must be nonnegative", one above 6 with an index
  // out of range; part 0 is checked and counted before part 1 is looked at.
  std::int32_t filtered_raw_with_ratio(const DamageProfile& profile) const;

  friend constexpr bool operator==(const DamagePacket&, const DamagePacket&) = default;
};

// The part of the profile filter for one channel and amount, with the
// channel checks above.
std::int32_t filtered_part_raw(const DamageProfile& profile, std::int32_t channel, std::int32_t amount);

// The raw damage a contact deals to both bodies of a pair, lowered so that
// neither body's filtered damage exceeds its health plus 1: the amount is
// taken as channel 1 of a packet whose channel-0 part is 0, checked against
// the first body and then, while still above 0, against the second. Never
// negative.
std::int32_t cap_pair_damage_raw(std::int32_t damage, const DamageProfile& first, std::int32_t first_health,
                                 const DamageProfile& second, std::int32_t second_health);

}  // namespace qel_game::damage
