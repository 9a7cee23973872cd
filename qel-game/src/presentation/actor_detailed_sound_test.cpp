/*
 * Runs the sound decision over a table of actors and seeds, comparing both the plan and the random
 * state left behind. The state shows how many draws were made: none, one for the roll, or two when
 * an alternative had to be chosen.
 */
#include "qel_game/presentation/actor_detailed_sound.hpp"

#include <gtest/gtest.h>

namespace qel_game::actor_detailed_sound::actor_detailed_sound_test {
namespace {

TEST(ActorDetailedSound, DecidesFromHealthVisibilityAndChance) {
  // Half of 100 is 50, so health 49 counts as damaged and 50 as healthy. The period gives a
  // divisor of 1000000 >> 10 = 976.
  const DetailedSoundTypeFields walker{.full_health = 100,
                                       .healthy_sound_id = 11,
                                       .healthy_alt_sound_id = 12,
                                       .damaged_sound_id = 13,
                                       .healthy_sound_period = 1000000,
                                       .damaged_sound_period = 1000000};
  // Without an alternative a playing sound stops after the roll, so the state shows a single step.
  DetailedSoundTypeFields no_alt = walker;
  no_alt.healthy_alt_sound_id = 0;
  DetailedSoundTypeFields silent = walker;
  silent.healthy_sound_id = 0;
  silent.damaged_sound_id = 0;
  DetailedSoundTypeFields short_period = no_alt;
  short_period.healthy_sound_period = 100;  // counts as 1024: chance = elapsed x 64
  DetailedSoundTypeFields below_zero = no_alt;
  // Health -3 is below -2 and counts as damaged; rounding down to -3 would make it healthy.
  below_zero.full_health = -5;  // half is -2 (toward zero)

  struct Case {
    const char* name;
    // A reference, so the records above must outlive the table.
    const DetailedSoundTypeFields& type;
    std::int32_t health;
    std::uint32_t elapsed;
    bool visible;
    std::uint32_t seed;
    DetailedSoundPlan plan;
    std::uint32_t state_after;  // 0: the state is not touched
  };
  // From seed 0 the generator gives 2531011 (roll 38) and then 505908858 (bit
  // 16 set); from seed 7, 4029102 (roll 61) and 3289278137 (bit 16 clear); from
  // seed 0x10000, 1143185091 (roll 17443).
  // 20000 us of a 1 s period: chance 20000 x 64 / 976 = 1311.
  const Case cases[] = {
      {"no sound id", silent, 100, 20000, true, 5, {false, 0}, 0},
      {"healthy and hidden", walker, 100, 20000, false, 5, {false, 11}, 0},
      {"healthy, seen, alternative", walker, 100, 20000, true, 0, {true, 12}, 505908858},
      {"healthy, seen, first choice", walker, 100, 20000, true, 7, {true, 11}, 3289278137},
      {"healthy, seen, no alternative", no_alt, 100, 20000, true, 0, {true, 11}, 2531011},
      {"roll above the chance", walker, 100, 20000, true, 0x10000, {false, 11}, 1143185091},
      {"damaged plays hidden, never the alternative", walker, 49, 20000, false, 0, {true, 13}, 2531011},
      {"at half health still healthy", walker, 50, 20000, false, 0, {false, 11}, 0},
      {"short period: 1 us x 64 is above 61", short_period, 100, 1, true, 7, {true, 11}, 4029102},
      {"short period: 0 us is below 38", short_period, 100, 0, true, 0, {false, 11}, 2531011},
      {"elapsed x 64 wraps to 0", short_period, 100, 0x04000000, true, 0, {false, 11}, 2531011},
      {"negative full health", below_zero, -3, 20000, false, 0, {true, 13}, 2531011},
  };
  for (const auto& c : cases) {
    std::uint32_t state = c.seed;
    const auto plan =
        plan_actor_detailed_sound({.type_record = c.type, .health = c.health, .elapsed = c.elapsed, .visible = c.visible},
                                  state);
    EXPECT_EQ(plan, c.plan) << c.name;
    // A 0 in the table stands for the seed itself, which lets the untouched cases use any seed.
    // The check matters even when nothing plays: a lost roll still costs one step.
    EXPECT_EQ(state, c.state_after == 0 ? c.seed : c.state_after) << c.name;
  }
}

}  // namespace
}  // namespace qel_game::actor_detailed_sound::actor_detailed_sound_test
