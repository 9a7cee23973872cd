/*
 * Runs filter_checked_damage over a table of packets and ratios against one fixed profile,
 * comparing either the damage or the channel error.
 */
#include "qel_game/hits/checked_damage.hpp"

#include <gtest/gtest.h>

namespace qel_game::checked_damage::checked_damage_test {

// Each part yields its amount less 10, or 0 if that is not positive: amounts 110 and 60 give 100 +
// 50 = 150.
damage::DamageProfile profile() {
  damage::DamageProfile p;
  p.thresholds_raw.fill(10);
  p.multipliers_q8.fill(256);
  return p;
}

struct CheckedCase {
  const char* what;
  std::array<std::int32_t, 2> channels;
  std::array<std::int32_t, 2> amounts;
  std::uint16_t numerator;
  std::uint16_t denominator;
  std::expected<std::int32_t, InvalidDamageChannel> result;
};

// In the wrapping row the filter leaves 0x100000, and times 0x1000 that is 2 to the power 32,
// which wraps to 0. In the row with channels −1 and 9 both are bad, and slot 0 is reported.
const CheckedCase kFilterCheckedDamageCases[] = {
    {"plain filter", {1, 2}, {110, 60}, 0, 0, 150},
    {"ratio scales the result", {1, 2}, {110, 60}, 1, 3, 50},
    {"a denominator of 0 ignores the numerator", {1, 2}, {110, 60}, 7, 0, 150},
    {"both words are unsigned", {1, 1}, {11, 10}, 0xFFFF, 0xFFFF, 1},
    {"nothing filtered is still a success", {0, 0}, {5, 5}, 1, 2, 0},
    {"a negative first channel is slot 0", {-1, 9}, {110, 60}, 0, 0, std::unexpected(InvalidDamageChannel{0, -1})},
    {"channel 7 in the second part is slot 1", {6, 7}, {110, 60}, 0, 0, std::unexpected(InvalidDamageChannel{1, 7})},
    {"the ratio's product wraps in 32 bits", {1, 1}, {0x10000A, 10}, 0x1000, 1, 0},
};

TEST(CheckedDamage, FilterCheckedDamage) {
  for (const CheckedCase& c : kFilterCheckedDamageCases) {
    EXPECT_EQ(filter_checked_damage(c.channels, c.amounts, profile(), c.numerator, c.denominator), c.result)
        << c.what;
  }
}

}  // namespace qel_game::checked_damage::checked_damage_test
