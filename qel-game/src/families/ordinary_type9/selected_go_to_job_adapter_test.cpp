/*
 * Drives the Go To Job adapter on a small person-and-job fixture, with doubles for the mover, the
 * attract origin and the root services. Some tests call one adapter entry directly; others install
 * a task and run the dispatcher, so that a lifetime's end travels through the transition gate into
 * the root transition. The reselection tests extend the same fixture, search for a generator state
 * that picks the wanted root, then replay that draw with altered services. The adapter holds
 * pointers and views into the fixture's own members, so tests change those members before a call
 * and read them back after it.
 */
#include "qel_game/families/ordinary_type9/selected_go_to_job_adapter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "qel_game/families/common/actor_task_dispatcher/entry.hpp"
#include "qel_game/families/ordinary_type9/person_record.hpp"
#include "qel_game/families/ordinary_type9/selected_wander_adapter.hpp"
#include "testkit/doubles/person_root_doubles.hpp"
#include "testkit/fatal_stop_text.hpp"
#include "testkit/person_world.hpp"

namespace qel_game::selected_go_to_job_adapter::selected_go_to_job_adapter_test {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::WanderNearTaggedResult;
using selected_root_adapter::PersonNearbyActor;
using selected_root_adapter::RawPositionWords;
using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
using Error = OrdinaryType9GoToJobAdapterError;
using Kind = OrdinaryType9GoToJobAdapterErrorKind;
namespace rt = selected_wander_root_transition;
template <class T>
using Optional = entity_collision_state::RetailOptional<T>;

constexpr std::uint32_t PERSON = 5;
constexpr std::uint32_t JOB = 60;
// The transition gate's bit in the person's collision word. Known and set, it holds the walk's end
// back; known and clear, it lets the end through.
constexpr std::uint32_t GATE_BIT = 0x1000;
// Keeps the bits and changes only the sign: 0xFF01 becomes -255 and 0x8000 becomes -32768. The
// tables can then write position words in hex without a narrowing conversion inside braces.
constexpr std::int16_t raw(std::uint16_t word) { return static_cast<std::int16_t>(word); }

// The production's side of a root transition: the request is the live root's.
// The next root goes in, in its ordinary form or its fallback; an
// application may take the person's axis with it, and an ordinary Attract
// Attention root hands over its candidate publication.
struct AcceptingServices : GoToJobRootTransitionServices {
  // Reports the next applications as fallback roots. The adapter then empties or withdraws
  // publications instead of taking them over.
  bool fallback = false;
  // When set, an application marks this axis allocated. Null leaves the axis as it was.
  selected_root_adapter::PersonCommonAxis* takes_axis = nullptr;
  // Empty by default, also during the trial runs of `choose`; a test fills it afterwards.
  std::optional<actor_task_dispatcher::OrdinaryType9AttractAttentionCandidateOwner> publication;
  bool authenticates_root_transition_parts(const rt::WanderRootTransitionRequest&, const ActorTasks&) const override {
    return true;
  }
  // Ignores the chosen root, the plan and the task table. The adapter sees only the outcome
  // (applied, ordinary or fallback) and the change to the axis.
  rt::WanderRootApplicationOutcome apply_root(rt::WanderNextRoot, ordinary_type9_root_reselection::OrdinaryType9RootReselectionPlan,
                                              ActorTasks&, std::span<const intro2_type9::Candidate>) override {
    // The axis changes during the application, so the adapter's check of it afterwards finds state
    // 1.
    if (takes_axis != nullptr) takes_axis->state = 1;
    return {true, fallback, std::nullopt, 0};
  }
  std::optional<actor_task_dispatcher::OrdinaryType9AttractAttentionCandidateOwner> applied_attract_publication()
      const override {
    return publication;
  }
  ordinary_type9_fleeing_handoff::RunAwayHandoffPublication* run_away = nullptr;
  ordinary_type9_fleeing_handoff::RunAwayHandoffPublication* applied_run_away_publication() override {
    return run_away;
  }
};

// A Run Away root's publication that takes whatever the hand-off gives it.
struct AnyRunAwayPublication final : ordinary_type9_fleeing_handoff::RunAwayHandoffPublication {
  bool authenticates_acquiring_handoff_parts(const ordinary_type9_fleeing_handoff::FleeingHandoffParts&,
                                             const ActorTasks&) const override {
    return true;
  }
  // Does nothing, because the tests only compare which publication the adapter holds.
  void complete(const ordinary_type9_fleeing_handoff::FleeingPublication&) override {}
};

// A person walking to its job (the Main Base's id) with an approach radius.
struct Walker {
  // A fixed seed keeps the runs repeatable; the reselection tests overwrite the state with one of
  // their own.
  qel_formats::world_random::WorldRandom random{7};
  testkit::PersonMoverDouble<Error> mover;
  testkit::GoToJobAttractOriginDouble attract_origin;
  AcceptingServices services;
  entity_collision_state::EntityTypeRuntimeMetadata metadata;
  // Index 0 is the person and index 1 the job. The adapter views this storage, so a case may edit
  // an entry after construction, but growing the vector could leave the view dangling.
  std::vector<PersonNearbyActor> actors;
  SelectedGoToJobAdapter adapter;
  ActorTasks owner;
  // What `step` hands over directly and `walk_with` puts into the task, so a test must change it
  // before either call.
  selected_root_adapter::WanderNearPrivateState route;

