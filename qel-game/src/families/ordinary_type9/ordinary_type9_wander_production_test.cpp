#include "qel_game/families/ordinary_type9/ordinary_type9_wander_production.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <vector>

#include "qel_game/families/common/entity_pair_callbacks.hpp"
#include "qel_game/families/ordinary_type9/attract_attention.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_visit_lease.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_wander_family.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/attract_rooted_owner.hpp"
#include "testkit/fatal_stop_text.hpp"
#include "testkit/person_tail_models.hpp"
#include "testkit/root_owner_tail.hpp"
#include "testkit/root_owner_hits.hpp"
#include "testkit/person_world.hpp"

namespace qel_game::ordinary_type9_wander_production::ordinary_type9_wander_production_test {

namespace {

using actor_task_owner::ActorTaskSlot;
using Block = OrdinaryType9WanderProductionBlock;
using Kind = OrdinaryType9WanderProductionOutcome::Kind;
constexpr std::uint32_t PERSON = 40;

// A wandering person in a store of its own, with the owner the scheduler
// keeps for it.
struct WanderingPerson {
  testkit::PersonWorld w;
  testkit::PersonTailWorld tail{w.terrain};
  entity::EntityManager store;
  OrdinaryType9WanderProductionOwner owner;

  WanderingPerson() {
    qel_formats::world_random::WorldRandom random{11};
    auto built = ordinary_type9_construction::construct_ordinary_type9(w.request(PERSON, 9, 0x4E80, 0x3E40), random);
    if (!built) throw std::runtime_error("the person was not born");
    entity::Entity e = std::move(built->entity);
    e.body_basis = hover::HoverBasis::from_angle_words(0, 0, 0);
    e.state_flags.commit(0x4, 0x4);
    store.type_metadata.assign(10, {});
    store.type_metadata[9] = w.metadata;
    store.lease_high_word = 7;
    store.append_live_entity(std::move(e));
    owner.frame_token = store.actor_lease(PERSON);
    owner.entity_id = PERSON;
  }
  entity::Entity& person() { return *store.find_entity(PERSON); }
};

struct GateCase {
  const char* what;
  std::uint32_t value_set, value_clear, known_clear;
  Block block;
};
constexpr std::uint32_t BIT17 = 1u << 17, BIT25 = 1u << 25, BIT31 = 1u << 31;
const GateCase GATE_CASES[] = {
    {"owner state bit 17 unknown", 0, 0, BIT17, Block::NormalSchedulerOwnerStateUnresolved},
    {"owner state bit 31 unknown", 0, 0, BIT31, Block::NormalSchedulerOwnerStateUnresolved},
    {"a remote owner", BIT31, 0, 0, Block::RemoteSchedulerOwnerUnsupported},
    {"the callback disabled", 0, BIT17, 0, Block::SchedulerCallbackDisabled},
    {"the scheduler mode unknown", 0, 0, BIT25, Block::SchedulerModeUnresolved},
};

}  // namespace

TEST(OrdinaryType9WanderSchedulerGate, BlocksLeavingTheOwnerAndThePersonAsTheyWere) {
  for (const GateCase& c : GATE_CASES) {
    WanderingPerson p;
    entity::Entity& e = p.person();
    e.state_flags.value = (e.state_flags.value | c.value_set) & ~c.value_clear;
    e.state_flags.known_mask &= ~c.known_clear;
    const entity::Entity before = e;
    const OrdinaryType9WanderProductionOwner owner_before = p.owner;
    qel_formats::world_random::WorldRandom random{3};
    const auto gate = run_scheduler_gate(p.owner, e, 20000, random);
    ASSERT_FALSE(gate) << c.what;
    EXPECT_EQ(gate.error().kind, Kind::Blocked) << c.what;
    EXPECT_EQ(gate.error().block, c.block) << c.what;
    EXPECT_TRUE(e == before) << c.what;
    EXPECT_TRUE(p.owner == owner_before) << c.what;
    EXPECT_EQ(random.state, 3u) << c.what;
  }
}

TEST(OrdinaryType9WanderSchedulerGate, ACallbackMassThatWrapsToZeroIsStoredAsOne) {
  WanderingPerson p;
  entity::Entity& e = p.person();
  e.pending_callback_mass = {0, 65526};
  qel_formats::world_random::WorldRandom random{3};
  const auto gate = run_scheduler_gate(p.owner, e, 125000, random);
  ASSERT_TRUE(gate) << static_cast<int>(gate.error().kind) << " " << static_cast<int>(gate.error().block);
  EXPECT_EQ(e.mass, 1u);

  WanderingPerson q;
  q.person().pending_callback_mass = {0, 5};
  ASSERT_TRUE(run_scheduler_gate(q.owner, q.person(), 125000, random));
  EXPECT_EQ(q.person().mass, 15u);
}

TEST(OrdinaryType9WanderProduction, AWanderRootPublishedAtItsTasksEndKeepsThePersonWalking) {
  WanderingPerson p;
  entity::Entity& e = p.person();
  auto* state = e.actor_tasks.state_mut(*e.actor_tasks.task_in_slot(ActorTaskSlot::Primary));
  state->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::OrdinaryType9Wander>()->lifetime.elapsed_ms = 5001;
  qel_formats::world_random::WorldRandom random{3};
  const SchedulerFrameContext frame{125000, {}, &p.w.terrain, &p.tail.cache, &p.tail.fx};
  std::optional<OrdinaryType9WanderProductionOwner> owner = p.owner;
  int published_at = -1;
  for (int tick = 0; tick < 8; ++tick) {
    OrdinaryType9WanderOwnerTick ticked =
        tick_ordinary_type9_wander_owner_with_random_and_all_allocators(std::move(*owner), p.store, frame, random);
    ASSERT_TRUE(ticked.owner) << "tick " << tick << " dropped the owner, reason "
                              << static_cast<int>(ticked.outcome.drop);
    ASSERT_NE(ticked.outcome.kind, Kind::Blocked) << "tick " << tick;
    if (ticked.outcome.kind == Kind::RootWanderPublished) published_at = tick;
    owner = std::move(ticked.owner);
  }
  EXPECT_EQ(published_at, 0) << "the due task's end publishes Wander again";
  EXPECT_FALSE(owner->root_publication) << "the running graph is the authority once the tail has completed";
}

// The owner's tick as the shared tail checks call it.
constexpr auto WANDER_TICK = [](auto owner, auto& store, const auto& frame, auto& random) {
  return tick_ordinary_type9_wander_owner_with_random_and_all_allocators(std::move(owner), store, frame, random);
};

TEST(OrdinaryType9WanderProduction, AFramesTailWithoutTheLevelsRecordsWaitsThenRunsInFull) {
  WanderingPerson p;
  testkit::expect_tail_waits_for_the_level("Wander", p, WANDER_TICK);
}

TEST(OrdinaryType9WanderProduction, AFramesTailThatMustWaitIsKeptAndResumedNotRunAgain) {
  testkit::expect_waiting_tail_kept_and_resumed<WanderingPerson>("Wander", WANDER_TICK);
}

// A Wander task that ends while the person's model is missing parks its
// root change; once the model is back the retry publishes Wander again and
// finishes the frame from the slot after the ended task. The new task has had
// its frame already: a second visit would walk the person on past what its
// root published and lose the owner.
TEST(OrdinaryType9WanderDeferredRoot, AWanderTasksEndParkedForItsModelGoesOnOnceTheModelIsBack) {
  WanderingPerson p;
  entity::Entity& e = p.person();
  const auto ended = *e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  e.actor_tasks.state_mut(ended)->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::OrdinaryType9Wander>()
      ->lifetime.elapsed_ms = 5001;
  const auto model = e.active_model;
  e.active_model.reset();
  qel_formats::world_random::WorldRandom random{3};
  const SchedulerFrameContext frame{125000, {}, &p.w.terrain, &p.tail.cache, &p.tail.fx};
  OrdinaryType9WanderOwnerTick parked =
      tick_ordinary_type9_wander_owner_with_random_and_all_allocators(p.owner, p.store, frame, random);
  ASSERT_TRUE(parked.owner) << static_cast<int>(parked.outcome.drop);
  ASSERT_EQ(parked.outcome.kind, Kind::Blocked);
  EXPECT_EQ(parked.outcome.block, Block::ActiveModelUnavailable);
  ASSERT_EQ(parked.owner->state.kind, OrdinaryType9WanderProductionState::Kind::RootTransitionPending);
  EXPECT_EQ(parked.owner->parked->continuation.resume_slot, 1) << "the ended task's visit goes on from Secondary";

  p.person().active_model = model;
  OrdinaryType9WanderOwnerTick resumed =
      tick_ordinary_type9_wander_owner_with_random_and_all_allocators(std::move(*parked.owner), p.store, frame, random);
  ASSERT_TRUE(resumed.owner) << "dropped, reason " << static_cast<int>(resumed.outcome.drop);
  EXPECT_EQ(resumed.outcome.kind, Kind::RootWanderPublished);
  EXPECT_EQ(resumed.owner->state.kind, OrdinaryType9WanderProductionState::Kind::PostBasisTailPending);
  EXPECT_FALSE(resumed.owner->parked);
  const auto fresh = p.person().actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  ASSERT_TRUE(fresh);
  EXPECT_NE(*fresh, ended);
  EXPECT_EQ(p.person().actor_tasks.state_mut(*fresh)
                ->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::OrdinaryType9Wander>()
                ->lifetime.elapsed_ms,
            0u)
      << "the new task is not visited in the frame that published it";
}

namespace {

// A wandering person whose Wander task is due to end, beside someone of
// `capability` (a base: 32, a baddie: 8); the type's cry is the one a person
// that runs away sounds. `frame` is what its owner's frames run with.
struct DueBeside : WanderingPerson {
  std::optional<OrdinaryType9WanderProductionOwner> held;
  qel_formats::world_random::WorldRandom random{3};
  SchedulerFrameContext frame{20000, {}, &w.terrain, &tail.cache, &tail.fx};

