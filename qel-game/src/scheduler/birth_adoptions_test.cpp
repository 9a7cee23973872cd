// Births, the opening world's people's transfer and the published-graph
// adoptions over small stub stores, with the families' checks stood in for.
#include "qel_game/scheduler/birth_adoptions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "qel_core/fatal.hpp"
#include "qel_game/population/intro2_construction.hpp"
#include "testkit/doubles/intro2_publications.hpp"
#include "testkit/intro2_test_level.hpp"
#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::specialized_actor_task_production::birth_adoptions_test {
namespace {

using testkit::stub_entity;
using testkit::stub_store;
using Family = SpecializedActorTaskFamily;
using BirthFamily = BirthAdoptionServices::BirthFamily;

// The stub stores are built with this lease, so a birth stamped LEASE + 1 is one that no longer
// matches its store.
constexpr std::uint32_t LEASE = 12;

// The lease fills the high 32 bits and the entity id the low 32, so token(3) is 12 shifted up plus
// 3, or 0xC00000003. The widening to 64 bits has to come before the shift, since shifting a 32-bit
// value by 32 is undefined.
std::uint64_t token(std::uint32_t id, std::uint32_t lease = LEASE) { return std::uint64_t{lease} << 32 | id; }

// Only the lease half of the token varies with the argument. The id is written both into the token
// and beside it, so the two agree even for a birth made stale on purpose.
entity::Entity born(std::uint32_t id, std::uint32_t type, std::uint32_t lease = LEASE) {
  entity::Entity e = stub_entity(id, type);
  e.pending_birth = ActorLease{token(id, lease), id};
  return e;
}

// Every family check holds for the entities not named as refused; the
// owners are built for the entity they are given.
class Services : public ShippedBirthAdoptionServices {
 public:
  // One set serves the birth, type 13, type 47 and type 9 checks alike. Ids are unique within a
  // store, so naming an id refuses just that entity, whichever family asks.
  std::set<std::uint32_t> refused;
  bool flyer_graphs = true;

