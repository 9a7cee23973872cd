#include "qel_game/families/ordinary_type9/ordinary_type9_go_to_job_production.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qel_game/families/common/actor_task_dispatcher/entry.hpp"
#include "qel_game/families/ordinary_type9/attract_attention.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_current_task.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_go_to_job_family.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_go_to_job_application.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_visit_lease.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_units.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/attract_person.hpp"
#include "testkit/attract_rooted_owner.hpp"
#include "testkit/person_tail_models.hpp"
#include "testkit/root_owner_tail.hpp"
#include "testkit/root_owner_hits.hpp"
#include "testkit/person_world.hpp"

namespace qel_game::ordinary_type9_go_to_job_production::ordinary_type9_go_to_job_production_test {

namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using Kind = OrdinaryType9GoToJobProductionOutcome::Kind;
using Drop = OrdinaryType9GoToJobProductionDrop;
namespace rt = selected_wander_root_transition;
constexpr std::uint32_t PERSON = 40;
constexpr std::uint32_t JOB = 5;
constexpr std::uint16_t X = 0x4E80, Z = 0x3E40;

// A person born wandering; a base that offers work comes near, its
// reselection picks Go To Job and the person walks to the base. The store
// holds the person and the base; the owner is the one the scheduler adopts.
struct WalkingPerson {
  testkit::PersonWorld w;
  testkit::PersonTailWorld tail{w.terrain};
  entity::EntityManager store;
  OrdinaryType9GoToJobProductionOwner owner;

  explicit WalkingPerson(std::uint16_t job_x = X + 0x0300, std::uint16_t job_z = Z + 0x0300) {
    qel_formats::world_random::WorldRandom random{11};
    auto built = ordinary_type9_construction::construct_ordinary_type9(w.request(PERSON, 9, X, Z), random);
    if (!built) throw std::runtime_error("the person was not born");
    entity::Entity e = std::move(built->entity);
    e.body_basis = hover::HoverBasis::from_angle_words(0, 0, 0);
    e.state_flags.commit(0x4, 0x4);
    entity::Entity& base = w.add_other(JOB, 32, job_x, job_z);
    std::vector<intro2_type9::Candidate> near{intro2_type9::candidate(base)};
    qel_formats::world_random::WorldRandom draws{testkit::random_state_for_word(0)};
    std::uint64_t count = 0;
    auto plan = ordinary_type9_root_reselection::plan_ordinary_type9_root_reselection(
        {intro2_type9::candidate(e), e.behavior_context, w.metadata, near, e.active_model}, {draws, count});
    if (!plan) throw std::runtime_error("no plan");
    const auto evidence = ordinary_type9_go_to_job_initializer::evidence_of_candidates(plan->candidates);
    auto applied = ordinary_type9_root_go_to_job_application::apply_ordinary_type9_root_go_to_job_from_predecessor(
        e, w.metadata, std::move(*plan), ordinary_type9_root_wander_application::task_visits_of(e.actor_tasks),
        *e.actor_common_axis.known_value(), **e.propulsion_runtime.known_value(), evidence,
        ordinary_type9_root_wander_application::OrdinaryType9RootPredecessorKind::Wander, random);
    if (!applied) throw std::runtime_error("the walk was not published");
    store.type_metadata.assign(10, {});
    store.type_metadata[9] = w.metadata;
    store.lease_high_word = 7;
    store.append_live_entity(std::move(e));
    store.append_live_entity(std::move(w.live.back()));
    owner.frame_token = store.actor_lease(PERSON);
    owner.entity_id = PERSON;
  }
  entity::Entity& person() { return *store.find_entity(PERSON); }
  GoToJobTaskState& walk() {
    auto* state = person().actor_tasks.state_mut(*person().actor_tasks.task_in_slot(ActorTaskSlot::Primary));
    return *state->get_if<ActorTaskRuntimeFamily::GoToJob>();
  }
  OrdinaryType9GoToJobOwnerTick tick(qel_formats::world_random::WorldRandom& random, std::uint32_t micros = 20000) {
    const SchedulerFrameContext frame{micros, {}, &w.terrain, &tail.cache, &tail.fx};
    return tick_ordinary_type9_go_to_job_owner_with_random_and_allocators(OrdinaryType9GoToJobProductionOwner(owner), store,
                                                                         frame, random);
  }
  // The frame on the fixture's own owner, where it stays.
  OrdinaryType9GoToJobOwnerTick tick_in_place(qel_formats::world_random::WorldRandom& random) {
    const SchedulerFrameContext frame{20000, {}, &w.terrain, &tail.cache, &tail.fx};
    return tick_ordinary_type9_go_to_job_owner_in_place(owner, store, frame, random);
  }
};

std::uint32_t raw_distance(const entity::Entity& a, const entity::Entity& b) {
  const std::uint64_t pa = a.position_raw(), pb = b.position_raw();
  const auto axis = [](std::uint64_t p, std::uint64_t q, unsigned shift) {
    return static_cast<std::uint32_t>(std::abs(static_cast<std::int16_t>(static_cast<std::uint16_t>(p >> shift) -
                                                                         static_cast<std::uint16_t>(q >> shift))));
  };
  return std::max(axis(pa, pb, 0), axis(pa, pb, 32));
}

}  // namespace

TEST(OrdinaryType9GoToJobProduction, AHiredPersonWalksToItsJobFrameAfterFrame) {
  WalkingPerson p;
  ASSERT_TRUE(post_task_owner_authority_authenticates(p.owner, p.person()));
  const std::uint32_t start = raw_distance(p.person(), *p.store.find_entity(JOB));
  qel_formats::world_random::WorldRandom random{3};
  for (int frame = 0; frame < 40; ++frame) {
    OrdinaryType9GoToJobOwnerTick ticked = p.tick(random);
    ASSERT_TRUE(ticked.owner) << "frame " << frame << " dropped the owner, reason " << static_cast<int>(ticked.outcome.drop);
    ASSERT_NE(ticked.outcome.kind, Kind::Blocked)
        << "frame " << frame << " block " << static_cast<int>(ticked.outcome.block) << " " << ticked.outcome.block_detail;
    ASSERT_FALSE(ticked.wander_successor) << "frame " << frame;
    p.owner = std::move(*ticked.owner);
  }
  EXPECT_LT(raw_distance(p.person(), *p.store.find_entity(JOB)), start) << "the person came nearer its job";
  EXPECT_EQ(p.walk().shared_target_route.elapsed_ms, 40u * 20u);
  EXPECT_GT(p.owner.next_transaction_id, 40u) << "every moving frame takes a transaction id";
}

