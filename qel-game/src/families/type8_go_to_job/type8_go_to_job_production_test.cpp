#include "qel_game/families/type8_go_to_job/type8_go_to_job_production.hpp"

#include <gtest/gtest.h>

#include <numbers>

#include "qel_game/families/common/factory_production.hpp"
#include "qel_game/families/ordinary_type9/job_nearby.hpp"
#include "qel_game/families/type8_go_to_job/root_transition.hpp"
#include "qel_game/families/type8_go_to_job/wander.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "testkit/fatal_stop_text.hpp"
#include "testkit/person_world.hpp"
#include "testkit/person_worker.hpp"

namespace qel_game::type8_go_to_job_production::type8_go_to_job_production_test {

namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using Kind = Type8GoToJobOutcome::Kind;
constexpr std::uint32_t WORKER = 40;
constexpr std::uint32_t JOB = 5;
constexpr std::uint16_t X = 0x4E80, Z = 0x3E40;

// A worker that has just ended its Wander root (its clock past 5000 ms), in a
// store of its own with, when asked, a factory with room inside its box.
// The worker's type carries the two rows a worker's reselection requires:
// (13, 100, Go To Job) and (1, 1, Wander).
struct EndingWorker {
  testkit::PersonWorld w;
  entity::EntityManager store;
  Type8GoToJobOwner owner;

  explicit EndingWorker(bool job_near) {
    qel_formats::world_random::WorldRandom random{11};
    auto built = ordinary_type9_construction::construct_ordinary_type9(w.request(WORKER, 9, X, Z), random);
    if (!built) throw std::runtime_error("the body was not built");
    testkit::PersonWorker made = testkit::person_worker(std::move(built->entity), PHASE_WANDER_LIFETIME_OVER);
    entity::EntityTypeRuntimeMetadata worker = w.metadata;
    worker.initializer->behavior_choices = {{13, 100, 54}, {1, 1, 6}};
    store.type_metadata.assign(10, {});
    store.type_metadata[8] = worker;
    store.type_metadata[9] = w.metadata;
    store.lease_high_word = 7;
    owner = made.owner;
    owner.reason_words = WANDER_REASON_WORDS;
    owner.pending_elapsed_micros = 20000;
    store.append_live_entity(std::move(made.entity));
    if (job_near) {
      // A working factory with room for one more scientist.
      entity::Entity& job = w.add_other(JOB, job_nearby::OFFERS_WORK, X + 0x0100, Z + 0x0100);
      job.factory_production = entity::FactoryProductionRecord{};
      job.factory_production->staffing = factory_production::FactoryProductionRuntime{};
      job.factory_production->staffing->scientist_capacity_raw = 3;
      store.append_live_entity(std::move(job));
    }
  }
  entity::Entity& worker() { return *store.find_entity(WORKER); }
  const entity::EntityTypeRuntimeMetadata& metadata() const { return store.type_metadata[8]; }
  Type8GoToJobOutcome resume(qel_formats::world_random::WorldRandom& random) {
    return root_transition::resume_root_transition(owner, store, random, metadata());
  }
};

}  // namespace