  // The family and the entity's type are both ignored. An adoption pass that relies on this check
  // alone therefore takes entities of any type, which shows in the expected ids of the type 123
  // pass below.
  bool allocation_authenticates(BirthFamily, const entity::EntityManager&, const entity::Entity& e) override {
    return !refused.contains(e.id);
  }
  // Each family gets an owner carrying the entity's id. The worker case leaves the switch and is
  // built after it, so every path returns an owner and a birth can only be turned down by the
  // allocation check.
  std::optional<SpecializedActorTaskOwner> take_birth(BirthFamily family, const entity::Entity& e) override {
    switch (family) {
      case BirthFamily::NativeType123:
        return SpecializedActorTaskOwner::make<Family::NativeType123>(Type123Owner{e.id, false});
      case BirthFamily::NativeType86:
        return SpecializedActorTaskOwner::make<Family::NativeType86>(Type86Owner{e.id, false});
      case BirthFamily::Intro2Type8:
        break;
    }
    Intro2Type8Owner worker;
    worker.frame_token = token(e.id);
    worker.entity_id = e.id;
    return SpecializedActorTaskOwner::make<Family::Intro2Type8>(std::move(worker));
  }
  // Acceptance rests on the type alone and does not look at flyer_body. That lets a test present a
  // flyer which is accepted here and yet has no runtime.
  std::optional<Intro2FlyerSchedulerOwner> adopt_published_flyer(const entity::Entity& e) override {
    if (!flyer_graphs || e.entity_type != 15) return std::nullopt;
    return Intro2FlyerSchedulerOwner{e.id, std::nullopt, std::nullopt};
  }
  bool type13_manager_allocation_authenticates(const entity::EntityManager&, std::uint32_t id) override {
    return !refused.contains(id);
  }
  std::optional<std::uint32_t> adopt_published_type13(const entity::Entity& e) override { return e.id; }
  // Any type 47 entity passes, so a guard without a native construction can still be adopted
  // through this check.
  bool intro2_type47_cohort_runtime_authenticates(const entity::Entity& e) override { return e.entity_type == 47; }
  // Accepting every construction leaves the comparison of the allocation stamp with the store's
  // lease to the adoption itself, which is what the stale guard in the published-graph test
  // exercises.
  bool native_type47_construction_authenticates(const shared_type47::NativeType47Construction&, const entity::Entity&) override { return true; }
  bool type47_known_graph(const entity::Entity& e) override { return !refused.contains(e.id); }
  bool capture_completed_task_graph(const entity::Entity&) override { return true; }
  bool intro2_type9_allocation_authenticates(const entity::EntityManager&, const entity::Entity& e) override {
    return e.entity_type == 9 && !refused.contains(e.id);
  }
  // The selected kind is fixed to the published wander-near task, which is why the people handed
  // over below are expected under OrdinaryType9Wander and no other family.
  std::optional<OrdinaryType9CurrentTaskAuthority> from_completed_native_visit(const entity::Entity& e) override {
    OrdinaryType9CurrentTaskAuthority authority;
    authority.entity_id = e.id;
    authority.kind = entity::OrdinaryType9SelectedRuntimeKind::WanderNearPublished;
    return authority;
  }
};

// List order and repeats are kept, so comparing the result with a literal vector checks the order
// of adoption and the absence of a second owner at once.
std::vector<std::uint32_t> owned_ids(const SpecializedActorTaskScheduler& s) {
  std::vector<std::uint32_t> ids;
  for (const auto& o : s.owners) ids.push_back(o.entity_id());
  return ids;
}

// The store mixes current births, one stale birth and two network bodies, and two passes with
// different rules run over it. The second type 86 pass finds 1 and 5 already owned and must leave
// the list as it is.
TEST(BirthAdoption, CurrentBirthsAreAdoptedOnceInStoreOrder) {
  entity::Entity remote86 = born(3, 86);
  remote86.network_body = entity::NetworkBody{};
  entity::Entity remote123 = born(4, 123);
  remote123.network_body = entity::NetworkBody{};
  const entity::EntityManager store =
      stub_store(LEASE, {born(1, 86), born(2, 86, LEASE + 1), std::move(remote86), std::move(remote123), born(5, 86)});
  Services services;
  SpecializedActorTaskScheduler s;
  adopt_native_type86(s, store, services);
  EXPECT_EQ(owned_ids(s), (std::vector<std::uint32_t>{1, 5}));  // 2 under another token, 3 a network body
  adopt_native_type86(s, store, services);
  EXPECT_EQ(owned_ids(s), (std::vector<std::uint32_t>{1, 5}));  // never a second owner

  // A fresh scheduler is needed because 1 and 5 already have owners in the first one. Entities of
  // type 86 appear among the persons since the stubbed check does not look at the type; only 2,
  // with its stale token, stays out.
  SpecializedActorTaskScheduler persons;
  adopt_native_type123(persons, store, services);
  EXPECT_EQ(owned_ids(persons), (std::vector<std::uint32_t>{1, 3, 4, 5}));  // network bodies too
}

TEST(BirthAdoption, WorkersCountTheirOwnersAndSkipRefusals) {
  // Entity 3 has the worker type but no pending birth, and 2 is refused by its check, so of three
  // workers one is counted.
  const entity::EntityManager store = stub_store(LEASE, {born(1, 8), born(2, 8), stub_entity(3, 8)});
  Services services;
  services.refused = {2};
  SpecializedActorTaskScheduler s;
  EXPECT_EQ(adopt_intro2_type8(s, store, services), 1u);
  ASSERT_EQ(s.owners.size(), 1u);
  EXPECT_NE(s.owners[0].get_if<Family::Intro2Type8>(), nullptr);
  EXPECT_EQ(adopt_intro2_type8(s, store), 0u);  // the shipped checks refuse every birth
}

// A person of the opening world as its construction left it: a fresh
// wander-near selection, its Wander task in the Primary slot, the birth
// record of both, waiting for its transfer.
entity::Entity opening_person(std::uint32_t id) {
  // Each value set here has a twin in the birth record, and the transfer depends on the two
  // agreeing. A test makes a person ineligible by changing one side after this helper returns.
  entity::Entity e = stub_entity(id, 9);
  const entity_behavior::BehaviorProgram* wander =
      entity_behavior::behavior_program(entity_behavior::behavior_class::WANDER_NEAR_LOCATION);
  e.initial_behavior =
      entity::RetailOptional<entity_behavior::BehaviorSelection>::known(entity_behavior::BehaviorSelection{0, wander});
  // The context is made once and stored twice, on the entity and in the record, so a fresh person
  // matches its own birth exactly.
  const auto context = entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*wander);
  e.behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(context);
  // The returned task identity is kept because the record must name the very task now in the
  // Primary slot. The record's other slots stay at their defaults, matching an actor with nothing
  // else running.
  const auto task = e.actor_tasks.replace_prepared_with_retirement(actor_task_owner::ActorTaskSlot::Primary, {});
  entity::Intro2Type9BirthRecord record;
  record.behavior_context = context;
  record.slot_tasks[0] = task;
  record.entity_id = id;
  record.frame_token = token(id);
  e.intro2_type9_birth = record;
  return e;
}