// An owner ticked where it is held goes frame after frame as one handed in
// and back: the same outcomes, owner, person and draws; the walk's end hands
// the person on and keeps nothing; a failed owner stays kept; a gone person
// keeps nothing.
TEST(OrdinaryType9GoToJobProduction, AnOwnerTickedWhereItIsHeldGoesOnAsOneHandedInAndBack) {
  WalkingPerson moved, held;
  qel_formats::world_random::WorldRandom moved_random{3}, held_random{3};
  const auto step = [&](const char* what, int frame) {
    SCOPED_TRACE(testing::Message() << what << ", frame " << frame);
    OrdinaryType9GoToJobOwnerTick a = moved.tick(moved_random);
    OrdinaryType9GoToJobOwnerTick b = held.tick_in_place(held_random);
    EXPECT_EQ(b.outcome, a.outcome);
    EXPECT_FALSE(b.owner);
    EXPECT_EQ(b.owner_kept, a.owner.has_value());
    EXPECT_FALSE(a.owner_kept);
    EXPECT_EQ(b.wander_successor.has_value(), a.wander_successor.has_value());
    if (a.owner) {
      moved.owner = std::move(*a.owner);
      EXPECT_TRUE(held.owner == moved.owner);
    }
    EXPECT_TRUE(held.person() == moved.person());
    EXPECT_EQ(held_random.state, moved_random.state);
    return b;
  };
  for (int frame = 0; frame < 12; ++frame) ASSERT_TRUE(step("walking", frame).owner_kept);
  for (WalkingPerson* p : {&moved, &held}) {
    p->store.find_entity(JOB)->live = 0;
    p->store.find_entity(JOB)->capability_flags = 0;
  }
  EXPECT_TRUE(step("the job closed", 0).owner_kept) << "the frame that publishes the Wander root keeps the owner";
  EXPECT_FALSE(step("handed on", 1).owner_kept);

  WalkingPerson failed;
  failed.owner.state.kind = OrdinaryType9GoToJobProductionState::Kind::CallbackFailurePending;
  const OrdinaryType9GoToJobProductionOwner before = failed.owner;
  qel_formats::world_random::WorldRandom random{3};
  const auto blocked = failed.tick_in_place(random);
  EXPECT_TRUE(blocked.owner_kept);
  EXPECT_EQ(blocked.outcome.block, Block::CallbackFailurePending);
  EXPECT_TRUE(failed.owner == before);

  WalkingPerson gone;
  gone.owner.entity_id = 41;
  const auto dropped = gone.tick_in_place(random);
  EXPECT_FALSE(dropped.owner_kept);
  EXPECT_FALSE(dropped.owner);
  EXPECT_EQ(dropped.outcome.drop, Drop::EntityUnavailable);
}

// A frame's tail completed with a walk it published: the walk is the person's
// running graph from then on, and the person is asked again as a running
// walker, not answered by the publication that let it through the tick's
// entry. A person still in birth custody passes the one and not the other.
TEST(OrdinaryType9GoToJobProduction, AWalkItsTailPublishedIsAskedAgainAsThePersonsRunningGraph) {
  for (const bool custody : {false, true}) {
    WalkingPerson w;
    w.owner.state.kind = OrdinaryType9GoToJobProductionState::Kind::PostBasisTailPending;
    w.owner.outer_tail = OrdinaryType9OuterTail::Observed;
    w.owner.root_publication = OrdinaryType9GoToJobRootPublication{
        OrdinaryType9GoToJobRootPublished{PERSON, *w.person().actor_tasks.task_in_slot(ActorTaskSlot::Primary), JOB}};
    if (custody) w.person().type9_birth_custody = w.person().type9_pending_initial_selection;
    ASSERT_TRUE(post_task_owner_authority_authenticates(w.owner, w.person())) << custody;
    qel_formats::world_random::WorldRandom random{3};
    const auto ticked = w.tick_in_place(random);
    if (custody) {
      EXPECT_FALSE(ticked.owner_kept);
      EXPECT_EQ(ticked.outcome.kind, Kind::Dropped);
      EXPECT_EQ(ticked.outcome.drop, Drop::RootPublicationMismatch);
    } else {
      EXPECT_TRUE(ticked.owner_kept) << static_cast<int>(ticked.outcome.drop);
      EXPECT_NE(ticked.outcome.kind, Kind::Dropped);
    }
  }
}

// The owner's tick as the shared tail checks call it.
constexpr auto GO_TO_JOB_TICK = [](auto owner, auto& store, const auto& frame, auto& random) {
  return tick_ordinary_type9_go_to_job_owner_with_random_and_allocators(std::move(owner), store, frame, random);
};

TEST(OrdinaryType9GoToJobProduction, AFramesTailWithoutTheLevelsRecordsWaitsThenRunsInFull) {
  WalkingPerson p;
  testkit::expect_tail_waits_for_the_level("Go To Job", p, GO_TO_JOB_TICK);
}

TEST(OrdinaryType9GoToJobProduction, AFramesTailThatMustWaitIsKeptAndResumedNotRunAgain) {
  testkit::expect_waiting_tail_kept_and_resumed<WalkingPerson>("Go To Job", GO_TO_JOB_TICK);
}

TEST(OrdinaryType9GoToJobProduction, AnOwnerOfAnotherFrameOrAGonePersonIsDropped) {
  qel_formats::world_random::WorldRandom random{3};
  WalkingPerson p;
  p.owner.frame_token ^= std::uint64_t{1} << 40;
  const auto changed = p.tick(random);
  EXPECT_FALSE(changed.owner);
  EXPECT_EQ(changed.outcome.kind, Kind::Dropped);
  EXPECT_EQ(changed.outcome.drop, Drop::ActorLeaseChanged);

  WalkingPerson q;
  q.owner.entity_id = 41;
  const auto gone = q.tick(random);
  EXPECT_FALSE(gone.owner);
  EXPECT_EQ(gone.outcome.drop, Drop::EntityUnavailable);
  EXPECT_EQ(random.state, 3u);
}

TEST(OrdinaryType9GoToJobProduction, AFailedOwnerReportsItsFailureEveryFrameAndTouchesNothing) {
  WalkingPerson p;
  p.owner.state.kind = OrdinaryType9GoToJobProductionState::Kind::CallbackFailurePending;
  const entity::Entity before = p.person();
  qel_formats::world_random::WorldRandom random{3};
  for (int frame = 0; frame < 3; ++frame) {
    auto ticked = p.tick(random);
    ASSERT_TRUE(ticked.owner);
    EXPECT_EQ(ticked.outcome.kind, Kind::Blocked);
    EXPECT_EQ(ticked.outcome.block, Block::CallbackFailurePending);
    p.owner = std::move(*ticked.owner);
  }
  EXPECT_TRUE(p.person() == before);
  EXPECT_EQ(random.state, 3u);
}

