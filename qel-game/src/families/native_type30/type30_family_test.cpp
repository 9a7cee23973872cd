/*
 * Drives the shipped family entry over a store with one actor and checks the mover path: what it
 * adopts, what a tick does, and when it drops or keeps an owner. `World` builds the actor from the
 * testkit's walker and lends the tick its context. The frame test runs the common mover by hand on
 * a second walker with the same seed, so its expectations come from the mover itself.
 */
#include "qel_game/families/native_type30/type30_family.hpp"

#include <gtest/gtest.h>

#include "qel_game/population/environment.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/kl_walker.hpp"
#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::native_type30::type30_family_test {

namespace sched = specialized_actor_task_production;
using qel_formats::world_random::WorldRandom;
using sched::CommonFamilyOutcome;
using Kind = sched::CommonFamilyOutcome::Kind;

constexpr std::uint32_t LEASE = 7;
// The motion bits of an actor that moves freely: master motion on, no brake, not frozen.
constexpr entity::RetailStateWord FREE_MOTION{0x40000, 0x88c0000};

// A type-30 walker in a store of its own, with what the pass lends a tick.
struct World {
  testkit::KlWalker walker;
  entity::EntityManager store;
  world_fx::WorldFx fx;
  sched::FamilyTickContext context;

  World() {
    walker.entity.state_flags = FREE_MOTION;
    entity::Entity e = walker.entity;
    e.live = 1;
    e.kl_mover = walker.components;
    // The birth-record fields keep their zero defaults, which the family's allocation check
    // refuses, so adoption takes the mover path.
    e.type30_runtime = Type30Runtime{walker.sub_d_runtime, walker.sub_d_owner, walker.target};
    store = testkit::stub_store(LEASE, {std::move(e)});
    // Row 30 needs a table of 31 rows; the others stay at their defaults.
    store.type_metadata.resize(TYPE30 + 1);
    store.type_metadata[TYPE30] = walker.metadata;
    fx.random = WorldRandom{9};
    context.frame_micros = 20000;
    context.tick = 100;
    // This pointer and the next lead into this same object, so a `World` has to stay where it was
    // built: a copy's context would still point into the first one.
    context.terrain = &walker.terrain;
    context.world_fx = &fx;
  }
  entity::Entity& actor() { return *store.find_entity(walker.entity.id); }
  sched::FamilyTickResult tick(sched::SpecializedActorTaskOwner owner) {
    return shipped_type30_family().tick(store, std::move(owner), context);
  }
  // Dereferenced without a test, so it is for a world whose actor the family accepts.
  sched::SpecializedActorTaskOwner adopted() { return *shipped_type30_family().adopt(store, actor()); }
};

// The reference leads into `r`, so the result must be kept in a variable for as long as the
// outcome is read.
const CommonFamilyOutcome& outcome_of(const sched::FamilyTickResult& r) {
  return *r.outcome.get_if<sched::SpecializedActorTaskFamily::NativeType30>();
}

TEST(Type30Family, TheShippedTableTicksTheFamily) {
  EXPECT_EQ(sched::shipped_family_table().find(sched::SpecializedActorTaskFamily::NativeType30),
            &shipped_type30_family());
}

TEST(Type30Family, EachTickIsOneCommonMoverFrameOfTheActor) {
  World world;
  const sched::SpecializedActorTaskOwner owner = world.adopted();
  EXPECT_TRUE(shipped_type30_family().completed_boundary(owner, world.store));

  // The same frame run by hand on the walker's own state, and its motion committed.
  testkit::KlWalker by_hand;
  by_hand.entity.state_flags = FREE_MOTION;
  WorldRandom random{9};
  const auto moved = intro2_common_mover::run_intro2_common_mover(by_hand.entity, by_hand.context(), random);
  ASSERT_TRUE(std::holds_alternative<intro2_common_mover::outcome::Completed>(moved));
  // The tick commits the motion after a completed frame, so the hand run has to do it too, with
  // the same 20000 microseconds, or the positions would differ.
  entity::commit_known_common_master_motion(by_hand.entity, 20000);

  const sched::FamilyTickResult ticked = world.tick(owner);
  EXPECT_EQ(outcome_of(ticked).kind, Kind::Advanced);
  ASSERT_TRUE(ticked.successor);
  // A mover frame changes the actor and not the record, so the successor equals the owner that
  // went in.
  EXPECT_EQ(*ticked.successor, owner);
  const entity::Entity& actor = world.actor();
  EXPECT_EQ(actor.position, by_hand.entity.position);
  EXPECT_EQ(actor.velocity, by_hand.entity.velocity);
  EXPECT_EQ(actor.heading, by_hand.entity.heading);
  EXPECT_GT(actor.velocity[0], 0.0f);
  EXPECT_EQ(*actor.kl_mover, by_hand.components);
  EXPECT_EQ(actor.type30_runtime->sub_d_runtime, by_hand.sub_d_runtime);
  EXPECT_EQ(actor.type30_runtime->sub_d_owner, by_hand.sub_d_owner);
  EXPECT_EQ(actor.type30_runtime->target, by_hand.target);
  // Equal states show that the tick drew from the effects' generator exactly as the hand run drew
  // from its own.
  EXPECT_EQ(world.fx.random.state, random.state);

  // Frames go on from where the last one left the actor, the same in every run.
  World again;
  (void)again.tick(again.adopted());
  // The owner adopted in the first world serves the second as well, because both actors have the
  // same id and the same lease.
  for (int i = 0; i < 20; ++i) {
    (void)world.tick(owner);
    (void)again.tick(owner);
  }
  EXPECT_EQ(world.actor(), again.actor());
  // Driven toward its target at +x, it has gone that way.
  EXPECT_GT(world.actor().position[0], 64.0f);
}

