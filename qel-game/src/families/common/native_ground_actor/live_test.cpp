/*
 * Checks when a ground actor may be adopted as a view, and when that view still holds. Each test
 * builds a small world with one actor, gives it a behaviour and tasks, and asks the type's owner
 * to adopt it; the actor's program, its style's frame address, the tasks in its slots and the
 * family record must fit together. Refusals are told apart by their block, allocation or graph.
 * Later tests change the world after adoption to see the view go stale, and others call the
 * pursuit and origin checks directly.
 */
#include "qel_game/families/common/native_ground_actor/live.hpp"

#include <gtest/gtest.h>

#include "qel_game/families/common/guard_location_owner.hpp"
#include "testkit/doubles/main_base_abort_observations.hpp"
#include "testkit/ground_behavior_world.hpp"
#include "testkit/ground_profile_kit.hpp"

namespace qel_game::native_ground_actor::live::live_test {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_owner::ActorTaskSlot;
using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
using Record = NativeGroundFamilyRecord;
using testkit::KitType30;
using testkit::KitType33;
using testkit::KitType53;
using testkit::KitType56;

// The one entity in each store has this id; the worlds of one test reuse it, each in its own
// store.
constexpr std::uint32_t ID = 4;
// No entity with this id is put in a store. The tests use it as a handle that the behaviour
// context and the tasks must agree on.
constexpr std::uint32_t TARGET = 9;
constexpr std::uint64_t SPAWN = 21;

// One ground actor in a store of its own, authored from spawn record SPAWN
// unless a test says otherwise; its family record agrees.
struct GroundWorld {
  // `adopt` is handed the store and not the kit, so changes a test makes to the kit's state reach
  // the checks through the profile.
  testkit::GroundProfileKit kit;
  entity::EntityManager store;

  explicit GroundWorld(std::uint32_t type) {
    // The high half of the actor's lease. With 7 and id 4 the lease is (7 << 32) | 4; changing
    // this word later makes an older lease stale.
    store.lease_high_word = 7;
    entity::Entity e = entity::Entity::unresolved_port_entity(ID, 5, type, type);
    // Kind 1 makes the actor an authored one, which is what lets the spawn index below count as
    // its origin. Tests that need a run-time actor set the kind to 0 and replace the record.
    e.creation_kind = 1;
    e.authored_spawn_index = SPAWN;
    store.append_live_entity(std::move(e));
    // The lease in the record is left empty, since an authored origin is matched by spawn index.
    kit.state().records[ID] = Record{Record::Kind::Authored, SPAWN, {}};
  }
  entity::Entity& actor() { return *store.find_entity(ID); }