// The scheduler gate: a scheduler that starts over takes the fresh pair of
// flag words before anything else; the callback mass is the person's 16-bit
// mass plus 10, with 1 for a sum that wraps to 0.
TEST(OrdinaryType9GoToJobProduction, TheGateStartsTheSchedulerOverAndStoresTheCallbackMass) {
  struct Case {
    std::uint16_t pending;
    std::uint16_t mass;
  };
  for (const Case c : {Case{65526, 1}, Case{0, 10}, Case{5, 15}}) {
    WalkingPerson p;
    p.person().scheduler_reset_pending = 1;
    p.person().pending_callback_mass = {0, c.pending};
    qel_formats::world_random::WorldRandom random{3};
    auto ticked = p.tick(random, 125000);
    ASSERT_TRUE(ticked.owner) << c.pending;
    EXPECT_EQ(p.person().scheduler_reset_pending, 0) << c.pending;
    EXPECT_EQ(p.person().state_flags.known_mask, 0xFFFF'FFFFu) << c.pending;
    // Beside the pair's bits only the frame's own ones: the published basis
    // (0x4), the master motion's moved bit (0x20) and the tail's drag and
    // ground snap (0x800000).
    constexpr std::uint32_t FRAME_BITS = 0x24u | 0x800000u;
    EXPECT_EQ(p.person().state_flags.value & ~FRAME_BITS, 0x00468805u & ~FRAME_BITS) << c.pending;
    if (ticked.outcome.kind != Kind::SchedulerWaiting) {
      EXPECT_EQ(p.person().mass, c.mass) << c.pending;
    }
  }
}

// The end of a walk is due once its clock passed 5000 ms: a lifetime end at
// 5000 ms does not describe the person's root, one at 5001 does; a tagged end
// needs one of the route's end words.
TEST(OrdinaryType9GoToJobRootTransitionRequest, AWalkIsDueAfter5000Milliseconds) {
  struct Case {
    std::uint32_t elapsed_ms;
    std::uint32_t word;
    bool due;
    bool holds;
  };
  const Case cases[] = {
      {5000, actor_task_dispatcher::GO_TO_JOB_KEEP_WHILE_ALIVE_SINGLETON, false, false},
      {5001, actor_task_dispatcher::GO_TO_JOB_KEEP_WHILE_ALIVE_SINGLETON, true, true},
      {5001, actor_task_dispatcher::GO_TO_JOB_KEEP_WHILE_ALIVE_SINGLETON, false, false},
      {120, selected_go_to_job_adapter::GO_TO_JOB_STOPPED_INSIDE, false, true},
      {120, selected_go_to_job_adapter::GO_TO_JOB_INVALID_TARGET, false, true},
      {120, 0x4BE0B6, false, false},
  };
  for (const Case& c : cases) {
    WalkingPerson p;
    p.walk().shared_target_route.elapsed_ms = c.elapsed_ms;
    const entity::Entity& e = p.person();
    rt::WanderRootTransitionRequest request;
    actor_task_dispatcher::GoToJobTransitionRequest ended;
    ended.visit = {ActorTaskSlot::Primary, *e.actor_tasks.task_in_slot(ActorTaskSlot::Primary)};
    ended.tagged = {c.word, 0};
    ended.committed_prefix.lifetime_status = c.due ? actor_task_dispatcher::ActorTaskLifetimeStatus::OwnerTransitionDue
                                                   : actor_task_dispatcher::ActorTaskLifetimeStatus::WithinLifetime;
    request.go_to_job = ended;
    request.go_to_job_task = p.walk();
    request.selected = *e.type9_pending_initial_selection;
    request.entity_id = PERSON;
    EXPECT_EQ(authenticates_root_transition_parts(PERSON, false, e.actor_tasks, e.type9_pending_initial_selection,
                                                  e.type9_selected_runtime_kind, e.behavior_context, request),
              c.holds)
        << c.elapsed_ms << " " << std::hex << c.word;
    // Another person's request, or one with the optional runtimes, never holds.
    EXPECT_FALSE(authenticates_root_transition_parts(PERSON + 1, false, e.actor_tasks, e.type9_pending_initial_selection,
                                                     e.type9_selected_runtime_kind, e.behavior_context, request));
    EXPECT_FALSE(authenticates_root_transition_parts(PERSON, true, e.actor_tasks, e.type9_pending_initial_selection,
                                                     e.type9_selected_runtime_kind, e.behavior_context, request));
  }
}

// A dying person's walk ends (its job gone): the reselection takes the
// type's alternate program, class 14, which no root of a person applies. The
// transition is parked with its plan and every later frame reports the same
// block without drawing again.
TEST(OrdinaryType9GoToJobDeferredRoot, AnAlternateClass14IsUnsupportedOnEveryFrameWithoutANewDraw) {
  WalkingPerson p;
  p.store.find_entity(JOB)->live = 0;
  p.person().state_flags.commit(0x4000, 0x4000);
  qel_formats::world_random::WorldRandom random{3};
  auto first = p.tick(random);
  ASSERT_TRUE(first.owner);
  ASSERT_EQ(first.outcome.kind, Kind::Blocked) << static_cast<int>(first.outcome.kind);
  EXPECT_EQ(first.outcome.block, Block::UnsupportedRootSelection);
  EXPECT_EQ(first.outcome.block_detail, 14u);
  EXPECT_EQ(first.owner->state.kind, OrdinaryType9GoToJobProductionState::Kind::RootTransitionPending);
  ASSERT_TRUE(first.owner->dispatcher_continuation);
  p.owner = std::move(*first.owner);
  const entity::Entity parked = p.person();
  const std::uint32_t drawn = random.state;
  for (int frame = 0; frame < 2; ++frame) {
    auto again = p.tick(random);
    ASSERT_TRUE(again.owner);
    EXPECT_EQ(again.outcome, first.outcome) << frame;
    p.owner = std::move(*again.owner);
  }
  EXPECT_EQ(random.state, drawn) << "a parked transition keeps its plan";
  EXPECT_TRUE(p.person() == parked);

  // The abort transaction's copy holds its own parked record.
  OrdinaryType9GoToJobProductionOwner fork = p.owner.fork_for_main_base_abort_transaction();
  ASSERT_TRUE(fork.dispatcher_continuation);
  EXPECT_NE(fork.dispatcher_continuation.get(), p.owner.dispatcher_continuation.get());
  EXPECT_EQ(fork.dispatcher_continuation->block, p.owner.dispatcher_continuation->block);
  EXPECT_EQ(fork.dispatcher_continuation->transition.block, p.owner.dispatcher_continuation->transition.block);
  EXPECT_EQ(fork.dispatcher_continuation->transition.snapshots, p.owner.dispatcher_continuation->transition.snapshots);
  OrdinaryType9GoToJobProductionOwner source = p.owner;
  fork.dispatcher_continuation.reset();
  source.dispatcher_continuation.reset();
  EXPECT_TRUE(fork == source) << "every other field is copied as it is";
  EXPECT_FALSE(main_base_abort_compatible(p.owner)) << "only a ready owner goes into the abort";
}

// A walk whose job has closed ends while something its next root rests on
// is missing (the person's model, its drive): the transition is parked and
// tried again on each later frame. While the piece is still missing every
// frame gives the same block, drawing nothing and leaving the person as it
// was; once it is back the Wander root stands in that frame and the person
// goes on under a Wander owner.
TEST(OrdinaryType9GoToJobDeferredRoot, AParkedTransitionGoesOnOnceWhatItWaitedForIsBack) {
  const struct {
    const char* what;
    Block block;
    void (*take)(entity::Entity&);
  } cases[] = {
      {"no model", Block::ActiveModelUnavailable, [](entity::Entity& e) { e.active_model.reset(); }},
      {"no drive", Block::RootPredecessorSubAUnavailable,
       [](entity::Entity& e) {
         e.propulsion_runtime = entity::RetailOptional<entity::SubAPropulsionRuntime>::known(std::nullopt);
       }},
  };
  for (const auto& c : cases) {
    WalkingPerson p;
    p.store.find_entity(JOB)->live = 0;
    p.store.find_entity(JOB)->capability_flags = 0;
    const entity::Entity whole = p.person();
    c.take(p.person());
    qel_formats::world_random::WorldRandom random{3};
    auto ended = p.tick(random);
    ASSERT_TRUE(ended.owner) << c.what << " " << static_cast<int>(ended.outcome.drop);
    ASSERT_EQ(ended.outcome.kind, Kind::Blocked) << c.what << " " << static_cast<int>(ended.outcome.kind);
    EXPECT_EQ(ended.outcome.block, c.block) << c.what;
    ASSERT_EQ(ended.owner->state.kind, OrdinaryType9GoToJobProductionState::Kind::RootTransitionPending) << c.what;
    p.owner = std::move(*ended.owner);

    const entity::Entity parked = p.person();
    const std::uint32_t drawn = random.state;
    for (int frame = 0; frame < 2; ++frame) {
      auto again = p.tick(random);
      ASSERT_TRUE(again.owner) << c.what << " " << frame;
      EXPECT_FALSE(again.wander_successor) << c.what;
      EXPECT_EQ(again.outcome, ended.outcome) << c.what << " " << frame;
      EXPECT_EQ(again.owner->state.kind, OrdinaryType9GoToJobProductionState::Kind::RootTransitionPending) << c.what;
      p.owner = std::move(*again.owner);
    }
    EXPECT_EQ(random.state, drawn) << c.what << ": a refused retry draws nothing";
    EXPECT_TRUE(p.person() == parked) << c.what;

    p.person().active_model = whole.active_model;
    p.person().propulsion_runtime = whole.propulsion_runtime;
    auto resumed = p.tick(random);
    EXPECT_EQ(resumed.outcome.kind, Kind::RootWanderPublished)
        << c.what << " " << static_cast<int>(resumed.outcome.kind) << " block "
        << static_cast<int>(resumed.outcome.block) << " drop " << static_cast<int>(resumed.outcome.drop);
    EXPECT_FALSE(resumed.owner) << c.what;
    EXPECT_TRUE(resumed.wander_successor) << c.what << ": the person goes on under a Wander owner";
    EXPECT_EQ(p.person().type9_selected_runtime_kind, entity::OrdinaryType9SelectedRuntimeKind::WanderNearPublished)
        << c.what;
    EXPECT_EQ(p.person().state_flags.value & 0x4u, 0x4u) << c.what << ": the frame's body basis was published";
  }
}

// A parked walk's end whose person has turned since it parked no longer
// describes the frame it was parked in: the retry lets the person go, and
// says why.
TEST(OrdinaryType9GoToJobDeferredRoot, AParkedTransitionWhosePersonTurnedLetsThePersonGo) {
  WalkingPerson p;
  p.store.find_entity(JOB)->live = 0;
  p.store.find_entity(JOB)->capability_flags = 0;
  const auto model = p.person().active_model;
  p.person().active_model.reset();
  qel_formats::world_random::WorldRandom random{3};
  auto ended = p.tick(random);
  ASSERT_TRUE(ended.owner);
  ASSERT_EQ(ended.owner->state.kind, OrdinaryType9GoToJobProductionState::Kind::RootTransitionPending);
  p.owner = std::move(*ended.owner);
  p.person().active_model = model;
  p.person().heading += 0.5f;
  const auto turned = p.tick(random);
  EXPECT_FALSE(turned.owner);
  EXPECT_FALSE(turned.wander_successor);
  EXPECT_EQ(turned.outcome.kind, Kind::Dropped);
  EXPECT_EQ(turned.outcome.drop, Drop::PostTaskFrameMismatch);
}

// A walk whose job has closed (gone, and offering no work) ends in the same
// frame: the person's root is reselected with nothing near it and Wander is
// applied in the pass; the frame after goes on under a Wander owner.
TEST(OrdinaryType9GoToJobProduction, AWalkToAJobThatClosedEndsInAWanderRootUnderItsOwnOwner) {
  WalkingPerson p;
  p.store.find_entity(JOB)->live = 0;
  p.store.find_entity(JOB)->capability_flags = 0;
  qel_formats::world_random::WorldRandom random{3};
  auto ended = p.tick(random);
  ASSERT_TRUE(ended.owner) << static_cast<int>(ended.outcome.drop);
  ASSERT_EQ(ended.outcome.kind, Kind::RootWanderPublished)
      << static_cast<int>(ended.outcome.kind) << " block " << static_cast<int>(ended.outcome.block);
  EXPECT_EQ(p.person().type9_selected_runtime_kind, entity::OrdinaryType9SelectedRuntimeKind::WanderNearPublished);
  p.owner = std::move(*ended.owner);
  auto next = p.tick(random);
  ASSERT_TRUE(next.wander_successor);
  EXPECT_FALSE(next.owner);
  EXPECT_NE(next.outcome.kind, Kind::Blocked);
  EXPECT_NE(next.outcome.kind, Kind::Dropped);
}

// A walk whose job has closed ends beside a baddie or the player: the root
// its reselection chooses (Run Away, Attract Attention) stands in the frame
// the walk ends, and the person goes on under that root's own owner.
TEST(OrdinaryType9GoToJobProduction, AWalkThatEndsInRunAwayOrAttractAttentionGoesOnUnderThatRootsOwner) {
  using Runtime = entity::OrdinaryType9SelectedRuntimeKind;
  const struct {
    const char* what;
    std::uint32_t capability;
    Kind published;
    Runtime runtime;
  } cases[] = {{"a baddie near", 8, Kind::RootRunAwayPublished, Runtime::RunAwayAcquiringPublished},
               {"the player near", 1, Kind::RootAttractAttentionPublished, Runtime::AttractAttentionPublished}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WalkingPerson p;
    p.store.find_entity(JOB)->live = 0;
    p.store.find_entity(JOB)->capability_flags = 0;
    testkit::PersonWorld near;
    p.store.append_live_entity(std::move(near.add_other(7, c.capability, X + 0x0080, Z)));
    namespace ecs = entity_collision_state;
    p.store.type_metadata[9].run_away_sound_id = ecs::RetailOptional<std::uint16_t>::known(std::uint16_t{85});
    p.store.type_metadata[9].run_away_sound_period_raw = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
    qel_formats::world_random::WorldRandom random{3};
    auto ended = p.tick(random);
    EXPECT_EQ(ended.outcome.kind, c.published)
        << static_cast<int>(ended.outcome.kind) << " block " << static_cast<int>(ended.outcome.block) << " ("
        << ended.outcome.block_detail << ") drop " << static_cast<int>(ended.outcome.drop);
    EXPECT_FALSE(ended.owner) << "the walk's owner ends once the root stands";
    EXPECT_FALSE(ended.wander_successor);
    ASSERT_TRUE(ended.successor) << "the person goes on under its next root's owner";
    EXPECT_EQ(ended.successor->kind, c.runtime);
    EXPECT_EQ(p.person().type9_selected_runtime_kind, c.runtime);
    EXPECT_EQ(p.person().state_flags.value & 0x4u, 0x4u) << "the frame's body basis was published";
  }
}

// A Run Away root whose cry is not the people's is refused before any
// application: the walk's owner keeps the transition parked with its plan
// and reports the cry it found on every frame, drawing nothing new; the
// person is handed to no one.
TEST(OrdinaryType9GoToJobProduction, ARunAwayWithAnotherCryStaysParkedUnderTheWalksOwner) {
  WalkingPerson p;
  p.store.find_entity(JOB)->live = 0;
  p.store.find_entity(JOB)->capability_flags = 0;
  testkit::PersonWorld near;
  p.store.append_live_entity(std::move(near.add_other(7, 8, X + 0x0080, Z)));
  namespace ecs = entity_collision_state;
  p.store.type_metadata[9].run_away_sound_id = ecs::RetailOptional<std::uint16_t>::known(std::uint16_t{84});
  p.store.type_metadata[9].run_away_sound_period_raw = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
  qel_formats::world_random::WorldRandom random{3};
  auto ended = p.tick(random);
  ASSERT_TRUE(ended.owner);
  EXPECT_FALSE(ended.wander_successor);
  EXPECT_FALSE(ended.successor);
  ASSERT_EQ(ended.outcome.kind, Kind::Blocked) << static_cast<int>(ended.outcome.kind);
  EXPECT_EQ(ended.outcome.block, Block::AuthoredRunAwayAudioMismatch);
  EXPECT_EQ(ended.outcome.block_detail, 84u) << "the cry found: its id, and its period (0) above";
  ASSERT_TRUE(ended.owner->dispatcher_continuation);
  EXPECT_TRUE(ended.owner->dispatcher_continuation->transition.plan) << "the plan is kept";
  p.owner = std::move(*ended.owner);
  const std::uint32_t drawn = random.state;
  for (int frame = 0; frame < 3; ++frame) {
    auto again = p.tick(random);
    ASSERT_TRUE(again.owner) << frame;
    EXPECT_EQ(again.outcome, ended.outcome) << frame;
    ASSERT_TRUE(again.owner->dispatcher_continuation) << frame;
    EXPECT_TRUE(again.owner->dispatcher_continuation->transition.plan) << frame << ": the plan is still kept";
    p.owner = std::move(*again.owner);
  }
  EXPECT_EQ(random.state, drawn);
  EXPECT_EQ(p.person().type9_selected_runtime_kind, entity::OrdinaryType9SelectedRuntimeKind::GoToJobPublished);
}

// A production transaction id is never 0: after value v the counter holds
// v + 1, or 1 after the largest value.
// The Main-Base abort rebuilds a taken person from its initial production,
// so it takes a walking person only while its owner holds nothing beyond the
// first root: standing ready, or with the frame's tail completed.
TEST(OrdinaryType9GoToJobProduction, TheMainBaseAbortTakesOnlyAWalkerHoldingNothingBeyondItsFirstRoot) {
  using S = OrdinaryType9GoToJobProductionState::Kind;
  using O = OrdinaryType9GoToJobProductionOwner;
  const auto tail_done = [](O& o) {
    o.state.kind = S::PostBasisTailPending;
    o.outer_tail = OrdinaryType9OuterTail::Observed;
  };
  struct Case {
    const char* what;
    void (*change)(O&);
    bool compatible;
  };
  const Case cases[] = {
      {"as the level made it", [](O&) {}, true},
      {"its tail completed", +tail_done, true},
      {"a basis published, its tail not started", [](O& o) { o.state.kind = S::PostBasisTailPending; }, false},
      {"a tail observed in a ready owner", [](O& o) { o.outer_tail = OrdinaryType9OuterTail::Observed; }, false},
      {"a callback failure pending", [](O& o) { o.state.kind = S::CallbackFailurePending; }, false},
      {"a root transition waiting for its retry", [](O& o) { o.state.kind = S::RootTransitionPending; }, false},
      {"under a current task's authority", [](O& o) { o.authority.emplace(); }, false},
      {"the root task's visits kept", [](O& o) { o.root_task_visits.emplace(); }, false},
      {"a predecessor's axis kept", [](O& o) { o.predecessor_axis.emplace(); }, false},
      {"a predecessor's Sub-A kept", [](O& o) { o.predecessor_sub_a.emplace(); }, false},
      {"a predecessor's animation kept", [](O& o) { o.predecessor_animation.emplace(); }, false},
      {"a root publication held", [](O& o) { o.root_publication.emplace(); }, false},
      {"a visit kept for a hit", [](O& o) { o.current_visit.emplace(); }, false},
      {"a target route publication held", [](O& o) { o.target_route_publication.emplace(); }, false},
      {"a frame's outcome not reported yet", [](O& o) { o.branch_success.emplace(); }, false},
      {"its tail completed, its outcome not reported yet",
       [](O& o) {
         o.state.kind = S::PostBasisTailPending;
         o.outer_tail = OrdinaryType9OuterTail::Observed;
         o.branch_success.emplace();
       },
       false},
  };
  for (const Case& c : cases) {
    O owner;
    owner.entity_id = PERSON;
    c.change(owner);
    EXPECT_EQ(main_base_abort_compatible(owner), c.compatible) << c.what;
  }

}

namespace sched = specialized_actor_task_production;

// A particle hit on a walker: an owner whose visit of this frame is complete
// under the person's lease hands the person's running graph over with its
// transaction counter as the lease word, taking the visit it holds with it.
// Without a completed visit (its frame's outcome still to report, a parked
// transition, another lease, a person no longer on its walk) the owner comes
// back as it was; and when the person's graph no longer takes the visit (the
// person is not the one its construction made), the visit goes back into the
// owner.
TEST(OrdinaryType9GoToJobNativeHit, TheOwnerHandsThePersonOverOnlyWithItsVisitComplete) {
  using Visit = ordinary_type9_wander_production::OrdinaryType9CurrentVisit;
  std::vector<testkit::RootOwnerHitCase<WalkingPerson>> cases = {
      {"at rest", [](WalkingPerson&) {}, true, true},
      {"a current visit in hand", [](WalkingPerson& w) { w.owner.current_visit = Visit{1, 5, 0}; }, true, true},
      {"its outcome still to report",
       [](WalkingPerson& w) { w.owner.branch_success = OrdinaryType9GoToJobProductionOutcome{}; }, false, false},
      {"a parked transition",
       [](WalkingPerson& w) {
         w.owner.dispatcher_continuation = std::make_shared<const OrdinaryType9GoToJobParkedRootTransition>();
       },
       false, false},
      {"another lease", [](WalkingPerson& w) { w.owner.frame_token += 1ull << 32; }, false, false},
      {"a person that no longer walks to its job",
       [](WalkingPerson& w) {
         w.person().type9_selected_runtime_kind = entity::OrdinaryType9SelectedRuntimeKind::WanderNearPublished;
       },
       false, false},
      {"not the person its construction made", [](WalkingPerson& w) { w.person().capability_flags ^= 1; }, true,
       false},
      {"a current visit the person's graph refuses",
       [](WalkingPerson& w) {
         w.owner.current_visit = Visit{1, 5, 0};
         w.person().capability_flags ^= 1;
       },
       true, false},
  };
  for (auto& c : testkit::shared_root_owner_hit_cases<WalkingPerson>([](WalkingPerson& w) {
         w.owner.state.kind = OrdinaryType9GoToJobProductionState::Kind::PostBasisTailPending;
       })) {
    cases.push_back(std::move(c));
  }
  testkit::expect_root_owner_hits<sched::SpecializedActorTaskFamily::OrdinaryType9GoToJob>(
      shipped_ordinary_type9_go_to_job_family(), cases, completed_visit_lease,
      [](const OrdinaryType9GoToJobProductionOwner& held) { return held.target_route_publication || held.current_visit; },
      entity::OrdinaryType9SelectedRuntimeKind::GoToJobPublished);
}

// A Go To Job owner handing the person over to the Attract Attention person's
// Target Route (the person after accepting a target).
TEST(OrdinaryType9GoToJobNativeHit, AnOwnerHandingOverToATargetRouteHandsTheRouteToAHit) {
  testkit::expect_route_hand_over<sched::SpecializedActorTaskFamily::OrdinaryType9GoToJob>(
      shipped_ordinary_type9_go_to_job_family(), &OrdinaryType9GoToJobProductionOwner::target_route_publication,
      ordinary_type9_wander_production::OrdinaryType9CurrentVisit{1, 5, 0}, completed_visit_lease);
}

TEST(OrdinaryType9GoToJobProduction, TransactionIdsSkipZero) {
  struct Case {
    std::uint64_t counter, id, stored;
  };
  constexpr std::uint64_t LARGEST = std::numeric_limits<std::uint64_t>::max();
  for (const Case c : {Case{0, 1, 2}, Case{7, 7, 8}, Case{LARGEST, LARGEST, 1}}) {
    std::uint64_t counter = c.counter;
    EXPECT_EQ(take_transaction_id(counter), c.id) << c.counter;
    EXPECT_EQ(counter, c.stored) << c.counter;
  }
}

// The people's raw units: a heading scaled to exactly 32768.5 rounds away
// from zero, a full turn wraps to 0, and x = 200.0 world units keeps the low
// 16 bits of 51200, which read back as signed raw words give -56.0.
TEST(OrdinaryType9GoToJobProduction, HeadingsAndCoordinatesKeepTheLow16BitsOfTheirRoundedValue) {
  const float half_up = 32768.5f * 6.2831855f / 65536.0f;
  ASSERT_EQ(half_up / 6.2831855f * 65536.0f, 32768.5f);
  EXPECT_EQ(ordinary_type9_units::angle_word(half_up), 32769);
  EXPECT_EQ(ordinary_type9_units::angle_word(6.2831855f), 0);
  EXPECT_EQ(ordinary_type9_units::angle_word(std::nanf("")), 0);
  const std::uint16_t x = ordinary_type9_units::raw_coordinate_word(200.0f);
  EXPECT_EQ(x, 51200);
  EXPECT_EQ(static_cast<float>(static_cast<std::int16_t>(x)) / 256.0f, -56.0f);
}

namespace {

// The first world's Attract Attention person under a Go To Job owner, as an
// attract-origin transition of its pass leaves it: the owner holds the
// visit of the root's Cue and the root's publication, and stands ready.
struct AttractUnderGoToJob : testkit::AttractRootedStore {
  OrdinaryType9GoToJobProductionOwner owner;
  testkit::PersonTailWorld tail{p.world.terrain};
  // The pass's dispatcher, when a test stands in for it.
  const GoToJobDispatch* dispatch = nullptr;

  explicit AttractUnderGoToJob(bool odd = false) : AttractRootedStore(odd) {
    adopt(owner);
    owner.root_publication = OrdinaryType9GoToJobRootPublication{root_publication()};
  }
  const ordinary_type9_wander_production::OrdinaryType9AttractAttentionRootPublication* attract() const {
    if (!owner.root_publication) return nullptr;
    const auto* root = std::get_if<ordinary_type9_wander_production::OrdinaryType9WanderRootPublication>(
        &owner.root_publication->root);
    return root != nullptr ? root->attract_attention() : nullptr;
  }
  OrdinaryType9GoToJobOwnerTick tick() {
    auto ticked = tick_ordinary_type9_go_to_job_owner_with_random_and_allocators(
        OrdinaryType9GoToJobProductionOwner(owner), store, {20000, {3, 0}, &p.world.terrain, &tail.cache, &tail.fx}, random, GRANT_EVERY_ALLOCATION, {}, dispatch);
    if (ticked.owner) owner = *ticked.owner;
    return ticked;
  }
};

TEST(OrdinaryType9GoToJobAttractFollowup, TheOwnerDrivesTheAttractAttentionRootFrameAfterFrame) {
  AttractUnderGoToJob w;
  const auto start = w.person().position;
  // The completed tail keeps the root with the owner: every frame is the
  // follow-up's, proved against the person as its pass left it.
  const int published = testkit::drive_attract_root(w, 12, [&](int frame) {
    ASSERT_NE(w.attract(), nullptr) << frame;
    EXPECT_TRUE(w.attract()->authenticates(w.person())) << frame;
    EXPECT_TRUE(post_task_owner_authority_authenticates(w.owner, w.person())) << frame;
  });
  EXPECT_GT(published, 0);
  EXPECT_NE(w.person().position, start);
}

TEST(OrdinaryType9GoToJobAttractFollowup, WhenTheCueRunsOutThePersonsNextRootIsChosenInPlace) {
  AttractUnderGoToJob w;
  const auto ended = testkit::tick_until_root_changes(w, 300);
  ASSERT_TRUE(ended);
  // Nothing but the player near: the Cue's end chose Wander, applied in
  // place and published by this owner; once that frame's tail is done the
  // person goes on under a Wander owner.
  EXPECT_EQ(ended->outcome.kind, Kind::RootWanderPublished);
  ASSERT_TRUE(ended->owner);
  EXPECT_EQ(w.attract(), nullptr);
  EXPECT_EQ(w.person().type9_selected_runtime_kind, entity::OrdinaryType9SelectedRuntimeKind::WanderNearPublished);
  const auto next = w.tick();
  EXPECT_FALSE(next.owner);
  EXPECT_TRUE(next.wander_successor);
  EXPECT_NE(next.outcome.kind, Kind::Blocked);
  EXPECT_NE(next.outcome.kind, Kind::Dropped);
}

// The Cue runs out and the next root stands in place, and then the rest of
// the pass fails: the person was rewritten to the new root, so the owner
// keeps that root as its publication (it still describes the person) and
// waits failed, instead of holding on to the Attract Attention root the
// person no longer runs.
TEST(OrdinaryType9GoToJobAttractFollowup, ARootStandingInAPassThatThenFailsStaysTheOwnersPublication) {
  AttractUnderGoToJob w;
  using Dispatched = actor_task_dispatcher::ActorTaskDispatchResultOf<selected_go_to_job_adapter::SelectedGoToJobAdapter>;
  bool failed = false;
  const GoToJobDispatch fail_after_the_root = [&](entity::ActorTasks& tasks, std::uint32_t credited,
                                                  std::uint32_t fresh, selected_go_to_job_adapter::SelectedGoToJobAdapter& adapter) -> Dispatched {
    Dispatched result = actor_task_dispatcher::tick_actor_task_dispatcher_from_slot(tasks, credited, fresh,
                                                                                  ActorTaskSlot::Primary, adapter);
    if (!adapter.completion || !result || result->has_value()) return result;
    failed = true;
    actor_task_dispatcher::ActorTaskDispatcherError<selected_go_to_job_adapter::SelectedGoToJobAdapter::AdapterError>
        refused{};
    refused.kind = actor_task_dispatcher::ActorTaskDispatcherErrorKind::DedicatedExactVisitRequired;
    return std::unexpected(std::move(refused));
  };
  w.dispatch = &fail_after_the_root;
  const auto ended = testkit::tick_until_root_changes(w, 300);
  ASSERT_TRUE(ended);
  ASSERT_TRUE(failed) << "the Cue ran out with a root applied " << static_cast<int>(ended->outcome.kind);
  ASSERT_TRUE(ended->owner) << "drop " << static_cast<int>(ended->outcome.drop);
  EXPECT_EQ(ended->outcome.kind, Kind::Blocked);
  EXPECT_EQ(ended->outcome.block, Block::Dispatcher);
  EXPECT_EQ(ended->owner->state.kind, OrdinaryType9GoToJobProductionState::Kind::CallbackFailurePending);
  EXPECT_EQ(w.person().type9_selected_runtime_kind, entity::OrdinaryType9SelectedRuntimeKind::WanderNearPublished);
  ASSERT_TRUE(ended->owner->root_publication);
  EXPECT_EQ(w.attract(), nullptr) << "the Attract Attention root is no longer the owner's";
  EXPECT_TRUE(post_task_owner_authority_authenticates(*ended->owner, w.person())) << "the new root describes the person";
  w.dispatch = nullptr;
  const auto after = w.tick();
  ASSERT_TRUE(after.owner);
  EXPECT_EQ(after.outcome.block, Block::CallbackFailurePending);
}

// A root whose parity word was odd holds its Candidate beside the Cue. Each
// frame the Candidate is served against the root's record: the record names
// the Candidate's visit, and a search that finds nothing to hand the person
// to leaves the record as it was, so the next frame's visit is served again
// rather than refused as already taken. The person calls until its
// one-second Cue runs out, and then its next root is chosen.
TEST(OrdinaryType9GoToJobAttractFollowup, ARootWithItsCandidateIsServedAgainstItsRecordUntilTheCueRunsOut) {
  AttractUnderGoToJob w{true};
  testkit::PersonWorld near;
  w.store.append_live_entity(near.add_other(7, 0x84, testkit::ATTRACT_X + 0x0200, testkit::ATTRACT_Z));
  const auto candidate = w.person().actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Secondary);
  ASSERT_TRUE(candidate);
  ASSERT_TRUE(w.attract());
  EXPECT_EQ(w.attract()->candidate.visit.task_id, *candidate);
  const int published = testkit::drive_attract_root(w, 50, [&](int frame) {
    EXPECT_EQ(w.person().actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Secondary), candidate) << frame;
    ASSERT_TRUE(w.attract()) << frame;
    EXPECT_EQ(w.attract()->candidate.state, 0u) << frame;
    EXPECT_EQ(w.attract()->candidate.visit.task_id, *candidate) << frame;
  });
  EXPECT_EQ(published, 50);
  const auto ended = w.tick();
  EXPECT_NE(ended.outcome.kind, Kind::Blocked) << static_cast<int>(ended.outcome.block);
  EXPECT_NE(ended.outcome.kind, Kind::Dropped) << static_cast<int>(ended.outcome.drop);
  EXPECT_NE(ended.outcome.kind, Kind::PostBasisTailPending) << "the Cue ran out";
  EXPECT_FALSE(w.person().actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Secondary) == candidate);
}