// Person 1 is untouched, 2 has gained a task since birth and 3 is marked as already transferred,
// so only 1 may receive an owner. Person 2 must keep transfer_pending, because being skipped is
// not the same as being handed over.
TEST(OpeningWorldPeople, TransferredOnceWhileTheirBirthStillHolds) {
  entity::Entity moved_on = opening_person(2);
  moved_on.actor_tasks.replace_prepared_with_retirement(actor_task_owner::ActorTaskSlot::Secondary, {});
  entity::Entity transferred = opening_person(3);
  transferred.intro2_type9_birth->transfer_pending = false;
  entity::EntityManager store = stub_store(LEASE, {opening_person(1), std::move(moved_on), std::move(transferred)});
  testkit::StubFamilies kit;
  Services services;
  SpecializedActorTaskScheduler s;
  adopt_intro2_type9(s, store, services, kit.table);
  EXPECT_EQ(owned_ids(s), std::vector<std::uint32_t>{1});
  EXPECT_NE(s.owners[0].get_if<Family::OrdinaryType9Wander>(), nullptr);
  EXPECT_FALSE(store.find_entity(1)->intro2_type9_birth->transfer_pending);
  EXPECT_TRUE(store.find_entity(2)->intro2_type9_birth->transfer_pending);

  // An empty scheduler takes away the protection of an existing owner. That nothing is adopted
  // shows that the cleared transfer_pending on the entity itself prevents a second transfer.
  SpecializedActorTaskScheduler again;
  adopt_intro2_type9(again, store, services, kit.table);
  EXPECT_TRUE(again.owners.empty());
}

// The person passes the birth checks, but the family table refuses its graph. That is treated as a
// broken invariant and ends in a fatal stop, not in a quiet skip as for a person whose birth no
// longer holds.
TEST(OpeningWorldPeople, ATransferTheFamilyRefusesStops) {
  entity::EntityManager store = stub_store(LEASE, {opening_person(1)});
  testkit::StubFamilies kit;
  kit.type9.refuse_graph.insert(1);
  Services services;
  SpecializedActorTaskScheduler s;
  EXPECT_THAT([&] { adopt_intro2_type9(s, store, services, kit.table); },
              testing::ThrowsMessage<qel_core::FatalStop>(
                  testing::StrEq("authenticated native birth retains its graph during transfer")));
}

// The opening world built from the written 62-record level, its people's
// roots each putting a task into the Primary slot as their family does.
entity::EntityManager constructed_opening_world() {
  // The context below holds the addresses of this double and of the terrain, so both have to
  // outlive the construction call.
  entity::Intro2PublicationsDouble families;
  // With this set, a person's root leaves a task in the Primary slot, giving the birth record a
  // task to be compared with at the transfer.
  families.type9_root_publishes_task = true;
  const auto types = entity::intro2_test::intro2_types();
  const auto terrain = entity::test_world::land_with_bay();
  const std::vector<qel_formats::anim_frames::AnimFrameRecord> objects(4);
  const entity::Intro2ConstructionContext context{{}, &terrain, objects, &families};
  qel_formats::world_random::WorldRandom random{7};
  std::uint8_t steering = 0;
  auto built = entity::EntityManager::construct_intro2_with_process_counter(
      entity::intro2_test::intro2_level(), types, context, random, entity::Intro2ProcessCounter{steering, 38, 0, 0});
  if (!built) ADD_FAILURE() << built.error().debug();
  return std::move(*built);
}

// Spawn indexes identify people independently of the ids that construction hands out. A missing
// person is recorded as a failure and yields 0, since a function returning a value cannot use the
// fatal assertions.
std::uint32_t person_of_spawn(const entity::EntityManager& store, std::uint64_t index) {
  for (const entity::Entity& e : store.entities()) {
    if (e.authored_spawn_index == index) return e.id;
  }
  ADD_FAILURE() << "no person of spawn " << index;
  return 0;
}

