/*
 * Runs a person's Run Away owner through scheduler frames and pins what each one leaves behind:
 * the kept owner or a successor, the outcome and its code, and the random state. The frame tests
 * start from a RunningPerson, whose constructor gives birth to a person through the real
 * construction and throws unless it begins acquiring. A test that goes on to a following frame
 * moves the returned owner back into the fixture first. retain_transition puts the held owner into
 * the state of an ended walk with a plan kept, so that the next tick carries on with the root
 * change. Tests that expect no draw start the generator at 3 and read 3 back. The remaining tests
 * call the small helpers, the frozen frame check and the forks on values built by hand.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_run_away_production.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_current_task.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_visit_lease.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_run_away_family.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_units.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/person_tail_models.hpp"
#include "testkit/root_owner_hits.hpp"
#include "testkit/root_owner_tail.hpp"
#include "testkit/person_world.hpp"

namespace qel_game::ordinary_type9_run_away_production::ordinary_type9_run_away_production_test {

namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using Kind = OrdinaryType9RunAwayProductionOutcome::Kind;
using Drop = OrdinaryType9WanderProductionDrop;
namespace ecs = entity_collision_state;
constexpr std::uint32_t PERSON = 40;
constexpr std::uint16_t X = 0x4E80, Z = 0x3E40;
constexpr std::uint32_t BADDIE = 8, BASE = 32;

// A person born beside an infecting creature: its first root runs away,
// acquiring (a Shared Retarget walk and a Target Acquisition watch). The
// store holds the person and the creatures; the owner is the one the
// scheduler adopts.
struct RunningPerson {
  testkit::PersonWorld w;
  // Built from the terrain of `w`, so it has to stay declared after `w`: members are initialised
  // in the order of their declaration.
  testkit::PersonTailWorld tail{w.terrain};
  entity::EntityManager store;
  OrdinaryType9RunAwayProductionOwner owner;

  // `period` goes into the metadata of the authored cry, and a value other than 0 makes the tick
  // refuse the person. `base_near` adds a neighbour 0x0300 raw, three units, away on both axes
  // before the birth; the Go To Job and Attract Attention cases ask for it.
  explicit RunningPerson(std::uint32_t period = 0, bool base_near = false) {
    w.add_other(1, BADDIE, X + 0x2000, Z);
    w.add_other(3, BADDIE, X + 0x0E00, Z - 0x0E00);
    if (base_near) w.add_other(5, BASE, X + 0x0300, Z + 0x0300);
    w.metadata.run_away_sound_id = ecs::RetailOptional<std::uint16_t>::known(std::uint16_t{85});
    w.metadata.run_away_sound_period_raw = ecs::RetailRuntimeValue<std::uint32_t>::known(period);
    // Its second draw (the choice, after the person's speed) picks Run Away.
    qel_formats::world_random::WorldRandom random{testkit::world_random_state_before(testkit::world_random_state_before(0))};
    // The generator starts two steps before state 0, so the second draw of the construction is the
    // one that arrives at state 0. An extra draw placed ahead of the root choice would shift it
    // and could give the person another first root, which the check below turns into an exception.
    auto built = ordinary_type9_construction::construct_ordinary_type9(w.request(PERSON, 9, X, Z), random);
    if (!built) throw std::runtime_error("the person was not born");
    entity::Entity e = std::move(built->entity);
    if (e.type9_selected_runtime_kind != entity::OrdinaryType9SelectedRuntimeKind::RunAwayAcquiringPublished) {
      throw std::runtime_error("the person does not run away");
    }
    // Zero angles give the person a known body basis. The basis input of a retained transition is
    // copied from the live person later on and has to agree with it when the frame is published.
    e.body_basis = hover::HoverBasis::from_angle_words(0, 0, 0);
    e.state_flags.commit(0x4, 0x4);
    // Ten entries, so that index 9, the type this person is born with, exists. It receives the
    // same metadata the person was constructed from, including the cry's sound and period.
    store.type_metadata.assign(10, {});
    store.type_metadata[9] = w.metadata;
    store.lease_high_word = 7;
    // The person goes into the store first. Snapshots are collected in store order, and the test
    // of the raw words reads the person at index 0.
    store.append_live_entity(std::move(e));
    // The neighbours are moved out of `w.live`, which then holds moved-from entities. Tests that
    // need another neighbour later make it in a PersonWorld of their own and append it to the
    // store.
    for (entity::Entity& other : w.live) store.append_live_entity(std::move(other));
    // The lease is read once the person is in the store. The entry check compares it with the live
    // one, and an owner with a different token is dropped with ActorLeaseChanged.
    owner.frame_token = store.actor_lease(PERSON);
    owner.entity_id = PERSON;
  }
  // Looks the person up anew on each call and dereferences the result directly, so PERSON has to
  // be in the store.
  entity::Entity& person() { return *store.find_entity(PERSON); }
  // `owner` is passed by value, so the production works on a copy and the fixture's owner stays as
  // it was. To run the following frame a caller assigns `*ticked.owner` back; without that the
  // next tick starts from the same owner again, which the test of the changed drive uses to try
  // twice.
  OrdinaryType9RunAwayOwnerTick tick(qel_formats::world_random::WorldRandom& random, std::uint32_t micros = 20000) {
    const SchedulerFrameContext frame{micros, {}, &w.terrain, &tail.cache, &tail.fx};
    return tick_ordinary_type9_run_away_owner_with_random_and_allocators(owner, store, frame, random);
  }
};

// Distance between two packed positions, taken as the larger of the differences in the words at
// bits 0 and 32; the word between them is left out. Each difference is cut to a signed 16-bit
// value, so a step over the wrap stays small: from 0xFFFF to 0x0001 gives -2 and counts as 2, not
// 65534.
std::uint32_t raw_moved(std::uint64_t a, std::uint64_t b) {
  const auto axis = [](std::uint64_t p, std::uint64_t q, unsigned shift) {
    return static_cast<std::uint32_t>(std::abs(static_cast<std::int16_t>(static_cast<std::uint16_t>(p >> shift) -
                                                                         static_cast<std::uint16_t>(q >> shift))));
  };
  return std::max(axis(a, b, 0), axis(a, b, 32));
}

// A candidate list of `n` records, the person's first.
std::vector<intro2_type9::Candidate> candidates(std::size_t n) {
  std::vector<intro2_type9::Candidate> list(n);
  // Three records get the ids 40, 1001 and 1002. The ids do not repeat, which the frozen frame
  // check needs: it refuses a list that names the person twice.
  for (std::size_t i = 0; i < n; ++i) list[i].id = static_cast<std::uint32_t>(i == 0 ? PERSON : 1000 + i);
  return list;
}

// The person's acquiring walk ended and its transition was retained with a
// plan whose program is of class `class_id`: the stage holds the walk's
// request, the owner the frozen frame, the visits, the drive and the plan.
// The plan is the reselection's own, under the first draw that picks the
// class (none: the fixture fails).
bool retain_transition(RunningPerson& p, std::uint8_t class_id) {
  entity::Entity& e = p.person();
  // The fixture can only stand in for an ended walk if the person has a Shared Retarget task in
  // its Primary slot. Otherwise it returns false before it has touched the owner.
  const auto walk_id = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  const auto* walk = e.actor_tasks.state_in_slot(ActorTaskSlot::Primary);
  if (!walk_id || walk == nullptr || walk->get_if<ActorTaskRuntimeFamily::SharedRetarget>() == nullptr) return false;
  OrdinaryType9RunAwayRootTransitionRequest request;
  request.kind = 1;
  request.controlled_actor_id = PERSON;
  request.visit = {ActorTaskSlot::Primary, *walk_id};
  // The request carries a copy of the walk's state, its task id and the selected components, all
  // read from the live person. They must still match when the tick checks them; a request that
  // does not gives RootTransitionRequestChanged.
  request.shared_retarget = *walk->get_if<ActorTaskRuntimeFamily::SharedRetarget>();
  request.selected = e.type9_pending_initial_selection;
  p.owner.stage = {Stage::SharedRetargetTransition, request};
  // The elapsed time of 20000 is repeated in the continuation below and is also the default of
  // `tick`. The frozen frame compares it exactly, so a change in one place has to be made in the
  // others.
  p.owner.post_task_basis_input = ordinary_type9_wander_production::post_task_basis_input(e, 20000, 0);
  std::array<std::optional<actor_task_owner::ActorTaskVisit>, 3> visits{};
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    // The array is indexed by the slot's number. A slot without a task keeps an empty entry, so
    // the visits also record which slots were free.
    if (const auto id = e.actor_tasks.task_in_slot(slot)) visits[static_cast<std::size_t>(slot)] = {{slot, *id}};
  }
  p.owner.root_task_visits = visits;
  // A copy of the drive as it stands when the walk ends. The transition compares it with the live
  // one and is blocked with RootPredecessorSubAChanged if they differ. Both dereferences are
  // unchecked, so the person needs a known and present drive.
  p.owner.predecessor_sub_a = **e.propulsion_runtime.known_value();
  OrdinaryType9RunAwayDispatcherContinuation c;
  for (const entity::Entity& other : p.store.entities()) c.snapshots.push_back(intro2_type9::candidate(other));
  // Made from the same unchanged entity as its entry in the snapshot list. The two must be equal,
  // since the frozen frame is refused once the person's own record differs from the listed one.
  c.own = intro2_type9::candidate(e);
  c.facts = ordinary_type9_root_wander_application::OrdinaryType9RootWanderEntityFacts::from_entity(e);
  c.entity_ids = {PERSON, PERSON, PERSON};
  c.callback_elapsed_micros = 20000;
  c.fresh_callback = 1;
  c.pass.entity_id = PERSON;
  c.pass.credited_micros = 20000;
  c.pass.fresh_callback = true;
  c.pass.root_facts = c.facts;
  p.owner.dispatcher_continuation = c;
  // Tries 1024 random words, 0x0000 to 0xFFC0 in steps of 0x40, each with a fresh generator, and
  // keeps the first plan whose program has the wanted class. The plan therefore comes out of the
  // real reselection over the current snapshots, and the search gives the same result on each run.
  // If no word leads to the class, the function returns false with the owner already changed, so a
  // caller must stop there.
  for (std::uint32_t word = 0; word < 0x10000; word += 0x40) {
    qel_formats::world_random::WorldRandom draws{testkit::random_state_for_word(static_cast<std::uint16_t>(word))};
    std::uint64_t count = 0;
    auto plan = ordinary_type9_root_reselection::plan_ordinary_type9_root_reselection(
        {c.own, e.behavior_context, p.w.metadata, c.snapshots, e.active_model}, {draws, count});
    if (plan && detail::selected_class(*plan) == class_id) {
      p.owner.reselection_plan = OrdinaryType9RunAwayRetainedPlan{std::move(*plan)};
      return true;
    }
  }
  return false;
}

}  // namespace

// Class 6 is a Wander program, which the tick applies without giving the person away. It takes two
// frames to change owners: the first publishes the root and clears what was retained, and the
// second finds that publication and returns a Wander successor in place of the owner.
TEST(OrdinaryType9RunAwayProduction, ARetainedWanderPlanIsAppliedInPlace) {
  RunningPerson p;
  ASSERT_TRUE(retain_transition(p, 6));
  qel_formats::world_random::WorldRandom random{3};
  auto ticked = p.tick(random);
  ASSERT_TRUE(ticked.owner) << "outcome " << ticked.outcome.code() << " drop " << static_cast<int>(ticked.outcome.drop);
  EXPECT_EQ(ticked.outcome.kind, Kind::RootWanderPublished)
      << "outcome " << ticked.outcome.code() << " " << ticked.outcome.block_detail;
  // The numeric code is checked beside the kind here and in other tests, so a renumbering of the
  // outcomes shows up even when the enumerators still compare equal.
  EXPECT_EQ(ticked.outcome.code(), 40u);
  EXPECT_FALSE(ticked.wander_successor) << "the frame completes under this owner first";
  ASSERT_TRUE(ticked.owner->root_publication);
  EXPECT_TRUE(ticked.owner->root_publication->is_wander());
  EXPECT_FALSE(ticked.owner->reselection_plan || ticked.owner->dispatcher_continuation || ticked.owner->root_task_visits);
  EXPECT_EQ(p.person().type9_selected_runtime_kind, entity::OrdinaryType9SelectedRuntimeKind::WanderNearPublished);

  // The next frame hands the person on to a Wander owner.
  p.owner = std::move(*ticked.owner);
  auto next = p.tick(random);
  EXPECT_FALSE(next.owner);
  EXPECT_TRUE(next.wander_successor);
  EXPECT_EQ(next.outcome.kind, Kind::RootContinuation);
  ASSERT_TRUE(next.outcome.continuation);
}

// A plan for a root the Run Away production does not run is handed to a
// Wander owner, whose retry applies it at once: the person then runs that
// root under its own owner, built from its current task.
TEST(OrdinaryType9RunAwayProduction, ARetainedGoToJobOrAttractPlanEndsTheOwnerWithARootContinuation) {
  using WanderKind = OrdinaryType9WanderProductionOutcome::Kind;
  using Runtime = entity::OrdinaryType9SelectedRuntimeKind;
  // Each row ties the class of a retained plan to the outcome the Wander owner reports for it and
  // to the root the person must run afterwards: 54 leads to Go To Job and 45 to Attract Attention.
  const struct {
    std::uint8_t class_id;
    WanderKind published;
    Runtime runtime;
  } cases[] = {{54, WanderKind::RootGoToJobPublished, Runtime::GoToJobPublished},
               {45, WanderKind::RootAttractAttentionPublished, Runtime::AttractAttentionPublished}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.class_id});
    RunningPerson p(0, true);
    // The player comes near once the person runs away.
    testkit::PersonWorld near;
    // The newcomer stands one unit away in x and 0x0EFF, or 3839 raw, in z, one raw step short of
    // 15 units. It has to be in the store before retain_transition, because the plan is chosen
    // from the snapshots taken there.
    p.store.append_live_entity(std::move(near.add_other(4, 1, X - 0x0100, Z + 0x0EFF)));
    ASSERT_TRUE(retain_transition(p, c.class_id));
    qel_formats::world_random::WorldRandom random{3};
    auto ticked = p.tick(random);
    EXPECT_FALSE(ticked.owner);
    EXPECT_EQ(ticked.outcome.kind, Kind::RootContinuation)
        << "outcome " << ticked.outcome.code() << " " << ticked.outcome.block_detail;
    EXPECT_EQ(ticked.outcome.code(), 37u);
    ASSERT_TRUE(ticked.outcome.continuation);
    EXPECT_EQ(ticked.outcome.continuation->kind, c.published)
        << "block " << static_cast<int>(ticked.outcome.continuation->block) << " drop " << static_cast<int>(ticked.outcome.continuation->drop) << " ("
        << ticked.outcome.continuation->block_detail << ")";
    // A root applied at once leaves through `successor`, the authority over the new current task.
    // `wander_successor` is filled in the other case, when the retry is refused and the transition
    // has to stay parked.
    EXPECT_FALSE(ticked.wander_successor) << "the Wander owner ends once the root stands";
    ASSERT_TRUE(ticked.successor) << "the person goes on under its next root's owner";
    EXPECT_EQ(ticked.successor->kind, c.runtime);
    EXPECT_EQ(p.person().type9_selected_runtime_kind, c.runtime);
    EXPECT_EQ(p.person().state_flags.value & 0x4u, 0x4u) << "the frame's body basis was published";
  }
}

// A root the retry cannot apply yet stays parked in the Wander owner, which
// retries it on its own ticks.
TEST(OrdinaryType9RunAwayProduction, AHandedOverTransitionTheRetryRefusesStaysParkedInTheWanderOwner) {
  RunningPerson p(0, true);
  ASSERT_TRUE(retain_transition(p, 54));
  // The frozen frame saw the person's animation otherwise than it stands.
  const auto* animation = p.person().actor_animation_runtime.known_value();
  // Starts from the live animation, or from a default controller when the person has none, and
  // moves its phase by one. The evidence then differs from the person in this one value, and the
  // retry is refused for the animation and for no other reason.
  actor_animation::ActorAnimationController seen = animation != nullptr && *animation ? **animation : actor_animation::ActorAnimationController{};
  seen.phase += 1;
  p.owner.dispatcher_continuation->animation = seen;
  qel_formats::world_random::WorldRandom random{3};
  auto ticked = p.tick(random);
  EXPECT_FALSE(ticked.owner);
  ASSERT_TRUE(ticked.outcome.continuation);
  EXPECT_EQ(ticked.outcome.continuation->kind, OrdinaryType9WanderProductionOutcome::Kind::Blocked);
  EXPECT_EQ(ticked.outcome.continuation->block,
            ordinary_type9_wander_production::OrdinaryType9WanderProductionBlock::RootPredecessorActorAnimationChanged);
  ASSERT_TRUE(ticked.wander_successor);
  ASSERT_TRUE(ticked.wander_successor->parked);
  EXPECT_TRUE(ticked.wander_successor->parked->transition.plan) << "the plan stays for the next retry";
  // A refused retry must leave the generator alone. The plan is already chosen, so a draw here
  // would shift the sequence for whatever uses it next.
  EXPECT_EQ(random.state, 3u) << "nothing drawn";

  // Seen as it stands: the Wander owner's own tick applies the root.
  ticked.wander_successor->parked = std::make_shared<const ordinary_type9_wander_production::OrdinaryType9WanderParkedRootTransition>(
      [&] {
        auto parked = *ticked.wander_successor->parked;
        // `animation` still points at the live person in the store, so this reads the controller
        // as it stands after the refused tick and not as it was when the pointer was taken.
        parked.evidence.animation = animation != nullptr ? *animation : std::nullopt;
        return parked;
      }());
  const SchedulerFrameContext frame{20000, {}, &p.w.terrain, &p.tail.cache, &p.tail.fx};
  auto retried = ordinary_type9_wander_production::tick_ordinary_type9_wander_owner_with_random_and_all_allocators(
      std::move(*ticked.wander_successor), p.store, frame, random);
  EXPECT_EQ(retried.outcome.kind, OrdinaryType9WanderProductionOutcome::Kind::RootGoToJobPublished)
      << "block " << static_cast<int>(retried.outcome.block);
  EXPECT_FALSE(retried.owner);
  ASSERT_TRUE(retried.successor);
  EXPECT_EQ(retried.successor->kind, entity::OrdinaryType9SelectedRuntimeKind::GoToJobPublished);
}

// The owner's authority, built when the scheduler took the person over,
// may be older than the graph the person runs: its Run Away root was
// published again in place since (new task ids), or a Wander root was. The
// owner that goes on with the person must not hold that old graph against
// it: a Wander owner that did refused every retry of its parked transition
// with RootTransitionRequestChanged, and the person stood still for good.
TEST(OrdinaryType9RunAwayProduction, AnOwnerBuiltOnAnOlderGraphHandsThePersonOnAsItRunsNow) {
  namespace current = ordinary_type9_current_task;
  const auto older_graph = [](const entity::Entity& person) {
    // Takes the true authority of the running person and adds 100 to each task id, so the kind
    // still fits while the ids belong to no task it runs. An authority without visits would come
    // back unchanged and prove nothing, hence the exception.
    auto authority = current::from_completed_native_visit(person, current::OrdinaryType9PlainCompletion{});
    if (!authority || authority->task_visits.empty()) throw std::runtime_error("the running person has no authority");
    for (auto& visit : authority->task_visits) visit.task_id += 100;
    return *authority;
  };
  const auto vouches_for = [](const auto& owner, const entity::Entity& person) {
    // An owner without an authority passes, and so does one whose authority matches the person's
    // present tasks. The hand-over may therefore drop the old record or renew it, but it may not
    // carry it along.
    return !owner.authority || current::authenticates_retained_entity(current::OrdinaryType9ProductionAuthority{*owner.authority}, person);
  };
  // Each scenario is a lambda called on the spot. A failed ASSERT returns from the enclosing
  // function only, so it ends that scenario while the next ones still run, and each SCOPED_TRACE
  // ends with its own.
  [&] {
    SCOPED_TRACE("a Go To Job plan handed over and retried at once");
    RunningPerson p(0, true);
    p.owner.authority = older_graph(p.person());
    ASSERT_TRUE(retain_transition(p, 54));
    qel_formats::world_random::WorldRandom random{3};
    auto ticked = p.tick(random);
    ASSERT_TRUE(ticked.outcome.continuation);
    EXPECT_EQ(ticked.outcome.continuation->kind, OrdinaryType9WanderProductionOutcome::Kind::RootGoToJobPublished)
        << "block " << static_cast<int>(ticked.outcome.continuation->block);
    ASSERT_TRUE(ticked.successor);
    EXPECT_EQ(p.person().type9_selected_runtime_kind, entity::OrdinaryType9SelectedRuntimeKind::GoToJobPublished);
  }();
  [&] {
    SCOPED_TRACE("a Go To Job plan the retry refuses stays parked and is retried");
    RunningPerson p(0, true);
    p.owner.authority = older_graph(p.person());
    ASSERT_TRUE(retain_transition(p, 54));
    const auto* animation = p.person().actor_animation_runtime.known_value();
    // The animation is dereferenced without a fallback in this scenario, so a person without one
    // has to stop it here.
    ASSERT_TRUE(animation != nullptr && *animation);
    actor_animation::ActorAnimationController seen = **animation;
    seen.phase += 1;
    p.owner.dispatcher_continuation->animation = seen;
    qel_formats::world_random::WorldRandom random{3};
    auto ticked = p.tick(random);
    ASSERT_TRUE(ticked.wander_successor);
    EXPECT_TRUE(vouches_for(*ticked.wander_successor, p.person()));
    auto parked = *ticked.wander_successor->parked;
    parked.evidence.animation = **animation;
    ticked.wander_successor->parked =
        std::make_shared<const ordinary_type9_wander_production::OrdinaryType9WanderParkedRootTransition>(parked);
    const SchedulerFrameContext frame{20000, {}, &p.w.terrain, &p.tail.cache, &p.tail.fx};
    auto retried = ordinary_type9_wander_production::tick_ordinary_type9_wander_owner_with_random_and_all_allocators(
        std::move(*ticked.wander_successor), p.store, frame, random);
    EXPECT_EQ(retried.outcome.kind, OrdinaryType9WanderProductionOutcome::Kind::RootGoToJobPublished)
        << "block " << static_cast<int>(retried.outcome.block);
  }();
  [&] {
    SCOPED_TRACE("a Wander plan applied in place, the Wander owner settling it");
    RunningPerson p;
    p.owner.authority = older_graph(p.person());
    ASSERT_TRUE(retain_transition(p, 6));
    qel_formats::world_random::WorldRandom random{3};
    auto ticked = p.tick(random);
    ASSERT_TRUE(ticked.owner);
    p.owner = std::move(*ticked.owner);
    auto next = p.tick(random);
    ASSERT_TRUE(next.wander_successor);
    EXPECT_FALSE(next.wander_successor->root_publication) << "the Wander root settled in the successor's tick";
    EXPECT_TRUE(vouches_for(*next.wander_successor, p.person()))
        << "the Run Away graph the person left vouches for nothing";
  }();
}

// One percent more in the retained drive is enough to block the transition. The block is not
// final: the owner returns with its plan, nothing is drawn, and a later tick can try again once
// the two agree.
TEST(OrdinaryType9RunAwayProduction, AChangedDriveKeepsTheRetainedPlan) {
  RunningPerson p;
  ASSERT_TRUE(retain_transition(p, 6));
  p.owner.predecessor_sub_a->drive_scale_percent += 1;
  qel_formats::world_random::WorldRandom random{3};
  auto ticked = p.tick(random);
  ASSERT_TRUE(ticked.owner);
  EXPECT_EQ(ticked.outcome.block, Block::RootPredecessorSubAChanged);
  EXPECT_TRUE(ticked.owner->reselection_plan) << "the plan stays for the next try";
  EXPECT_EQ(random.state, 3u);
  // Without its frozen frame it waits for one.
  p.owner.predecessor_sub_a->drive_scale_percent -= 1;
  // `p.owner` still has its plan, because the first tick only worked on a copy. With the drive put
  // right, the lack of the frozen frame is what blocks this second try.
  p.owner.dispatcher_continuation.reset();
  auto waiting = p.tick(random);
  ASSERT_TRUE(waiting.owner);
  EXPECT_EQ(waiting.outcome.block, Block::RootDispatcherContinuationUnavailable);
}

TEST(OrdinaryType9RunAwayProduction, AnAcquiringPersonWalksFrameAfterFrame) {
  RunningPerson p;
  // This owner holds no authority of its own, so the answer rests on the Run Away graph the person
  // is running.
  ASSERT_TRUE(post_task_owner_authority_authenticates(p.owner, p.person()));
  const std::uint64_t start = p.person().position_raw();
  qel_formats::world_random::WorldRandom random{3};
  int published = 0;
  // Twenty frames of 20000 microseconds make 0.4 seconds of walking. No frame may drop the owner
  // or block, and at least one has to report that its tail is pending.
  for (int frame = 0; frame < 20; ++frame) {
    OrdinaryType9RunAwayOwnerTick ticked = p.tick(random);
    ASSERT_TRUE(ticked.owner) << "frame " << frame << " outcome " << ticked.outcome.code() << " drop "
                              << static_cast<int>(ticked.outcome.drop);
    ASSERT_NE(ticked.outcome.kind, Kind::Blocked)
        << "frame " << frame << " block " << static_cast<int>(ticked.outcome.block) << " " << ticked.outcome.block_detail;
    if (ticked.outcome.kind == Kind::PostBasisTailPending) ++published;
    EXPECT_EQ(ticked.entity_id, PERSON);
    p.owner = std::move(*ticked.owner);
  }
  EXPECT_GT(published, 0);
  EXPECT_GT(raw_moved(start, p.person().position_raw()), 0u) << "the person left its place";
  // A counter that starts at 0 or at 1 stands at 21 after twenty ids, since 0 hands out 1 and goes
  // to 2. A single frame that took no id would leave it at 20 and fail here.
  EXPECT_GT(p.owner.next_transaction_id, 20u) << "every frame's tail takes a transaction id";
}

// The owner's tick as the shared tail checks call it.
constexpr auto RUN_AWAY_TICK = [](auto owner, auto& store, const auto& frame, auto& random) {
  return tick_ordinary_type9_run_away_owner_with_random_and_allocators(std::move(owner), store, frame, random);
};

TEST(OrdinaryType9RunAwayProduction, AFramesTailWithoutTheLevelsRecordsWaitsThenRunsInFull) {
  RunningPerson p;
  testkit::expect_tail_waits_for_the_level("Run Away", p, RUN_AWAY_TICK);
}

TEST(OrdinaryType9RunAwayProduction, AFramesTailThatMustWaitIsKeptAndResumedNotRunAgain) {
  // Only the fixture's type is passed here, not a person, in contrast to the test above, which
  // hands over one that is already built.
  testkit::expect_waiting_tail_kept_and_resumed<RunningPerson>("Run Away", RUN_AWAY_TICK);
}

// The owner keeps a record of the tasks the person runs, taken when the
// scheduler adopted it acquiring. Once the person has found its threat and
// flees, the record names the flight, so that it still vouches for the
// person (a hand-over from this owner passes it on).
TEST(OrdinaryType9RunAwayProduction, TheOwnersRecordOfThePersonsTasksFollowsItIntoItsFlight) {
  namespace current = ordinary_type9_current_task;
  RunningPerson p;
  // Something the person flees from comes right up to it.
  testkit::PersonWorld near;
  // The value is read from the metadata the person was born with, so the newcomer stays something
  // this person flees from if that metadata changes.
  const std::uint32_t feared = p.w.metadata.initializer->raw_dword_at_0xcc;
  // One unit away in x, and appended after the birth, so it takes no part in the choice of the
  // first root.
  p.store.append_live_entity(std::move(near.add_other(9, feared, X + 0x0100, Z)));
  auto adopted = current::from_completed_native_visit(p.person(), current::OrdinaryType9PlainCompletion{});
  ASSERT_TRUE(adopted);
  ASSERT_EQ(adopted->kind, entity::OrdinaryType9SelectedRuntimeKind::RunAwayAcquiringPublished);
  p.owner.authority = *adopted;
  qel_formats::world_random::WorldRandom random{3};
  int fleeing_frames = 0;
  // Runs until the person has ended three frames fleeing, so the record is checked after the
  // flight has gone on for a while and not just at the switch. The limit of 200 frames, four
  // seconds, ends a run in which it never flees, and the count below then fails.
  for (int frame = 0; frame < 200 && fleeing_frames < 3; ++frame) {
    OrdinaryType9RunAwayOwnerTick ticked = p.tick(random);
    ASSERT_TRUE(ticked.owner) << "frame " << frame << " outcome " << ticked.outcome.code();
    ASSERT_NE(ticked.outcome.kind, Kind::Blocked)
        << "frame " << frame << " block " << static_cast<int>(ticked.outcome.block) << " " << ticked.outcome.block_detail;
    p.owner = std::move(*ticked.owner);
    if (p.person().type9_selected_runtime_kind == entity::OrdinaryType9SelectedRuntimeKind::RunAwayFleeingPublished) {
      ++fleeing_frames;
    }
  }
  ASSERT_EQ(fleeing_frames, 3) << "the person finds the creature beside it and flees";
  ASSERT_TRUE(p.owner.authority);
  EXPECT_EQ(p.owner.authority->kind, entity::OrdinaryType9SelectedRuntimeKind::RunAwayFleeingPublished);
  EXPECT_TRUE(current::authenticates_retained_entity(current::OrdinaryType9ProductionAuthority{*p.owner.authority},
                                                     p.person()));
}

TEST(OrdinaryType9RunAwayProduction, AGonePersonOrAStaleLeaseDropsTheOwnerWithoutADraw) {
  qel_formats::world_random::WorldRandom random{3};
  RunningPerson p;
  // Flips a bit in the upper half of the token, so the person is still found by its id and only
  // the lease disagrees.
  p.owner.frame_token ^= std::uint64_t{1} << 40;
  const auto changed = p.tick(random);
  EXPECT_FALSE(changed.owner);
  EXPECT_EQ(changed.outcome.kind, Kind::Dropped);
  EXPECT_EQ(changed.outcome.code(), 46u);
  EXPECT_EQ(changed.outcome.drop, Drop::ActorLeaseChanged);

  RunningPerson q;
  // No entity has the id 41, while the token is still the valid one of person 40. The result is
  // EntityUnavailable, so a missing person is reported ahead of any question about the lease.
  q.owner.entity_id = 41;
  const auto gone = q.tick(random);
  EXPECT_FALSE(gone.owner);
  EXPECT_EQ(gone.outcome.drop, Drop::EntityUnavailable);
  EXPECT_EQ(random.state, 3u);
}

TEST(OrdinaryType9RunAwayProduction, TheAuthoredCryMustBeSound85WithPeriodZero) {
  qel_formats::world_random::WorldRandom random{3};
  // A period of 1 with the right sound 85. Both values come back as the details of the block, 85
  // first and then 1, which tells a reader which half of the pair was wrong.
  RunningPerson p(1);
  const auto ticked = p.tick(random);
  ASSERT_TRUE(ticked.owner);
  EXPECT_EQ(ticked.outcome.kind, Kind::Blocked);
  EXPECT_EQ(ticked.outcome.block, Block::AuthoredRunAwayAudioMismatch);
  EXPECT_EQ(ticked.outcome.code(), 32u);
  EXPECT_EQ(ticked.outcome.block_detail, 85u);
  EXPECT_EQ(ticked.outcome.block_detail_second, 1u);
  EXPECT_EQ(ticked.owner->stage.value, Stage::AcquiringReady) << "the owner stays ready for the next frame";
}

TEST(OrdinaryType9RunAwayProduction, AFailedOwnerReportsItsFailureEveryFrame) {
  qel_formats::world_random::WorldRandom random{3};
  RunningPerson p;
  // The failure stage has no way back in these frames: each tick returns the owner with the same
  // block and draws nothing, however often it is called.
  p.owner.stage = {Stage::CallbackFailure, std::nullopt};
  for (int frame = 0; frame < 3; ++frame) {
    auto ticked = p.tick(random);
    ASSERT_TRUE(ticked.owner);
    EXPECT_EQ(ticked.outcome.block, Block::CallbackFailurePending);
    EXPECT_EQ(ticked.outcome.code(), 2u);
    p.owner = std::move(*ticked.owner);
  }
  EXPECT_EQ(random.state, 3u);
}

TEST(OrdinaryType9RunAwayProduction, ARetainedTransitionWithoutItsFrozenFrameWaits) {
  qel_formats::world_random::WorldRandom random{3};
  RunningPerson p;
  // A retained request that no longer describes the person.
  p.owner.stage = {Stage::SharedRetargetTransition, OrdinaryType9RunAwayRootTransitionRequest{}};
  // A default request names no task of this person, so the check against the live person fails
  // before the missing frozen frame matters.
  auto changed = p.tick(random);
  ASSERT_TRUE(changed.owner);
  EXPECT_EQ(changed.outcome.block, Block::RootTransitionRequestChanged);
  // A stage that is no transition is refused by the continuation itself.
  p.owner.stage = {Stage::AcquiringReady, std::nullopt};
  // The continuation is called directly, since a tick with the stage AcquiringReady would run an
  // ordinary frame and never get there.
  const SchedulerFrameContext frame{20000, {}, &p.w.terrain, &p.tail.cache, &p.tail.fx};
  auto pending = continue_ordinary_type9_run_away_root_transition_with_allocators(p.owner, p.store, frame, random);
  ASSERT_TRUE(pending.owner);
  EXPECT_EQ(pending.outcome.block, Block::RootTransitionPending);
  EXPECT_EQ(pending.outcome.code(), 1u);
  EXPECT_EQ(random.state, 3u);
}

TEST(OrdinaryType9RunAwayProduction, TransactionIdsNeverUseZero) {
  struct Case {
    std::uint64_t counter, id, after;
  };
  constexpr Case CASES[] = {
      {0, 1, 2},  // a counter at 0 hands out 1 and does not hand it out again
      {1, 1, 2},
      {41, 41, 42},
      {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max(), 1},
  };
  for (const Case& c : CASES) {
    std::uint64_t counter = c.counter;
    EXPECT_EQ(take_transaction_id(counter), c.id) << c.counter;
    EXPECT_EQ(counter, c.after) << c.counter;
    // The second take starts from the counter as the first one left it. After the largest value
    // that is 1, so the ids differ across the wrap as well.
    EXPECT_NE(take_transaction_id(counter), c.id) << "the next frame takes another id";
  }
}

TEST(OrdinaryType9RunAwayProduction, TheCallbackMassWrapsAndIsNeverZero) {
  struct Case {
    std::uint16_t pending, mass;
  };
  // 0xfff5 plus 10 is 0xffff, the last sum that fits. 0xfff6 plus 10 wraps to 0 and is raised to
  // 1, while 0xffff plus 10 wraps to 9 and stays.
  constexpr Case CASES[] = {{0, 10}, {0xfff5, 0xffff}, {0xfff6, 1}, {0xffff, 9}};
  for (const Case& c : CASES) EXPECT_EQ(run_away_callback_mass(c.pending), c.mass) << c.pending;
}

TEST(OrdinaryType9RunAwayProduction, RawWordsSaturateToThirtyTwoBitsAndKeepTheirLowHalf) {
  EXPECT_EQ(ordinary_type9_units::angle_word(std::numeric_limits<float>::quiet_NaN()), 0u);
  // The product is 2304000000, above the largest signed 32-bit value, so it is held at 2147483647,
  // whose low half is 0xFFFF. The negative case is held at the smallest value, whose low half is
  // 0. By contrast 300.5 gives 76928, which fits in 32 bits and loses only its upper half, leaving
  // 0x2C80.
  EXPECT_EQ(qel_formats::fixed_math::saturating_f32_to_i32(9'000'000.0f * 256.0f), 2147483647);
  EXPECT_EQ(ordinary_type9_units::raw_coordinate_word(9'000'000.0f), 0xFFFFu);
  EXPECT_EQ(ordinary_type9_units::raw_coordinate_word(-9'000'000.0f), 0x0000u);
  EXPECT_EQ(ordinary_type9_units::raw_coordinate_word(300.5f), static_cast<std::uint16_t>(76928));
  // The snapshots carry the same words.
  RunningPerson p;
  p.person().position = {9'000'000.0f, -1.0f, 300.5f};
  const auto snapshots = collect_controlled_entity_snapshots(p.store);
  ASSERT_EQ(snapshots.size(), p.store.entities().size());
  EXPECT_EQ(snapshots[0].id, PERSON);
  EXPECT_EQ(snapshots[0].position_raw, (std::array<std::uint16_t, 3>{0xFFFF, 0xFF00, static_cast<std::uint16_t>(76928)}));
}

TEST(OrdinaryType9RunAwayProduction, APendingBubbleIsReissuedWithItsSurfaceByte) {
  // In x, 0x8000 is read unsigned and gives 128, while 0xFF00 in y is signed and gives -1. The
  // motion's y of -400 is raised by 400 to exactly 0. A motion word of 256 scales to 15625/16384,
  // or 0.95367431640625, and -512 to minus twice that. The surface byte 0x5C fills the low byte of
  // the surface word and all eight bytes of the last field.
  const OrdinaryType9RunAwayBubbleObservation observation{
      .position_raw = {0x8000, 0xFF00, 0x0200}, .spawn_word = 7, .spawn_byte = 3, .motion = {256, -400, -512}, .surface = 0x5C};
  const OrdinaryType9RunAwayBubbleSpawn spawn = run_away_bubble_reissue(observation);
  EXPECT_EQ(spawn.position, (std::array<float, 3>{128.0f, -1.0f, 2.0f}));
  EXPECT_EQ(spawn.leading_word, 1u);
  EXPECT_EQ(spawn.spawn_word, 7u);
  EXPECT_EQ(spawn.spawn_byte, 3u);
  EXPECT_EQ(spawn.particle_type, 787u);
  EXPECT_EQ(spawn.shape_word, 0x0100000000500040u);
  EXPECT_EQ(spawn.scale, 256u);
  EXPECT_EQ(spawn.surface_word, 0x20102A5Cu);
  EXPECT_EQ(spawn.surface_bytes, 0x5C5C5C5C5C5C5C5Cu);
  EXPECT_EQ(spawn.motion, (std::array<float, 3>{0.95367431640625f, 0.0f, -2.0f * 0.95367431640625f}));
}

TEST(OrdinaryType9RunAwayProduction, TheMainBaseAbortTakesOnlyAnOwnerAtRestWithNothingRetained) {
  // Two states pass: an owner ready with its tail idle, and one in the OuterTail stage whose tail
  // has been observed. The owners that follow are copies of one of these with a single thing
  // changed, so each refusal has one cause.
  OrdinaryType9RunAwayProductionOwner ready;
  EXPECT_TRUE(main_base_abort_compatible(ready));
  OrdinaryType9RunAwayProductionOwner observed;
  observed.stage.value = Stage::OuterTail;
  observed.outer_tail = OrdinaryType9OuterTail::Observed;
  EXPECT_TRUE(main_base_abort_compatible(observed)) << "its frame's tail completed";
  OrdinaryType9RunAwayProductionOwner running = observed;
  running.outer_tail = OrdinaryType9OuterTail::Idle;
  EXPECT_FALSE(main_base_abort_compatible(running)) << "a tail still on its way";
  OrdinaryType9RunAwayProductionOwner stray = ready;
  stray.outer_tail = OrdinaryType9OuterTail::Observed;
  EXPECT_FALSE(main_base_abort_compatible(stray)) << "a tail observed outside a tail frame";
  OrdinaryType9RunAwayProductionOwner completed_and_kept = observed;
  completed_and_kept.retained_outcome = Outcome::of(Kind::PostBasisTailPending, PERSON);
  EXPECT_FALSE(main_base_abort_compatible(completed_and_kept)) << "an outcome still to report";
  OrdinaryType9RunAwayProductionOwner current = ready;
  // The authority is left empty on purpose, because its presence alone rules the owner out.
  current.authority.emplace();
  EXPECT_FALSE(main_base_abort_compatible(current)) << "only the first root's owner";
  OrdinaryType9RunAwayProductionOwner retained = ready;
  retained.retained_outcome = Outcome::of(Kind::PostBasisTailPending, PERSON);
  EXPECT_FALSE(main_base_abort_compatible(retained));
  OrdinaryType9RunAwayProductionOwner pending = ready;
  pending.stage = {Stage::RunAwayTransition, OrdinaryType9RunAwayRootTransitionRequest{}};
  EXPECT_FALSE(main_base_abort_compatible(pending));
}

namespace sched = specialized_actor_task_production;

// A particle hit on a person running away: an owner whose visit of this
// frame is complete under the person's lease hands the person's running
// graph over, plainly, with its transaction counter as the lease word.
// Without a completed visit (its frame's outcome still to report, a retained
// reselection plan, a transition pending, its tail still running, another
// lease, a root publication the person no longer holds, a person no longer
// running away) the owner comes back as it was, as it does when the person's
// graph refuses (the person is not the one its construction made).
TEST(OrdinaryType9RunAwayNativeHit, TheOwnerHandsThePersonOverOnlyWithItsVisitComplete) {
  // The first flag of a case tells whether the owner's visit counts as complete, the second
  // whether the person is handed over. The last case of this list has true and then false: the
  // visit is complete, but the person's own graph refuses.
  std::vector<testkit::RootOwnerHitCase<RunningPerson>> cases = {
      {"acquiring at rest", [](RunningPerson&) {}, true, true},
      {"its outcome still to report",
       [](RunningPerson& p) { p.owner.retained_outcome = Outcome::of(Kind::PostBasisTailPending, PERSON); }, false,
       false},
      {"a retained reselection plan",
       [](RunningPerson& p) {
         // The plan alone stays of a transition that was deferred.
         if (!retain_transition(p, 6)) throw std::runtime_error("no plan of class 6");
         // The stage and the rest of the frozen transition are taken back, since a pending stage
         // would make the visit incomplete by itself and the case would not show that the kept
         // plan is enough.
         p.owner.stage = {};
         p.owner.dispatcher_continuation.reset();
         p.owner.root_task_visits.reset();
         p.owner.predecessor_sub_a.reset();
       },
       false, false},
      {"a transition pending",
       [](RunningPerson& p) {
         p.owner.stage = {Stage::RunAwayTransition, OrdinaryType9RunAwayRootTransitionRequest{}};
       },
       false, false},
      {"its tail still running", [](RunningPerson& p) { p.owner.stage.value = Stage::OuterTail; }, false, false},
      {"another lease", [](RunningPerson& p) { p.owner.frame_token += 1ull << 32; }, false, false},
      {"a root publication the person no longer holds",
       [](RunningPerson& p) { p.owner.root_publication.emplace(); }, false, false},
      {"a person no longer running away",
       [](RunningPerson& p) {
         p.person().type9_selected_runtime_kind = entity::OrdinaryType9SelectedRuntimeKind::WanderNearPublished;
       },
       false, false},
      {"not the person its construction made", [](RunningPerson& p) { p.person().capability_flags ^= 1; }, true,
       false},
  };
  for (auto& c : testkit::shared_root_owner_hit_cases<RunningPerson>(
           [](RunningPerson& p) { p.owner.stage.value = Stage::OuterTail; })) {
    cases.push_back(std::move(c));
  }
  testkit::expect_root_owner_hits<sched::SpecializedActorTaskFamily::OrdinaryType9RunAway>(
      shipped_ordinary_type9_run_away_family(), cases, completed_visit_lease,
      [](const OrdinaryType9RunAwayProductionOwner&) { return false; },
      entity::OrdinaryType9SelectedRuntimeKind::RunAwayAcquiringPublished);
}

// Starts from one frame that passes, then changes one thing at a time on a copy: the elapsed time
// by a single microsecond, the person's id, a second record of the person, the person's own
// record, and an empty list.
TEST(OrdinaryType9RunAwayProduction, AFrozenFrameAuthenticatesThePersonOnce) {
  OrdinaryType9RunAwayDispatcherContinuation c;
  c.snapshots = candidates(3);
  c.own = c.snapshots[0];
  c.entity_ids = {PERSON, PERSON, PERSON};
  c.callback_elapsed_micros = 20000;
  EXPECT_TRUE(c.authenticates(PERSON, 20000));
  EXPECT_FALSE(c.authenticates(PERSON, 20001)) << "another frame's callback";
  EXPECT_FALSE(c.authenticates(PERSON + 1, 20000));
  OrdinaryType9RunAwayDispatcherContinuation twice = c;
  twice.snapshots.push_back(c.own);
  EXPECT_FALSE(twice.authenticates(PERSON, 20000)) << "the person twice in the list";
  OrdinaryType9RunAwayDispatcherContinuation moved = c;
  moved.own.position_xy += 1;
  EXPECT_FALSE(moved.authenticates(PERSON, 20000)) << "its own record no longer the listed one";
  OrdinaryType9RunAwayDispatcherContinuation empty = c;
  empty.snapshots.clear();
  EXPECT_FALSE(empty.authenticates(PERSON, 20000));
}

// Forks of the three root owners with 500-record lists: equal to their
// source, sharing no storage with it.
TEST(OrdinaryType9RootOwnerForks, AForkIsADeepCopyOfItsSource) {
  OrdinaryType9RunAwayProductionOwner run_away;
  run_away.entity_id = PERSON;
  run_away.dispatcher_continuation.emplace();
  run_away.dispatcher_continuation->snapshots = candidates(500);
  run_away.retained_outcome = Outcome::root_continuation(
      PERSON, OrdinaryType9WanderProductionOutcome::of(OrdinaryType9WanderProductionOutcome::Kind::RootGoToJobPublished,
                                                       PERSON));
  OrdinaryType9RunAwayProductionOwner run_away_fork = run_away.fork_for_main_base_abort_transaction();
  const OrdinaryType9RunAwayProductionOwner second = run_away.fork_for_main_base_abort_transaction();
  EXPECT_EQ(run_away_fork, run_away);
  EXPECT_EQ(second, run_away_fork);
  ASSERT_TRUE(run_away_fork.retained_outcome->continuation);
  // Equal content is not enough, as a shared continuation would compare equal too. Comparing the
  // addresses shows that the fork holds its own.
  EXPECT_NE(&*run_away_fork.retained_outcome->continuation, &*run_away.retained_outcome->continuation)
      << "its own copy";
  run_away_fork.dispatcher_continuation->snapshots.resize(10);
  EXPECT_EQ(run_away.dispatcher_continuation->snapshots.size(), 500u);
  EXPECT_EQ(second.dispatcher_continuation->snapshots.size(), 500u);

  OrdinaryType9WanderProductionOwner wander;
  wander.entity_id = PERSON;
  ordinary_type9_wander_production::OrdinaryType9WanderParkedRootTransition parked;
  parked.transition.snapshots = candidates(500);
  wander.parked = std::make_shared<const ordinary_type9_wander_production::OrdinaryType9WanderParkedRootTransition>(parked);
  OrdinaryType9WanderProductionOwner wander_fork = wander.fork_for_main_base_abort_transaction();
  ASSERT_TRUE(wander_fork.parked);
  // `parked` is a shared pointer, and a plain copy of the owner would point at the same record.
  // The fork has to make a new record, and the comparison of `data()` below shows that its list
  // has storage of its own as well.
  EXPECT_NE(wander_fork.parked.get(), wander.parked.get());
  EXPECT_EQ(wander_fork.parked->transition.snapshots, wander.parked->transition.snapshots);
  EXPECT_NE(wander_fork.parked->transition.snapshots.data(), wander.parked->transition.snapshots.data());
  auto grown = *wander_fork.parked;
  grown.transition.snapshots.push_back({});
  wander_fork.parked = std::make_shared<const ordinary_type9_wander_production::OrdinaryType9WanderParkedRootTransition>(grown);
  EXPECT_EQ(wander.parked->transition.snapshots.size(), 500u);

  OrdinaryType9GoToJobProductionOwner job;
  job.entity_id = PERSON;
  ordinary_type9_go_to_job_production::OrdinaryType9GoToJobParkedRootTransition job_parked;
  job_parked.transition.snapshots = candidates(500);
  // The Go To Job owner keeps its parked transition in `dispatcher_continuation`, again through a
  // shared pointer to const, so its fork is held to the same checks on the record and on the
  // list's storage.
  job.dispatcher_continuation =
      std::make_shared<const ordinary_type9_go_to_job_production::OrdinaryType9GoToJobParkedRootTransition>(job_parked);
  const OrdinaryType9GoToJobProductionOwner job_fork = job.fork_for_main_base_abort_transaction();
  ASSERT_TRUE(job_fork.dispatcher_continuation);
  EXPECT_NE(job_fork.dispatcher_continuation.get(), job.dispatcher_continuation.get());
  EXPECT_EQ(job_fork.dispatcher_continuation->transition.snapshots, job.dispatcher_continuation->transition.snapshots);
  EXPECT_NE(job_fork.dispatcher_continuation->transition.snapshots.data(),
            job.dispatcher_continuation->transition.snapshots.data());

  // An owner with nothing retained forks to the same absences.
  const OrdinaryType9RunAwayProductionOwner bare;
  const OrdinaryType9RunAwayProductionOwner bare_fork = bare.fork_for_main_base_abort_transaction();
  EXPECT_EQ(bare_fork, bare);
  EXPECT_FALSE(bare_fork.dispatcher_continuation || bare_fork.reselection_plan || bare_fork.root_publication ||
               bare_fork.retained_outcome);
}

}  // namespace qel_game::ordinary_type9_run_away_production::ordinary_type9_run_away_production_test