// Something the person calls to stands near it: once the Candidate's search
// runs (one visit in four), it accepts it, and the person walks to it on a
// Target Route. The frame's basis is published and the person goes on under
// the Attract Attention owner, which runs Target Routes.
TEST(OrdinaryType9GoToJobAttractFollowup, ACandidateThatAcceptsATargetSendsThePersonToItOnATargetRoute) {
  AttractUnderGoToJob w{true};
  constexpr std::uint32_t CALLED = 7;
  testkit::stand_called_one_beside(w, CALLED);
  const auto ended = testkit::tick_until_root_changes(w, 300);
  ASSERT_TRUE(ended);
  testkit::expect_handed_to_called_route(w, *ended, CALLED);
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_FALSE(ended->wander_successor);
  const auto* state = w.person().actor_tasks.state_in_slot(actor_task_owner::ActorTaskSlot::Primary);
  ASSERT_NE(state, nullptr);
  const auto* walk = state->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::AttractAttentionTargetRoute>();
  ASSERT_NE(walk, nullptr);
  EXPECT_EQ(walk->private_state.tracked_entity_handle, CALLED);
  const entity::Entity& called = *w.store.find_entity(CALLED);
  EXPECT_EQ(walk->private_state.target_position_raw[0],
            static_cast<std::int16_t>(ordinary_type9_units::raw_coordinate_word(called.position[0])))
      << "the route heads for where the called one stands";
  EXPECT_EQ(walk->private_state.target_position_raw[2],
            static_cast<std::int16_t>(ordinary_type9_units::raw_coordinate_word(called.position[2])));
  EXPECT_EQ(w.person().state_flags.value & 0x4u, 0x4u) << "the frame's body basis was published";
}