  explicit DueBeside(std::uint32_t capability) {
    store.append_live_entity(std::move(w.add_other(7, capability, 0x4F00, 0x3E40)));
    namespace ecs = entity_collision_state;
    store.type_metadata[9].run_away_sound_id = ecs::RetailOptional<std::uint16_t>::known(std::uint16_t{85});
    store.type_metadata[9].run_away_sound_period_raw = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
    entity::Entity& e = person();
    auto* state = e.actor_tasks.state_mut(*e.actor_tasks.task_in_slot(ActorTaskSlot::Primary));
    state->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::OrdinaryType9Wander>()->lifetime.elapsed_ms = 5001;
    held = owner;
  }
  OrdinaryType9WanderOwnerTick tick() {
    OrdinaryType9WanderOwnerTick ticked =
        tick_ordinary_type9_wander_owner_with_random_and_all_allocators(std::move(*held), store, frame, random);
    held = ticked.owner;
    return ticked;
  }
};

using Runtime = entity::OrdinaryType9SelectedRuntimeKind;
const struct RootChangeCase {
  const char* what;
  std::uint32_t capability;
  Kind published;
  Runtime runtime;
} ROOT_CHANGES[] = {{"a base near", 32, Kind::RootGoToJobPublished, Runtime::GoToJobPublished},
                    {"a baddie near", 8, Kind::RootRunAwayPublished, Runtime::RunAwayAcquiringPublished}};

}  // namespace

// A Wander task that ends beside a base or a baddie takes the person to work
// or away in the frame it ends: the chosen root stands at once and the person
// goes on under that root's own owner, with no frame lost to a wait.
TEST(OrdinaryType9WanderProduction, ARootOtherThanWanderChosenAtTheTasksEndStandsInTheSameFrame) {
  for (const auto& c : ROOT_CHANGES) {
    SCOPED_TRACE(c.what);
    DueBeside p(c.capability);
    OrdinaryType9WanderOwnerTick ticked = p.tick();
    EXPECT_EQ(ticked.outcome.kind, c.published)
        << "block " << static_cast<int>(ticked.outcome.block) << " (" << ticked.outcome.block_detail << ")";
    EXPECT_FALSE(ticked.owner) << "the Wander owner ends once the root stands";
    ASSERT_TRUE(ticked.successor) << "the person goes on under its next root's owner";
    EXPECT_EQ(ticked.successor->kind, c.runtime);
    EXPECT_EQ(p.person().type9_selected_runtime_kind, c.runtime);
    EXPECT_EQ(p.person().state_flags.value & 0x4u, 0x4u) << "the frame's body basis was published";
  }
}

// The frame that hands the person on ends as every frame of a person does:
// its tail commits the person through the owner transaction (its drag and
// ground snap), plays its surface and may begin its death.
TEST(OrdinaryType9WanderProduction, TheFrameThatHandsThePersonOnToItsNextRootEndsWithTheFullTail) {
  for (const auto& c : ROOT_CHANGES) {
    testkit::expect_hand_on_ends_with_the_full_tail(
        c.what, [&] { return std::make_unique<DueBeside>(c.capability); }, c.published, 1);
  }
}

// The new root stands on the person, but its frame's tail cannot start or
// must wait: the Wander owner keeps the person, its transition no longer
// parked, until that tail completes, and only then hands it on.
TEST(OrdinaryType9WanderProduction, AHandOnWhoseTailCannotStartOrMustWaitKeepsThePersonUntilTheTailCompletes) {
  for (const auto& c : ROOT_CHANGES) {
    testkit::expect_hand_on_held_until_its_tail_completes(
        c.what, [&] { return std::make_unique<DueBeside>(c.capability); }, c.published, 1);
  }
}

// The craft's contact takes the visit of a person whose frame has just
// completed: the owner stands ready, and the person walks on from the
// following frame as if its own tick had settled the frame.
TEST(OrdinaryType9WanderProduction, AVisitTheCraftsContactTookLeavesTheOwnerReadyToWalkOn) {
  WanderingPerson p;
  WanderingPerson untouched;
  qel_formats::world_random::WorldRandom random{3}, untouched_random{3};
  const SchedulerFrameContext frame{125000, {}, &p.w.terrain, &p.tail.cache, &p.tail.fx};
  const auto tick = [&](WanderingPerson& person, OrdinaryType9WanderProductionOwner owner,
                        qel_formats::world_random::WorldRandom& r) {
    OrdinaryType9WanderOwnerTick ticked =
        tick_ordinary_type9_wander_owner_with_random_and_all_allocators(std::move(owner), person.store, frame, r);
    if (!ticked.owner || ticked.outcome.kind == Kind::Blocked) throw std::runtime_error("the wander stopped");
    return std::move(*ticked.owner);
  };
  OrdinaryType9WanderProductionOwner owner = tick(p, p.owner, random);
  OrdinaryType9WanderProductionOwner other = tick(untouched, untouched.owner, untouched_random);
  ASSERT_TRUE(owner_at_rest(owner));
  ASSERT_EQ(owner.state.kind, OrdinaryType9WanderProductionState::Kind::PostBasisTailPending);

  consume_visit_for_player_contact(owner);
  EXPECT_EQ(owner.outer_tail, OrdinaryType9OuterTail::Idle);
  EXPECT_FALSE(owner.visit_completed);
  for (int frame_number = 0; frame_number < 4; ++frame_number) {
    owner = tick(p, std::move(owner), random);
    other = tick(untouched, std::move(other), untouched_random);
  }
  EXPECT_EQ(owner, other) << "the contact's visit changes nothing of the walk that follows";
  EXPECT_EQ(p.person().position, untouched.person().position);
}

// A person is born with its basis still to be built; the basis its frame
// publishes is the half-space a pair's descriptor components read, so a
// creature that touches a walking person goes on with the pair instead of
// stopping at the person's basis.
TEST(OrdinaryType9WanderProduction, TheBasisAFramePublishesIsTheHalfSpaceAPairReads) {
  WanderingPerson p;
  ASSERT_FALSE(entity_pair_callbacks::component_body_basis(p.person())) << "a person is born without a usable basis";
  qel_formats::world_random::WorldRandom random{3};
  const SchedulerFrameContext frame{125000, {}, &p.w.terrain, &p.tail.cache, &p.tail.fx};
  OrdinaryType9WanderOwnerTick ticked =
      tick_ordinary_type9_wander_owner_with_random_and_all_allocators(std::move(p.owner), p.store, frame, random);
  ASSERT_TRUE(ticked.owner);
  ASSERT_EQ(ticked.owner->state.kind, OrdinaryType9WanderProductionState::Kind::PostBasisTailPending);
  const entity::Entity& e = p.person();
  const auto basis = entity_pair_callbacks::component_body_basis(e);
  ASSERT_TRUE(basis) << "the published basis stands for the person's half-space";
  ASSERT_TRUE(e.body_basis);
  EXPECT_EQ(basis->normal, e.body_basis->forward);
  EXPECT_EQ(basis->heading, hover::heading_word_from_radians(e.heading));
}

TEST(OrdinaryType9WanderSchedulerGate, AResetPendingSchedulerStartsOverWithTheFreshPair) {
  // Reset before the mode check: a pair whose mode bit is unknown passes
  // once the reset has replaced it, and the frame runs as a fresh callback.
  WanderingPerson p;
  entity::Entity& e = p.person();
  e.scheduler_reset_pending = 1;
  e.state_flags.value |= BIT25;
  e.state_flags.known_mask &= ~BIT25;
  qel_formats::world_random::WorldRandom random{3};
  const auto gate = run_scheduler_gate(p.owner, e, 125000, random);
  ASSERT_TRUE(gate) << static_cast<int>(gate.error().kind) << " " << static_cast<int>(gate.error().block);
  EXPECT_EQ(e.scheduler_reset_pending, 0);
  EXPECT_EQ(e.state_flags.value, 0x00468805u);
  EXPECT_EQ(e.state_flags.known_mask, 0xFFFF'FFFFu);
  EXPECT_TRUE(gate->fresh_callback);

  // The checks before it still block first, and leave the byte set.
  WanderingPerson q;
  q.person().scheduler_reset_pending = 1;
  q.person().state_flags.value &= ~BIT17;
  const auto blocked = run_scheduler_gate(q.owner, q.person(), 125000, random);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().block, Block::SchedulerCallbackDisabled);
  EXPECT_EQ(q.person().scheduler_reset_pending, 1);
}

TEST(OrdinaryType9WanderProduction, AnOwnerOfAnotherFrameOrAGonePersonIsDropped) {
  WanderingPerson p;
  qel_formats::world_random::WorldRandom random{3};
  OrdinaryType9WanderProductionOwner stale = p.owner;
  stale.frame_token ^= std::uint64_t{1} << 40;
  auto ticked = tick_ordinary_type9_wander_owner_with_random_and_all_allocators(stale, p.store, {20000, {}, &p.w.terrain, &p.tail.cache, &p.tail.fx}, random);
  EXPECT_FALSE(ticked.owner);
  EXPECT_EQ(ticked.outcome.drop, OrdinaryType9WanderProductionDrop::ActorLeaseChanged);

  OrdinaryType9WanderProductionOwner other = p.owner;
  other.entity_id = PERSON + 1;
  ticked = tick_ordinary_type9_wander_owner_with_random_and_all_allocators(other, p.store, {20000, {}, &p.w.terrain, &p.tail.cache, &p.tail.fx}, random);
  EXPECT_FALSE(ticked.owner);
  EXPECT_EQ(ticked.outcome.drop, OrdinaryType9WanderProductionDrop::EntityUnavailable);
}

// An owner built from the person's current task walks the person only while
// the person runs the graph that task recorded: under another behaviour
// context, or with its Primary task replaced, the person is let go. The
// owner of the person's first root asks only that the person still wanders
// that root, whatever its context now says.
TEST(OrdinaryType9WanderProduction, AnOwnerBuiltFromACurrentTaskWalksThePersonOnlyWhileItRunsThatGraph) {
  namespace ct = ordinary_type9_current_task;
  struct Case {
    const char* what;
    bool from_current_task;
    bool context_changed;
    std::uint64_t primary_shift;
    bool dropped;
  };
  const Case cases[] = {
      {"its first root", false, false, 0, false},
      {"its first root under another context word", false, true, 0, false},
      {"the person's current task", true, false, 0, false},
      {"the current task under another context word", true, true, 0, true},
      {"the current task with its Primary task replaced since", true, false, 1, true},
  };
  for (const Case& c : cases) {
    WanderingPerson p;
    if (c.from_current_task) {
      auto authority = ct::from_completed_native_visit(p.person(), ct::OrdinaryType9PlainCompletion{});
      ASSERT_TRUE(authority) << c.what;
      authority->task_visits[0].task_id += c.primary_shift;
      p.owner.authority = std::move(*authority);
    }
    if (c.context_changed) {
      entity_behavior::BehaviorContextRuntime context = **p.person().behavior_context.known_value();
      const std::uint32_t* word = context.auxiliary_word_at_0x0c.known_value();
      ASSERT_NE(word, nullptr) << c.what;
      context.auxiliary_word_at_0x0c = entity::RetailRuntimeValue<std::uint32_t>::known(*word ^ 0x10);
      p.person().behavior_context = entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(context);
    }
    qel_formats::world_random::WorldRandom random{3};
    const auto ticked = tick_ordinary_type9_wander_owner_with_random_and_all_allocators(
        p.owner, p.store, {20000, {}, &p.w.terrain, &p.tail.cache, &p.tail.fx}, random);
    EXPECT_EQ(!ticked.owner, c.dropped) << c.what;
    if (c.dropped) {
      EXPECT_EQ(ticked.outcome.drop, OrdinaryType9WanderProductionDrop::RootPublicationMismatch) << c.what;
    }
  }
}

TEST(OrdinaryType9WanderProduction, AFrozenOwnerReportsItsFailureEveryFrameAndTouchesNothing) {
  WanderingPerson p;
  p.owner.state.kind = OrdinaryType9WanderProductionState::Kind::CallbackFailurePending;
  const entity::Entity before = p.person();
  qel_formats::world_random::WorldRandom random{3};
  for (int frame = 0; frame < 3; ++frame) {
    auto ticked = tick_ordinary_type9_wander_owner_with_random_and_all_allocators(p.owner, p.store, {20000, {}, &p.w.terrain, &p.tail.cache, &p.tail.fx},
                                                                                 random);
    ASSERT_TRUE(ticked.owner);
    EXPECT_EQ(ticked.outcome.block, Block::CallbackFailurePending);
    p.owner = std::move(*ticked.owner);
  }
  EXPECT_TRUE(p.person() == before);
  EXPECT_EQ(random.state, 3u);
}

namespace {

selected_wander_root_transition::WanderRootTransitionRequest lifetime_request(const entity::Entity& e, bool due) {
  selected_wander_root_transition::WanderRootTransitionRequest r;
  r.entity_id = e.id;
  r.wander.task_id = *e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  r.wander.reason.kind = actor_task_dispatcher::OrdinaryType9WanderTransitionReason::Kind::LifetimeExpired;
  r.wander.committed_prefix.lifetime_status =
      due ? task_callback::ActorTaskLifetimeStatus::OwnerTransitionDue : task_callback::ActorTaskLifetimeStatus::WithinLifetime;
  r.task = *e.actor_tasks.state_in_slot(ActorTaskSlot::Primary)->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::OrdinaryType9Wander>();
  r.selected = *e.type9_pending_initial_selection;
  return r;
}

struct DueCase {
  std::uint32_t elapsed_ms;
  bool due;
  bool holds;
};
constexpr DueCase DUE_CASES[] = {{5000, false, false}, {5000, true, false}, {5001, true, true}, {5001, false, false}};

}  // namespace

TEST(OrdinaryType9WanderRootTransitionRequest, AWanderRootIsDueAfter5000Milliseconds) {
  for (const DueCase c : DUE_CASES) {
    WanderingPerson p;
    entity::Entity& e = p.person();
    auto* state = e.actor_tasks.state_mut(*e.actor_tasks.task_in_slot(ActorTaskSlot::Primary));
    state->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::OrdinaryType9Wander>()->lifetime.elapsed_ms = c.elapsed_ms;
    const auto request = lifetime_request(e, c.due);
    EXPECT_EQ(authenticates_root_transition_parts(e.id, false, e.actor_tasks, e.type9_pending_initial_selection,
                                                  e.type9_selected_runtime_kind, e.behavior_context, request),
              c.holds)
        << c.elapsed_ms << " due " << c.due;
  }
}

TEST(OrdinaryType9WanderRootTransitionRequest, ARequestForAnotherTaskOrWithAnExtraTaskNoLongerHolds) {
  WanderingPerson p;
  entity::Entity& e = p.person();
  auto* state = e.actor_tasks.state_mut(*e.actor_tasks.task_in_slot(ActorTaskSlot::Primary));
  state->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::OrdinaryType9Wander>()->lifetime.elapsed_ms = 5001;
  auto request = lifetime_request(e, true);
  request.wander.task_id += 1;
  EXPECT_FALSE(authenticates_root_transition_parts(e.id, false, e.actor_tasks, e.type9_pending_initial_selection,
                                                   e.type9_selected_runtime_kind, e.behavior_context, request));
  request = lifetime_request(e, true);
  e.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Tertiary,
      actor_task_dispatcher::ActorTaskRuntime::make<actor_task_dispatcher::ActorTaskRuntimeFamily::AttractAttentionCue>());
  EXPECT_FALSE(authenticates_root_transition_parts(e.id, false, e.actor_tasks, e.type9_pending_initial_selection,
                                                   e.type9_selected_runtime_kind, e.behavior_context, request));
}

