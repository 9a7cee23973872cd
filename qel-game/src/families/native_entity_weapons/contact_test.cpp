#include "qel_game/families/native_entity_weapons/contact.hpp"

#include <gtest/gtest.h>

namespace qel_game::native_entity_weapons::contact::contact_test {

constexpr std::array<std::int16_t, 3> UP{0, 4096, 0};

TEST(GrenadeTerrainContact, AWeaponMovingIntoTheSurfaceStopsThereWithoutRebounding) {
  struct Case {
    const char* name;
    std::array<std::int16_t, 3> normal;
    std::array<std::int16_t, 3> velocity;
    std::array<std::int16_t, 3> after;
    std::int32_t impact;
  };
  const Case cases[] = {
      {"dropped onto flat ground", UP, {0, -500, 0}, {0, -1, 0}, 500},
      {"sliding: only the fall is taken", UP, {300, -40, -200}, {300, -1, -200}, 40},
      {"falling at one raw", UP, {0, -1, 0}, {0, -1, 0}, 1},
      {"a slope takes its share of each axis", {2896, 2896, 0}, {0, -1000, 0}, {499, -501, 0}, 708},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plan = plan_grenade_terrain_contact({0, c.normal, {100, 200, 300}}, c.velocity);
    EXPECT_TRUE(plan.contact);
    EXPECT_EQ(plan.velocity, c.after);
    EXPECT_EQ(plan.impact_speed, c.impact);
    EXPECT_EQ(plan.strength, 2 * std::int64_t{c.impact} - 1);
  }
}

TEST(GrenadeTerrainContact, AWeaponLeavingTheSurfaceKeepsItsSpeedAndIsPushedOutByTheDepth) {
  const auto plan = plan_grenade_terrain_contact({64, UP, {100, 200, 300}}, {10, 20, 0});
  EXPECT_FALSE(plan.contact);
  EXPECT_EQ(plan.velocity, (std::array<std::int16_t, 3>{10, 20, 0}));
  EXPECT_EQ(plan.position, (std::array<std::int32_t, 3>{100, 264, 300}));
  EXPECT_EQ(plan_grenade_terrain_contact({0, UP, {}}, {0, 0, 0}).contact, false) << "resting, not moving in";
}

TEST(GrenadeTerrainContact, TheLargestSpeedsStayWithinTheirWords) {
  const auto plan = plan_grenade_terrain_contact({0, {-4096, -4096, -4096}, {}}, {32767, 32767, 32767});
  EXPECT_TRUE(plan.contact);
  EXPECT_EQ(plan.impact_speed, 3 * 32767) << "a 32-bit dot product of three full products";
}

TEST(HardWaterEntry, AFastFallRaisesARingOfItsStrengthAndHalvesTheFall) {
  struct Case {
    std::int16_t vy;
    std::optional<HardWaterEntry> entry;
  };
  for (const Case c : {Case{-1000, std::nullopt}, Case{-1001, HardWaterEntry{1, -501}},
                       Case{-1200, HardWaterEntry{1, -600}}, Case{-1750, HardWaterEntry{1, -875}},
                       Case{-1751, HardWaterEntry{2, -876}}, Case{-1800, HardWaterEntry{2, -900}},
                       Case{500, std::nullopt}}) {
    EXPECT_EQ(plan_hard_water_entry(c.vy), c.entry) << c.vy;
  }
}

}  // namespace qel_game::native_entity_weapons::contact::contact_test