// With a job in the box the choice draws one word r: the job row wins while
// (r x 101) >> 16 is below 100, which is about 100 draws in 101; the last of
// them picks Wander.
TEST(Type8RootTransition, AJobInTheBoxIsChosenInAbout100DrawsOf101) {
  struct Case {
    std::uint16_t word;
    std::uint32_t chosen;
  };
  for (const Case c : {Case{0, 54}, Case{0x8000, 54}, Case{64887, 54}, Case{64888, 6}, Case{0xFFFF, 6}}) {
    EndingWorker t(true);
    qel_formats::world_random::WorldRandom random{testkit::random_state_for_word(c.word)};
    const Type8GoToJobOutcome o = t.resume(random);
    ASSERT_EQ(o.kind, Kind::RootTransitioned) << c.word << " blocked " << int{o.blocking_reason};
    EXPECT_EQ(o.chosen_class, c.chosen) << c.word;
    EXPECT_EQ(t.owner.phase, PHASE_RUNNING) << c.word;
    EXPECT_EQ(t.owner.primary_task_id, o.new_task_id) << c.word;
    EXPECT_NE(o.new_task_id, o.retired_task_id) << c.word;
    const auto* state = t.worker().actor_tasks.state_in_slot(ActorTaskSlot::Primary);
    ASSERT_NE(state, nullptr);
    if (c.chosen == 54) {
      EXPECT_EQ(state->family(), ActorTaskRuntimeFamily::GoToJob) << c.word;
      EXPECT_EQ(t.owner.root_kind, 1) << c.word;
      EXPECT_EQ(t.owner.go_to_job_word, JOB) << c.word;
    } else {
      EXPECT_EQ(state->family(), ActorTaskRuntimeFamily::OrdinaryType9Wander) << c.word;
      EXPECT_EQ(t.owner.root_kind, 2) << c.word;
    }
    EXPECT_TRUE(root_transition::context_matches_task(t.owner.behavior_context.value(), t.owner.root_kind)) << c.word;
  }
}

// The choice itself, one draw each: with no job found only the Wander row
// weighs; rows where nothing weighs (a Wander row of weight 0 and no job)
// are not a worker's, and choosing among them is a fatal stop.
TEST(Type8RootTransition, TheChoiceDrawsOnceAndAWanderRowWithoutWeightIsAFatalStop) {
  using Choices = std::vector<entity_behavior::BehaviorChoice>;
  const Choices exact{{13, 100, 54}, {1, 1, 6}};
  struct Case {
    bool job_found;
    std::uint16_t word;
    std::uint32_t chosen;
  };
  for (const Case c : {Case{false, 0, 6}, Case{false, 0xFFFF, 6}, Case{true, 0, 54}, Case{true, 0xFFFF, 6}}) {
    qel_formats::world_random::WorldRandom random{testkit::random_state_for_word(c.word)};
    qel_formats::world_random::WorldRandom once{random.state};
    once.next();
    EXPECT_EQ(root_transition::choose_type8_root(exact, c.job_found, random).class_id, c.chosen) << c.word;
    EXPECT_EQ(random.state, once.state) << "one draw";
  }
  qel_formats::world_random::WorldRandom random{3};
  testkit::expect_fatal_stop_text(
      [&] { (void)root_transition::choose_type8_root(Choices{{13, 100, 54}, {1, 0, 6}}, false, random); },
      "class6 always has positive weight");
}

// A walking worker stands on the hills under it, wherever the walk left it.
TEST(Type8Ground, AWalkingWorkerKeepsToTheGroundUnderIt) {
  for (const float height : {-3.0f, 0.0f, 12.5f}) {
    EndingWorker t(false);
    entity::Entity& worker = t.worker();
    worker.position.set(1, height);
    worker.velocity = {0.5f, -2.0f, 0.25f};
    worker.state_flags.value &= ~(1u << 23);
    keep_to_ground(worker, t.w.terrain);
    const entity::RawPosition at = entity::raw_position(worker);
    EXPECT_EQ(at.y, t.w.terrain.bilinear_height_raw(at.x, at.z)) << height;
    EXPECT_EQ(at.x, X) << "it stays where it stands";
    EXPECT_EQ(worker.velocity[1], 0.0f) << "it neither rises nor falls";
    EXPECT_EQ(worker.velocity[0], 0.5f);
    EXPECT_NE(worker.state_flags.value & (1u << 23), 0u) << "grounded";
  }
}