namespace sched = specialized_actor_task_production;

// A particle hit on a wanderer: an owner whose visit of this frame is
// complete under the person's lease hands the person's running graph over
// with its transaction counter as the lease word, taking the visit it holds
// (of whatever kind) with it. Without a completed visit (its frame's outcome
// still to report, a parked transition, its tail still running, another
// lease, a target route the person does not walk) the owner comes back as it
// was; and when the person's graph does not take the visit (the person is
// not the one its construction made), the visit goes back into the owner.
TEST(OrdinaryType9WanderNativeHit, TheOwnerHandsThePersonOverOnlyWithItsVisitComplete) {
  using StateKind = OrdinaryType9WanderProductionState::Kind;
  using Case = testkit::RootOwnerHitCase<WanderingPerson>;
  std::vector<Case> cases = {
      {"at rest", [](WanderingPerson&) {}, true, true},
      {"its outcome still to report",
       [](WanderingPerson& p) { p.owner.branch_success = OrdinaryType9WanderProductionOutcome{}; }, false, false},
      {"a parked transition",
       [](WanderingPerson& p) { p.owner.parked = std::make_shared<const OrdinaryType9WanderParkedRootTransition>(); },
       false, false},
      {"its tail still running",
       [](WanderingPerson& p) { p.owner.state.kind = StateKind::PostBasisTailPending; }, false, false},
      {"another lease", [](WanderingPerson& p) { p.owner.frame_token += 1ull << 32; }, false, false},
      {"a target route the person does not walk",
       [](WanderingPerson& p) {
         const entity::Entity& e = p.person();
         p.owner.target_route.emplace();
         p.owner.target_route->owner =
             std::make_shared<const attract_attention::OrdinaryType9AttractAttentionTargetRouteOwner>(
                 attract_attention::OrdinaryType9AttractAttentionTargetRouteOwner{
                     PERSON, *e.actor_tasks.task_in_slot(ActorTaskSlot::Primary), 4,
                     (**e.behavior_context.known_value()).auxiliary_word_at_0x0c});
       },
       false, false},
      {"not the person its construction made", [](WanderingPerson& p) { p.person().capability_flags ^= 1; }, true,
       false},
  };
  for (Case& c : testkit::shared_root_owner_hit_cases<WanderingPerson>(
           [](WanderingPerson& p) { p.owner.state.kind = StateKind::PostBasisTailPending; })) {
    cases.push_back(std::move(c));
  }
  for (std::uint8_t kind = 0; kind <= 4; ++kind) {
    const auto visit = [kind](WanderingPerson& p) { p.owner.current_visit = OrdinaryType9CurrentVisit{kind, 5, 0}; };
    cases.push_back({fmt::format("a visit of kind {} in hand", kind), visit, true, true});
    cases.push_back({fmt::format("a visit of kind {} the person's graph refuses", kind),
                     [visit](WanderingPerson& p) {
                       visit(p);
                       p.person().capability_flags ^= 1;
                     },
                     true, false});
  }
  testkit::expect_root_owner_hits<sched::SpecializedActorTaskFamily::OrdinaryType9Wander>(
      shipped_ordinary_type9_wander_family(), cases, completed_visit_lease,
      [](const OrdinaryType9WanderProductionOwner& held) { return held.target_route || held.current_visit; },
      entity::OrdinaryType9SelectedRuntimeKind::WanderNearPublished);
}