TEST(OpeningWorldPeople, TheConstructedPeopleAreHandedOverUnlessHeld) {
  entity::EntityManager store = constructed_opening_world();
  // Two people whose birth no longer holds: one holds its hand-over, one's
  // behaviour program stands replaced.
  const std::uint32_t held = person_of_spawn(store, 3);
  const std::uint32_t replaced = person_of_spawn(store, 9);
  store.find_entity(held)->transfer_hold_flag = 1;
  store.find_entity(replaced)->behavior_program_flag = 1;
  testkit::StubFamilies kit;
  Services services;
  SpecializedActorTaskScheduler s;
  adopt_intro2_type9(s, store, services, kit.table);

  // The expected ids follow the order of INTRO2_PEOPLE with the two blocked people left out, so
  // the comparison checks the order of the hand-over as well as who took part.
  std::vector<std::uint32_t> expected;
  for (const entity::Intro2PersonPlace& place : entity::INTRO2_PEOPLE) {
    const std::uint32_t id = person_of_spawn(store, place.spawn_index);
    if (id != held && id != replaced) expected.push_back(id);
  }
  EXPECT_EQ(owned_ids(s), expected);
  for (const SpecializedActorTaskOwner& owner : s.owners) {
    EXPECT_NE(owner.get_if<Family::OrdinaryType9Wander>(), nullptr);
    EXPECT_FALSE(store.find_entity(owner.entity_id())->intro2_type9_birth->transfer_pending);
  }
  EXPECT_TRUE(store.find_entity(held)->intro2_type9_birth->transfer_pending);
  EXPECT_TRUE(store.find_entity(replaced)->intro2_type9_birth->transfer_pending);

  // Once the hold is gone the person is handed over too.
  store.find_entity(held)->transfer_hold_flag = 0;
  // With a new scheduler, the people handed over earlier are kept out by their cleared pending
  // mark and the replaced one by its program flag, leaving only the person whose hold was lifted.
  SpecializedActorTaskScheduler later;
  adopt_intro2_type9(later, store, services, kit.table);
  EXPECT_EQ(owned_ids(later), std::vector<std::uint32_t>{held});
}

TEST(PublishedGraphAdoption, FlyersGunnersAndGuardsWithKnownGraphs) {
  entity::Entity flyer = stub_entity(1, 15);
  flyer.flyer_body = intro2_flyers::FlyerBody{};
  entity::Entity native47 = stub_entity(4, 47);
  // The stamp equals the store's current token for entity 4, so this guard is adopted through its
  // native construction.
  native47.native_type47_construction = shared_type47::NativeType47Construction{.allocation_stamp = token(4), .entity_id = 4};
  entity::Entity stale47 = stub_entity(5, 47);
  // Entity 5 carries a stamp of the next lease. It stays out although the cohort check would
  // accept its type, so a stale construction is not rescued by the other route.
  stale47.native_type47_construction = shared_type47::NativeType47Construction{.allocation_stamp = token(5, LEASE + 1), .entity_id = 5};
  const entity::EntityManager store =
      stub_store(LEASE, {std::move(flyer), stub_entity(2, 13), stub_entity(3, 13), std::move(native47),
                         std::move(stale47), stub_entity(6, 47), stub_entity(7, 47)});
  Services services;
  // The same set refuses gunner 3 by its allocation and guard 7 by its graph.
  services.refused = {3, 7};

  SpecializedActorTaskScheduler s;
  EXPECT_EQ(adopt_intro2_flyers(s, store.entities(), services), 1u);
  EXPECT_EQ(adopt_intro2_type13_search_attack(s, store, services), 1u);
  // Guard 4 comes in by its native construction and 6 by the cohort check, which makes two; 5 is
  // stale and 7 is refused.
  EXPECT_EQ(adopt_intro2_type47_guards(s, store, services), 2u);
  EXPECT_EQ(owned_ids(s), (std::vector<std::uint32_t>{1, 2, 4, 6}));
  // The flyer pass ran first and holds index 0, so the gunner sits at index 1.
  const auto* gunner = s.owners[1].get_if<Family::Intro2Type13SearchAttack>();
  ASSERT_NE(gunner, nullptr);
  EXPECT_EQ(gunner->frame_token, token(2));
  EXPECT_EQ(gunner->state, Intro2Type13WorldOwner::ADOPTED);
  EXPECT_EQ(gunner->scheduler_entity_id, 2u);
  // Already driven: not looked at again.
  EXPECT_EQ(adopt_intro2_type13_search_attack(s, store, services), 0u);
  EXPECT_EQ(adopt_intro2_type47_guards(s, store, services), 0u);
}

TEST(PublishedGraphAdoption, AnAcceptedFlyerWithoutItsRuntimeStops) {
  // The stub has type 15 but no flyer_body, so the services accept it and the adoption then finds
  // nothing to drive.
  const entity::EntityManager store = stub_store(LEASE, {stub_entity(1, 15)});
  Services services;
  SpecializedActorTaskScheduler s;
  EXPECT_THAT(
      [&] { (void)adopt_intro2_flyers(s, store.entities(), services); },
      testing::ThrowsMessage<qel_core::FatalStop>(testing::StrEq("an adopted flyer carries its flyer runtime")));
}

}  // namespace
}  // namespace qel_game::specialized_actor_task_production::birth_adoptions_test