// Its reselection's frame ends on the ground too, given the terrain.
TEST(Type8Ground, TheRootTransitionsFrameEndsOnTheGround) {
  EndingWorker t(true);
  t.worker().position.set(1, 40.0f);
  qel_formats::world_random::WorldRandom random{testkit::random_state_for_word(0)};
  const Type8GoToJobOutcome o = root_transition::resume_root_transition(t.owner, t.store, random, t.metadata(), &t.w.terrain);
  ASSERT_EQ(o.kind, Kind::RootTransitioned);
  const entity::RawPosition at = entity::raw_position(t.worker());
  EXPECT_EQ(at.y, t.w.terrain.bilinear_height_raw(at.x, at.z));
}

TEST(Type8RootTransition, WithNoJobTheWorkerAlwaysWandersOnOneDraw) {
  for (const std::uint16_t word : {std::uint16_t{0}, std::uint16_t{40000}, std::uint16_t{0xFFFF}}) {
    EndingWorker t(false);
    qel_formats::world_random::WorldRandom random{testkit::random_state_for_word(word)};
    qel_formats::world_random::WorldRandom one = random;
    one.next();
    const Type8GoToJobOutcome o = t.resume(random);
    ASSERT_EQ(o.kind, Kind::RootTransitioned) << word;
    EXPECT_EQ(o.chosen_class, 6u) << word;
    EXPECT_EQ(random, one) << word;
  }
}

// A reselection that cannot run blocks with its reason, keeps the pending
// phase and changes nothing, so the next frame tries again.
TEST(Type8RootTransition, ABlockedTransitionKeepsItsPhaseAndTheWorldAsTheyWere) {
  struct Case {
    const char* what;
    void (*change)(EndingWorker&);
    std::uint8_t reason;
  };
  const Case cases[] = {
      {"the dying bit unknown", [](EndingWorker& t) { t.worker().state_flags.known_mask &= ~0x4000u; }, 0},
      {"a master-motion bit unknown", [](EndingWorker& t) { t.worker().state_flags.known_mask &= ~0x80000u; }, 0},
      {"dying", [](EndingWorker& t) { t.worker().state_flags.value |= 0x4000u; }, 1},
      {"no rows", [](EndingWorker& t) { t.store.type_metadata[8].initializer->behavior_choices.clear(); }, 2},
      {"other rows",
       [](EndingWorker& t) { t.store.type_metadata[8].initializer->behavior_choices = {{1, 1, 6}, {1, 1, 54}}; }, 3},
      {"no drive", [](EndingWorker& t) { t.worker().propulsion_runtime = {}; }, 4},
  };
  for (const Case& c : cases) {
    EndingWorker t(true);
    c.change(t);
    const entity::Entity before = t.worker();
    const Type8GoToJobOwner owner_before = t.owner;
    qel_formats::world_random::WorldRandom random{3};
    for (int frame = 0; frame < 3; ++frame) {
      const Type8GoToJobOutcome o = t.resume(random);
      EXPECT_EQ(o.kind, Kind::RootTransitionBlocked) << c.what;
      EXPECT_EQ(o.blocking_reason, c.reason) << c.what;
    }
    EXPECT_TRUE(t.owner == owner_before) << c.what;
    EXPECT_TRUE(t.worker() == before) << c.what;
    EXPECT_EQ(random.state, 3u) << c.what;
  }
}

// A worker whose state word holds the no-reselection bit completes its frame
// on its root and runs it again.
TEST(Type8RootTransition, TheNoReselectionBitCompletesTheFrameOnTheSameRoot) {
  EndingWorker t(true);
  t.worker().state_flags.value |= 0x1000u;
  const std::uint64_t primary = t.owner.primary_task_id;
  qel_formats::world_random::WorldRandom random{3};
  const Type8GoToJobOutcome o = t.resume(random);
  EXPECT_EQ(o.kind, Kind::FrameCompleted);
  EXPECT_EQ(o.reason_phase, PHASE_WANDER_LIFETIME_OVER);
  EXPECT_EQ(t.owner.phase, PHASE_RUNNING);
  EXPECT_EQ(t.owner.primary_task_id, primary);
  EXPECT_EQ(random.state, 3u);
}