// A Wander owner driving the Target Route of the person it hands over.
TEST(OrdinaryType9WanderNativeHit, AnOwnerDrivingATargetRouteHandsTheRouteToAHit) {
  testkit::expect_route_hand_over<sched::SpecializedActorTaskFamily::OrdinaryType9Wander>(
      shipped_ordinary_type9_wander_family(), &OrdinaryType9WanderProductionOwner::target_route,
      OrdinaryType9CurrentVisit{2, 5, 0}, completed_visit_lease);
}

// The scheduler builds a Wander owner for an Attract Attention person from
// that root's publication, whose initial owners it takes over with the
// person. A hit hands those owners over: the person goes on as that root,
// under an Attract Attention owner. When the person's graph refuses them
// (the person is not the one its construction made, or they name another
// Cue), the owner comes back with the publication still in hand.
TEST(OrdinaryType9WanderNativeHit, AnOwnerTakenOverWithAnAttractAttentionRootHandsItsInitialOwnersToAHit) {
  namespace ct = ordinary_type9_current_task;
  using Owner = sched::SpecializedActorTaskOwner;
  constexpr auto WANDER = sched::SpecializedActorTaskFamily::OrdinaryType9Wander;
  struct Case {
    const char* what;
    bool unmade;
    std::uint64_t cue_shift;
    bool handed;
  };
  const Case cases[] = {
      {"as published", false, 0, true},
      {"not the person its construction made", true, 0, false},
      {"another Cue named", false, 1, false},
  };
  for (const Case& c : cases) {
    testkit::AttractRootedStore s;
    const entity::Entity& e = s.person();
    OrdinaryType9AttractInitialOwners owners{testkit::ATTRACT_PERSON, *e.actor_tasks.task_in_slot(ActorTaskSlot::Primary),
                                             *e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary), std::nullopt,
                                             std::nullopt};
    auto authority = ct::from_completed_native_visit(e, owners);
    ASSERT_TRUE(authority) << c.what;
    owners.cue_task_id += c.cue_shift;
    authority->attract_continuation =
        OrdinaryType9AttractPublication{OrdinaryType9RootPublication{OrdinaryType9Root::AttractAttention, owners}};
    const Owner owner =
        Owner::from_current_type9(*authority, s.store.actor_lease(testkit::ATTRACT_PERSON), testkit::ATTRACT_PERSON, 9);
    const auto* held = owner.get_if<WANDER>();
    ASSERT_NE(held, nullptr) << c.what;
    ASSERT_TRUE(held->attract_continuation) << c.what;
    if (c.unmade) s.person().capability_flags ^= 1;
    EXPECT_EQ(completed_visit_lease(*held, s.store), held->lease()) << c.what;
    EXPECT_EQ(shipped_ordinary_type9_wander_family().standing_native_hit(owner, s.store), std::nullopt) << c.what;
    auto handed = shipped_ordinary_type9_wander_family().into_completed_native_hit(owner, s.store);
    ASSERT_EQ(handed.has_value(), c.handed) << c.what;
    if (!handed) {
      EXPECT_EQ(handed.error(), owner) << c.what;
      continue;
    }
    EXPECT_EQ(handed->lease_word, held->next_transaction_id);
    EXPECT_EQ(handed->authority.kind, entity::OrdinaryType9SelectedRuntimeKind::AttractAttentionPublished);
    EXPECT_EQ(handed->authority.task_visits, ct::task_visits_of(s.person()));
    const Owner next = Owner::from_current_type9(handed->authority, held->frame_token, testkit::ATTRACT_PERSON,
                                                 handed->lease_word);
    EXPECT_EQ(next.bare_family(), sched::SpecializedActorTaskFamily::OrdinaryType9AttractAttention);
  }
}

