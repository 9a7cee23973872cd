/*
 * Drives turrets from the test kit through adoption, ticking, parking and the idle timer. The
 * first two tests hand the owner from one tick to the next themselves, which is the caller's part
 * of the contract. The last one works on a bare entity, with no manager or owner, and publishes
 * the idle program on it directly.
 */
#include "qel_game/families/intro2_gun_turret/live.hpp"

#include <gtest/gtest.h>

#include "qel_game/families/intro2_gun_turret/family.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/gun_turret_fixture.hpp"

namespace qel_game::intro2_gun_turret::live_test {
namespace {

using entity::Entity;
using entity::EntityManager;
using Kind = Intro2GunTurretTickOutcome::Kind;

constexpr std::uint32_t ID = testkit::GUN_TURRET_ID;

// A store with the opening's turret published on flat ground, its task
// enabled (state bit 17) and detailed (bit 25), on an infected cell (bit 13).
EntityManager published_store() {
  return testkit::published_gun_turret_store((1u << 13) | (1u << 17) | (1u << 25) | (1u << 29));
}

TEST(GunTurretOwner, TheFamilyTableTicksPublishedTurrets) {
  const auto* entry =
      specialized_actor_task_production::shipped_family_table().find(
          specialized_actor_task_production::SpecializedActorTaskFamily::Intro2GunTurret);
  ASSERT_NE(entry, nullptr);
  EntityManager store = published_store();
  const auto adopted = adopt(store, ID);
  ASSERT_TRUE(adopted.has_value()) << debug_text(adopted.error());
  EXPECT_FALSE(adopted->parked);
  // The family table adopts from the entity while adopt takes an id; the turret has to pass by
  // both routes.
  EXPECT_TRUE(entry->completed_boundary(*entry->adopt(store, *store.find_entity(ID)), store));

  world_fx::WorldFx fx;
  const qel_formats::terrain::TerrainGrid terrain{};
  Intro2GunTurretTickContext context{&fx, nullptr, 20'000, 0, false, &terrain};
  Intro2GunTurretOwner owner = *adopted;
  bool advanced = false;
  // Fifty frames of 20,000 make 1,000,000 in all. A single frame may do nothing, so only one
  // Advanced among them is asked for, while a failure in any frame ends the test.
  for (int frame = 0; frame < 50; ++frame) {
    const auto ticked = tick_intro2_gun_turret(store, owner, context);
    ASSERT_NE(ticked.kind, Kind::Failed) << (ticked.block ? debug_text(*ticked.block) : "");
    ASSERT_TRUE(ticked.owner.has_value());
    advanced = advanced || ticked.kind == Kind::Advanced;
    owner = *ticked.owner;
  }
  EXPECT_TRUE(advanced);
}

TEST(GunTurretOwner, AFailureParksTheOwnerAndItStaysParked) {
  EntityManager store = published_store();
  auto owner = *adopt(store, ID);
  // Changed after the adoption on purpose: adopt has already succeeded, so it is the tick's own
  // check that must notice the wrong flag word.
  store.find_entity(ID)->effective_flags = entity::RetailRuntimeValue<std::uint32_t>::known(1);
  world_fx::WorldFx fx;
  const qel_formats::terrain::TerrainGrid terrain{};
  Intro2GunTurretTickContext context{&fx, nullptr, 125'000, 0, false, &terrain};
  const auto failed = tick_intro2_gun_turret(store, owner, context);
  ASSERT_EQ(failed.kind, Kind::Failed);
  EXPECT_EQ(debug_text(*failed.block), "Runtime(\"default flags\")");
  EXPECT_TRUE(failed.parked);
  ASSERT_TRUE(failed.owner && failed.owner->parked);
  EXPECT_EQ(tick_intro2_gun_turret(store, *failed.owner, context).kind, Kind::Parked);

  // Another actor's owner, or a turret that left, is missing.
  Intro2GunTurretOwner stranger = owner;
  // Copied from the unparked owner, so that Missing can come only from the altered handle and not
  // be hidden by Parked.
  stranger.handle ^= 1;
  EXPECT_EQ(tick_intro2_gun_turret(store, stranger, context).kind, Kind::Missing);
}

TEST(GunTurretOwner, AnIdleTurretReselectsAfterNineSeconds) {
  Entity e = testkit::scene_gun_turret();
  // Type, model slots, spawn index, tag and profile are changed together because authentication
  // compares them with one another; changing just some would make it fail.
  e.entity_type = 115;
  e.model_slots = {331, 144, 332, 144};
  e.active_model = 331;
  e.authored_spawn_index = 61;
  e.gun_turret_allocation->allocation_tag = 61;
  e.gun_turret_allocation->profile = 10;
  const auto* idle = entity_behavior::behavior_program(IDLE_PROGRAM);
  publish_graph(e, IDLE_PROGRAM, *entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*idle));
  ASSERT_TRUE(idle_graph_authenticates(e));
  struct Step {
    std::uint32_t elapsed;
    bool reselect;
  };
  // The times add up across calls: 8,999,000, then 9,000,000, then 9,001,000. Reaching nine
  // million exactly does not reselect yet; only going past it does.
  const Step steps[] = {{8'999'000, false}, {1'000, false}, {1'000, true}};
  for (const Step& s : steps) {
    const auto step = tick_flower_idle_task(e, s.elapsed);
    ASSERT_TRUE(step.has_value());
    EXPECT_EQ(*step, s.reselect) << s.elapsed;
  }
}

}  // namespace
}  // namespace qel_game::intro2_gun_turret::live_test
