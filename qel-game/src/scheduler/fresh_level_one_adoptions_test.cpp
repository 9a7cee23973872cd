// The level-one adoptions that build their owners themselves, over small
// stores of hand-built actors, with the families' checks stood in for.
#include "qel_game/scheduler/fresh_level_one_adoptions.hpp"

#include <gtest/gtest.h>

namespace qel_game::specialized_actor_task_production::fresh_level_one_adoptions_test {
namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using entity::EntityManager;
using Production = entity::FreshLevel1Type47Production;
using Family = SpecializedActorTaskFamily;
using factory_arrival_production::LevelOneFactoryArrivalFrame;

// The type fills both trailing arguments, so a caller states it once and the two cannot disagree.
Entity actor(std::uint32_t id, std::uint32_t type) { return Entity::unresolved_port_entity(id, 5, type, type); }

// The family is a template argument and the state is the one `make` builds by default. The slot's
// former task is replaced, so a case can call this on an actor whose slot is already filled.
template <ActorTaskRuntimeFamily F>
void publish(Entity& e, ActorTaskSlot slot) {
  e.actor_tasks.replace_prepared_with_retirement(slot, ActorTaskRuntime::make<F>());
}

// A type-47 guard (Wander + guard acquisition) or wanderer (Wander alone) in
// state 12, with the production record of its kind.
Entity type47(std::uint32_t id, bool guard) {
  Entity e = actor(id, 47);
  // The same 12 that `record` writes into its data; the case below that moves the actor to 13 is
  // refused.
  e.state_word = 12;
  e.model_slots[0] = 302;
  publish<ActorTaskRuntimeFamily::OrdinaryType9Wander>(e, ActorTaskSlot::Primary);
  // The Secondary task is the one difference between the two kinds: a wanderer leaves that slot
  // empty, and a wanderer record for an actor with the slot filled is refused.
  if (guard) publish<ActorTaskRuntimeFamily::GuardLocationAcquisition>(e, ActorTaskSlot::Secondary);
  return e;
}
Production record(std::uint32_t kind, std::uint32_t id) {
  Production p;
  p.kind = kind;
  p.data[52] = 12;  // the state value, in the data's last 64-bit word
  p.entity_id = id;
  // Differs for each id, so a test can tell whose record reached an owner: id 1 gives 101.
  p.further_word = 100 + id;
  return p;
}

// Keeps the list's order, so comparing the result checks which records are listed and also where
// they stand.
std::vector<std::uint32_t> listed_ids(const EntityManager& store) {
  std::vector<std::uint32_t> ids;
  for (const Production& p : store.fresh_level1_type47_productions) ids.push_back(p.entity_id);
  return ids;
}

TEST(FreshLevelOneType47Adoption, AdoptsGuardsAndWanderersWithTheirInitialGraphs) {
  EntityManager store;
  store.append_live_entity(type47(1, true));
  store.append_live_entity(type47(2, false));
  // The middle record, of kind 0, names an actor 9 that is not in the store. The adoption still
  // succeeds, because a record of another kind is left on the list without its actor being looked
  // for.
  store.fresh_level1_type47_productions = {record(Production::GUARD, 1), record(0, 9), record(Production::WANDER, 2)};
  SpecializedActorTaskScheduler scheduler;
  auto adopted = adopt_fresh_level1_type47_scheduler(scheduler, store);
  ASSERT_TRUE(adopted);
  // Counts owners, not records: three were listed and one stays behind.
  EXPECT_EQ(*adopted, 2u);
  ASSERT_EQ(scheduler.owners.size(), 2u);
  const auto* first = scheduler.owners[0].get_if<Family::OrdinaryType47Scheduler>();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->kind, Production::GUARD);
  EXPECT_EQ(first->entity_id, 1u);
  // 100 + 1 from `record`: the word, like the data checked next, is carried from the production
  // record into the owner.
  EXPECT_EQ(first->further_word, 101u);
  EXPECT_EQ(first->production_data[52], 12);
  EXPECT_EQ(first->adopted, 1u);
  EXPECT_EQ(listed_ids(store), std::vector<std::uint32_t>{9});  // the other kinds stay listed
}