namespace {

// A person as a root's initializer fallback leaves it: no task, its
// behaviour bits known and clear, its selection of the fallback's kind, its
// axis known and an animation on it.
entity::Entity fallen_person() {
  WanderingPerson p;
  entity::Entity e = p.person();
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) e.actor_tasks.clear_slot_with_retirement(slot);
  e.state_flags.known_mask |= entity::state_bit::BEHAVIOR_ENABLE;
  e.state_flags.value &= ~entity::state_bit::BEHAVIOR_ENABLE;
  e.type9_selected_runtime_kind = entity::OrdinaryType9SelectedRuntimeKind::InitializerFailureFallbackPublished;
  e.actor_common_axis = entity::RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known({0x180, 7});
  actor_animation::ActorAnimationController pose;
  pose.descriptor = {72, 0, 72, 1, 4, 0, 13, 80};
  e.actor_animation_runtime = entity_collision_state::RetailOptional<actor_animation::ActorAnimationController>::known(pose);
  return e;
}

}  // namespace

// Every root owner's fallback record proves the person by what the fallback
// left: each change below to what it records undoes the publication, and
// what it does not record (the place, a Wander fallback's axis, the
// animation of any root but Attract Attention, an unconstructed drive's
// speed, a task whose state is out for its callback) leaves it standing.
TEST(OrdinaryType9InitializerFallbackPublication, HoldsWhileThePersonStaysAsTheFallbackLeftIt) {
  using Root = OrdinaryType9InitializerFallbackPublication::Root;
  const entity::Entity fallen = fallen_person();
  struct Case {
    const char* name;
    Root root;
    void (*change)(entity::Entity&);
    bool holds;
  };
  const auto axis_word = [](entity::Entity& e) { e.actor_common_axis.known_value()->raw_word_at_0x04 += 1; };
  const auto pose = [](entity::Entity& e) { (**e.actor_animation_runtime.known_value()).reload_millis += 1; };
  const Case cases[] = {
      {"as published", Root::AttractAttention, [](entity::Entity&) {}, true},
      {"moved and turned", Root::RunAway,
       [](entity::Entity& e) {
         e.position.set(0, e.position[0] + 3.0f);
         e.heading += 1.0f;
       },
       true},
      {"another id", Root::Wander, [](entity::Entity& e) { e.id += 1; }, false},
      {"not live", Root::Wander, [](entity::Entity& e) { e.live = 0; }, false},
      {"a birth component", Root::Wander,
       [](entity::Entity& e) { e.type9_birth_custody = e.type9_pending_initial_selection; }, false},
      {"a death component", Root::Wander,
       [](entity::Entity& e) { e.type9_death_components = e.type9_pending_initial_selection; }, false},
      {"another program", Root::Wander, [](entity::Entity& e) { e.initial_behavior = {}; }, false},
      {"another context", Root::Wander,
       [](entity::Entity& e) { (**e.behavior_context.known_value()).style_table_index_raw_at_0x10 += 1; }, false},
      {"another selected kind", Root::Wander,
       [](entity::Entity& e) { e.type9_selected_runtime_kind = entity::OrdinaryType9SelectedRuntimeKind::WanderNearPublished; },
       false},
      {"another drive", Root::Wander,
       [](entity::Entity& e) { (**e.propulsion_runtime.known_value()).drive_scale_percent += 1; }, false},
      {"an absent drive", Root::Wander,
       [](entity::Entity& e) { (**e.propulsion_runtime.known_value()).phase = entity::sub_a_phase::ABSENT; }, false},
      {"a behaviour bit set", Root::Wander, [](entity::Entity& e) { e.state_flags.value |= 0x8000u; }, false},
      {"a behaviour bit no longer known", Root::Wander, [](entity::Entity& e) { e.state_flags.known_mask &= ~0x40000u; },
       false},
      {"a task again", Root::Wander,
       [](entity::Entity& e) {
         e.actor_tasks.replace_prepared_with_retirement(
             ActorTaskSlot::Tertiary, actor_task_dispatcher::ActorTaskRuntime::make<actor_task_dispatcher::ActorTaskRuntimeFamily::AttractAttentionCue>());
       },
       false},
      {"other axis words, Wander", Root::Wander, axis_word, true},
      {"other axis words, Go To Job", Root::GoToJob, axis_word, false},
      {"other axis words, Run Away", Root::RunAway, axis_word, false},
      {"other axis words, Attract Attention", Root::AttractAttention, axis_word, false},
      {"the axis lent out, Go To Job", Root::GoToJob,
       [](entity::Entity& e) { e.actor_common_axis = {}; }, false},
      {"another animation, Go To Job", Root::GoToJob, pose, true},
      {"another animation, Attract Attention", Root::AttractAttention, pose, false},
  };
  for (const Case& c : cases) {
    const auto published = OrdinaryType9InitializerFallbackPublication::of(fallen, c.root);
    entity::Entity now = fallen;
    c.change(now);
    EXPECT_EQ(published.authenticates(now), c.holds) << c.name;
  }

  {
    // A drive still unconstructed draws its speed later: only its phase,
    // multiplier and scale count.
    entity::Entity unconstructed = fallen;
    (**unconstructed.propulsion_runtime.known_value()).phase = entity::sub_a_phase::UNCONSTRUCTED;
    const auto published = OrdinaryType9InitializerFallbackPublication::of(unconstructed, Root::Wander);
    (**unconstructed.propulsion_runtime.known_value()).target_speed_raw =
        entity::RetailRuntimeValue<std::int32_t>::known(333);
    EXPECT_TRUE(published.authenticates(unconstructed)) << "an unconstructed drive's speed";
  }
  {
    // A task whose state is out for its callback is not a task with a state.
    entity::Entity visited = fallen;
    const auto id = visited.actor_tasks.replace_prepared_with_retirement(
        ActorTaskSlot::Secondary, actor_task_dispatcher::ActorTaskRuntime::make<actor_task_dispatcher::ActorTaskRuntimeFamily::AttractAttentionCue>());
    const auto published = OrdinaryType9InitializerFallbackPublication::of(fallen, Root::Wander);
    bool held = false;
    visited.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Secondary, id,
                                               [&](actor_task_dispatcher::ActorTaskRuntime&) {
                                                 held = published.authenticates(visited);
                                               });
    EXPECT_TRUE(held) << "a task in its callback";
  }
}