// A new Wander target comes on about one frame in 64 (the draw's bits
// 0x3F0000 all clear), always within -1024 to +1023 raw units of the anchor
// in x and z and at the anchor's height.
TEST(Type8Wander, TheTargetMovesOnlyOnAFrameIn64AndStaysNearTheAnchor) {
  const entity::RawPosition anchor{0x0100, 0x0230, 0xFF80};
  qel_formats::world_random::WorldRandom random{77};
  int replaced = 0;
  for (int frame = 0; frame < 64 * 64; ++frame) {
    qel_formats::world_random::WorldRandom peek = random;
    const bool due = (peek.next() & 0x3F0000u) == 0;
    wander_near_location::WanderNearPrivateState state;
    state.target_position_raw = {1, 2, 3};
    const Type8WanderRetarget r = wander::retarget_around_anchor(state, anchor, random);
    ASSERT_EQ(r.replaced, due) << frame;
    if (!r.replaced) {
      EXPECT_EQ(state.target_position_raw, (wander_near_location::RawPositionWords{1, 2, 3}));
      continue;
    }
    ++replaced;
    const auto off = [](std::int16_t target, std::uint16_t at) {
      return static_cast<std::int16_t>(static_cast<std::uint16_t>(target) - at);
    };
    EXPECT_GE(off(state.target_position_raw[0], anchor.x), -1024);
    EXPECT_LE(off(state.target_position_raw[0], anchor.x), 1023);
    EXPECT_GE(off(state.target_position_raw[2], anchor.z), -1024);
    EXPECT_LE(off(state.target_position_raw[2], anchor.z), 1023);
    EXPECT_EQ(state.target_position_raw[1], anchor.y);
    EXPECT_EQ(r.target_position_raw, state.target_position_raw);
  }
  EXPECT_GT(replaced, 32);
  EXPECT_LT(replaced, 128);
}

TEST(Type8GoToJobProduction, ABodyBasisPublishedAtHeadingPiFacesWord0x8000) {
  EndingWorker t(false);
  entity::Entity& e = t.worker();
  e.heading = std::numbers::pi_v<float>;
  e.attitude = 0;
  e.state_flags = {0x1, 0x1};
  e.physical_body_matrix = 1;  // a basis still to be built, as a person is born
  publish_type8_post_task_body_basis(e);
  EXPECT_EQ(*e.body_basis, hover::HoverBasis::from_angle_words(0x8000, 0, 0));
  EXPECT_EQ(e.physical_body_matrix, 0) << "the published basis is the body's own";
  EXPECT_EQ(e.state_flags.known_mask, 0x5u);
  EXPECT_EQ(e.state_flags.value, 0x5u);
}

// The tick: a missing worker or one that no longer runs the owner's root
// drops the owner; a stopped owner stays stopped and touches nothing.
TEST(Type8GoToJobProduction, TheTickDropsAStrangerAndLeavesAStoppedOwnerAlone) {
  qel_formats::world_random::WorldRandom random{3};
  EndingWorker gone(false);
  gone.owner.entity_id = 41;
  const Type8GoToJobTick missing = tick_type8_go_to_job_scheduler_owner(gone.owner, gone.store, random, nullptr, 20000);
  EXPECT_FALSE(missing.owner);
  EXPECT_TRUE(missing.outcome.worker_unavailable);

  EndingWorker other(false);
  other.owner.root_kind = 1;
  const Type8GoToJobTick mismatch =
      tick_type8_go_to_job_scheduler_owner(other.owner, other.store, random, nullptr, 20000);
  EXPECT_FALSE(mismatch.owner);
  EXPECT_EQ(mismatch.outcome.kind, Kind::Dropped);
  EXPECT_FALSE(mismatch.outcome.worker_unavailable);

  EndingWorker stopped(false);
  stopped.owner.phase = PHASE_STOPPED;
  const entity::Entity before = stopped.worker();
  const Type8GoToJobTick ticked =
      tick_type8_go_to_job_scheduler_owner(stopped.owner, stopped.store, random, nullptr, 20000);
  ASSERT_TRUE(ticked.owner);
  EXPECT_EQ(ticked.outcome.kind, Kind::Stopped);
  EXPECT_TRUE(*ticked.owner == stopped.owner);
  EXPECT_TRUE(stopped.worker() == before);
  EXPECT_EQ(random.state, 3u);
}