  // The actor runs program `program_class` in a style with `frame_address`
  // (none: no active style), aimed at `target` when one is given.
  void behave(std::uint32_t program_class, std::optional<std::uint32_t> frame_address,
              std::optional<std::uint32_t> target = std::nullopt) {
    // Builds a fresh context on each call, so a second call also drops the target and style of the
    // first.
    entity_behavior::BehaviorContextRuntime context;
    context.descriptor =
        entity_behavior::BehaviorDescriptorIdentity::named(*entity_behavior::behavior_program(program_class));
    // The target is known in either case: leaving the argument out means "known to be none", not
    // "unknown".
    context.target_handle_at_0x08 =
        entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>::known(target);
    if (frame_address) {
      entity_behavior::BehaviorStyle style;
      style.class_id = static_cast<std::uint8_t>(program_class);
      style.frame_address = *frame_address;
      context.active_style.style = style;
    } else {
      // The fallback stands for a context without an active style, which style-reading checks must
      // refuse.
      context.active_style.style = entity_behavior::InitializerFailureFallback{};
    }
    set_context(context);
  }
  void set_context(const entity_behavior::BehaviorContextRuntime& context) {
    actor().behavior_context =
        entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(context);
  }
  // A context that is present but whose descriptor is left at its default, naming no program. This
  // is the actor that `adopt_blocked_prefix` takes and plain adoption refuses.
  void unprogrammed() {
    entity_behavior::BehaviorContextRuntime context;
    context.active_style.style = entity_behavior::InitializerFailureFallback{};
    set_context(context);
  }
  actor_task_owner::ActorTaskId publish(ActorTaskSlot slot, ActorTaskRuntime state) {
    // Whatever the slot held is retired, and the returned id names the new task. Publishing an
    // equal state again still makes a different task.
    return actor().actor_tasks.replace_prepared_with_retirement(slot, std::move(state));
  }
};

ActorTaskRuntime wander() { return ActorTaskRuntime::make<F::OrdinaryType9Wander>(); }
ActorTaskRuntime guard() { return ActorTaskRuntime::make<F::GuardLocationAcquisition>(); }
ActorTaskRuntime retarget(std::uint32_t lifetime_ms) {
  SharedRetargetTaskState state;
  state.lifetime_ms = lifetime_ms;
  return ActorTaskRuntime::make<F::SharedRetarget>(state);
}
ActorTaskRuntime chase(std::uint32_t target) {
  ChaseTargetTaskState state;
  // The handle is what the pursuit check compares with the context's target.
  state.private_state.tracked_entity_handle = target;
  return ActorTaskRuntime::make<F::ChaseTarget>(state);
}
ActorTaskRuntime aim(std::uint32_t target) {
  AimAndFireTaskState state;
  // The aiming task keeps its tracked handle one level deeper, in the prefix it holds for the
  // mover.
  state.private_state.mover_prefix.tracked_entity_handle = target;
  return ActorTaskRuntime::make<F::AimAndFire>(state);
}

bool is_graph(const NativeGroundActorBlock& block) { return block == NativeGroundActorBlock::graph(); }
bool is_allocation(const NativeGroundActorBlock& block) { return block == NativeGroundActorBlock::allocation(); }

// A creature that took up Guard Location through its shared setup holds the
// graph its guarding style asks for, and is adopted as a guard.
TEST(GroundAdoption, TheGuardSetupLeavesTheGraphOfTheGuardingStyle) {
  GroundWorld w(33);
  w.behave(entity_behavior::behavior_class::GUARD_LOCATION, 0x4C7BB8);
  const EntityTypeRuntimeMetadata metadata = testkit::walking_type_metadata();
  entity::SubAPropulsionRuntime drive;
  qel_formats::world_random::WorldRandom random{3};
  // The setup publishes the tasks itself, so the test adopts what it left in the slots without
  // publishing anything by hand.
  ASSERT_TRUE(guard_location_owner::native::apply_native_guard_setup(w.actor().actor_tasks, {},
                                                                     {&metadata, &random, nullptr, &drive}));
  const auto view = NativeGroundActorOwner<KitType33>::adopt(w.store, ID);
  ASSERT_TRUE(view) << debug_text(view.error());
}

TEST(GroundAdoption, Type33GuardGraph) {
  GroundWorld w(33);
  // The guard style's address; the same program and address are used for the setup test above.
  w.behave(entity_behavior::behavior_class::GUARD_LOCATION, 0x4C7BB8);
  const auto primary = w.publish(ActorTaskSlot::Primary, wander());
  const auto secondary = w.publish(ActorTaskSlot::Secondary, guard());
  const auto view = NativeGroundActorOwner<KitType33>::adopt(w.store, ID);
  ASSERT_TRUE(view) << debug_text(view.error());
  // The view lists the tasks in slot order, Primary, Secondary, Tertiary, with an empty entry for
  // an empty slot.
  EXPECT_EQ(view->task_slots[0], primary);
  EXPECT_EQ(view->task_slots[1], secondary);
  EXPECT_FALSE(view->task_slots[2]);
  // The lease is made of the store's high word, 7, and the actor's id, paired with the id again.
  EXPECT_EQ(view->lease(), (MainBaseAbortActorLease{(std::uint64_t{7} << 32) | ID, ID}));
  EXPECT_EQ(view->behavior_context, *behavior_context_of(w.actor()));
  EXPECT_FALSE(view->blocked_prefix);

  // One task too many breaks the graph, even though the two that were accepted are still in place.
  w.publish(ActorTaskSlot::Tertiary, aim(TARGET));
  EXPECT_TRUE(is_graph(NativeGroundActorOwner<KitType33>::adopt(w.store, ID).error()));
}

TEST(GroundAdoption, Type30FixedRetargetLifetime) {
  // The lifetime has to be exactly 5000 ms. One millisecond less or more is refused, so this is an
  // equality and not a limit.
  for (auto [lifetime, adopts] : {std::pair{4999u, false}, std::pair{5000u, true}, std::pair{5001u, false}}) {
    GroundWorld w(30);
    w.behave(entity_behavior::behavior_class::MOVE_ABOUT_AIMLESSLY, 0x4C7930);
    w.publish(ActorTaskSlot::Primary, retarget(lifetime));
    const auto view = NativeGroundActorOwner<KitType30>::adopt(w.store, ID);
    EXPECT_EQ(view.has_value(), adopts) << lifetime;
  }
}

// The graph cases that look into a task's state: the trash-furniture style
// takes only the any-kind search, the infection style only a terrain task
// that runs for good.
TEST(GroundAdoption, GraphCasesReadTheTaskStates) {
  const auto trash = [](std::int32_t kind_filter) {
    TrashFurnitureTaskState state;
    state.kind_filter = kind_filter;
    return ActorTaskRuntime::make<F::TrashFurniture>(state);
  };
  const auto terrain = [](std::uint32_t lifetime_ms) {
    return ActorTaskRuntime::make<F::DefecateMorbexTerrain>(DefecateMorbexTerrainTaskState{.lifetime_ms = lifetime_ms});
  };
  struct Case {
    const char* what;
    // Read by the type 30 half of each case; the terrain lifetime below is read by the type 56
    // half.
    std::int32_t kind_filter;
    std::uint32_t terrain_lifetime_ms;
    bool adopts;
  };
  // Zero is the terrain lifetime that runs for good. The largest 32-bit value is still a finite
  // time and is refused like 1.
  const Case cases[] = {
      {"any kind, for good", TrashFurnitureTaskState::ANY_KIND, 0, true},
      {"buildings only", 3, 0, false},
      {"kind 0", 0, 0, false},
      {"a terrain task that runs out", TrashFurnitureTaskState::ANY_KIND, 1, false},
      {"a long terrain task", TrashFurnitureTaskState::ANY_KIND, 0xFFFFFFFF, false},
  };
  for (const Case& c : cases) {
    GroundWorld furniture(30);
    furniture.behave(entity_behavior::behavior_class::TRASH_FURNITURE, 0x4C7738);
    furniture.publish(ActorTaskSlot::Primary, trash(c.kind_filter));
    const auto by_filter = NativeGroundActorOwner<KitType30>::adopt(furniture.store, ID);
    // The expected answer comes from the filter alone, so "buildings only" fails for type 30 while
    // the same row's terrain lifetime of 0 still lets type 56 adopt.
    EXPECT_EQ(by_filter.has_value(), c.kind_filter == TrashFurnitureTaskState::ANY_KIND) << c.what;

    GroundWorld infecting(56);
    // Type 56 needs a run-time origin: kind 0 on the entity, and a dynamic record that carries the
    // store's current lease for it. With the authored setup the refusal would come before the
    // graph is read.
    infecting.actor().creation_kind = 0;
    infecting.kit.state().records[ID] = Record{Record::Kind::Dynamic, 0, {infecting.store.actor_lease(ID), ID}};
    infecting.behave(entity_behavior::behavior_class::DEFECATE_MORBEX, 0x4C7E88);
    infecting.publish(ActorTaskSlot::Primary, ActorTaskRuntime::make<F::DefecateMorbexWander>());
    infecting.publish(ActorTaskSlot::Tertiary, terrain(c.terrain_lifetime_ms));
    const auto by_lifetime = NativeGroundActorOwner<KitType56>::adopt(infecting.store, ID);
    EXPECT_EQ(by_lifetime.has_value(), c.terrain_lifetime_ms == 0) << c.what;
    if (!by_filter) {
      // Adoption must fail at the graph; an allocation block here would mean that the case never
      // reached the task state.
      EXPECT_TRUE(is_graph(by_filter.error())) << c.what;
    }
    if (!by_lifetime) {
      EXPECT_TRUE(is_graph(by_lifetime.error())) << c.what;
    }
  }
  // The states alone do not make the graph: the wrong task kinds still fail.
  GroundWorld wrong(30);
  wrong.behave(entity_behavior::behavior_class::TRASH_FURNITURE, 0x4C7738);
  // A retarget of 5000 ms is the task type 30 accepts under its aimless style, so what fails here
  // is the pairing of task and style.
  wrong.publish(ActorTaskSlot::Primary, retarget(5000));
  EXPECT_TRUE(is_graph(NativeGroundActorOwner<KitType30>::adopt(wrong.store, ID).error()));
}

// Each check of adoption, failing alone, with the block it gives.
TEST(GroundAdoption, EachCheckRefusesWithItsBlock) {
  struct Case {
    const char* what;
    // Applied to a world that has just adopted, so each entry has to break one thing and leave the
    // rest valid.
    void (*spoil)(GroundWorld&);
    bool allocation;  // else Graph
  };
  // The program and the address are checked as a pair: 0x4C79C0 is good for the wander but not for
  // another program, and 0x4C7930, which type 30 takes for its aimless style, is not listed for
  // the wander here.
  const Case cases[] = {
      {"refused by the family", [](GroundWorld& w) { w.kit.state().refused_ids.insert(ID); }, true},
      {"no context", [](GroundWorld& w) { w.actor().behavior_context = {}; }, false},
      {"unaccepted program",
       [](GroundWorld& w) { w.behave(entity_behavior::behavior_class::CAPTURE_PEOPLE, 0x4C79C0); }, false},
      {"no style",
       [](GroundWorld& w) { w.behave(entity_behavior::behavior_class::WANDER_NEAR_LOCATION, std::nullopt); }, false},
      {"unlisted frame address",
       [](GroundWorld& w) { w.behave(entity_behavior::behavior_class::WANDER_NEAR_LOCATION, 0x4C7930); }, false},
      {"no family record", [](GroundWorld& w) { w.kit.state().records.clear(); }, false},
      {"another spawn index",
       [](GroundWorld& w) {
         w.kit.state().records[ID] = Record{Record::Kind::Authored, SPAWN + 1, {}};
       },
       false},
  };
  for (const Case& c : cases) {
    GroundWorld w(33);
    w.behave(entity_behavior::behavior_class::WANDER_NEAR_LOCATION, 0x4C79C0);
    w.publish(ActorTaskSlot::Primary, wander());
    // The unspoiled world must adopt first. Without this, a mistake in the setup would look like
    // the refusal the case expects.
    ASSERT_TRUE(NativeGroundActorOwner<KitType33>::adopt(w.store, ID)) << c.what;
    c.spoil(w);
    const auto refused = NativeGroundActorOwner<KitType33>::adopt(w.store, ID);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(is_allocation(refused.error()), c.allocation) << c.what << ": " << debug_text(refused.error());
    EXPECT_TRUE(is_allocation(refused.error()) || is_graph(refused.error())) << c.what;
  }
  GroundWorld w(33);
  // No entity has id 77, so there is nothing to authenticate, and both ways of adopting give the
  // allocation block.
  EXPECT_TRUE(is_allocation(NativeGroundActorOwner<KitType33>::adopt(w.store, 77).error()));
  EXPECT_TRUE(is_allocation(NativeGroundActorOwner<KitType33>::adopt_blocked_prefix(w.store, 77).error()));
}

TEST(GroundAdoption, ProfilesWithoutAGraphRuleTakeAnyStyle) {
  GroundWorld w(53);
  // Neither a style nor a usual Primary task is present. Type 53 adopts all the same, while type
  // 33 refuses a missing style.
  w.behave(entity_behavior::behavior_class::CAPTURE_PEOPLE, std::nullopt);
  w.publish(ActorTaskSlot::Tertiary, aim(TARGET));
  EXPECT_TRUE(NativeGroundActorOwner<KitType53>::adopt(w.store, ID));
}

TEST(GroundAdoption, Type56RunTimeOrigin) {
  GroundWorld w(56);
  w.behave(entity_behavior::behavior_class::SEARCH_AND_ATTACK_TARGET, 0x4C7A50);
  // A lifetime of 0 is accepted here: the fixed 5000 ms belongs to type 30's aimless style, not to
  // the retarget task as such.
  w.publish(ActorTaskSlot::Primary, retarget(0));
  w.publish(ActorTaskSlot::Secondary, ActorTaskRuntime::make<F::TargetAcquisition>());
  // Its family's manager check refuses an authored actor before the origin is looked at.
  w.kit.state().records[ID] = Record{Record::Kind::Dynamic, 0, {w.store.actor_lease(ID), ID}};
  // The record is already dynamic, but the entity is still of kind 1, so the refusal comes from
  // the entity's side.
  EXPECT_TRUE(is_allocation(NativeGroundActorOwner<KitType56>::adopt(w.store, ID).error()));
  w.actor().creation_kind = 0;
  const auto view = NativeGroundActorOwner<KitType56>::adopt(w.store, ID);
  ASSERT_TRUE(view) << debug_text(view.error());
  // The scheduler keeps the view in the family's owner record.
  const auto record = view->owner_record<qel_game::NativeGroundActorOwner<qel_game::Type56Profile>>();
  EXPECT_TRUE(adoption::same_view(record, *view));
  EXPECT_EQ(record.entity_id, ID);
  // A lease of another allocation generation never matches.
  w.kit.state().records[ID] = Record{Record::Kind::Dynamic, 0, {(std::uint64_t{8} << 32) | ID, ID}};
  // The record says generation 8 while the store's is 7. The id matches, so the high half of the
  // token alone decides.
  EXPECT_TRUE(is_allocation(NativeGroundActorOwner<KitType56>::adopt(w.store, ID).error()));
}

// The origin check itself: a type-56 record naming a spawn index is no run-time origin.
TEST(GroundAdoption, OriginOfTheFamilyRecord) {
  using R = GroundOriginRule;
  // Both records carry a spawn index and a lease, so the result shows which of the two the rule
  // picked.
  const Record authored{Record::Kind::Authored, SPAWN, {5, ID}};
  const Record dynamic{Record::Kind::Dynamic, SPAWN, {5, ID}};
  // The fixed rules override the record's kind: `Authored` takes the spawn index even from a
  // dynamic record, and `Dynamic` takes the lease even from an authored one. `ByRecordKind`
  // follows the kind.
  EXPECT_EQ(adoption::origin_of(R::Authored, dynamic), NativeGroundAllocationOrigin::authored(SPAWN));
  EXPECT_EQ(adoption::origin_of(R::Dynamic, authored), NativeGroundAllocationOrigin::dynamic({5, ID}));
  EXPECT_EQ(adoption::origin_of(R::ByRecordKind, authored), NativeGroundAllocationOrigin::authored(SPAWN));
  EXPECT_EQ(adoption::origin_of(R::ByRecordKind, dynamic), NativeGroundAllocationOrigin::dynamic({5, ID}));
}

TEST(GroundAdoption, NoObservationIsAnAllocationFailure) {
  GroundWorld w(33);
  w.behave(entity_behavior::behavior_class::WANDER_NEAR_LOCATION, 0x4C79C0);
  w.publish(ActorTaskSlot::Primary, wander());
  testkit::MainBaseAbortObservationsDouble observations;
  // The rest of the world is one that adopts in the other tests, so the missing observation is the
  // reason for the refusal.
  observations.unobserved.insert(ID);
  EXPECT_TRUE(is_allocation(NativeGroundActorOwner<KitType33>::adopt(w.store, ID, observations).error()));
}

TEST(GroundAdoption, BlockedPrefix) {
  GroundWorld w(33);
  w.unprogrammed();
  // Plain adoption refuses an actor without a program; the blocked form below accepts the same
  // actor because its slots are empty.
  EXPECT_TRUE(is_graph(NativeGroundActorOwner<KitType33>::adopt(w.store, ID).error()));
  const auto blocked = NativeGroundActorOwner<KitType33>::adopt_blocked_prefix(w.store, ID);
  ASSERT_TRUE(blocked) << debug_text(blocked.error());
  EXPECT_TRUE(blocked->blocked_prefix);
  EXPECT_EQ(blocked->task_slots, (std::array<std::optional<actor_task_owner::ActorTaskId>, 3>{}));
  // A blocked view is not a point from which the actor may be changed, although nothing in the
  // world has moved since it was made.
  EXPECT_FALSE(blocked->completed_mutation_boundary(w.store));

  // A task in any one of the three slots is enough to refuse the blocked form, so each slot is
  // tried alone in a new world.
  for (ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    GroundWorld tasked(33);
    tasked.unprogrammed();
    tasked.publish(slot, wander());
    EXPECT_TRUE(is_graph(NativeGroundActorOwner<KitType33>::adopt_blocked_prefix(tasked.store, ID).error()));
  }

  // An actor that adopts plainly gets the same view, marked.
  GroundWorld plain(33);
  plain.behave(entity_behavior::behavior_class::WANDER_NEAR_LOCATION, 0x4C79C0);
  plain.publish(ActorTaskSlot::Primary, wander());
  auto adopted = *NativeGroundActorOwner<KitType33>::adopt(plain.store, ID);
  const auto marked = *NativeGroundActorOwner<KitType33>::adopt_blocked_prefix(plain.store, ID);
  // The mark is the sole difference expected, so setting it by hand must make the two views equal.
  adopted.blocked_prefix = true;
  EXPECT_EQ(marked, adopted);
}

TEST(GroundAdoption, MutationBoundary) {
  GroundWorld w(33);
  w.behave(entity_behavior::behavior_class::WANDER_NEAR_LOCATION, 0x4C79C0);
  const auto primary = w.publish(ActorTaskSlot::Primary, wander());
  const auto view = *NativeGroundActorOwner<KitType33>::adopt(w.store, ID);
  // Nothing has changed since adoption, so the boundary holds. This is the baseline for the
  // refusals below.
  EXPECT_TRUE(view.completed_mutation_boundary(w.store));

  // While the task is inside its callback.
  bool inside = true;
  // `inside` starts as true, so a visit that never ran its callback would fail the check that
  // follows.
  w.actor().actor_tasks.begin_exact_visit_with(
      ActorTaskSlot::Primary, primary, [&](ActorTaskRuntime&) { inside = view.completed_mutation_boundary(w.store); });
  EXPECT_FALSE(inside);
  // Returning from the callback does not end the visit; the task stays flagged until
  // `finish_exact_visit`.
  EXPECT_FALSE(view.completed_mutation_boundary(w.store));  // the visit is not finished
  w.actor().actor_tasks.finish_exact_visit(primary);
  EXPECT_TRUE(view.completed_mutation_boundary(w.store));

  // A reselection, a new task and a rebuilt store each make the view stale.
  GroundWorld reselected(33);
  reselected.behave(entity_behavior::behavior_class::WANDER_NEAR_LOCATION, 0x4C79C0);
  reselected.publish(ActorTaskSlot::Primary, wander());
  const auto before = *NativeGroundActorOwner<KitType33>::adopt(reselected.store, ID);
  // Program, style and tasks are the same, and the target alone is new. The view compares its
  // whole saved context, so that is enough to make it stale.
  reselected.behave(entity_behavior::behavior_class::WANDER_NEAR_LOCATION, 0x4C79C0, TARGET);
  EXPECT_FALSE(before.completed_mutation_boundary(reselected.store));

  GroundWorld republished(33);
  republished.behave(entity_behavior::behavior_class::WANDER_NEAR_LOCATION, 0x4C79C0);
  republished.publish(ActorTaskSlot::Primary, wander());
  const auto old = *NativeGroundActorOwner<KitType33>::adopt(republished.store, ID);
  // The new task is of the same kind and state; its new id is what the old view does not match.
  republished.publish(ActorTaskSlot::Primary, wander());
  EXPECT_FALSE(old.completed_mutation_boundary(republished.store));

  GroundWorld rebuilt(33);
  rebuilt.behave(entity_behavior::behavior_class::WANDER_NEAR_LOCATION, 0x4C79C0);
  rebuilt.publish(ActorTaskSlot::Primary, wander());
  const auto stale = *NativeGroundActorOwner<KitType33>::adopt(rebuilt.store, ID);
  // The actor itself is untouched. The view's lease still says 7 in its high half and the store
  // now says 8.
  rebuilt.store.lease_high_word = 8;
  EXPECT_FALSE(stale.completed_mutation_boundary(rebuilt.store));

  GroundWorld gone(33);
  gone.behave(entity_behavior::behavior_class::WANDER_NEAR_LOCATION, 0x4C79C0);
  gone.publish(ActorTaskSlot::Primary, wander());
  const auto orphan = *NativeGroundActorOwner<KitType33>::adopt(gone.store, ID);
  // The entity is still in the store and its tasks are unchanged, but the family now refuses it,
  // so the family's check must be asked again and not remembered from adoption.
  gone.kit.state().refused_ids.insert(ID);
  EXPECT_FALSE(orphan.completed_mutation_boundary(gone.store));
}

TEST(GroundAdoption, PursuitGraph) {
  struct Case {
    const char* what;
    std::optional<std::uint32_t> style;
    // Three handles have to name the same target: this one, the chasing task's and the aiming
    // task's. Each failing case shifts or drops one of them.
    std::optional<std::uint32_t> context_target;
    std::uint32_t chased;
    std::uint32_t aimed;
    // Puts a guard task in the Secondary slot, which must be empty during a pursuit even when all
    // the handles agree.
    bool secondary;
    bool holds;
  };
  const Case cases[] = {
      {"guard pursuit", 0x4C7C00, TARGET, TARGET, TARGET, false, true},
      {"search pursuit", 0x4C7A98, TARGET, TARGET, TARGET, false, true},
      {"no style", std::nullopt, TARGET, TARGET, TARGET, false, false},
      {"no target handle", 0x4C7C00, std::nullopt, TARGET, TARGET, false, false},
      {"aim at another", 0x4C7C00, TARGET, TARGET, TARGET + 1, false, false},
      {"chase another", 0x4C7C00, TARGET, TARGET + 1, TARGET, false, false},
      {"a live secondary", 0x4C7C00, TARGET, TARGET, TARGET, true, false},
  };
  for (const Case& c : cases) {
    GroundWorld w(33);
    // The program is the guard one in every row, also for the search style, so the rows differ in
    // style address, handles and slots.
    w.behave(entity_behavior::behavior_class::GUARD_LOCATION, c.style, c.context_target);
    w.publish(ActorTaskSlot::Primary, chase(c.chased));
    w.publish(ActorTaskSlot::Tertiary, aim(c.aimed));
    if (c.secondary) w.publish(ActorTaskSlot::Secondary, guard());
    // Calls the check on the actor itself, so no family record or lease takes part in the answer.
    EXPECT_EQ(search::pursuing_graph_authenticates<KitType33>(w.actor()), c.holds) << c.what;
  }
  // The profile check comes first: a type-30 actor is never in type 33's graph.
  GroundWorld other(30);
  other.behave(entity_behavior::behavior_class::GUARD_LOCATION, 0x4C7C00, TARGET);
  other.publish(ActorTaskSlot::Primary, chase(TARGET));
  other.publish(ActorTaskSlot::Tertiary, aim(TARGET));
  // The same actor passes for its own type and fails for type 33, which shows that the graph alone
  // would have matched.
  EXPECT_TRUE(search::pursuing_graph_authenticates<KitType30>(other.actor()));
  EXPECT_FALSE(search::pursuing_graph_authenticates<KitType33>(other.actor()));
}

TEST(GroundAllocationOrigin, AgreesWithEntityAndStore) {
  GroundWorld w(56);
  // Taken from the store's current lease, so the dynamic origin is right in itself and fails at
  // first just because the entity is authored.
  const MainBaseAbortActorLease lease{w.store.actor_lease(ID), ID};
  const auto authored = NativeGroundAllocationOrigin::authored(SPAWN);
  const auto dynamic = NativeGroundAllocationOrigin::dynamic(lease);
  EXPECT_TRUE(authored.authenticates(w.store, w.actor()));
  EXPECT_FALSE(NativeGroundAllocationOrigin::authored(SPAWN + 1).authenticates(w.store, w.actor()));
  EXPECT_FALSE(dynamic.authenticates(w.store, w.actor()));  // the entity is authored
  // Changing the kind swaps the two answers: the spawn index is still on the entity but no longer
  // counts, and the unchanged lease now does.
  w.actor().creation_kind = 0;
  EXPECT_FALSE(authored.authenticates(w.store, w.actor()));
  EXPECT_TRUE(dynamic.authenticates(w.store, w.actor()));
  // Token and id are tested apart. Each of these two leases is off by one in a single part, and
  // either is enough to refuse it.
  EXPECT_FALSE(NativeGroundAllocationOrigin::dynamic({lease.frame_token + 1, ID}).authenticates(w.store, w.actor()));
  EXPECT_FALSE(NativeGroundAllocationOrigin::dynamic({lease.frame_token, ID + 1}).authenticates(w.store, w.actor()));
}

}  // namespace qel_game::native_ground_actor::live::live_test