// A fallback whose person lost what its publication records stops the
// program, naming what is gone; an Attract Attention fallback names itself.
TEST(OrdinaryType9InitializerFallbackPublication, AFallbackThatLostWhatItRecordsStopsTheProgram) {
  using Root = OrdinaryType9InitializerFallbackPublication::Root;
  struct Case {
    Root root;
    void (*change)(entity::Entity&);
    const char* message;
  };
  const Case cases[] = {
      {Root::Wander, [](entity::Entity& e) { e.behavior_context = {}; },
       "internal error: entered unreachable code: initializer fallback publishes a resolved context"},
      {Root::GoToJob, [](entity::Entity& e) { e.type9_pending_initial_selection.reset(); },
       "initializer fallback retains selected-component custody"},
      {Root::RunAway, [](entity::Entity& e) { e.actor_common_axis = {}; },
       "internal error: entered unreachable code: initializer fallback retains actor-axis custody"},
      {Root::GoToJob, [](entity::Entity& e) { e.propulsion_runtime = {}; },
       "internal error: entered unreachable code: initializer fallback retains Sub-A custody"},
      {Root::AttractAttention, [](entity::Entity& e) { e.actor_common_axis = {}; },
       "internal error: entered unreachable code: class-45 fallback retains actor-axis custody"},
      {Root::AttractAttention, [](entity::Entity& e) { e.actor_animation_runtime = {}; },
       "internal error: entered unreachable code: class-45 fallback retains actor-animation custody"},
  };
  const entity::Entity fallen = fallen_person();
  for (const Case& c : cases) {
    entity::Entity person = fallen;
    c.change(person);
    testkit::expect_fatal_stop_text([&] { (void)OrdinaryType9InitializerFallbackPublication::of(person, c.root); },
                                    c.message);
  }
  // A Wander fallback records no axis.
  entity::Entity axis_lent = fallen;
  axis_lent.actor_common_axis = {};
  EXPECT_FALSE(OrdinaryType9InitializerFallbackPublication::of(axis_lent, Root::Wander).actor_common_axis);
}

namespace {

using F = actor_task_dispatcher::ActorTaskRuntimeFamily;

// The person's root as a failed initializer leaves it: no task at all, its
// context, custody and drive as they are now.
OrdinaryType9InitializerFallbackPublication taskless_root(entity::Entity& e) {
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) e.actor_tasks.clear_slot_with_retirement(slot);
  OrdinaryType9InitializerFallbackPublication root =
      OrdinaryType9InitializerFallbackPublication::of(e, OrdinaryType9InitializerFallbackPublication::Root::Wander);
  root.selected_kind = *e.type9_selected_runtime_kind;
  root.state_mask = 0;
  return root;
}

// Parks a transition that stopped its pass before `resume_slot`.
void park_before(WanderingPerson& p, std::uint8_t resume_slot) {
  OrdinaryType9WanderDispatcherContinuation continuation;
  continuation.pass.entity_id = PERSON;
  continuation.pass.credited_micros = 20000;
  continuation.resume_slot = resume_slot;
  selected_wander_root_transition::OrdinaryType9WanderDeferredRootTransition deferred;
  deferred.block.kind = selected_wander_root_transition::WanderRootTransitionBlockKind::RootRunAwayPreflight;
  const auto block = park_deferred_root_transition(p.owner, std::move(deferred), continuation,
                                                   post_task_basis_input(p.person(), 20000, 0));
  ASSERT_EQ(block, Block::RootRunAwayPreflight);
  ASSERT_EQ(p.owner.state.kind, OrdinaryType9WanderProductionState::Kind::RootTransitionPending);
}

}  // namespace

TEST(OrdinaryType9WanderDeferredRoot, ParkingKeepsTheTransitionAndATransitionThatDrewFails) {
  WanderingPerson p;
  park_before(p, 3);
  ASSERT_TRUE(p.owner.parked);
  EXPECT_EQ(p.owner.parked->continuation.resume_slot, 3);
  EXPECT_EQ(p.owner.state.input, post_task_basis_input(p.person(), 20000, 0));

  WanderingPerson q;
  selected_wander_root_transition::OrdinaryType9WanderDeferredRootTransition drew;
  drew.flag = 0;
  drew.block.kind = selected_wander_root_transition::WanderRootTransitionBlockKind::RootReselection;
  EXPECT_EQ(park_deferred_root_transition(q.owner, std::move(drew), {}, post_task_basis_input(q.person(), 20000, 0)),
            Block::RootReselection);
  EXPECT_EQ(q.owner.state.kind, OrdinaryType9WanderProductionState::Kind::CallbackFailurePending);
  EXPECT_TRUE(q.owner.parked) << "the records stay although nothing will retry them";
}

TEST(OrdinaryType9WanderDeferredRoot, AResumeAfterACueVisitsNothingAndPublishesTheNewRoot) {
  WanderingPerson p;
  const OrdinaryType9InitializerFallbackPublication root = taskless_root(p.person());
  park_before(p, 3);
  qel_formats::world_random::WorldRandom random{5};
  ResumedRootCompletion completion;
  completion.completion = {selected_wander_root_transition::WanderNextRoot::Wander, true};
  completion.publication = OrdinaryType9WanderRootPublication{root};
  completion.failure_entry = 2;
  const OrdinaryType9WanderOwnerTick tick =
      resume_deferred_root_dispatcher(std::move(p.owner), p.store, {0, {}, nullptr, &p.tail.cache, &p.tail.fx}, random,
                                      std::move(completion));
  ASSERT_TRUE(tick.owner);
  EXPECT_EQ(tick.outcome.kind, Kind::RootInitializerFallbackPublished);
  EXPECT_EQ(tick.outcome.failure_entry, 2);
  EXPECT_FALSE(tick.owner->parked) << "the parked records are cleared";
  EXPECT_EQ(tick.owner->root_publication, std::optional(OrdinaryType9WanderRootPublication{root}));
  EXPECT_EQ(tick.owner->state.kind, OrdinaryType9WanderProductionState::Kind::PostBasisTailPending);
  EXPECT_EQ(random.state, 5u);
}

