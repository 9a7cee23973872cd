/*
 * Checks the table that maps a scheduler family to its operations, and a stub family that can
 * stand in for a real one. The first three tests cover which families the shipped table holds, how
 * entries come and go, and whether an entry's state bit agrees with its carries_state. The last
 * three drive StubFamily directly over small stub stores and read its asked, ticked and forked
 * logs to see which calls arrived.
 */
#include "qel_game/scheduler/family_table.hpp"

#include <algorithm>
#include <iterator>

#include <gtest/gtest.h>

#include "qel_game/actors/entity_manager.hpp"
#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::specialized_actor_task_production::family_table_test {
namespace {

using enum SpecializedActorTaskFamily;
using testkit::StubStep;
using testkit::stub_entity;
using testkit::stub_owner;

TEST(FamilyTable, OnlyTheBuiltFamiliesAreInstalledAndThePeopleAreRefused) {
  const SpecializedActorTaskFamilyTable& shipped = shipped_family_table();
  // The loop below holds this list to the table in both directions: a listed family must have an
  // entry, and one left out must have none. A family newly installed in the shipped table fails
  // here until it is listed.
  const SpecializedActorTaskFamily built[] = {
      NativeType30,     NativeType12Family, NativeType31Family, NativeType76Family, NativeType18,
      NativeType28,     NativeType40,       NativeType56,       NativeType122,      Intro2CommonDying,
      Intro2Meteor,     MainBase,           NativeType69,       Intro2GunTurret,    CleansingVehicle,
      NativeType38Family, OrdinaryType9Wander, OrdinaryType9AttractAttention, SharedFish, Intro2FlyerScheduler,
      Intro2Type9Class14, OrdinaryType9Class14, Intro2Type17, Class0Actor, Intro2Type13SearchAttack, Intro2Type10,
      Intro2Type10Tumble, Intro2Type57, RollingBoulder, NativeType43, Intro2Type66, OrdinaryType9GoToJob, Type8GoToJob,
      PortableRadar, OrdinaryType9RunAway, NativeType86, NativeType123, OrdinaryType9Carried, Intro2Type16, Intro2Type58,
      Intro2Type94, MainBaseType54SeaLevel, MainBaseType9Exploding, Intro2Type47Scheduler,
      Intro2Type53, Intro2Type26, MainBaseType66Production, Type17CommonDying, Type17FollowBeacons,
      LevelOneFactoryArrival, OrdinaryType47Scheduler, Type47CommonDying, Type60ExplodingRing,
      Intro2Type8, Intro2Type57Tumble};
  for (const auto f : ALL_FAMILIES) {
    if (std::find(std::begin(built), std::end(built), f) != std::end(built)) {
      ASSERT_NE(shipped.find(f), nullptr) << debug_name(f);
      EXPECT_EQ(shipped.find(f)->family(), f);
    } else {
      EXPECT_EQ(shipped.find(f), nullptr) << debug_name(f);
    }
  }

  const entity::Entity person = stub_entity(3, 9);
  const entity::EntityManager store = testkit::stub_store(1, {person});
  const OrdinaryType9Services& type9 = shipped.type9();
  // The type 9 services must turn this person down on all five paths. The last has no bool to
  // return and shows its refusal as an empty optional.
  EXPECT_FALSE(type9.authenticates_retained_entity({3}, person));
  EXPECT_FALSE(type9.authenticates_graph({}, person));
  EXPECT_FALSE(type9.root_publication_authenticates({}, person));
  EXPECT_FALSE(type9.outer_tail_observation_authenticates(store, 0, 3, OrdinaryType9OuterTail::Observed, std::nullopt));
  EXPECT_EQ(type9.from_publication(person, OrdinaryType9RootPublication{}), std::nullopt);
}

TEST(FamilyTable, EntriesAreInstalledAtTheirFamily) {
  testkit::StubFamily fish(SharedFish);
  SpecializedActorTaskFamilyTable table;
  table.install(fish);
  // find hands back the address of the installed object, not of a copy, so a stub has to outlive
  // its use through the table.
  EXPECT_EQ(table.find(SharedFish), &fish);
  EXPECT_EQ(table.find(CleansingVehicle), nullptr);
  table.remove(SharedFish);
  EXPECT_EQ(table.find(SharedFish), nullptr);

  // An entry's state bit comes and goes with it.
  SpecializedActorTaskFamilyTable shipped = shipped_family_table();
  EXPECT_EQ(shipped.state_bit(SharedFish), entity::family_bit::FISH);
  EXPECT_EQ(shipped.state_bit(PortableRadar), 0u);  // not a family box: asked
  shipped.remove(SharedFish);
  EXPECT_EQ(shipped.state_bit(SharedFish), 0u);
  // The bit belongs to the entry and not to the family: SharedFish is filled again, but by a stub
  // that brings no bit, so the answer stays 0.
  shipped.install(fish);
  EXPECT_EQ(shipped.state_bit(SharedFish), 0u);
}

// A family's state bit stands for its state on a stored entity: with each
// family box alone given to the entity, and taken away again, the store's
// word answers for every family as the family itself does.
TEST(FamilyTable, EachStateBitAnswersAsItsFamilysState) {
  const SpecializedActorTaskFamilyTable& shipped = shipped_family_table();
  std::size_t boxed_families = 0;
  for (const auto f : ALL_FAMILIES) {
    if (shipped.find(f) != nullptr && shipped.state_bit(f) != 0) ++boxed_families;
  }
  // The comparison below skips families with bit 0, so without this floor it could pass having
  // compared nothing.
  EXPECT_GE(boxed_families, 27u);  // every family whose state is one box
  entity::EntityManager store = testkit::stub_store(1, {stub_entity(3, 9)});
  std::size_t box_index = 0;
  entity::for_each_family_box(store.entities()[0], [&](auto& box) {
    SCOPED_TRACE(testing::Message() << "family box " << box_index++);
    // The order matters: ending on the reset empties this box before the visitor moves on, so it
    // is not still filled when the following one is tried.
    for (const bool given : {true, false}) {
      if (given) {
        box.emplace();
      } else {
        box.reset();
      }
      const entity::Entity& e = store.entities()[0];
      for (const auto f : ALL_FAMILIES) {
        const SpecializedActorTaskFamilyOperations* entry = shipped.find(f);
        if (entry == nullptr || shipped.state_bit(f) == 0) continue;
        EXPECT_EQ((store.family_word(e) & shipped.state_bit(f)) != 0, entry->carries_state(e))
            << debug_name(f) << (given ? " with the box" : " without it");
      }
    }
  });
}

// Entity 2 is live and of type 38, so the stub adopts it under its lease from the store. Entity 3
// has type 30 and entity 4 is dead, so both are refused. The asked log still holds all three ids,
// because it records the question and not the answer.
TEST(StubFamily, AdoptsTheLiveEntitiesOfItsTypes) {
  entity::Entity dead = stub_entity(4, 38);
  dead.live = 0;
  const entity::EntityManager store = testkit::stub_store(7, {stub_entity(2, 38), stub_entity(3, 30), dead});
  const testkit::StubFamily family(NativeType38Family);
  const auto owner = family.adopt(store, store.entities()[0]);
  ASSERT_TRUE(owner.has_value());
  EXPECT_EQ(*owner, stub_owner(NativeType38Family, 2, store.actor_lease(2)));
  EXPECT_FALSE(family.adopt(store, store.entities()[1]).has_value());
  EXPECT_FALSE(family.adopt(store, store.entities()[2]).has_value());
  EXPECT_EQ(family.asked, (std::vector<std::uint32_t>{2, 3, 4}));
}

// Four steps are scripted but five ticks are run, so the last shows what happens once the script
// is used up: Advanced, with the owner kept. Blocked and Waiting also keep the owner, succeeded_by
// swaps in another, and Dropped leaves no successor.
TEST(StubFamily, TicksPlayTheirScriptThenAdvance) {
  entity::EntityManager store = testkit::stub_store(7, {stub_entity(2, 30)});
  testkit::StubFamily family(NativeType30);
  const auto owner = stub_owner(NativeType30, 2, store.actor_lease(2));
  const auto successor = stub_owner(NativeType30, 2, 99);
  family.script_ticks(2, {StubStep::blocked(3, true), StubStep::succeeded_by(successor), StubStep::dropped(),
                          StubStep::waiting()});
  FamilyTickContext context;

  struct Expected {
    std::optional<SpecializedActorTaskOwner> successor;
    const char* outcome;
  };
  const Expected expected[] = {
      {owner, "NativeType30(Blocked { entity_id: 2, reason: StubBlock { code: 3 }, prefix_committed: true })"},
      {successor, "NativeType30(Advanced { entity_id: 2 })"},
      {std::nullopt, "NativeType30(Dropped { entity_id: 2 })"},
      {owner, "NativeType30(Waiting { entity_id: 2 })"},
      {owner, "NativeType30(Advanced { entity_id: 2 })"},
  };
  for (const Expected& e : expected) {
    // Each tick gets a fresh copy of the first owner, so a row does not depend on the successor of
    // the row before.
    const FamilyTickResult result = family.tick(store, SpecializedActorTaskOwner(owner), context);
    EXPECT_EQ(result.successor, e.successor);
    EXPECT_EQ(debug_text(result.outcome), e.outcome);
    EXPECT_EQ(result.outcome.family(), NativeType30);
    EXPECT_EQ(result.outcome.entity_id(), 2u);
  }
  EXPECT_EQ(family.ticked.size(), 5u);
}

TEST(StubFamily, BoundaryAnswersAndForks) {
  const entity::EntityManager store = testkit::stub_store(7, {stub_entity(2, 30), stub_entity(3, 30)});
  testkit::StubFamily family(NativeType30);
  // Only entity 3 is given an answer; entity 2 has none and gets the default, true.
  family.boundary[3] = false;
  EXPECT_TRUE(family.completed_boundary(stub_owner(NativeType30, 2), store));
  EXPECT_FALSE(family.completed_boundary(stub_owner(NativeType30, 3), store));
  const auto owner = stub_owner(NativeType30, 3, 5);
  EXPECT_EQ(family.fork(owner), owner);
  EXPECT_EQ(family.forked, std::vector<std::uint32_t>{3});
}

}  // namespace
}  // namespace qel_game::specialized_actor_task_production::family_table_test