// A running Wander step without terrain ends blocked: the owner stops for
// good, and every later tick reports it stopped.
TEST(Type8GoToJobProduction, AWanderStepWithoutTerrainStopsTheOwner) {
  EndingWorker t(false);
  t.owner.phase = PHASE_RUNNING;
  qel_formats::world_random::WorldRandom random{3};
  const Type8GoToJobTick first = tick_type8_go_to_job_scheduler_owner(t.owner, t.store, random, nullptr, 20000);
  ASSERT_TRUE(first.owner);
  ASSERT_EQ(first.outcome.kind, Kind::WanderVisitEnded);
  ASSERT_TRUE(first.outcome.block);
  EXPECT_EQ(first.outcome.block->kind, Type8MoverBlock::Kind::TerrainUnavailable);
  EXPECT_EQ(first.owner->phase, PHASE_STOPPED);
  const auto* wrapper = t.worker().actor_tasks.wrappers().find(t.owner.primary_task_id);
  ASSERT_NE(wrapper, nullptr);
  EXPECT_FALSE(wrapper->flags.in_callback) << "the visit always ends before the report";
  const Type8GoToJobTick later = tick_type8_go_to_job_scheduler_owner(*first.owner, t.store, random, nullptr, 20000);
  EXPECT_EQ(later.outcome.kind, Kind::Stopped);
}

// A worker sent to a job whose Primary task, under the same id, no longer
// walks (its state is a Wander task's) no longer matches its owner: the tick
// drops the owner and leaves the worker alone. Past that check the walk's
// step holds a walk; one that does not is a fatal stop.
TEST(Type8GoToJobProduction, AWalkingOwnerWhosePrimaryIsNoLongerAWalkIsDroppedAndItsStepStops) {
  EndingWorker t(true);
  qel_formats::world_random::WorldRandom random{testkit::random_state_for_word(0)};
  ASSERT_EQ(t.resume(random).chosen_class, 54u);
  ASSERT_EQ(t.owner.root_kind, 1);
  EndingWorker wandering(false);
  const auto* wander = wandering.worker().actor_tasks.state_in_slot(ActorTaskSlot::Primary);
  ASSERT_NE(wander, nullptr);
  ASSERT_EQ(wander->family(), ActorTaskRuntimeFamily::OrdinaryType9Wander);
  auto* walk = t.worker().actor_tasks.state_mut(t.owner.primary_task_id);
  ASSERT_NE(walk, nullptr);
  ASSERT_EQ(walk->family(), ActorTaskRuntimeFamily::GoToJob);
  *walk = *wander;
  const entity::Entity before = t.worker();
  const std::uint32_t state = random.state;
  const Type8GoToJobTick ticked = tick_type8_go_to_job_scheduler_owner(t.owner, t.store, random, &t.w.terrain, 20000);
  EXPECT_FALSE(ticked.owner);
  EXPECT_EQ(ticked.outcome.kind, Kind::Dropped);
  EXPECT_FALSE(ticked.outcome.worker_unavailable);
  EXPECT_TRUE(t.worker() == before);
  EXPECT_EQ(random.state, state);
  testkit::expect_fatal_stop_text(
      [&] { (void)go_to_job_step(t.owner, t.store, random, &t.w.terrain, 20000, t.metadata()); },
      "internal error: entered unreachable code: adopted Primary is GoToJob");
}

}  // namespace qel_game::type8_go_to_job_production::type8_go_to_job_production_test