TEST(Type30Family, AdoptsOnlyLiveActorsWithTheirMoverState) {
  struct Case {
    const char* what;
    void (*change)(entity::Entity&);
  };
  const Case cases[] = {
      {"no K/L components", [](entity::Entity& e) { e.kl_mover.reset(); }},
      {"no type-30 runtime", [](entity::Entity& e) { e.type30_runtime.reset(); }},
      {"another type", [](entity::Entity& e) { e.entity_type = 31; }},
      {"dying", [](entity::Entity& e) { e.state_flags.value |= entity::state_bit::DEAD; }},
  };
  for (const auto& c : cases) {
    // A fresh world for each case, so that one change does not carry over into the next.
    World world;
    c.change(world.actor());
    EXPECT_FALSE(shipped_type30_family().adopt(world.store, world.actor())) << c.what;
  }
}

TEST(Type30Family, DropsAnOwnerWhoseActorNoLongerMoves) {
  struct Case {
    const char* what;
    void (*change)(World&);
  };
  // The first two cases fail `type30_movable`. The third leaves the actor whole and raises the
  // lease word from 7 to 8, so it is the token comparison that drops the owner.
  const Case cases[] = {
      {"the actor died", [](World& w) { w.actor().state_flags.value |= entity::state_bit::DEAD; }},
      {"the actor lost its runtime", [](World& w) { w.actor().type30_runtime.reset(); }},
      {"the store was rebuilt", [](World& w) { w.store.lease_high_word = LEASE + 1; }},
  };
  for (const auto& c : cases) {
    World world;
    const sched::SpecializedActorTaskOwner owner = world.adopted();
    c.change(world);
    // Copied after the change and before the tick, so the comparison below shows what the tick
    // alone did.
    const entity::EntityManager before = world.store;
    const sched::FamilyTickResult ticked = world.tick(owner);
    EXPECT_EQ(outcome_of(ticked).kind, Kind::Dropped) << c.what;
    EXPECT_FALSE(ticked.successor) << c.what;
    EXPECT_EQ(world.store.entities().front(), before.entities().front()) << c.what;
  }

  World world;
  Type30FamilyOwner record;
  // The record is made by hand, since adoption needs an actor to start from. Its token is the
  // store's own answer for id 99, so the failed lookup is what drops it.
  record.frame_token = world.store.actor_lease(99);
  record.entity_id = 99;
  const auto gone = sched::SpecializedActorTaskOwner::make<sched::SpecializedActorTaskFamily::NativeType30>(record);
  const sched::FamilyTickResult ticked = world.tick(gone);
  EXPECT_EQ(outcome_of(ticked).kind, Kind::Dropped);
  EXPECT_FALSE(ticked.successor);
}

TEST(Type30Family, AFrameThatCannotRunIsTheTicksBlockAndTheOwnerStays) {
  World world;
  const sched::SpecializedActorTaskOwner owner = world.adopted();
  world.actor().physical_body_matrix = 1;
  // Taken after the field is set; the equality below shows that the refused frame left no partial
  // change in the actor.
  const entity::Entity before = world.actor();
  const sched::FamilyTickResult ticked = world.tick(owner);
  EXPECT_EQ(outcome_of(ticked).kind, Kind::Blocked);
  EXPECT_EQ(outcome_of(ticked).reason.text, "Runtime(\"physical basis\")");
  EXPECT_EQ(ticked.successor, owner);
  EXPECT_EQ(world.actor(), before);

  World unknown;
  // An unknown topology does not hinder adoption, which never looks at the metadata; the tick
  // finds it and blocks before the mover runs.
  unknown.store.type_metadata[TYPE30].topology = {};
  const sched::FamilyTickResult refused = unknown.tick(unknown.adopted());
  EXPECT_EQ(outcome_of(refused).kind, Kind::Blocked);
  EXPECT_EQ(outcome_of(refused).reason.text, "Metadata");
}

}  // namespace qel_game::native_type30::type30_family_test