TEST(OrdinaryType9WanderDeferredRoot, AResumeMeetingATaskItDoesNotRunFailsTheOwner) {
  WanderingPerson p;
  const OrdinaryType9InitializerFallbackPublication root = taskless_root(p.person());
  const auto trash = p.person().actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Tertiary, actor_task_dispatcher::ActorTaskRuntime::make<F::TrashFurniture>());
  park_before(p, 1);
  qel_formats::world_random::WorldRandom random{5};
  ResumedRootCompletion completion;
  completion.completion = {selected_wander_root_transition::WanderNextRoot::Wander, true};
  completion.publication = OrdinaryType9WanderRootPublication{root};
  const OrdinaryType9WanderOwnerTick tick =
      resume_deferred_root_dispatcher(std::move(p.owner), p.store, {0, {}, nullptr, &p.tail.cache, &p.tail.fx}, random,
                                      std::move(completion));
  ASSERT_TRUE(tick.owner);
  EXPECT_EQ(tick.outcome.kind, Kind::Blocked);
  EXPECT_EQ(tick.outcome.block, Block::Dispatcher);
  EXPECT_EQ(tick.outcome.block_detail,
            static_cast<std::uint32_t>(actor_task_dispatcher::ActorTaskDispatcherErrorKind::DedicatedExactVisitRequired));
  EXPECT_EQ(tick.owner->state.kind, OrdinaryType9WanderProductionState::Kind::CallbackFailurePending);
  EXPECT_FALSE(tick.owner->parked);
  EXPECT_EQ(p.store.find_entity(PERSON)->actor_tasks.task_in_slot(ActorTaskSlot::Tertiary), std::optional(trash))
      << "the refused task is left alone";
}

namespace {

// The first world's Attract Attention person whose root a Wander owner drives:
// the owner holds the visit of the root's Cue and the root's publication, and
// stands as it was made (Ready, nothing published yet).
struct AttractUnderWander : testkit::AttractRootedStore {
  OrdinaryType9WanderProductionOwner owner;
  testkit::PersonTailWorld tail{p.world.terrain};

