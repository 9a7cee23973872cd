/*
 * Checks how from_retail_template turns a factory template and a health value into a fresh
 * runtime, and how from_bytes reads the template's stored form. The tests share no state: they
 * start from the same level_one_template values, either changing a few fields first or comparing
 * against them. The first test pins a whole runtime, the table and the wrap test pin the divisions
 * and their edge cases, and the last one pins byte offsets.
 */
#include "qel_game/families/common/factory_production.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>


namespace qel_game::factory_production::factory_production_test {

namespace {

// The first world's factory: one product, two scientists, never understaffed.
FactoryProductionTemplate level_one_template() {
  return {.output_payload_packed = 128018,
          .scientist_capacity_raw = 2,
          .production_threshold_micros_raw = 6'000'000,
          .delivery_duration_micros_raw = 5'000'000,
          .cooldown_duration_micros_raw = -1000,
          .understaffed_limit_micros_raw = 0,
          .primary_loop_sound_id = 41,
          .secondary_loop_sound_id = 42};
}

TEST(FactoryProductionRuntime, TheLevelOneFactory) {
  const auto r = FactoryProductionRuntime::from_retail_template(level_one_template(), 99999);
  EXPECT_EQ(r.output_payload_packed, 128018u);
  EXPECT_EQ(r.scientist_capacity_raw, 2);
  EXPECT_EQ(r.production_threshold_micros_raw, 6'000'000);
  EXPECT_EQ(r.delivery_duration_micros_raw, 5'000'000);
  EXPECT_EQ(r.cooldown_duration_micros_raw, -1000);
  EXPECT_EQ(r.remaining_stock_raw, 1) << "a negative cooldown makes a factory of one product";
  EXPECT_EQ(r.cached_health_raw, 99999);
  // 99999 / 2 truncates to 49999, and 49999 / 60 truncates to 833.
  EXPECT_EQ(r.health_per_scientist_raw, 49999);
  EXPECT_EQ(r.repair_rate_raw, 833);
  EXPECT_EQ(r.understaffed_step_per_scientist_raw, 0);
  EXPECT_EQ(r.phase, FactoryProductionPhase::Producing);
  EXPECT_EQ(r.primary_voice, (FactoryVoiceLoop{41, 0, 0x10000}));
  EXPECT_EQ(r.secondary_voice, (FactoryVoiceLoop{42, 0, 0x10000}));
  // Everything that counts starts at zero.
  FactoryProductionRuntime zeroed = r;
  // The fields checked above are cleared so that one comparison with a default runtime covers
  // whatever is left, the phase included. A field that gains a nonzero start must be cleared here
  // too, or the comparison fails.
  zeroed.output_payload_packed = 0;
  zeroed.scientist_capacity_raw = zeroed.production_threshold_micros_raw = zeroed.delivery_duration_micros_raw =
      zeroed.cooldown_duration_micros_raw = zeroed.remaining_stock_raw = zeroed.cached_health_raw =
          zeroed.health_per_scientist_raw = zeroed.repair_rate_raw = 0;
  zeroed.primary_voice = zeroed.secondary_voice = std::nullopt;
  EXPECT_EQ(zeroed, FactoryProductionRuntime{});
}

TEST(FactoryProductionRuntime, StaffingStockAndVoicesTable) {
  struct Case {
    const char* name;
    std::int32_t capacity, health, limit, cooldown, primary_sound, secondary_sound;
    std::int32_t per_scientist, repair, step, stock;
    bool primary, secondary;
  };
  // The stock expected when the cooldown is zero or positive; only a negative cooldown gives a
  // stock of 1.
  constexpr std::int32_t MAX = std::numeric_limits<std::int32_t>::max();
  // With scientists the repair rate is the per-scientist health / 60, raised to at least 1: 100 /
  // 3 = 33, and 33 / 60 = 0 becomes 1. With none it is health / 60 unraised, so 59 gives 0. The
  // step is limit / capacity, as in 900'000 / 3 = 300'000.
  const Case cases[] = {
      {"two of 99999", 2, 99999, 0, -1000, 41, 42, 49999, 833, 0, 1, true, true},
      {"a small quotient repairs at 1", 3, 100, 900'000, 0, 41, 42, 33, 1, 300'000, MAX, true, true},
      {"a quotient of 60 repairs at 1", 1, 60, 0, 0, 41, 42, 60, 1, 0, MAX, true, true},
      {"a quotient of 61 repairs at 1", 1, 61, 0, 0, 41, 42, 61, 1, 0, MAX, true, true},
      {"a quotient of 120 repairs at 2", 1, 120, 0, 0, 41, 42, 120, 2, 0, MAX, true, true},
      {"no scientists: health / 60, no floor", 0, 99999, 500'000, 5, 41, 42, 0, 1666, 0, MAX, true, true},
      {"no scientists and little health", 0, 59, 0, 0, 41, 42, 0, 0, 0, MAX, true, true},
      {"truncated toward zero", 3, -100, -1000, 0, 41, 42, -33, 1, -333, MAX, true, true},
      {"sound 0 and 70000 are silent", 2, 100, 0, 0, 0, 70000, 50, 1, 0, MAX, false, false},
      {"sound 65535 plays, -1 does not", 2, 100, 0, 0, 65535, -1, 50, 1, 0, MAX, true, false},
  };
  for (const Case& c : cases) {
    FactoryProductionTemplate t = level_one_template();
    t.scientist_capacity_raw = c.capacity;
    t.understaffed_limit_micros_raw = c.limit;
    t.cooldown_duration_micros_raw = c.cooldown;
    t.primary_loop_sound_id = c.primary_sound;
    t.secondary_loop_sound_id = c.secondary_sound;
    const auto r = FactoryProductionRuntime::from_retail_template(t, c.health);
    // EXPECT lets the loop go on after a failure, so the name is what tells which row failed.
    EXPECT_EQ(r.health_per_scientist_raw, c.per_scientist) << c.name;
    EXPECT_EQ(r.repair_rate_raw, c.repair) << c.name;
    EXPECT_EQ(r.understaffed_step_per_scientist_raw, c.step) << c.name;
    EXPECT_EQ(r.remaining_stock_raw, c.stock) << c.name;
    EXPECT_EQ(r.primary_voice.has_value(), c.primary) << c.name;
    EXPECT_EQ(r.secondary_voice.has_value(), c.secondary) << c.name;
  }
}

TEST(FactoryProductionRuntime, TheOneQuotientThatDoesNotFitWraps) {
  constexpr std::int32_t MIN = std::numeric_limits<std::int32_t>::min();
  FactoryProductionTemplate t = level_one_template();
  t.scientist_capacity_raw = -1;
  t.understaffed_limit_micros_raw = MIN;
  EXPECT_EQ(FactoryProductionRuntime::from_retail_template(t, 7).health_per_scientist_raw, -7);
  // MIN / -1 would be 2^31, one more than an int32 holds, and plain signed division is undefined
  // there; the expected result is MIN again. The repair rate then comes from a negative quotient
  // and is raised to 1.
  const auto r = FactoryProductionRuntime::from_retail_template(t, MIN);
  EXPECT_EQ(r.health_per_scientist_raw, MIN);
  EXPECT_EQ(r.understaffed_step_per_scientist_raw, MIN);
  EXPECT_EQ(r.repair_rate_raw, 1);
}

TEST(FactoryProductionTemplate, ReadsItsEightyEightBytes) {
  std::array<std::uint8_t, FactoryProductionTemplate::SIZE> bytes{};
  // Writes the value lowest byte first: 128018 is 0x1F412 and is stored as 12 F4 01 00.
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (unsigned i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(0, 128018);
  put(4, 2);
  put(8, 6'000'000);
  put(12, 5'000'000);
  put(16, static_cast<std::uint32_t>(-1000));
  put(20, 0);
  // The filler is nonzero so that a sound id read from the wrong offset would not pass for 41 or
  // 42.
  for (std::size_t at = 24; at < 80; ++at) bytes[at] = 0xEE;  // not the runtime's
  put(80, 41);
  put(84, 42);
  EXPECT_EQ(FactoryProductionTemplate::from_bytes(bytes), level_one_template());
}

}  // namespace

}  // namespace qel_game::factory_production::factory_production_test
