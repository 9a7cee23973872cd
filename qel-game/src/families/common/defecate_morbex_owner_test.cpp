/*
 * Runs the morbex setup against a builder double and checks the task slots, the drive and the
 * random generator afterwards. Each run starts from a fresh world with a Secondary task already in
 * place, so its retirement can be seen on success and on failure. The failure table steers the
 * double to stop the setup at different phases and checks which tasks remain published.
 */
#include "qel_game/families/common/defecate_morbex_owner.hpp"

#include <gtest/gtest.h>

#include "testkit/doubles/defecate_morbex_builder.hpp"

namespace qel_game::defecate_morbex_owner::defecate_morbex_owner_test {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using entity_collision_state::RetailOptional;
using entity_collision_state::RetailRuntimeValue;

// Declares the Sub-A, Sub-B and Sub-H components as known and gives the propulsion descriptor a
// base of 2560, far from the final speed of 1, so the overwrite shows.
entity_collision_state::EntityTypeRuntimeMetadata infecting_metadata() {
  entity_collision_state::EntityTypeRuntimeMetadata m;
  entity_collision_state::CommonMoverComponentTopology t;
  t.sub_a = t.sub_b = t.sub_h = true;
  m.topology = RetailRuntimeValue<entity_collision_state::CommonMoverComponentTopology>::known(t);
  m.propulsion = RetailOptional<entity_collision_state::SubAPropulsionDescriptor>::known(
      entity_collision_state::SubAPropulsionDescriptor{0, 0, 2560});
  return m;
}

struct SetupWorld {
  ActorTasks owner;
  entity_collision_state::EntityTypeRuntimeMetadata metadata = infecting_metadata();
  qel_formats::world_random::WorldRandom random{0x12345678};
  entity::SubAPropulsionRuntime drive;
  testkit::doubles::DefecateMorbexBuilderDouble builder;

  SetupWorld() {
    // Fills the slot first; without this the later checks for an empty Secondary would pass even
    // if the setup never cleared it.
    owner.replace_prepared_with_retirement(ActorTaskSlot::Secondary,
                                           ActorTaskRuntime::make<ActorTaskRuntimeFamily::AimAndFire>());
  }
  auto run() {
    const DefecateMorbexBuilderContext context{{100, 5, 200}, metadata, random, nullptr};
    return apply_defecate_morbex_setup_with_component_suffix(owner, 0x77, &drive, context, builder);
  }
};

TEST(DefecateMorbexSetup, InstallsThePairAndTheWanderCreepsAtSpeedOne) {
  SetupWorld world;
  ASSERT_TRUE(world.run().has_value());
  EXPECT_EQ(world.owner.task_in_slot(ActorTaskSlot::Secondary), std::nullopt);
  const auto* terrain = world.owner.state_in_slot(ActorTaskSlot::Tertiary)->get_if<ActorTaskRuntimeFamily::DefecateMorbexTerrain>();
  ASSERT_NE(terrain, nullptr);
  // The request's parameter, 0x77 in run(), comes out as the terrain task's lifetime.
  EXPECT_EQ(*terrain, (DefecateMorbexTerrainTaskState{.lifetime_ms = 0x77, .elapsed_ms = 0}));
  const auto* wander = world.owner.state_in_slot(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::DefecateMorbexWander>();
  ASSERT_NE(wander, nullptr);
  EXPECT_EQ(wander->private_state.target_position_raw, (std::array<std::int16_t, 3>{100, 5, 200}));
  EXPECT_EQ(wander->private_state.direction, 1);
  EXPECT_EQ(wander->private_state.tracked_entity_handle, 0u);
  // Whatever the base (2560 would draw well above it), the drive ends at 1.
  EXPECT_EQ(world.drive.target_speed_raw, RetailRuntimeValue<std::int32_t>::known(1));
  // A second generator with the same seed, stepped by one next2() call, must land on the same
  // state. An extra or missing draw in the setup would break this.
  qel_formats::world_random::WorldRandom two_draws{0x12345678};
  two_draws.next2();
  EXPECT_EQ(world.random.state, two_draws.state);
}

TEST(DefecateMorbexSetup, Failures) {
  struct Case {
    const char* name;
    // Number of the build call from which the double refuses: 1 stops at the terrain, 2 at the
    // wander, and 0 lets both through.
    int refuse_from;
    // Value the double leaves in the requirement cell. 7 is neither 0 nor 1, so the setup reports
    // the requirement as unresolved.
    std::optional<std::uint64_t> leave_cell;
    DefecateMorbexSetupError error;
    bool terrain_published;
  };
  const Case cases[] = {
      {"terrain refused", 1, std::nullopt,
       {0, ActorTaskSlot::Tertiary, DefecateMorbexTaskRole::TerrainInfection, DefecateMorbexSetupFailure::PreparationRequired},
       false},
      {"wander refused", 2, std::nullopt,
       {1, ActorTaskSlot::Primary, DefecateMorbexTaskRole::Wander, DefecateMorbexSetupFailure::PreparationRequired},
       true},
      {"requirement left unresolved", 0, 7,
       {1, ActorTaskSlot::Primary, DefecateMorbexTaskRole::Wander,
        DefecateMorbexSetupFailure::RequiredSubATopologyUnresolved},
       true},
  };
  for (const Case& c : cases) {
    SetupWorld world;
    world.builder.refuse_from = c.refuse_from;
    world.builder.leave_cell = c.leave_cell;
    const auto result = world.run();
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_EQ(world.owner.task_in_slot(ActorTaskSlot::Secondary), std::nullopt) << c.name;
    EXPECT_EQ(world.owner.task_in_slot(ActorTaskSlot::Tertiary).has_value(), c.terrain_published) << c.name;
    // The wander is published last, so Primary stays empty in every failing case.
    EXPECT_EQ(world.owner.task_in_slot(ActorTaskSlot::Primary), std::nullopt) << c.name;
  }
}

}  // namespace qel_game::defecate_morbex_owner::defecate_morbex_owner_test