// The frame in which the Candidate hands the person on to its Target Route
// ends with the full tail of the Go To Job owner's transaction.
TEST(OrdinaryType9GoToJobAttractFollowup, TheFrameThatHandsThePersonToItsTargetRouteEndsWithTheFullTail) {
  testkit::expect_hand_on_ends_with_the_full_tail(
      "the Candidate's route", [] { return testkit::with_called_one_beside<AttractUnderGoToJob>(7); },
      OrdinaryType9GoToJobProductionOutcome::Kind::RootAttractAttentionTargetRoutePublished, 300);
}

// A Candidate's hand-on whose tail cannot start or must wait leaves the
// person with the Go To Job owner until that tail completes.
TEST(OrdinaryType9GoToJobAttractFollowup, AHandOnToTheTargetRouteWaitsForItsFramesTail) {
  testkit::expect_hand_on_held_until_its_tail_completes(
      "the Candidate's route", [] { return testkit::with_called_one_beside<AttractUnderGoToJob>(7); },
      OrdinaryType9GoToJobProductionOutcome::Kind::RootAttractAttentionTargetRoutePublished, 300);
}

// A place offering work stands beside the person: when the Cue runs out the
// reselection chooses Go To Job, and the walk starts in place from the
// Attract Attention root the owner drove (not from a walk it never had). The
// owner publishes the walk, and the person then walks to the job under it.
TEST(OrdinaryType9GoToJobAttractFollowup, AJobBesideThePersonStartsAWalkInPlaceWhenTheCueRunsOut) {
  AttractUnderGoToJob w;
  testkit::PersonWorld near;
  w.store.append_live_entity(near.add_other(JOB, 32, testkit::ATTRACT_X + 0x0100, testkit::ATTRACT_Z));
  const auto ended = testkit::tick_until_root_changes(w, 300);
  ASSERT_TRUE(ended);
  ASSERT_EQ(ended->outcome.kind, Kind::RootGoToJobPublished)
      << static_cast<int>(ended->outcome.kind) << " block " << static_cast<int>(ended->outcome.block) << " ("
      << ended->outcome.block_detail << ")";
  EXPECT_EQ(ended->outcome.target_id, JOB);
  ASSERT_TRUE(ended->owner);
  EXPECT_EQ(ended->owner->state.kind, OrdinaryType9GoToJobProductionState::Kind::PostBasisTailPending);
  EXPECT_EQ(w.attract(), nullptr);
  EXPECT_EQ(w.person().type9_selected_runtime_kind, entity::OrdinaryType9SelectedRuntimeKind::GoToJobPublished);
  const std::uint32_t start = raw_distance(w.person(), *w.store.find_entity(JOB));
  for (int frame = 0; frame < 30; ++frame) {
    const auto walked = w.tick();
    ASSERT_TRUE(walked.owner) << frame << " drop " << static_cast<int>(walked.outcome.drop);
    ASSERT_EQ(walked.outcome.kind, Kind::PostBasisTailPending)
        << frame << " " << static_cast<int>(walked.outcome.kind) << " block " << static_cast<int>(walked.outcome.block);
  }
  EXPECT_LT(raw_distance(w.person(), *w.store.find_entity(JOB)), start) << "the person walks to its job";
}

