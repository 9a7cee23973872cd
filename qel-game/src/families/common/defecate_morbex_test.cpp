/*
 * Checks the planner that turns an actor's terrain contact into either a coarse cell write or a
 * detailed particle. Most tests pass the random draw in directly, so thresholds and wrapping can
 * be pinned to exact numbers. The last one passes a generator instead and checks how many steps it
 * takes and which axis gets which draw.
 */
#include "qel_game/families/common/defecate_morbex.hpp"

#include <gtest/gtest.h>

namespace qel_game::defecate_morbex::defecate_morbex_test {

// Base input for the tests, in detailed mode unless a test sets coarse. Slots 0 to 2 have extents
// 100, 200 and 300 and slot 3 is absent, so the result shows which slot was used.
TerrainContactPlanInput actor_at(std::uint16_t x, std::uint16_t y, std::uint16_t z) {
  TerrainContactPlanInput in;
  in.position = {x, y, z};
  in.elapsed_micros = 20000;
  in.owner = 31;
  in.model_slots = {TerrainContactModelSlot{true, 100}, TerrainContactModelSlot{true, 200},
                    TerrainContactModelSlot{true, 300}, TerrainContactModelSlot{false, 0}};
  in.body_axis = {0, 0, 0x40000000};  // half a unit along z
  return in;
}

TEST(DefecateMorbexPlan, CoarseWritesJitterTheCellAroundTheActor) {
  struct Case {
    std::uint16_t draw;
    std::int32_t moved;
  };
  // The offset is the draw's top nine bits less 256: 0 gives -256, 65535 gives 511 - 256 = 255,
  // and 0x8000 gives 256 - 256 = 0. In this form the one draw moves both axes alike.
  for (const Case c : {Case{0, -256}, Case{65535, 255}, Case{0x8000, 0}}) {
    TerrainContactPlanInput in = actor_at(0x1234, 50, 0x5678);
    in.coarse = 1;
    const auto planned = plan_terrain_contact_callback(in, INFECTING_TERRAIN_CONTACT, c.draw);
    const auto x = static_cast<std::uint16_t>(0x1234 + c.moved);
    const auto z = static_cast<std::uint16_t>(0x5678 + c.moved);
    // The cell index takes the high byte of z as row and of x as column. For draw 0, x is 0x1134
    // and z is 0x5578, so the cell is 0x5511.
    const InfectionCellWrite write{static_cast<std::uint16_t>((z >> 8) * 256 + (x >> 8)), {x, z}, true};
    EXPECT_EQ(planned, DefecateMorbexCallbackPlan{plan::CoarseTerrainMutation{write}}) << c.draw;
  }
  // The write wraps at the edge of the world, and a cleansing vehicle cures.
  TerrainContactPlanInput edge = actor_at(0x0010, 0, 0xFFF0);
  edge.coarse = 1;
  const auto cured = std::get<plan::CoarseTerrainMutation>(plan_terrain_contact_callback(edge, CLEANSING_TERRAIN_CONTACT, 65535));
  // Draw 65535 adds 255 to both axes: 0x0010 becomes 0x010F, and 0xFFF0 passes 0xFFFF and becomes
  // 0x00EF. Row 0 and column 1 give cell 1.
  EXPECT_EQ(cured.write.position_raw, (std::array<std::uint16_t, 2>{0x010F, 0x00EF}));
  EXPECT_EQ(cured.write.cell, 0x0001);
  EXPECT_FALSE(cured.write.infected);
}

TEST(DefecateMorbexPlan, SuppressionWinsOverTheCoarseMode) {
  TerrainContactPlanInput in = actor_at(1, 2, 3);
  in.coarse = 1;
  in.flags = TERRAIN_CONTACT_SUPPRESSED_FLAG;
  EXPECT_EQ(plan_terrain_contact_callback(in, INFECTING_TERRAIN_CONTACT, 0),
            DefecateMorbexCallbackPlan{plan::SuppressedByEntityState{}});
}

TEST(DefecateMorbexPlan, DetailedChanceIsBelowAQuarterOfTheFrameTime) {
  struct Case {
    std::uint32_t elapsed;
    std::uint16_t draw;
    bool emits;
  };
  // The threshold is elapsed / 4 in whole numbers, and the draw must be below it. 20000 gives
  // 5000, so 4999 emits and 5000 does not; 3 gives 0, which no draw is below, while 4 gives 1 and
  // lets draw 0 through.
  const Case cases[] = {{20000, 4999, true}, {20000, 5000, false}, {3, 0, false}, {4, 0, true}};
  for (const Case& c : cases) {
    TerrainContactPlanInput in = actor_at(1000, 2000, 3000);
    in.elapsed_micros = c.elapsed;
    const auto planned = plan_terrain_contact_callback(in, INFECTING_TERRAIN_CONTACT, c.draw);
    EXPECT_EQ(std::holds_alternative<plan::DetailedParticle>(planned), c.emits) << c.elapsed << " " << c.draw;
  }
}

TEST(DefecateMorbexPlan, FlagBitsSelectTheModelSlot) {
  struct Case {
    std::uint32_t flags;
    std::uint16_t z;  // 3000 less half the slot's extent
  };
  // Bit 0x4000 adds 1 to the slot number and 0x2000 adds 2, so these rows use slots 0, 1 and 2.
  // Half of 100, 200 and 300 is taken from z, and y is raised by 100.
  const Case cases[] = {{0, 2950}, {0x4000, 2900}, {0x2000, 2850}};
  for (const Case& c : cases) {
    TerrainContactPlanInput in = actor_at(1000, 2000, 3000);
    in.flags = c.flags | TERRAIN_CONTACT_NO_IMPACT_FLAG;
    const auto planned = plan_terrain_contact_callback(in, INFECTING_TERRAIN_CONTACT, 0);
    const DefecateMorbexParticleEmission expected{{1000, 2100, c.z}, 31, TerrainContactMode::Infect, true};
    EXPECT_EQ(planned, DefecateMorbexCallbackPlan{plan::DetailedParticle{expected}}) << c.flags;
  }
  TerrainContactPlanInput absent = actor_at(1000, 2000, 3000);
  // Both bits together select slot 3, which is absent, so the plan names that slot instead of
  // emitting.
  absent.flags = 0x6000;
  EXPECT_EQ(plan_terrain_contact_callback(absent, INFECTING_TERRAIN_CONTACT, 0),
            DefecateMorbexCallbackPlan{plan::DetailedModelExtentUnavailable{3}});
}

TEST(DefecateMorbexPlan, AZeroExtentEmitsAtTheActorRaisedBy100) {
  TerrainContactPlanInput in = actor_at(1000, 0xFFC0, 3000);
  in.model_slots[0] = {true, 0};
  const auto planned = std::get<plan::DetailedParticle>(plan_terrain_contact_callback(in, CLEANSING_TERRAIN_CONTACT, 0));
  // y wraps at 16 bits: 0xFFC0 + 100 is 0x10024, which leaves 0x0024.
  EXPECT_EQ(planned.emission.position_raw, (std::array<std::uint16_t, 3>{1000, 0x0024, 3000}));
  EXPECT_EQ(planned.emission.terrain_contact_mode, TerrainContactMode::Cleanse);
  EXPECT_FALSE(planned.emission.suppress_impact_damage);
}

TEST(DefecateMorbexPlan, TheSelfDrawingFormStepsTheWorldGenerator) {
  TerrainContactPlanInput in = actor_at(0x1000, 0, 0x2000);
  in.coarse = 1;
  qel_formats::world_random::WorldRandom random{12345};
  qel_formats::world_random::WorldRandom copy = random;
  const std::uint32_t first = copy.next();
  const std::uint32_t second = copy.next();
  const auto write =
      std::get<plan::CoarseTerrainMutation>(plan_terrain_contact_callback(in, INFECTING_TERRAIN_CONTACT, random)).write;
  EXPECT_EQ(random.state, copy.state);  // two steps
  // The first draw goes to z and the second to x, so swapping the draws would change the
  // positions. The shift by 23 keeps the top nine bits of a 32-bit draw.
  EXPECT_EQ(write.position_raw[0], static_cast<std::uint16_t>(0x1000 + static_cast<std::int32_t>(second >> 23) - 256));
  EXPECT_EQ(write.position_raw[1], static_cast<std::uint16_t>(0x2000 + static_cast<std::int32_t>(first >> 23) - 256));

  in.coarse = 0;
  in.elapsed_micros = 0;  // never emits, but still draws once
  EXPECT_EQ(plan_terrain_contact_callback(in, INFECTING_TERRAIN_CONTACT, random),
            DefecateMorbexCallbackPlan{plan::DetailedChanceRejected{}});
  // A rejected chance still costs one step; skipping it would shift the draws of whatever uses the
  // generator next.
  copy.next();
  EXPECT_EQ(random.state, copy.state);
}

}  // namespace qel_game::defecate_morbex::defecate_morbex_test
