/*
 * Runs the damage arithmetic on small tables of worked cases. The filter cases go through the
 * packet's two filter calls and the profile's own, which must agree. Further tests check that a
 * bad channel stops, that a profile survives the trip through its 14 words, and how a contact's
 * damage is capped against two bodies. Each row carries a text that is printed when its
 * expectation fails.
 */
#include "qel_game/hits/damage.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"

namespace qel_game::damage::damage_test {

DamageProfile uniform(std::int32_t threshold, std::int32_t multiplier) {
  DamageProfile p;
  p.thresholds_raw.fill(threshold);
  p.multipliers_q8.fill(multiplier);
  return p;
}

struct FilterCase {
  const char* what;
  DamagePacket packet;
  DamageProfile profile;
  std::int32_t filtered;
};

// Slots other than 3 keep threshold 0 and multiplier 0, so a part read from a wrong slot would add
// 0 and the expected sum would not come out.
DamageProfile slot3(std::int32_t threshold, std::int32_t multiplier) {
  DamageProfile p;
  p.thresholds_raw[3] = threshold;
  p.multipliers_q8[3] = multiplier;
  return p;
}

// Each packet lists its two channels first and then its two amounts. In the slot 3 row the parts
// are (10 - 5) * 512 >> 8 = 10 and (20 - 5) * 512 >> 8 = 30. In the last row 0x7FFFFFFF * 256
// wraps to -256, which shifts down to -1.
const FilterCase kFilteredRawCases[] = {
    {"amounts at their thresholds deal nothing", {{1, 2}, {100, 200}}, [] {
       DamageProfile p = uniform(0, 256);
       p.thresholds_raw[1] = 100;
       p.thresholds_raw[2] = 200;
       return p;
     }(), 0},
    {"one unit more at multiplier 256 deals 1", {{0, 1}, {101, 0}}, uniform(100, 256), 1},
    {"one unit more at multiplier 255 deals 0", {{0, 1}, {101, 0}}, uniform(100, 255), 0},
    {"both parts may use one slot", {{3, 3}, {10, 20}}, slot3(5, 512), 40},
    {"a threshold above the amount adds nothing, not a negative part", {{0, 1}, {5, 300}}, uniform(100, 256), 200},
    {"the product wraps and the shift rounds down", {{0, 1}, {0x7FFFFFFF, 0}}, uniform(0, 256), -1},
};

TEST(DamageArithmetic, FilteredRaw) {
  for (const FilterCase& c : kFilteredRawCases) {
    EXPECT_EQ(c.packet.filtered_raw(c.profile), c.filtered) << c.what;
    EXPECT_EQ(c.packet.filtered_raw_with_ratio(c.profile), c.filtered) << c.what;
    EXPECT_EQ(c.profile.filter(c.packet), c.filtered) << c.what;
  }
  // Without a profile: the two amounts, unclamped, and no channel is looked at.
  EXPECT_EQ((DamagePacket{{-4, 99}, {7, -2}}).filtered_raw(std::nullopt), 5);
}

TEST(DamageArithmetic, ChannelsOutsideTheProfileStop) {
  const DamageProfile p = uniform(0, 256);
  try {
    (void)(DamagePacket{{-1, 0}, {10, 10}}).filtered_raw_with_ratio(p);
    // Reached only when nothing was thrown; without it a filter that accepted channel -1 would
    // pass the test.
    FAIL() << "a negative channel must stop";
  } catch (const qel_core::FatalStop& stop) {
    EXPECT_STREQ(stop.what(), "retail damage-packet channels must be nonnegative");
  }
  EXPECT_THROW((void)(DamagePacket{{0, 7}, {10, 10}}).filtered_raw_with_ratio(p), qel_core::FatalStop);
  // Part 0 is checked before part 1: a bad second channel stops only after the first is counted.
  EXPECT_THROW((void)(DamagePacket{{0, -3}, {10, 10}}).filtered_raw(p), qel_core::FatalStop);
}

TEST(DamageArithmetic, ProfileWords) {
  std::array<std::uint32_t, 14> words{};
  for (std::size_t i = 0; i < 14; ++i) words[i] = static_cast<std::uint32_t>(i * 100);
  // All bits set must read back as -1, which shows that the words are taken as signed.
  words[0] = 0xFFFFFFFF;
  const DamageProfile p = DamageProfile::from_words(words);
  EXPECT_EQ(p.thresholds_raw[0], -1);
  EXPECT_EQ(p.thresholds_raw[6], 600);
  // Word 7 is the first multiplier, straight after the seven thresholds.
  EXPECT_EQ(p.multipliers_q8[0], 700);
  EXPECT_EQ(p.words(), words);
}

struct PairCapCase {
  const char* what;
  std::int32_t damage;
  DamageProfile first;
  std::int32_t first_health;
  DamageProfile second;
  std::int32_t second_health;
  std::int32_t capped;
};

DamageProfile negative_slot0() {
  DamageProfile p = uniform(0, 256);
  p.thresholds_raw[0] = -512;  // an amount of 0 on channel 0 deals 512
  return p;
}

// The limit is health plus 1. In the row with multiplier 0, channel 0 alone deals 2560 against a
// limit of 2550, so the excess of 10 comes straight off 30. In the last row 100 filters to 50
// against a limit of 11; the excess 39 becomes 39 * 256 / 128 = 78 raw, which leaves 22.
const PairCapCase kCapPairDamageRawCases[] = {
    {"filtered damage of health + 1 stands", 11, uniform(0, 256), 10, uniform(0, 256), 100, 11},
    {"one more is taken back", 12, uniform(0, 256), 10, uniform(0, 256), 100, 11},
    {"the second body caps what the first left", 50, uniform(0, 256), 40, uniform(0, 256), 20, 21},
    {"multiplier 0 on channel 1 takes the excess off raw", 30, [] {
       DamageProfile p = uniform(0, 256);
       p.thresholds_raw[0] = -2560;  // 2560 from channel 0 alone
       p.multipliers_q8[1] = 0;
       return p;
     }(), 2549, uniform(0, 256), 1000, 20},
    {"a harmful channel 0 counts although the contact's amount is on channel 1", 100, negative_slot0(), 600,
     uniform(0, 256), 1000, 89},
    {"never negative", 10, negative_slot0(), 0, uniform(0, 256), 1000, 0},
    {"half multiplier converts the excess back through it", 100, uniform(0, 128), 10, uniform(0, 256), 1000, 22},
};

TEST(DamageArithmetic, CapPairDamageRaw) {
  for (const PairCapCase& c : kCapPairDamageRawCases) {
    EXPECT_EQ(cap_pair_damage_raw(c.damage, c.first, c.first_health, c.second, c.second_health), c.capped) << c.what;
  }
}

}  // namespace qel_game::damage::damage_test