TEST(OrdinaryType9GoToJobAttractFollowup, ItsChecksAnswerBeforeThePassRuns) {
  using S = OrdinaryType9GoToJobProductionState::Kind;
  struct Case {
    const char* what;
    void (*change)(AttractUnderGoToJob&);
    std::optional<Block> block;  // none: dropped
    Drop drop;
  };
  const Case cases[] = {
      {"nine type rows",
       [](AttractUnderGoToJob& w) { w.store.type_metadata.resize(9); },
       Block::RuntimeMetadataUnavailable,
       {}},
      {"another lease", [](AttractUnderGoToJob& w) { w.owner.frame_token ^= std::uint64_t{1} << 40; }, std::nullopt,
       Drop::ActorLeaseChanged},
      {"gone", [](AttractUnderGoToJob& w) { w.owner.entity_id = 99; }, std::nullopt, Drop::EntityUnavailable},
      {"context removed",
       [](AttractUnderGoToJob& w) {
         w.person().behavior_context =
             entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
       },
       std::nullopt, Drop::RootPublicationMismatch},
  };
  for (const Case& c : cases) {
    AttractUnderGoToJob w;
    c.change(w);
    const std::uint32_t state = w.random.state;
    const auto ticked = w.tick();
    EXPECT_EQ(w.random.state, state) << c.what;
    if (!c.block) {
      EXPECT_FALSE(ticked.owner) << c.what;
      EXPECT_EQ(ticked.outcome.kind, Kind::Dropped) << c.what;
      EXPECT_EQ(ticked.outcome.drop, c.drop) << c.what;
      continue;
    }
    ASSERT_TRUE(ticked.owner) << c.what;
    EXPECT_EQ(ticked.outcome.block, *c.block) << c.what;
    // The owner stays ready with its root: the next frame comes back here.
    EXPECT_EQ(ticked.owner->state.kind, S::Ready) << c.what;
    EXPECT_EQ(ticked.owner->root_publication, w.owner.root_publication) << c.what;
    EXPECT_EQ(w.tick().outcome, ticked.outcome) << c.what;
  }
}

}  // namespace

}  // namespace qel_game::ordinary_type9_go_to_job_production::ordinary_type9_go_to_job_production_test