  explicit AttractUnderWander(bool odd = false) : AttractRootedStore(odd) {
    adopt(owner);
    owner.root_publication = root_publication();
  }
  OrdinaryType9WanderOwnerTick tick() {
    auto ticked = tick_ordinary_type9_wander_owner_with_random_and_all_allocators(
        owner, store, {20000, {3, 0}, &p.world.terrain, &tail.cache, &tail.fx}, random);
    if (ticked.owner) owner = *ticked.owner;
    return ticked;
  }
};

TEST(OrdinaryType9WanderAttractFollowup, TheOwnerDrivesTheAttractAttentionRootItHolds) {
  AttractUnderWander w;
  const auto start = w.person().position;
  // The root stays the owner's, proved against the person as each pass
  // left it.
  const int published = testkit::drive_attract_root(w, 12, [&](int frame) {
    ASSERT_TRUE(w.owner.root_publication && w.owner.root_publication->attract_attention()) << frame;
    EXPECT_TRUE(w.owner.root_publication->authenticates(w.person())) << frame;
    EXPECT_EQ(w.person().type9_selected_runtime_kind,
              entity::OrdinaryType9SelectedRuntimeKind::AttractAttentionPublished);
  });
  EXPECT_GT(published, 0);
  EXPECT_NE(w.person().position, start);
}

// Someone the person calls to stands beside it: the Candidate of the root
// the Wander owner drives accepts them, the frame's basis is published, and
// the person goes on toward them under the Attract Attention owner, which
// walks it there on its Target Route.
TEST(OrdinaryType9WanderAttractFollowup, ACandidateThatAcceptsSomeoneHandsThePersonToItsTargetRoute) {
  AttractUnderWander w{true};
  constexpr std::uint32_t CALLED = 7;
  testkit::stand_called_one_beside(w, CALLED);
  const auto ended = testkit::tick_until_root_changes(w, 300);
  ASSERT_TRUE(ended);
  testkit::expect_handed_to_called_route(w, *ended, CALLED);
  if (::testing::Test::HasFatalFailure()) return;
  const auto* pose = w.person().actor_animation_runtime.known_value();
  ASSERT_TRUE(pose != nullptr && *pose);
  EXPECT_FALSE((*pose)->forced_stop) << "the call retired with the Candidate let the person out of its calling pose";
}

// The frame in which the Candidate hands the person on to its Target Route
// ends with the full tail of the Wander owner's transaction.
TEST(OrdinaryType9WanderAttractFollowup, TheFrameThatHandsThePersonToItsTargetRouteEndsWithTheFullTail) {
  testkit::expect_hand_on_ends_with_the_full_tail(
      "the Candidate's route", [] { return testkit::with_called_one_beside<AttractUnderWander>(7); },
      Kind::RootAttractAttentionTargetRoutePublished, 300);
}

// A Candidate's hand-on whose tail cannot start or must wait leaves the
// person with the Wander owner until that tail completes.
TEST(OrdinaryType9WanderAttractFollowup, AHandOnToTheTargetRouteWaitsForItsFramesTail) {
  testkit::expect_hand_on_held_until_its_tail_completes(
      "the Candidate's route", [] { return testkit::with_called_one_beside<AttractUnderWander>(7); },
      Kind::RootAttractAttentionTargetRoutePublished, 300);
}

TEST(OrdinaryType9WanderAttractFollowup, WhenTheCueRunsOutThePersonsNextRootIsChosenInPlace) {
  AttractUnderWander w;
  const auto ended = testkit::tick_until_root_changes(w, 300);
  ASSERT_TRUE(ended);
  // Nothing but the player near: the Cue's end chose Wander, applied in
  // place; the person walks on under the same owner.
  EXPECT_EQ(ended->outcome.kind, Kind::RootWanderPublished);
  ASSERT_TRUE(ended->owner);
  ASSERT_TRUE(w.owner.root_publication);
  EXPECT_EQ(w.owner.root_publication->attract_attention(), nullptr);
  EXPECT_EQ(w.person().type9_selected_runtime_kind, entity::OrdinaryType9SelectedRuntimeKind::WanderNearPublished);
  for (int frame = 0; frame < 5; ++frame) {
    const auto ticked = w.tick();
    ASSERT_TRUE(ticked.owner) << frame;
    EXPECT_NE(ticked.outcome.kind, Kind::Blocked) << frame;
  }
}

TEST(OrdinaryType9WanderAttractFollowup, ItsFirstChecksAnswerInTheirOwnOrder) {
  struct Case {
    const char* what;
    void (*change)(AttractUnderWander&);
    std::optional<Block> block;  // none: dropped
    OrdinaryType9WanderProductionDrop drop;
    OrdinaryType9WanderProductionState::Kind state;
  };
  using S = OrdinaryType9WanderProductionState::Kind;
  using D = OrdinaryType9WanderProductionDrop;
  const Case cases[] = {
      // Too few type rows: the owner stays ready (the main frame would freeze it).
      {"nine type rows",
       [](AttractUnderWander& w) { w.store.type_metadata.resize(9); },
       Block::RuntimeMetadataUnavailable,
       {},
       S::Ready},
      {"another lease", [](AttractUnderWander& w) { w.owner.frame_token ^= std::uint64_t{1} << 40; }, std::nullopt,
       D::ActorLeaseChanged, S::Ready},
      {"no immutable anchor",
       [](AttractUnderWander& w) {
         w.person().type9_pending_initial_selection->anchor_state |= 1;
         w.owner.root_publication = w.root_publication();
       },
       Block::ImmutableAnchorUnavailable,
       {},
       S::CallbackFailurePending},
      {"context removed",
       [](AttractUnderWander& w) {
         w.person().behavior_context =
             entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
       },
       std::nullopt, D::RootPublicationMismatch, S::Ready},
  };
  for (const Case& c : cases) {
    for (int frame = 0; frame < 2; ++frame) {
      AttractUnderWander w;
      c.change(w);
      const std::uint32_t state = w.random.state;
      const auto ticked = w.tick();
      if (!c.block) {
        EXPECT_FALSE(ticked.owner) << c.what;
        EXPECT_EQ(ticked.outcome.kind, Kind::Dropped) << c.what;
        EXPECT_EQ(ticked.outcome.drop, c.drop) << c.what;
        continue;
      }
      ASSERT_TRUE(ticked.owner) << c.what;
      EXPECT_EQ(ticked.outcome, OrdinaryType9WanderProductionOutcome::blocked(testkit::ATTRACT_PERSON, *c.block))
          << c.what;
      EXPECT_EQ(ticked.owner->state.kind, c.state) << c.what;
      if (c.state == S::Ready) {
        // Nothing ran: no draw, and the next frame comes back the same way.
        EXPECT_EQ(w.random.state, state) << c.what;
        EXPECT_EQ(w.tick().outcome, ticked.outcome) << c.what;
      }
    }
  }
}

TEST(OrdinaryType9WanderAttractFollowup, OnlyAnOwnerAsItWasMadeWithItsVisitTakesTheFollowup) {
  // With nine type rows the follow-up blocks leaving the owner ready, while
  // the main frame freezes it.
  struct Case {
    const char* what;
    bool visit;
    bool published_before;
    OrdinaryType9WanderProductionState::Kind state;
  };
  using S = OrdinaryType9WanderProductionState::Kind;
  for (const Case c :
       {Case{"as made", true, false, S::Ready}, Case{"no visit", false, false, S::CallbackFailurePending},
        Case{"a frame published before", true, true, S::CallbackFailurePending}}) {
    AttractUnderWander w;
    w.store.type_metadata.resize(9);
    if (!c.visit) w.owner.current_visit.reset();
    if (c.published_before) w.owner.state.input.callback_elapsed_micros = 20000;
    const auto ticked = w.tick();
    ASSERT_TRUE(ticked.owner) << c.what;
    EXPECT_EQ(ticked.outcome.block, Block::RuntimeMetadataUnavailable) << c.what;
    EXPECT_EQ(ticked.owner->state.kind, c.state) << c.what;
  }
}

// The Main-Base abort rebuilds a taken person from its initial production,
// so it may take only an owner that holds nothing beyond the first root the
// level gave the person.
TEST(OrdinaryType9WanderProduction, TheMainBaseAbortTakesOnlyAWandererStillOnItsFirstRootWithItsTailDone) {
  using S = OrdinaryType9WanderProductionState::Kind;
  struct Case {
    const char* what;
    void (*change)(OrdinaryType9WanderProductionOwner&);
    bool compatible;
  };
  const Case cases[] = {
      {"as the level made it", [](OrdinaryType9WanderProductionOwner&) {}, true},
      {"a callback failure pending", [](OrdinaryType9WanderProductionOwner& o) { o.state.kind = S::CallbackFailurePending; },
       true},
      {"a basis published, its tail not started", [](OrdinaryType9WanderProductionOwner& o) { o.state.kind = S::PostBasisTailPending; },
       false},
      {"its tail completed, not settled yet",
       [](OrdinaryType9WanderProductionOwner& o) {
         o.state.kind = S::PostBasisTailPending;
         o.outer_tail = OrdinaryType9OuterTail::Observed;
       },
       true},
      {"its tail completed, a visit still kept",
       [](OrdinaryType9WanderProductionOwner& o) {
         o.state.kind = S::PostBasisTailPending;
         o.outer_tail = OrdinaryType9OuterTail::Observed;
         o.current_visit.emplace();
       },
       false},
      {"its tail completed, a frame's outcome not reported yet",
       [](OrdinaryType9WanderProductionOwner& o) {
         o.state.kind = S::PostBasisTailPending;
         o.outer_tail = OrdinaryType9OuterTail::Observed;
         o.branch_success.emplace();
       },
       false},
      {"a callback failure pending with a tail observed",
       [](OrdinaryType9WanderProductionOwner& o) {
         o.state.kind = S::CallbackFailurePending;
         o.outer_tail = OrdinaryType9OuterTail::Observed;
       },
       false},
      {"a tail observed in a ready owner", [](OrdinaryType9WanderProductionOwner& o) { o.outer_tail = OrdinaryType9OuterTail::Observed; },
       false},
      {"a root transition waiting for its retry", [](OrdinaryType9WanderProductionOwner& o) { o.state.kind = S::RootTransitionPending; },
       false},
      {"under a current task's authority", [](OrdinaryType9WanderProductionOwner& o) { o.authority.emplace(); }, false},
      {"a visit kept for a hit", [](OrdinaryType9WanderProductionOwner& o) { o.current_visit.emplace(); }, false},
      {"a target route held", [](OrdinaryType9WanderProductionOwner& o) { o.target_route.emplace(); }, false},
      {"an Attract Attention continuation held", [](OrdinaryType9WanderProductionOwner& o) { o.attract_continuation.emplace(); },
       false},
      {"a frame's outcome not reported yet", [](OrdinaryType9WanderProductionOwner& o) { o.branch_success.emplace(); }, false},
  };
  for (const Case& c : cases) {
    WanderingPerson p;
    c.change(p.owner);
    EXPECT_EQ(main_base_abort_compatible(p.owner), c.compatible) << c.what;
  }

  WanderingPerson parked;
  selected_wander_root_transition::OrdinaryType9WanderDeferredRootTransition drew;
  drew.flag = 0;
  drew.block.kind = selected_wander_root_transition::WanderRootTransitionBlockKind::RootReselection;
  park_deferred_root_transition(parked.owner, std::move(drew), {}, post_task_basis_input(parked.person(), 20000, 0));
  ASSERT_EQ(parked.owner.state.kind, S::CallbackFailurePending);
  EXPECT_FALSE(main_base_abort_compatible(parked.owner)) << "a parked transition's records";

  AttractUnderWander attract;
  EXPECT_FALSE(main_base_abort_compatible(attract.owner)) << "a root published over the first";

  // A frame the person's callback ran ends with its tail completed, which is
  // how every wanderer stands between frames; the abort takes it there.
  WanderingPerson walked;
  qel_formats::world_random::WorldRandom random{3};
  const SchedulerFrameContext frame{125000, {}, &walked.w.terrain, &walked.tail.cache, &walked.tail.fx};
  OrdinaryType9WanderOwnerTick ticked =
      tick_ordinary_type9_wander_owner_with_random_and_all_allocators(walked.owner, walked.store, frame, random);
  ASSERT_TRUE(ticked.owner);
  ASSERT_EQ(ticked.owner->state.kind, S::PostBasisTailPending);
  ASSERT_EQ(ticked.owner->outer_tail, OrdinaryType9OuterTail::Observed);
  EXPECT_TRUE(main_base_abort_compatible(*ticked.owner));
}

}  // namespace

}  // namespace qel_game::ordinary_type9_wander_production::ordinary_type9_wander_production_test

