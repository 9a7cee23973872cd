/*
 * Checks the distance measure, the nearness test, the explosion list and the fading of ground
 * marks. Apart from the distance table, the tests build a fixture world, send a short batch
 * through the real entry point and look at the outcome, the terrain cell, the radar or the printed
 * text.
 */
#include "qel_game/world_fx/static_damage_actions.hpp"

#include <gtest/gtest.h>

#include "testkit/terrain_effects_world.hpp"

namespace qel_game::static_damage::static_damage_actions_test {
namespace {

namespace sa = static_action;

// The cast of y to 16 unsigned bits matters: a negative y would otherwise sign-extend over the z
// lane.
std::uint64_t raw(std::uint16_t x, std::int16_t y, std::uint16_t z) {
  return std::uint64_t{x} | std::uint64_t{static_cast<std::uint16_t>(y)} << 16 | std::uint64_t{z} << 32;
}

TEST(StaticDamageActions, ApproximateDistanceTable) {
  struct Case {
    std::uint64_t a, b;
    std::uint32_t distance;
  };
  const Case cases[] = {
      {raw(100, 10, 200), raw(100, 10, 200), 0},
      {raw(130, 20, 220), raw(100, 10, 200), 30 + (10 + 20) / 2},
      {raw(100, -10, 200), raw(100, 30, 200), 40},
      {raw(0xFFF0, 0, 0), raw(0x0010, 0, 0), 32},  // across the world's edge
  };
  // Both directions are checked, since the measure must not depend on which position comes first.
  for (const Case& c : cases) {
    EXPECT_EQ(approximate_distance_raw(c.a, c.b), c.distance);
    EXPECT_EQ(approximate_distance_raw(c.b, c.a), c.distance);
  }
}

// The base class is built before `world`, so the references bind to live fixture members. The null
// radial means blasts reach nothing here.
struct ActionWorld : testkit::TerrainEffectsWorld {
  StaticActionWorld world{cache, entities, scheduler, fx, nullptr};
  StaticActionsOutcome run(std::vector<StaticNodeAction> actions, std::uint64_t craft = raw(1000, 0, 1000)) {
    return apply_static_damage_actions(StaticNodeBatch{std::move(actions), 0, 0}, world, craft);
  }
};

TEST(StaticDamageActions, TheCraftIsNearOnTheRadiusAndNotBeyond) {
  ActionWorld w;
  // 60 away from the default craft along x alone, so the distance is exactly 60.
  const std::uint64_t blast = raw(1000 + 60, 0, 1000);
  EXPECT_TRUE(w.run({sa::Proximity{blast, 60}}).craft_near);
  EXPECT_FALSE(w.run({sa::Proximity{blast, 59}}).craft_near);
  // The first test misses and the second hits, so one hit is enough for the whole batch.
  EXPECT_TRUE(w.run({sa::Proximity{blast, 59}, sa::Proximity{blast, 60}}).craft_near) << "any test of the batch";
}

TEST(StaticDamageActions, ExplosionsAreListedInOrder) {
  ActionWorld w;
  // The sound between the two explosions must leave no entry in the list.
  const StaticActionsOutcome outcome =
      w.run({sa::ExplosionBundle{raw(5, 6, 7), 40}, sa::Sound{3, raw(1, 1, 1)}, sa::ExplosionBundle{raw(8, 9, 10), 40}});
  EXPECT_EQ(outcome.explosions, (std::vector<std::uint64_t>{raw(5, 6, 7), raw(8, 9, 10)}));
  EXPECT_FALSE(outcome.craft_near);
}

// The ground mark of a burned cell fades by the value, never below nothing,
// and its radar pixel is drawn again; without a radar it stays and the batch
// goes on.
TEST(StaticDamageActions, AGroundMarkFadesAndIsRedrawn) {
  struct Case {
    const char* name;
    std::uint8_t level;
    std::uint32_t value;
    std::uint8_t after;
  };
  const Case cases[] = {{"5 less 2", 5, 2, 3}, {"3 less 9", 3, 9, 0}, {"no mark: nothing to fade", 0, 2, 0}};
  for (const Case& c : cases) {
    ActionWorld w;
    w.install_radar(3, 4);
    // The low bits 0x03 stand beside the level to show that the fade keeps them: 0xA3 becomes 0x63
    // in the first case.
    const std::uint16_t key = w.place(9, 4, 2, 2, static_cast<std::uint8_t>(c.level << 5 | 0x03));
    const std::uint64_t generation = w.cache.terrain_radar->generation;
    w.run({sa::GroundMark{key, c.value}});
    EXPECT_EQ(w.cell(9, 4)[2], static_cast<std::uint8_t>(c.after << 5 | 0x03)) << c.name;
    // A level of 0 returns before any drawing, so the generation must stay put.
    EXPECT_EQ(w.cache.terrain_radar->generation, generation + (c.level > 0 ? 1 : 0)) << c.name;
  }
  ActionWorld w;
  // The level has to be above 0, or the fade would succeed before it notices that no radar is
  // installed.
  const std::uint16_t key = w.place(9, 4, 2, 2, 5 << 5);
  testing::internal::CaptureStderr();
  const StaticActionsOutcome outcome = w.run({sa::GroundMark{key, 2}, sa::ExplosionBundle{raw(5, 6, 7), 40}});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            fmt::format("static opcode11 cell {}: radar terrain; consumed program is not replayed\n", key));
  EXPECT_EQ(w.cell(9, 4)[2], 5 << 5);
  // The explosion follows the failed mark, so its presence shows that the batch went on.
  EXPECT_EQ(outcome.explosions.size(), 1u);
}

}  // namespace
}  // namespace qel_game::static_damage::static_damage_actions_test