  // The defaults describe a walk that simply goes on: the job is 0x50 (80) away on one axis,
  // inside the radius 0x100 (256).
  explicit Walker(std::uint32_t radius = 0x100, RawPositionWords self = {0, 0, 0}, RawPositionWords job = {0x50, 0, 0}) {
    actors.push_back({.id = PERSON, .position = self});
    // The accepted shape of the flag words: bit 0x4000 absent from the first and present in the
    // second. The refused shapes in the first test are small changes to this pair.
    actors.push_back({.id = JOB, .flags_first = 1, .flags_second = 0x4000, .position = job});
    adapter.random = &random;
    adapter.mover = &mover;
    adapter.position = self;
    adapter.actor_id = PERSON;
    adapter.actors = actors;
    // Bit 0 opens the route gate. A nonzero word is not enough: 2 leaves it closed.
    adapter.route_gate_word = 1;
    adapter.context_words = {radius, 9};
    // State 0 is an axis nobody has allocated. Its words must equal the context words above, or
    // the step refuses with a mismatch before the mover runs.
    adapter.actor_common_axis = {0, {radius, 9}};
    adapter.records.selected = entity::OrdinaryType9PendingInitialSelection{};
    // A value and the mask of its known bits: everything is known and clear, so the transition
    // gate starts open.
    adapter.records.collision = {0, 0xFFFF'FFFFu};
    adapter.records.sub_a = Optional<entity::SubAPropulsionRuntime>::known(ordinary_type9_person::sub_a_runtime(1, 250));
    adapter.records.metadata = &metadata;
    adapter.root_services = &services;
    adapter.attract_origin = &attract_origin;
    adapter.root_facts.entity_id = PERSON;
    adapter.root_facts.active_model = 558;
    route.tracked_entity_handle = JOB;
  }
  // Runs one step as task 1 of the primary slot without the dispatcher. No task is installed, so
  // neither a lifetime nor the transition gate plays a part.
  std::expected<WanderNearTaggedResult, Error> step() {
    return adapter.go_to_job_callback(owner, {ActorTaskSlot::Primary, 1}, {}, route);
  }
  // Installs a real task that has already walked `elapsed_ms`, and returns its id so that a test
  // can tell whether the same task is still there later.
  ActorTaskId walk_with(SharedTargetRouteLifetime lifetime, std::uint32_t elapsed_ms) {
    const ActorTaskId id = owner.replace_prepared_with_retirement(
        ActorTaskSlot::Primary, ActorTaskRuntime::make<F::GoToJob>(GoToJobTaskState{0, {route, elapsed_ms, lifetime}}));
    // The root's visits must name the id just given out; the other two slots hold no task of this
    // root.
    adapter.root_task_visits = {ActorTaskVisit{ActorTaskSlot::Primary, id}, std::nullopt, std::nullopt};
    return id;
  }
  // One frame of 20000 microseconds, which adds 20 ms to the walk's elapsed time.
  actor_task_dispatcher::ActorTaskDispatchResultOf<SelectedGoToJobAdapter> frame() {
    return actor_task_dispatcher::tick_actor_task_dispatcher_from_slot(owner, 20000, 0, ActorTaskSlot::Primary,
                                                                       adapter);
  }
};

// The dispatch finished with nothing to report.
bool quiet(const actor_task_dispatcher::ActorTaskDispatchResultOf<SelectedGoToJobAdapter>& result) {
  // Two levels are checked: a failure has no outer value, while a deferred root change is a
  // success with a value inside.
  return result && !result->has_value();
}

// Each case spoils one thing in a walk that would otherwise go on. Some answers are ordinary ends
// of the walk and others are refusals, but all of them must come before the mover is called.
TEST(SelectedGoToJobAdapter, TheJobMustBeThereLiveAndReachableBeforeThePersonMoves) {
  struct Case {
    const char* what;
    void (*change)(Walker&);
    std::optional<std::uint32_t> singleton;  // none: the failure `kind`
    // Read only when no singleton is given.
    Kind kind;
  };
  // A job that is certainly missing, dead or unreachable ends the walk, while flag words that do
  // not settle the question are refused. For example, 0x4001 in the first word ends it, but 0xBFFF
  // in the second, which is 0xFFFF without 0x4000, is refused as Target.
  const Case cases[] = {
      {"no job", [](Walker& w) { w.route.tracked_entity_handle = 0; }, GO_TO_JOB_INVALID_TARGET, Kind::Target},
      {"a job not near", [](Walker& w) { w.route.tracked_entity_handle = 61; }, GO_TO_JOB_INVALID_TARGET, Kind::Target},
      {"a job not live", [](Walker& w) { w.actors[1].live = 2; }, GO_TO_JOB_INVALID_TARGET, Kind::Target},
      {"A 0, B all ones", [](Walker& w) { w.actors[1].flags_first = 0, w.actors[1].flags_second = 0xFFFF'FFFFu; },
       GO_TO_JOB_INVALID_TARGET, Kind::Target},
      {"A 0, another B", [](Walker& w) { w.actors[1].flags_first = 0, w.actors[1].flags_second = 0xFFFF'FFFEu; },
       std::nullopt, Kind::Target},
      {"B lacks the reachable bit", [](Walker& w) { w.actors[1].flags_second = 0xBFFF; }, std::nullopt, Kind::Target},
      {"A has the reachable bit", [](Walker& w) { w.actors[1].flags_first = 0x4001; }, GO_TO_JOB_INVALID_TARGET, Kind::Target},
      {"the route gate closed", [](Walker& w) { w.adapter.route_gate_word = 2; }, std::nullopt,
       Kind::RuntimeMetadataUnavailable},
      {"the common axis allocated", [](Walker& w) { w.adapter.actor_common_axis.state = 1; }, std::nullopt,
       Kind::ActorCommonAxisDescriptorUnavailable},
  };
  for (const Case& c : cases) {
    // A new walker for each case, since the change edits it in place.
    Walker w;
    c.change(w);
    const auto out = w.step();
    EXPECT_TRUE(w.mover.calls.empty()) << c.what;
    if (c.singleton) {
      ASSERT_TRUE(out) << c.what;
      EXPECT_EQ(out->singleton_address, *c.singleton) << c.what;
    } else {
      ASSERT_FALSE(out) << c.what;
      EXPECT_EQ(out.error(), Error::of(c.kind)) << c.what;
    }
  }
  Walker w;
  // Both words differ between the two sides, so the check also fixes which side is reported as
  // expected (the context) and which as actual (the axis).
  w.adapter.context_words = {0x100, 3};
  w.adapter.actor_common_axis.words = {0x101, 4};
  Error mismatch = Error::of(Kind::ActorCommonAxisDescriptorMismatch);
  mismatch.expected = {0x100, 3};
  mismatch.actual = {0x101, 4};
  EXPECT_EQ(w.step(), std::unexpected(mismatch)) << "the context against the axis";
}

// The box holds when the distance is below the radius on every axis. Outside it the walk ends
// whatever the mover answered; inside it the mover's answer chooses between going on (0) and
// stopped (1).
TEST(SelectedGoToJobAdapter, TheApproachBoxDecidesHowAMoverFrameEnds) {
  struct Case {
    const char* what;
    std::uint32_t radius;
    RawPositionWords self, job;
    std::uint8_t mover;
    std::uint32_t singleton;
  };
  constexpr std::uint32_t GOES_ON = actor_task_dispatcher::GO_TO_JOB_KEEP_WHILE_ALIVE_SINGLETON;
  // Distances are magnitudes of signed 16-bit differences: 0xFF01 is -255, and 255 < 256 is
  // inside, while 0xFF00 is -256 and already outside. 0x8000 must count as 32768 and not stay
  // negative, or it would pass a radius of 0x8000. Radius 0 needs its own rule, because no
  // magnitude is below 0.
  const Case cases[] = {
      {"radius 0 always holds", 0, {0, 0, 0}, {raw(0x8000), raw(0x7000), 0x100}, 0, GOES_ON},
      {"nearer than R on every axis", 0x100, {0, 0, 0}, {0xFF, raw(0xFF01), 0xFF}, 0, GOES_ON},
      {"|d| = R on x is outside", 0x100, {0, 0, 0}, {0x100, 0, 0}, 0, GO_TO_JOB_OUTSIDE},
      {"|d| = R on z is outside", 0x100, {0, 0, 0}, {0, 0, raw(0xFF00)}, 0, GO_TO_JOB_OUTSIDE},
      {"a 0xFFFF difference counts as 1", 2, {0, 0, 0}, {raw(0xFFFF), 0, 0}, 0, GOES_ON},
      {"the most negative difference is 0x8000", 0x8000, {0, 0, 0}, {raw(0x8000), 0, 0}, 0, GO_TO_JOB_OUTSIDE},
      {"the mover stopped inside", 0x100, {0, 0, 0}, {0x10, 0, 0}, 1, GO_TO_JOB_STOPPED_INSIDE},
      {"the mover stopped outside", 0x100, {0, 0, 0}, {0x200, 0, 0}, 1, GO_TO_JOB_OUTSIDE},
  };
  for (const Case& c : cases) {
    Walker w(c.radius, c.self, c.job);
    w.mover.result = c.mover;
    const auto out = w.step();
    ASSERT_TRUE(out) << c.what;
    EXPECT_EQ(out->singleton_address, c.singleton) << c.what;
    // One mover frame runs even when the answer is outside, because the box is judged after the
    // move.
    ASSERT_EQ(w.mover.calls.size(), 1u) << c.what;
    EXPECT_EQ(w.mover.calls[0].target.tracked_entity_handle, JOB) << c.what;
  }
  Walker w;
  w.mover.result = std::unexpected(Error::of(Kind::SubATargetSpeedUnresolved));
  EXPECT_EQ(w.step(), std::unexpected(Error::of(Kind::SubATargetSpeedUnresolved))) << "the mover's own refusal";
  // Only 0 and 1 are answers the step knows. Any other value stops the program and is not read as
  // one of them.
  w.mover.result = std::uint8_t{2};
  testkit::expect_fatal_stop_text(
      [&] { w.step(); },
      "internal error: entered unreachable code: selected common-mover binding never fabricates unresolved return");
}

// The people's shared mover refuses in the Wander adapter's kinds; the walk
// reports each as its own kind of that name, with the payload in the field
// that kind carries.
TEST(SelectedGoToJobAdapter, AMoverFailureIsTheAdaptersOwnKindWithItsPayload) {
  using W = ordinary_type9_wander_production::OrdinaryType9WanderAdapterErrorKind;
  struct Case {
    W from;
    // The one number a mover refusal carries; the kind decides which field receives it.
    std::uint32_t detail;
    Error expected;
  };
  // Starts from the bare kind and fills one field, so comparing whole errors also checks that the
  // other fields stay 0.
  const auto with = [](Kind kind, auto fill) {
    Error e = Error::of(kind);
    fill(e);
    return e;
  };
  // The same kind of detail lands in different places: 4 in the mover block, 42 in the target id.
  // For the axis mismatch, 0x201 becomes the first actual word and the expected words stay 0.
  const Case cases[] = {
      {W::RuntimeMetadataUnavailable, 0, Error::of(Kind::RuntimeMetadataUnavailable)},
      {W::PhysicalBodyBasisUnavailable, 0, Error::of(Kind::PhysicalBodyBasisUnavailable)},
      {W::TransitionGateUnresolved, 0, Error::of(Kind::TransitionGateUnresolved)},
      {W::CommonMoverFrameBlocked, 4, with(Kind::CommonMoverFrameBlocked, [](Error& e) { e.mover_block = 4; })},
      {W::CommonMoverCommitBlocked, 1, with(Kind::CommonMoverCommitBlocked, [](Error& e) { e.mover_block = 1; })},
      {W::TargetStateUnresolved, 42, with(Kind::TargetStateUnresolved, [](Error& e) { e.target_id = 42; })},
      {W::TargetPositionUnavailable, 43, with(Kind::TargetPositionUnavailable, [](Error& e) { e.target_id = 43; })},
      {W::ActorCommonAxisDescriptorMismatch, 0x201,
       with(Kind::ActorCommonAxisDescriptorMismatch, [](Error& e) { e.actual = {0x201, 0}; })},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(go_to_job_adapter_error_of({c.from, c.detail}), c.expected) << static_cast<unsigned>(c.from);
  }
}

// The walk starts at 980 ms of 1000. The first frame brings it to exactly 1000, which is not yet
// past the limit; the second brings it to 1020 and ends it, and only then does the gate matter.
TEST(SelectedGoToJobAdapter, AFixedLifetimeEndsTheWalkOnlyPastItsLimitAndTheGateDecidesWhatFollows) {
  // An unknown bit is a state of its own: it is neither taken as open nor as set.
  enum class Gate { Unknown, Set, Open };
  struct Case {
    const char* what;
    Gate gate;
  };
  for (const Case c : {Case{"unknown", Gate::Unknown}, Case{"set", Gate::Set}, Case{"open", Gate::Open}}) {
    Walker w;
    const ActorTaskId id = w.walk_with(SharedTargetRouteLifetime::fixed(1000), 980);
    // The pairs are {0, 0} for unknown, {0x1000, 0x1000} for set and {0, 0x1000} for open.
    w.adapter.records.collision = {c.gate == Gate::Set ? GATE_BIT : 0u, c.gate == Gate::Unknown ? 0u : GATE_BIT};
    // This holds for the unknown gate too, so a walk that goes on does not fail on a gate it has
    // no need of.
    EXPECT_TRUE(quiet(w.frame())) << c.what << ": at its limit the walk goes on";
    const auto ended = w.frame();
    switch (c.gate) {
      case Gate::Unknown:
        ASSERT_FALSE(ended) << c.what;
        // The dispatcher's error names the stage that failed and carries the adapter's own refusal
        // inside it.
        EXPECT_EQ(ended.error().kind, actor_task_dispatcher::ActorTaskDispatcherErrorKind::GoToJobTransition);
        EXPECT_EQ(ended.error().error, std::optional(Error::of(Kind::TransitionGateUnresolved)));
        break;
      case Gate::Set:
        EXPECT_TRUE(quiet(ended)) << c.what;
        EXPECT_EQ(w.owner.task_in_slot(ActorTaskSlot::Primary), std::optional(id)) << "the task stays";
        // One call per frame: the mover also ran in the frame whose end the gate held back.
        EXPECT_EQ(w.mover.calls.size(), 2u) << "and keeps moving";
        break;
      case Gate::Open:
        // The person's own record is not among the (empty) snapshots: the
        // list goes to the reselection as it is, which refuses a person of
        // no type.
        ASSERT_TRUE(ended);
        // A change that cannot be applied here is deferred: the dispatch succeeds and hands the
        // block to its caller.
        ASSERT_TRUE(ended->has_value());
        EXPECT_EQ((*ended)->block.kind, rt::WanderRootTransitionBlockKind::RootReselection);
        break;
    }
  }
  Walker w;
  // The elapsed time is close to the top of 32 bits, far past any ordinary limit, so only the kind
  // of lifetime keeps this walk going.
  w.walk_with(SharedTargetRouteLifetime::unlimited(), 0xFFFF'0000u);
  EXPECT_TRUE(quiet(w.frame())) << "an unlimited walk never runs out";
}

TEST(SelectedGoToJobAdapter, ARootTransitionWithoutTheSelectedComponentFailsNamingIt) {
  Walker w;
  w.walk_with(SharedTargetRouteLifetime::fixed(1000), 0);
  w.adapter.records.selected.reset();
  // Called directly, so neither the lifetime nor the gate comes first. The answer is a failure,
  // not a deferred change.
  const auto out = w.adapter.apply_root_transition(w.owner, {});
  EXPECT_EQ(out.kind, SelectedGoToJobAdapter::Transition::Kind::Failed);
  EXPECT_EQ(out.error, std::optional(Error::of(Kind::SelectedComponentRuntimeUnavailable)));
}

// A Go To Job person's root transition over what is near it: its own
// record and one neighbour with the capability `flags` (1 the player, 8
// something to flee from).
struct Reselecting : Walker {
  static constexpr std::uint16_t X = 0x4E80, Z = 0x3E40;
  testkit::PersonWorld world;
  intro2_type9::Candidate own{0, 0x1804, 0, 0, PERSON, 9, 0x6078801, 0xFFFF'FFFFu, X, Z};
  std::vector<intro2_type9::Candidate> snapshots;
  // The adapter's candidate record points here, so the tests can read what an applied root left in
  // it.
  actor_task_dispatcher::OrdinaryType9AttractAttentionCandidateOwner publication;

  explicit Reselecting(std::uint32_t flags) {
    // The neighbour stands 0x100 (256) from the person on X and level with it on Z.
    snapshots = {own, {0, flags, 0, 0, 41, 1, 1, 0xFFFF'FFFFu, std::uint32_t{X} + 0x100u, Z}};
    // The sound id 85 and period 0 come back as the authored audio once a Run Away root is
    // applied.
    world.metadata.run_away_sound_id = Optional<std::uint16_t>::known(std::uint16_t{85});
    world.metadata.run_away_sound_period_raw = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
    // Replaces the plain walker's metadata with the one that carries the sound.
    adapter.records.metadata = &world.metadata;
    adapter.records.context = Optional<entity_behavior::BehaviorContextRuntime>::known(
        entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*entity_behavior::behavior_program(54)));
    adapter.root_facts = {PERSON, {0, 0}, 558, own};
    adapter.snapshots = snapshots;
    publication.state = 1;
    adapter.candidate_record = &publication;
  }
  SelectedGoToJobAdapter::Transition transition() {
    // Cleared first, so a completion left by an earlier run cannot pass for this one's.
    adapter.completion.reset();
    return adapter.apply_root_transition(owner, {});
  }
  // Sets the generator to the first draw word whose plan installs `root`.
  bool choose(rt::WanderNextRoot root) {
    // Tries 0, 0x101, 0x202 and so on up to 0xFEFE, 255 words with both bytes equal. The next sum,
    // 0xFFFF, fails the bound, so the 16-bit counter does not wrap.
    for (std::uint16_t word = 0; word < 0xFF00; word = static_cast<std::uint16_t>(word + 0x101)) {
      random.state = testkit::random_state_for_word(word);
      const std::uint32_t seed = random.state;
      transition();
      // The trial has used up draws. Putting the state back lets the caller's next `transition`
      // make the same choice again.
      random.state = seed;
      if (adapter.completion && adapter.completion->root == root) return true;
    }
    return false;
  }
};

TEST(SelectedGoToJobAdapter, AnAppliedRootHandsOverItsPublicationAndAFallbackRootLeavesTheAxis) {
  using Root = rt::WanderNextRoot;
  {
    Reselecting r(1);
    ASSERT_TRUE(r.choose(Root::AttractAttention)) << "no word makes the person attract attention";
    actor_task_dispatcher::OrdinaryType9AttractAttentionCandidateOwner fresh;
    fresh.state = 0;
    fresh.entity_id = PERSON;
    fresh.visit = {ActorTaskSlot::Secondary, 31};
    fresh.cue = {ActorTaskSlot::Tertiary, 32};
    r.services.publication = fresh;
    EXPECT_EQ(r.transition().kind, SelectedGoToJobAdapter::Transition::Kind::Continue);
    EXPECT_EQ(r.publication.state, 0) << "the new root's publication is the root's";
    EXPECT_EQ(r.publication.entity_id, PERSON);
    EXPECT_EQ(r.publication.visit, fresh.visit);
    EXPECT_EQ(r.publication.cue, fresh.cue);
  }
  {
    Reselecting r(1);
    ASSERT_TRUE(r.choose(Root::AttractAttention));
    r.services.fallback = true;
    r.services.publication = actor_task_dispatcher::OrdinaryType9AttractAttentionCandidateOwner{};
    EXPECT_EQ(r.transition().kind, SelectedGoToJobAdapter::Transition::Kind::Continue);
    EXPECT_EQ(r.publication.state, 3) << "a fallback root has no candidate: the publication is empty";
    EXPECT_EQ(r.publication.entity_id, 0u);
  }
  struct Case {
    std::uint32_t flags;
    Root root;
    const char* stop;
  };
  // Neighbour flags 1 lead to Attract Attention and 8 to Run Away. Each root has its own stop
  // text, so the text also tells which path noticed the taken axis.
  for (const Case c : {Case{1, Root::AttractAttention,
                            "internal error: entered unreachable code: class-45 fallback retains actor-axis custody"},
                       Case{8, Root::RunAway,
                            "internal error: entered unreachable code: initializer fallback retains actor-axis custody"}}) {
    Reselecting r(c.flags);
    ASSERT_TRUE(r.choose(c.root)) << c.stop;
    r.services.fallback = true;
    // Points at the adapter's own axis, so the application itself breaks the rule that a fallback
    // root leaves the axis alone.
    r.services.takes_axis = &r.adapter.actor_common_axis;
    testkit::expect_fatal_stop_text([&] { r.transition(); }, c.stop);
    if (c.root == Root::AttractAttention) {
      EXPECT_EQ(r.publication.state, 3) << "emptied before the axis is checked";
    }
  }
  {
    // An ordinary root may take the axis: it is its own from now on. Its
    // publication arms the fleeing hand-off; a fallback root's does not.
    Reselecting r(8);
    ASSERT_TRUE(r.choose(Root::RunAway));
    // Kept because the next transition consumes the draw, and the fallback run below has to choose
    // Run Away once more.
    const std::uint32_t seed = r.random.state;
    AnyRunAwayPublication published;
    r.services.run_away = &published;
    r.services.takes_axis = &r.adapter.actor_common_axis;
    EXPECT_EQ(r.transition().kind, SelectedGoToJobAdapter::Transition::Kind::Continue);
    EXPECT_EQ(r.adapter.records.authored_audio, std::optional(RunAwayAuthoredAudio{85, 0}));
    EXPECT_EQ(r.adapter.records.publication, &published);
    // The ordinary root above took the axis. It has to be free again, or the fallback run would
    // stop on it.
    r.adapter.actor_common_axis.state = 0;
    r.services.takes_axis = nullptr;
    r.services.fallback = true;
    r.random.state = seed;
    EXPECT_EQ(r.transition().kind, SelectedGoToJobAdapter::Transition::Kind::Continue);
    EXPECT_EQ(r.adapter.completion, (rt::OrdinaryType9WanderRootCompletion{Root::RunAway, true}));
    // The services still lend the publication, so it is the fallback that withdraws the one taken
    // over before.
    EXPECT_EQ(r.adapter.records.publication, nullptr);
  }
}

TEST(SelectedGoToJobAdapter, ASearchWithoutAFoundThreatFailsTheAcquisitionAndLeavesTheGraph) {
  Walker w;
  search_attack::SearchAttackCandidate own;
  own.capability = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
  own.state_word = {1, 0xFFFF'FFFFu};
  own.attached_entity_handle =
      entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt);
  own.attachment_age_micros = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
  own.id = PERSON;
  own.entity_type = 9;
  // The only record is the person's own, so the search has nobody to report.
  const std::vector<search_attack::SearchAttackCandidate> records{own};
  w.adapter.search_records = records;
  // Radius 0: any distance counts, but nobody else is there to find.
  w.owner.replace_prepared_with_retirement(ActorTaskSlot::Secondary, ActorTaskRuntime::make<F::TargetAcquisition>(
                                                                         TargetAcquisitionTaskState{0, 0x8, 0}));
  // A copy taken before the frame, to compare the slot's task id with afterwards.
  const ActorTasks before = w.owner;
  const auto out = w.frame();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, actor_task_dispatcher::ActorTaskDispatcherErrorKind::TargetAcquisitionCallback);
  ASSERT_TRUE(out.error().error);
  EXPECT_EQ(out.error().error->kind, Kind::TargetAcquisition);
  EXPECT_EQ(out.error().error->acquisition, 3u) << "a search result without its found bit";
  // The failed acquisition neither retires nor replaces its task: the slot still holds the same
  // id.
  EXPECT_EQ(w.owner.task_in_slot(ActorTaskSlot::Secondary), before.task_in_slot(ActorTaskSlot::Secondary));
}

// The counter starts three below its maximum, and the three installs leave too few ids for the
// tasks the hand-off wants to install. This fixes the order: the old tasks go first, then new ids
// are asked for.
TEST(SelectedGoToJobAdapter, AFoundThreatWithTheIdCounterAtItsEndStopsAfterTheOtherSlotsAreRetired) {
  Walker w;
  ActorTasks owner{std::numeric_limits<ActorTaskId>::max() - 3};
  owner.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                         ActorTaskRuntime::make<F::GoToJob>(GoToJobTaskState{}));
  const ActorTaskId watching = owner.replace_prepared_with_retirement(
      ActorTaskSlot::Secondary, ActorTaskRuntime::make<F::TargetAcquisition>(TargetAcquisitionTaskState{}));
  owner.replace_prepared_with_retirement(ActorTaskSlot::Tertiary,
                                         ActorTaskRuntime::make<F::SharedRetarget>(SharedRetargetTaskState{}));
  // The hand-off is called here without the dispatcher, so the test opens the visited task's
  // callback window itself.
  owner.open_callback_window(watching);
  entity_collision_state::CommonMoverComponentTopology topology;
  // Topology, propulsion, context and audio are all known before the call, so the stop reached is
  // the id counter's and not a missing record's.
  topology.sub_a = topology.sub_d = true;
  w.metadata.topology =
      entity_collision_state::RetailRuntimeValue<entity_collision_state::CommonMoverComponentTopology>::known(topology);
  w.metadata.propulsion = Optional<qel_formats::collision::SubAPropulsionDescriptor>::known(
      qel_formats::collision::SubAPropulsionDescriptor{0, 0, 250});
  w.adapter.records.context =
      Optional<entity_behavior::BehaviorContextRuntime>::known(*entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(
          *entity_behavior::audited_behavior_program(entity_behavior::behavior_class::WANDER_NEAR_LOCATION)));
  w.adapter.records.authored_audio = RunAwayAuthoredAudio{85, 0};
  testkit::expect_fatal_stop_text(
      [&] { w.adapter.fleeing_handoff(owner, {ActorTaskSlot::Secondary, watching}, {77, 4000}); },
      "actor task identity space exhausted");
  // The stop is caught in this process, so the table can still be read. Nothing puts the retired
  // tasks back once the ids have run out.
  EXPECT_FALSE(owner.task_in_slot(ActorTaskSlot::Secondary));
  EXPECT_FALSE(owner.task_in_slot(ActorTaskSlot::Tertiary));
}

// Reaching one of these handlers is a programming error and not a state of the game, so it stops
// the program instead of returning a refusal kind. The text depends on the family, which is why
// two are checked.
TEST(SelectedGoToJobAdapter, FamiliesTheRootNeverHoldsStopWithItsRefusal) {
  Walker w;
  testkit::expect_fatal_stop_text([&] { w.adapter.run_away_transition(w.owner, {}); },
                                  "internal error: entered unreachable code: selected Go To Job preflight rejects Run Away");
  testkit::expect_fatal_stop_text(
      [&] { w.adapter.refuse_family(F::AttractAttentionCandidate); },
      "internal error: entered unreachable code: Go-To-Job Candidate returns zero after synchronous publication");
}

}  // namespace qel_game::selected_go_to_job_adapter::selected_go_to_job_adapter_test