TEST(FreshLevelOneType47Adoption, OneRefusalRefusesTheWholeAdoption) {
  // `refused` is the id the error must name, and `listed` the ids that must be on the list
  // afterwards, in order.
  struct Case {
    const char* what;
    std::function<void(EntityManager&)> arrange;
    std::uint32_t refused;
    std::vector<std::uint32_t> listed;
  };
  const std::vector<Case> cases = {
      {"a guard without its guard acquisition",
       [](EntityManager& s) {
         s.append_live_entity(type47(1, true));
         s.append_live_entity(type47(2, false));
         s.append_live_entity(type47(3, true));
         // Record 8 is of kind 1 and is not taken out. Guard 1 is accepted, then 2 refuses because
         // its Secondary slot is empty, and 3 is never reached and is dropped. That leaves 8, 1,
         // 2, with the kept record ahead of the two put back.
         s.fresh_level1_type47_productions = {record(1, 8), record(Production::GUARD, 1), record(Production::GUARD, 2),
                                              record(Production::GUARD, 3)};
       },
       2,
       {8, 1, 2}},
      {"a wanderer with a Secondary task",
       [](EntityManager& s) {
         // A complete guard graph, but listed as a wanderer below: the graph has to fit the
         // record's kind, not merely be one of the two known graphs.
         s.append_live_entity(type47(1, true));
         s.fresh_level1_type47_productions = {record(Production::WANDER, 1)};
       },
       1,
       {1}},
      {"an actor that is gone",
       [](EntityManager& s) { s.fresh_level1_type47_productions = {record(Production::GUARD, 5)}; },
       5,
       {5}},
      {"an actor in another state",
       [](EntityManager& s) {
         Entity e = type47(1, true);
         // The task graph still fits a guard; the state alone causes the refusal.
         e.state_word = 13;
         s.append_live_entity(std::move(e));
         s.fresh_level1_type47_productions = {record(Production::GUARD, 1)};
       },
       1,
       {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EntityManager store;
    c.arrange(store);
    SpecializedActorTaskScheduler scheduler;
    auto adopted = adopt_fresh_level1_type47_scheduler(scheduler, store);
    // Has to stop the test here, since `error()` may be read only when there is no value.
    ASSERT_FALSE(adopted);
    // Each case ends in the same error kind, so only the id varies. The doubled braces are fmt's
    // escape for single ones: the first case expects `GraphUnavailable { entity_id: 2 }`.
    EXPECT_EQ(adopted.error().debug(), fmt::format("GraphUnavailable {{ entity_id: {} }}", c.refused));
    // In the first case guard 1 had passed before 2 refused, so this shows that owners are not
    // appended one by one as their records pass.
    EXPECT_TRUE(scheduler.owners.empty());
    EXPECT_EQ(listed_ids(store), c.listed);
  }
}

TEST(FreshLevelOneType47Adoption, LeavesNativelyBuiltGuardsToTheirOwnAdoption) {
  EntityManager store;
  // Lacks the guard acquisition although it is listed as a GUARD. Without the native mark set next
  // it would be refused like actor 2 in the first refusal case.
  Entity native = type47(1, false);
  native.native_type47_construction = shared_type47::NativeType47Construction{.allocation_stamp = store.actor_lease(1), .entity_id = 1};
  store.append_live_entity(std::move(native));
  store.fresh_level1_type47_productions = {record(Production::GUARD, 1)};
  SpecializedActorTaskScheduler scheduler;
  auto adopted = adopt_fresh_level1_type47_scheduler(scheduler, store);
  // Being left to another adoption counts as success with zero owners, not as a refusal.
  ASSERT_TRUE(adopted);
  EXPECT_EQ(*adopted, 0u);
  EXPECT_TRUE(scheduler.owners.empty());
  // The record is used up even though no owner came of it; it does not go back on the list as a
  // refused one does.
  EXPECT_TRUE(store.fresh_level1_type47_productions.empty());
}

// The families' checks as a test states them.
class Services : public ShippedFreshLevelOneAdoptionServices {
 public:
  // The switches start out accepting, so a refusal comes from the adoption's own conditions unless
  // a test turns one off. `completed_hit_boundary` is not overridden here, so that check runs as
  // shipped.
  bool acquiring = true;
  bool following = true;
  bool type8_row = true;
  // Empty means that a fresh adoption of the factory yields nothing.
  std::optional<Intro2Type66Owner> fresh_factory;
  // When set, the preparation fails with this text; when empty, it succeeds.
  std::optional<std::string> prepare_refusal;

  bool validate_acquiring_owner(const Type17FollowBeaconsAcquiringOwner&, const Entity&,
                                const entity::EntityTypeRuntimeMetadata&) override {
    return acquiring;
  }
  bool validate_following_owner(const Type17FollowBeaconsFollowingOwner&, const Entity&,
                                const entity::EntityTypeRuntimeMetadata&) override {
    return following;
  }
  bool is_level_one_type8_row(const entity::EntityTypeRuntimeMetadata&) override { return type8_row; }
  bool context_matches_task(const entity_behavior::BehaviorContextRuntime&, std::uint8_t) override { return true; }
  std::optional<Intro2Type66Owner> adopt_intro2_type66(const EntityManager&, std::uint32_t) override {
    return fresh_factory;
  }
  std::expected<factory_arrival_production::PreparedFactoryScientistArrival, std::string>
  prepare_factory_scientist_arrival(const EntityManager&, std::uint32_t factory, std::uint32_t scientist) override {
    if (prepare_refusal) return std::unexpected(*prepare_refusal);
    return factory_arrival_production::PreparedFactoryScientistArrival{factory, scientist, 7};
  }
  std::expected<factory_arrival_production::LevelOneFactoryArrivalApplied, std::string>
  apply_prepared_factory_scientist_arrival(
      EntityManager&, const factory_arrival_production::FactoryDeliveryContext&, std::uint32_t time_word,
      const factory_arrival_production::PreparedFactoryScientistArrival& prepared) override {
    // The scientist id is left at 0 on purpose for the test: the expected text further down has
    // the real id, so the caller must fill it in. The time word comes back as the machine suffix.
    return factory_arrival_production::LevelOneFactoryArrivalApplied{0, "Delivered", prepared.words, time_word, 1};
  }
};

TEST(FreshLevelOneType17Adoption, AdoptsFollowersInStates17To20Only) {
  EntityManager store;
  // Rows are indexed by type, so type 17 needs at least 18 of them.
  store.type_metadata.resize(18);
  // Each id equals its state, so the owners' ids below show which states were taken. 16 and 21 lie
  // just outside the range, and 17 and 20 are its two ends.
  for (std::uint32_t state : {16, 17, 20, 21}) {
    Entity e = actor(state, 17);
    e.state_word = state;
    publish<ActorTaskRuntimeFamily::FollowBeaconAcquisition>(e, ActorTaskSlot::Primary);
    publish<ActorTaskRuntimeFamily::FollowBeaconAcquisition>(e, ActorTaskSlot::Secondary);
    store.append_live_entity(std::move(e));
  }
  Entity built_by_opening_world = actor(18, 17);
  // Within 17 to 20, so the state does not rule this actor out.
  built_by_opening_world.state_word = 18;
  built_by_opening_world.intro2_type17_allocation = ActorLease{0, 18};
  store.append_live_entity(std::move(built_by_opening_world));

  Services services;
  SpecializedActorTaskScheduler scheduler;
  EXPECT_EQ(adopt_fresh_level1_type17_follow_beacons(scheduler, store, services), 2u);
  ASSERT_EQ(scheduler.owners.size(), 2u);
  // Owners are appended in store order.
  EXPECT_EQ(scheduler.owners[0].entity_id(), 17u);
  EXPECT_EQ(scheduler.owners[1].entity_id(), 20u);
  const auto* owner = scheduler.owners[0].get_if<Family::Type17FollowBeacons>();
  ASSERT_NE(owner, nullptr);
  EXPECT_TRUE(std::holds_alternative<Type17FollowBeaconsAcquiringOwner>(owner->form));

  services.acquiring = false;  // without a followed target there is no second form to fall back on
  // Begins without owners, so the zero below does not come from actors that are already driven.
  SpecializedActorTaskScheduler refused;
  EXPECT_EQ(adopt_fresh_level1_type17_follow_beacons(refused, store, services), 0u);

  // Leaves rows 0 to 16, so type 17 has no row to be checked against.
  store.type_metadata.resize(17);
  SpecializedActorTaskScheduler short_table;
  EXPECT_EQ(adopt_fresh_level1_type17_follow_beacons(short_table, store, services), 0u);
}

Entity factory(std::uint32_t id, std::uint32_t state) {
  Entity e = actor(id, 66);
  e.state_word = state;
  return e;
}

TEST(LevelOneFactoryArrivalAdoption, OneOwnerForTheFirstWaitingFactory) {
  EntityManager store;
  store.append_live_entity(factory(1, 22));
  store.append_live_entity(factory(2, 23));
  // Also waiting, but behind factory 2 in the store; it gets its turn only after 2 is released and
  // has moved on.
  store.append_live_entity(factory(3, 23));
  SpecializedActorTaskScheduler scheduler;
  EXPECT_EQ(adopt_level_one_factory_arrival(scheduler, store.entities()), 1u);
  // Factory 3 still waits, yet the count is 0, because the family holds at most one owner at a
  // time.
  EXPECT_EQ(adopt_level_one_factory_arrival(scheduler, store.entities()), 0u);
  ASSERT_EQ(scheduler.owners.size(), 1u);
  const auto* owner = scheduler.owners[0].get_if<Family::LevelOneFactoryArrival>();
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(*owner, (LevelOneFactoryArrivalOwner{{0, 0}, 2}));

  ASSERT_TRUE(scheduler.release_level_one_factory_arrival(2));
  // Index 1 is factory 2, in append order. If it stayed in state 23, it would again be the first
  // one waiting.
  store.entities()[1].state_word = 24;  // the first factory has moved on
  EXPECT_EQ(adopt_level_one_factory_arrival(scheduler, store.entities()), 1u);
  EXPECT_EQ(scheduler.owners.back().entity_id(), 3u);
}

TEST(LevelOneFactoryArrivalAdoption, SkipsNetworkBodiesAndFactoriesOfTheirFamily) {
  EntityManager store;
  Entity remote = factory(1, 23);
  // Both factories are in state 23 and differ from an adoptable one by a single mark each: a
  // network body here, an allocation of the factory family below.
  remote.network_body = entity::NetworkBody{};
  Entity family = factory(2, 23);
  family.type66_allocation = ActorLease{0, 2};
  store.append_live_entity(std::move(remote));
  store.append_live_entity(std::move(family));
  SpecializedActorTaskScheduler scheduler;
  EXPECT_EQ(adopt_level_one_factory_arrival(scheduler, store.entities()), 0u);
}

// A settled worker running its Wander root.
Entity worker(std::uint32_t id) {
  Entity e = actor(id, 8);
  e.sub_d_allocation = entity::SubDAllocation{};
  // Marked as known rather than unresolved. What it contains does not matter in these tests, since
  // `Services` accepts any context.
  e.behavior_context =
      entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(entity_behavior::BehaviorContextRuntime{});
  publish<ActorTaskRuntimeFamily::OrdinaryType9Wander>(e, ActorTaskSlot::Primary);
  // Arbitrary, but different in each lane, so a later test can see the position arrive in the
  // owner unmixed.
  e.birth_position = entity::RawPosition{0x1200, 5, 0x3400};
  return e;
}

TEST(LiveType8Adoption, AdoptsSettledWorkersRunningTheirRootAlone) {
  struct Case {
    const char* what;
    std::function<void(Entity&)> change;
    bool adopted;
  };
  // The first entry is the unchanged worker. Each later one alters one thing about it, so a
  // refusal points at that condition.
  const std::vector<Case> cases = {
      {"a settled worker", [](Entity&) {}, true},
      {"a carried worker", [](Entity& e) { e.carrier_id = 99; }, false},
      {"with a Secondary task",
       [](Entity& e) { publish<ActorTaskRuntimeFamily::OrdinaryType9Wander>(e, ActorTaskSlot::Secondary); }, false},
      {"a Primary task of another kind",
       [](Entity& e) { publish<ActorTaskRuntimeFamily::GuardLocationAcquisition>(e, ActorTaskSlot::Primary); }, false},
      {"still unsettled", [](Entity& e) { e.unsettled_word = 1; }, false},
      {"a pending birth",
       [](Entity& e) {
         e.pending_birth = ActorLease{0, 4};
       },
       false},
      {"a network body", [](Entity& e) { e.network_body = entity::NetworkBody{}; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EntityManager store;
    // Gives type 8 its row, at index 8.
    store.type_metadata.resize(9);
    Entity e = worker(4);
    c.change(e);
    store.append_live_entity(std::move(e));
    Services services;
    SpecializedActorTaskScheduler scheduler;
    EXPECT_EQ(adopt_live_type8_go_to_job(scheduler, store, services), c.adopted ? 1u : 0u);
  }
}

TEST(LiveType8Adoption, GoToJobRootKindFollowsItsFirstWord) {
  EntityManager store;
  store.type_metadata.resize(9);
  for (std::uint32_t id : {1, 2, 3}) {
    Entity e = worker(id);
    // Worker 1 keeps its Wander root. 2 and 3 get a Go To Job root whose first word is 0 and 6.
    if (id > 1) {
      e.actor_tasks.replace_prepared_with_retirement(
          ActorTaskSlot::Primary,
          ActorTaskRuntime::make<ActorTaskRuntimeFamily::GoToJob>(GoToJobTaskState{id == 2 ? 0u : 6u}));
    }
    store.append_live_entity(std::move(e));
  }
  Services services;
  SpecializedActorTaskScheduler scheduler;
  ASSERT_EQ(adopt_live_type8_go_to_job(scheduler, store, services), 3u);
  std::vector<std::pair<std::uint8_t, std::uint32_t>> kinds;
  for (const auto& owner : scheduler.owners) {
    const auto* record = owner.get_if<Family::Type8GoToJob>();
    ASSERT_NE(record, nullptr);
    kinds.emplace_back(record->root_kind, record->go_to_job_word);
    EXPECT_EQ(record->birth_position, (entity::RawPosition{0x1200, 5, 0x3400}));
  }
  // Pairs of root kind and word: Wander gives 2 with word 0, Go To Job with word 0 gives 0, and
  // with the nonzero word 6 it gives 1 and keeps the 6.
  EXPECT_EQ(kinds, (std::vector<std::pair<std::uint8_t, std::uint32_t>>{{2, 0}, {0, 0}, {1, 6}}));
  // Adopted once: a second walk finds every worker driven.
  EXPECT_EQ(adopt_live_type8_go_to_job(scheduler, store, services), 0u);

  store.type_metadata.resize(8);
  // The first scheduler already drives all three workers and would give zero in any case, so the
  // short table is tried on an empty one.
  SpecializedActorTaskScheduler short_table;
  EXPECT_EQ(adopt_live_type8_go_to_job(short_table, store, services), 0u);
}

TEST(FactoryPairArrival, AppliesOnlyWhenFactoryAndScientistAreReady) {
  EntityManager store;
  store.append_live_entity(factory(1, 23));
  store.append_live_entity(worker(2));
  Services services;
  const factory_arrival_production::FactoryDeliveryContext delivery;

  std::vector<SpecializedActorTaskOwner> owners;
  // Without an owner for the factory there is no frame at all, which is a different answer from
  // `Blocked`.
  EXPECT_FALSE(apply_factory_pair_arrival(owners, store, delivery, 1, 2, 9, services));

  // Holding an owner is not enough for this family: it has to equal what a fresh adoption gives
  // now, and token 5 against 6 does not.
  owners.push_back(SpecializedActorTaskOwner::make<Family::Intro2Type66>(Intro2Type66Owner{.frame_token = 5, .entity_id = 1}));
  services.fresh_factory = Intro2Type66Owner{.frame_token = 6, .entity_id = 1};  // no longer what a fresh adoption gives
  EXPECT_FALSE(apply_factory_pair_arrival(owners, store, delivery, 1, 2, 9, services));

  services.fresh_factory = Intro2Type66Owner{.frame_token = 5, .entity_id = 1};
  auto applied = apply_factory_pair_arrival(owners, store, delivery, 1, 2, 9, services);
  ASSERT_TRUE(applied);
  EXPECT_EQ(factory_arrival_production::debug_text(*applied),
            "Applied { scientist_id: 2, delivery: Delivered, pair_claim: 7, machine_pair_suffix: 9, visit_suffix: 1 }");

  // A waiting factory's owner makes it ready as well, so the call gets as far as the preparation,
  // whose refusal is then reported as `Blocked`.
  owners = {SpecializedActorTaskOwner::make<Family::LevelOneFactoryArrival>(LevelOneFactoryArrivalOwner{{0, 0}, 1})};
  services.prepare_refusal = "ScientistBusy";
  applied = apply_factory_pair_arrival(owners, store, delivery, 1, 2, 9, services);
  ASSERT_TRUE(applied);
  EXPECT_EQ(factory_arrival_production::debug_text(*applied), "Blocked { scientist_id: 2, reason: ScientistBusy }");

  // Index 1 is the scientist. The preparation would still refuse, yet the answer is none and not
  // `Blocked`, so readiness is settled before anything is prepared.
  store.entities()[1].pending_birth = ActorLease{store.actor_lease(2), 2};  // its owner is not at its boundary
  EXPECT_FALSE(apply_factory_pair_arrival(owners, store, delivery, 1, 2, 9, services));
}

}  // namespace
}  // namespace qel_game::specialized_actor_task_production::fresh_level_one_adoptions_test
