/*
 * Checks level adoption against stub families that record which entities they were asked about. A
 * shared world holds one actor per load-time family plus one fresh person, and the tests run
 * either the whole load order or single adoptions on it, then compare the scheduler's owners by
 * entity id and family. They cover the order of owners, the skipping of owned entities, families
 * missing from the table, the records built for ground actors, the returned counts and the stop on
 * a misfiled owner.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::specialized_actor_task_production::level_adoption_test {
namespace {

using enum SpecializedActorTaskFamily;
using testkit::LOAD_ORDER_FAMILIES;
using testkit::stub_entity;
using testkit::stub_owner;

// Given to the stub store as its lease, and packed into the upper half of the person's receipt
// below, so the two agree.
constexpr std::uint32_t LEASE = 21;
// Well above the ids that start at 100, so the person cannot share an id with a family's actor
// unless the load order reaches 400 families.
constexpr std::uint32_t PERSON = 500;
// Used both for the actor put in the store and for the type the stub family is told to take; the
// two must match or the class-0 adoption finds nothing.
constexpr std::uint32_t CLASS0_TYPE = 64;
constexpr std::uint32_t SEARCH_AND_ATTACK = entity_behavior::behavior_class::SEARCH_AND_ATTACK_TARGET;

// The actor a family takes in the store below: entity id 100 + the family's position in the load order.
std::uint32_t actor_of(std::size_t position) { return 100 + static_cast<std::uint32_t>(position); }

// One actor per family the load-time adoptions take, laid out in reverse of
// the load order, and one fresh level-one person (a selected Wander) last.
struct LevelWorld {
  // Building the store in reverse makes the order test meaningful: if owners came out in store
  // order rather than in the order the adoptions run, the expected list would not match.
  LevelWorld() {
    std::vector<entity::Entity> entities;
    // Counts down on an unsigned index: the test reads i before the decrement, so with 3 families
    // the body sees 2, 1, 0 and the loop ends without using a wrapped value.
    for (std::size_t i = LOAD_ORDER_FAMILIES.size(); i-- > 0;) {
      const auto family = LOAD_ORDER_FAMILIES[i];
      // These two families go through the ground view, which passes over any entity without a
      // behavior program of an accepted class. The searching class is accepted by both, so one
      // value serves them.
      const bool ground_view = family == NativeType43 || family == Intro2Type94;
      const std::uint32_t type = family == Class0Actor ? CLASS0_TYPE : testkit::family_entity_types(family).front();
      entities.push_back(stub_entity(actor_of(i), type, ground_view ? std::optional(SEARCH_AND_ATTACK) : std::nullopt));
    }
    entity::Entity person = stub_entity(PERSON, 9);
    // The 64-bit value holds the lease in its upper 32 bits and the entity id in its lower 32: 21
    // shifted by 32 is 90194313216, and with 500 it is 90194313716. Widening the lease first
    // matters, since a 32-bit value cannot be shifted by 32.
    person.type9_native_receipt = entity::OrdinaryType9NativeReceipt{PERSON, std::uint64_t{LEASE} << 32 | PERSON};
    entities.push_back(std::move(person));
    store = testkit::stub_store(LEASE, std::move(entities));
    // Ten entries make index 9, the person's type, a valid one.
    store.type_metadata.resize(10);
    store.initial_people_records = {{PERSON, entity::FreshLevel1Type9InitialProductionBranch::Wander,
                                     entity::FreshLevel1Type9ProductionState::Published}};
    kit.add_all(LOAD_ORDER_FAMILIES);
    // Names the class-0 family's type explicitly, because its actor above was given CLASS0_TYPE
    // and not a type from family_entity_types.
    kit.add(Class0Actor, {CLASS0_TYPE});
  }

  // Reduces each owner to its entity id and family, in scheduler order, so comparisons check order
  // and filing but not the contents of the records.
  std::vector<std::pair<std::uint32_t, SpecializedActorTaskFamily>> owners() const {
    std::vector<std::pair<std::uint32_t, SpecializedActorTaskFamily>> out;
    for (const auto& o : scheduler.owners) out.emplace_back(o.entity_id(), o.family());
    return out;
  }

  entity::EntityManager store;
  testkit::StubFamilies kit;
  SpecializedActorTaskScheduler scheduler;
};

// The person stands first because its owner precedes those of the families in the load order,
// although its entity is the last in the store.
std::vector<std::pair<std::uint32_t, SpecializedActorTaskFamily>> load_order_owners() {
  std::vector<std::pair<std::uint32_t, SpecializedActorTaskFamily>> out = {{PERSON, OrdinaryType9Wander}};
  for (std::size_t i = 0; i < LOAD_ORDER_FAMILIES.size(); ++i) out.emplace_back(actor_of(i), LOAD_ORDER_FAMILIES[i]);
  return out;
}

TEST(LevelAdoption, OneOwnerPerActorInLoadOrderAndNoneTheSecondTime) {
  LevelWorld w;
  ASSERT_TRUE(testkit::adopt_in_load_order(w.scheduler, w.store, w.kit.table).has_value());
  EXPECT_EQ(w.owners(), load_order_owners());
  for (const auto& owner : w.scheduler.owners) {
    // Not every owner has a parking lease; those that do must carry the store's current token for
    // their entity.
    if (const auto lease = owner.parking_lease()) {
      EXPECT_EQ(lease->frame_token, w.store.actor_lease(owner.entity_id())) << debug_name(owner.family());
    }
  }

  // A full copy, so the second run is compared record by record and not just by id and family.
  const auto first = w.scheduler.owners;
  ASSERT_TRUE(testkit::adopt_in_load_order(w.scheduler, w.store, w.kit.table).has_value());
  EXPECT_EQ(w.scheduler.owners, first);
}

// Two families are adopted ahead of the load order, class 0 before radars. Their owners must stay
// at the front in that order, and the full run must add no second owner for either actor.
TEST(LevelAdoption, ActorsTheCargoRestoreAdoptedAreNotAdoptedAgain) {
  LevelWorld w;
  const std::size_t radar = std::ranges::find(LOAD_ORDER_FAMILIES, PortableRadar) - LOAD_ORDER_FAMILIES.begin();
  const std::size_t class0 = std::ranges::find(LOAD_ORDER_FAMILIES, Class0Actor) - LOAD_ORDER_FAMILIES.begin();
  w.scheduler.adopt_class0_actors(w.store, w.kit.table);
  w.scheduler.adopt_portable_radars(w.store, w.kit.table);
  ASSERT_TRUE(testkit::adopt_in_load_order(w.scheduler, w.store, w.kit.table).has_value());

  auto expected = load_order_owners();
  // Takes both actors out of their load-order places before they are put at the head; the
  // remaining owners keep their relative order.
  std::erase_if(expected, [&](const auto& o) { return o.first == actor_of(radar) || o.first == actor_of(class0); });
  expected.insert(expected.begin(), {{actor_of(class0), Class0Actor}, {actor_of(radar), PortableRadar}});
  EXPECT_EQ(w.owners(), expected);
}

TEST(LevelAdoption, AFamilyWithoutAnEntryAdoptsNothing) {
  LevelWorld w;
  // With the person's record gone, the whole run can be expected to leave no owner at all.
  w.store.initial_people_records.clear();
  ASSERT_TRUE(testkit::adopt_in_load_order(w.scheduler, w.store, shipped_family_table()).has_value());
  EXPECT_TRUE(w.scheduler.owners.empty());

  // One family for each way of adopting: type 40 through the plain store adoption, type 43 through
  // the ground view, and meteors through the counting adoption over published entities. Each has
  // its own test for a missing entry.
  w.kit.table.remove(NativeType40);
  w.kit.table.remove(NativeType43);
  w.kit.table.remove(Intro2Meteor);
  w.scheduler.adopt_type40(w.store, w.kit.table);
  w.scheduler.adopt_type43(w.store, w.kit.table);
  EXPECT_EQ(w.scheduler.adopt_intro2_meteors(w.store.entities(), w.kit.table), 0u);
  EXPECT_TRUE(w.scheduler.owners.empty());
  EXPECT_TRUE(w.kit[NativeType40].asked.empty());
}

TEST(LevelAdoption, AnOwnedEntityIsSkippedBeforeOrAfterTheFamilysAdoption) {
  // Every adoption appends only owners of entities without one; the type-26
  // adoption does not even ask its family about them.
  LevelWorld w;
  w.store.append_live_entity(stub_entity(700, 26));
  w.store.append_live_entity(stub_entity(701, 40));
  // Owners of an unrelated family hold both extra actors, which shows that any owner blocks an
  // adoption, not only one of the adopting family.
  w.scheduler.owners = {stub_owner(MainBase, 700), stub_owner(MainBase, 701)};
  const std::size_t all = w.store.entities().size();

  // The store has two type-26 actors, its own and 700. Only the first is free, so the count is 1,
  // and the family is asked about everything except 700 and 701.
  EXPECT_EQ(w.scheduler.adopt_intro2_type26(w.store, w.kit.table), 1u);
  EXPECT_EQ(w.kit[Intro2Type26].asked.size(), all - 2);
  EXPECT_EQ(std::ranges::count(w.kit[Intro2Type26].asked, 700u), 0);
  EXPECT_EQ(std::ranges::count(w.kit[Intro2Type26].asked, 701u), 0);

  w.scheduler.adopt_type40(w.store, w.kit.table);
  // Type 40 is asked about every entity, owned ones included, and its owner for 701 is discarded
  // afterwards. The total is the 2 owners set up, 1 of type 26 and 1 of type 40, which makes 4 and
  // puts the last at index 3.
  EXPECT_EQ(w.kit[NativeType40].asked.size(), all);
  EXPECT_EQ(w.scheduler.owners.size(), 4u);
  EXPECT_EQ(w.scheduler.owners[3].family(), NativeType40);
  EXPECT_NE(w.scheduler.owners[3].entity_id(), 701u);
}

TEST(LevelAdoption, GroundViewsAreBuiltFromTheLiveEntity) {
  // Entity 31 has the only complete case for type 43; 32 has the right type with a class it does
  // not take, and 33 has no context. Of the type-94 actors, 34 and 35 have accepted classes and 36
  // does not.
  entity::Entity searcher = stub_entity(31, 43, SEARCH_AND_ATTACK);
  // Only the first and third slots are filled, so the gap between them shows whether the view
  // keeps each task in its own slot.
  const auto first = searcher.actor_tasks.replace_prepared_with_retirement(actor_task_owner::ActorTaskSlot::Primary, {});
  const auto third = searcher.actor_tasks.replace_prepared_with_retirement(actor_task_owner::ActorTaskSlot::Tertiary, {});
  const entity::EntityManager store = testkit::stub_store(
      LEASE, {searcher, stub_entity(32, 43, entity_behavior::behavior_class::CAPTURE_PEOPLE), stub_entity(33, 43),
              stub_entity(34, 94, entity_behavior::behavior_class::CAPTURE_PEOPLE),
              stub_entity(35, 94, entity_behavior::behavior_class::FOLLOW_BEACONS),
              stub_entity(36, 94, entity_behavior::behavior_class::RUN_AWAY)});
  testkit::StubFamilies kit;
  kit.add(NativeType43);
  kit.add(Intro2Type94);
  SpecializedActorTaskScheduler s;
  s.adopt_type43(store, kit.table);
  s.adopt_intro2_type94(store, kit.table);

  // Type 43 takes class 7 only; type 94 classes 7, 9 and 33; no context, no owner.
  std::vector<std::uint32_t> adopted;
  for (const auto& o : s.owners) adopted.push_back(o.entity_id());
  EXPECT_EQ(adopted, (std::vector<std::uint32_t>{31, 34, 35}));

  const Type43Owner* view = s.owners[0].get_if<NativeType43>();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->task_slots, (std::array<std::optional<actor_task_owner::ActorTaskId>, 3>{first, std::nullopt, third}));
  EXPECT_EQ(view->behavior_context, *store.entities()[0].behavior_context.known_value());
  EXPECT_EQ(view->behavior_class, SEARCH_AND_ATTACK);
  EXPECT_EQ(view->frame_token, store.actor_lease(31));
  EXPECT_FALSE(view->blocked_prefix);
  // Index 2 is entity 35, after 31 and 34.
  EXPECT_EQ(s.owners[2].get_if<Intro2Type94>()->behavior_class, entity_behavior::behavior_class::FOLLOW_BEACONS);
}

TEST(LevelAdoption, CountsOfTheAdoptionsThatReportThem) {
  LevelWorld w;
  w.store.append_live_entity(stub_entity(800, 34));
  w.store.append_live_entity(stub_entity(801, 26));
  // Each count is the world's own actor plus the one appended above. The repeats return 0 because
  // both are owned by then.
  EXPECT_EQ(w.scheduler.adopt_intro2_type26(w.store, w.kit.table), 2u);
  EXPECT_EQ(w.scheduler.adopt_intro2_meteors(w.store.entities(), w.kit.table), 2u);
  EXPECT_EQ(w.scheduler.adopt_intro2_type26(w.store, w.kit.table), 0u);
  EXPECT_EQ(w.scheduler.adopt_intro2_meteors(w.store.entities(), w.kit.table), 0u);
}

// A family whose adoption yields another family's owner.
class MisfiledFamily final : public SpecializedActorTaskFamilyOperations {
 public:
  // The table files these operations under type 40, so adopt_type40 finds them, while adopt below
  // answers with a type-56 owner; the mismatch appears only when the owner is checked.
  SpecializedActorTaskFamily family() const override { return NativeType40; }
  std::optional<SpecializedActorTaskOwner> adopt(const entity::EntityManager&, const entity::Entity& e) const override {
    return stub_owner(NativeType56, e.id);
  }
  // Present because the interface requires it; the test only adopts and never ticks.
  FamilyTickResult tick(entity::EntityManager&, SpecializedActorTaskOwner&& owner, FamilyTickContext&) const override {
    return {owner, SpecializedActorTaskProductionOutcome::dropped(NativeType40, owner.entity_id())};
  }
  bool completed_boundary(const SpecializedActorTaskOwner&, const entity::EntityManager&) const override {
    return true;
  }
};

TEST(LevelAdoption, AnOwnerOfAnotherFamilyStops) {
  const entity::EntityManager store = testkit::stub_store(LEASE, {stub_entity(1, 40)});
  const MisfiledFamily misfiled;
  SpecializedActorTaskFamilyTable table;
  table.install(misfiled);
  SpecializedActorTaskScheduler s;
  // The fatal stop surfaces as a thrown FatalStop, and the message is matched in full, so
  // rewording it in the adoption code means changing it here too.
  EXPECT_THAT([&] { s.adopt_type40(store, table); },
              testing::ThrowsMessage<qel_core::FatalStop>(testing::StrEq("a family adopts owners of its own family only")));
}

}  // namespace
}  // namespace qel_game::specialized_actor_task_production::level_adoption_test
