/*
 * Runs two task adapters through one set of expectations for an Attract Attention candidate and
 * its cue, and three adapters through the task families they refuse. Attracting builds a person
 * whose owner holds both tasks and whose adapter points at the fixture's own random source, mover,
 * record and transition double. A test then spoils one field and runs either a single candidate
 * visit or a dispatcher frame. Root supplies the reasons, codes and expected words that differ, so
 * one typed test body serves both adapters. Outcomes are read from the returned result, from the
 * state left in the record and from the calls the double has stored.
 */
#include "qel_game/families/ordinary_type9/selected_root_adapter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qel_game/families/common/actor_task_dispatcher/entry.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/families/ordinary_type9/person_record.hpp"
#include "qel_game/families/ordinary_type9/selected_run_away_adapter.hpp"
#include "testkit/doubles/person_root_doubles.hpp"
#include "testkit/fatal_stop_text.hpp"

namespace qel_game::selected_root_adapter::selected_root_adapter_test {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::OrdinaryType9AttractAttentionCandidateOwner;
using selected_attract_attention_adapter::SelectedAttractAttentionAdapter;
using selected_go_to_job_adapter::SelectedGoToJobAdapter;
using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
using K = actor_task_dispatcher::ActorTaskDispatcherErrorKind;
using PrefixKind = actor_task_dispatcher::AttractAttentionCandidatePrefixKind;
namespace acq = guard_location_owner::acquisition;

// One id goes into the adapter, the candidate record, the person's own guard reference and the
// hand-off's entity, so that they all name the same person. Neighbours take 6 to stay distinct
// from it.
constexpr std::uint32_t PERSON = 5;
// Gate words below are written as a value and then a mask of known bits: {GATE_BIT, 0} leaves the
// bit unresolved, {GATE_BIT, GATE_BIT} is known set and withholds the end, and {0, GATE_BIT} is
// known clear and lets it through.
constexpr std::uint32_t GATE_BIT = 0x1000;

// What differs between the two roots that serve an Attract Attention
// candidate and cue: the prefix's reasons, the custody codes, and how the
// root transition behind the gate is reached.
template <class A>
struct Root;
template <>
struct Root<SelectedGoToJobAdapter> {
  // The prefix failure reason for a record that names another task. It is 2 here and 1 under the
  // other root, while a missing or non-pending record gives 3 under both.
  static constexpr std::uint32_t other_visit = 2;
  // Codes for a missing custody record, turned into this root's error by candidate_error. The same
  // three conditions have other numbers under the other root, so a test must take them from here.
  static constexpr std::uint8_t sub_a = 11, selected = 10, further = 13;
  using Kind = selected_go_to_job_adapter::OrdinaryType9GoToJobAdapterErrorKind;
  // The two roots name their error kinds differently, so the tests compare against these wrappers
  // and do not spell out an enumerator.
  static SelectedGoToJobAdapter::AdapterError gate_error() {
    return SelectedGoToJobAdapter::AdapterError::of(Kind::TransitionGateUnresolved);
  }
  static SelectedGoToJobAdapter::AdapterError cue_lease_error() {
    return SelectedGoToJobAdapter::AdapterError::of(Kind::AttractAttentionCueLeaseChanged);
  }
  testkit::GoToJobAttractOriginDouble transition;
  // The adapter keeps the address of this object's own double, so the Root has to outlive the
  // adapter's use of it and must not be moved after lending.
  void lend(SelectedGoToJobAdapter& a) { a.attract_origin = &transition; }
  // The double stores one entry per request, so the length of its list is the number of times the
  // gate let an end through.
  std::size_t calls() const { return transition.origins.size(); }
  // What the root transition behind the gate was last asked with.
  std::uint8_t last_word() const { return transition.origins.back(); }
  // The cue's end reaches the root's Attract Attention origin transition with origin 3.
  static constexpr std::uint8_t cue_expected = 3;
  // A Shared Retarget task's end reaches it with origin 1.
  static constexpr std::uint8_t retarget_expected = 1;
  using Answer = selected_go_to_job_adapter::GoToJobAttractOriginResult;
  // Hands out the double's answer by reference, so a test can set the kind and its payload before
  // the frame that will ask for it.
  Answer& answer() { return transition.answer; }
  void answer_kept() {
    transition.answer.kind = selected_go_to_job_adapter::GoToJobAttractOriginResult::Kind::NoTransitionKept;
  }
};
template <>
struct Root<SelectedAttractAttentionAdapter> {
  // The mirror of the specialization above: the same member names with this root's values, which
  // is what lets the typed tests compile for both.
  static constexpr std::uint32_t other_visit = 1;
  static constexpr std::uint8_t sub_a = 15, selected = 14, further = 17;
  using Kind = selected_attract_attention_adapter::OrdinaryType9AttractAttentionAdapterErrorKind;
  static SelectedAttractAttentionAdapter::AdapterError gate_error() {
    return SelectedAttractAttentionAdapter::AdapterError::of(Kind::TransitionGateUnresolved);
  }
  static SelectedAttractAttentionAdapter::AdapterError cue_lease_error() {
    return SelectedAttractAttentionAdapter::AdapterError::of(Kind::CueLeaseChanged);
  }
  testkit::AttractAttentionRootTransitionDouble transition;
  void lend(SelectedAttractAttentionAdapter& a) { a.root = &transition; }
  // Requests are counted from the slots the double was asked to continue from, where the other
  // root counts origins.
  std::size_t calls() const { return transition.continue_slots.size(); }
  // Reads the last entry of a vector, which is undefined when nothing was asked. The tests assert
  // calls() first for that reason.
  std::uint8_t last_word() const { return transition.continue_slots.back(); }
  // The cue (in Secondary) asks the root transition to go on from Tertiary.
  static constexpr std::uint8_t cue_expected = 2;
  // A Shared Retarget task in Tertiary asks it to go on from the slot after the last.
  static constexpr std::uint8_t retarget_expected = 3;
  using Answer = selected_attract_attention_adapter::AttractAttentionRootTransitionResult;
  Answer& answer() { return transition.answer; }
  void answer_kept() {
    transition.answer.kind =
        selected_attract_attention_adapter::AttractAttentionRootTransitionResult::Kind::NoTransitionKept;
  }
};

// A person with a candidate in Primary and a cue in Secondary, its custody
// records held and its gate open.
template <class A>
struct Attracting {
  // The fixed seed makes the draws repeatable. Tests that pass a draw word to the callback
  // themselves do not depend on it.
  qel_formats::world_random::WorldRandom random{11};
  testkit::PersonMoverDouble<typename A::AdapterError> mover;
  Root<A> root;
  // Holds pointers to the sibling members random, mover, record and root.transition. Copying or
  // moving an Attracting would leave the new adapter pointing into the old object, so each test
  // builds one in place and passes it by reference.
  A adapter;
  ActorTasks owner;
  OrdinaryType9AttractAttentionCandidateOwner record;
  // Assign this to guard_candidates again after every change, as the tests do, since push_back can
  // move the elements and clear changes the length.
  std::vector<acq::GuardLocationEntityRef> guards;  // the neighbours the search reads
  // Slot and task id of the two tasks as first installed. The ids come from the owner, so they are
  // filled in the constructor body before the record copies them.
  ActorTaskVisit candidate{}, cue{};

  // With the defaults the cue is fresh and stays far from expiry. Tests about its end pass an
  // elapsed time near the lifetime, for example 3999 of 4000.
  explicit Attracting(std::uint32_t cue_elapsed = 0, std::uint32_t cue_lifetime = 4000) {
    candidate = {ActorTaskSlot::Primary,
                 owner.replace_prepared_with_retirement(
                     ActorTaskSlot::Primary,
                     ActorTaskRuntime::make<F::AttractAttentionCandidate>(AttractAttentionCandidateTaskState{}))};
    cue = {ActorTaskSlot::Secondary,
           owner.replace_prepared_with_retirement(
               ActorTaskSlot::Secondary,
               ActorTaskRuntime::make<F::AttractAttentionCue>(AttractAttentionCueTaskState{cue_elapsed, cue_lifetime}))};
    // State 0 is the pending record that a visit may take. The tests also set 2 for an accepted
    // record and 3 for an empty one, and the prefix refuses both.
    record.state = 0;
    record.entity_id = PERSON;
    record.visit = candidate;
    record.cue = cue;
    // The 0x8 is matched by the capability flag of the neighbour in the hand-off test. The
    // person's own reference has capability 0.
    record.search_context = {3840, 0x8};
    record.kept_search_context = record.search_context;
    // These two words must equal the words of actor_common_axis below, 40 and 9. Changing the
    // second to 8 makes the search refuse with ROOT_CANDIDATE_PRECONDITION.
    record.context_target_at_issuance = 40;
    record.context_auxiliary_at_issuance = 9;
    adapter.random = &random;
    adapter.mover = &mover;
    adapter.actor_id = PERSON;
    adapter.candidate_record = &record;
    // The leading 0 means the axis is not allocated. With 1 there, a visit without an override is
    // refused and one with an override is a fatal stop.
    adapter.actor_common_axis = {0, {40, 9}};
    // Every bit is known and clear, so the gate is open unless a test replaces this word.
    adapter.records.collision = {0, 0xFFFF'FFFFu};
    // The selected component and Sub-A must both be present for a visit to reach the search.
    // Resetting either one produces the custody codes in Root.
    adapter.records.selected = entity::OrdinaryType9PendingInitialSelection{};
    adapter.records.sub_a = entity_collision_state::RetailOptional<entity::SubAPropulsionRuntime>::known(
        ordinary_type9_person::sub_a_runtime(1, 250));
    // Also the template for neighbours: tests copy it and change the id, flags or position. Its
    // state bits are all known, because a reference whose flags are unknown makes the search fail.
    adapter.own_guard_ref = {.id = PERSON,
                             .entity_type = 9,
                             .position_raw = {},
                             .state_flags_raw = {0, 0xFFFF'FFFFu},
                             .capability_flags = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0),
                             .attached_entity_handle =
                                 entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>::known(
                                     std::nullopt)};
    root.lend(adapter);
  }
  // One candidate window with the draw `word`, as the dispatcher runs it.
  actor_task_dispatcher::AttractAttentionCandidateCallbackOutcome<typename A::AdapterError> visit_candidate(
      std::uint32_t word, std::uint32_t override_word = 0) {
    // Each visit gets a fresh prefix, so an override or a prefix kind from an earlier visit cannot
    // carry over. Only the resulting kind is kept, in last_prefix. An override_word of 0 means no
    // override.
    actor_task_dispatcher::ActorTaskCallbackPrefix prefix;
    prefix.candidate_override = override_word;
    // The callback has to run between opening and closing the window for this task id. Called
    // outside it, the adapter answers with ROOT_CANDIDATE_PRECONDITION.
    owner.open_callback_window(candidate.task_id);
    auto out = adapter.attract_attention_callback(owner, candidate, prefix, word);
    owner.close_callback_window(candidate.task_id);
    last_prefix = prefix.candidate_prefix;
    return out;
  }
  PrefixKind last_prefix = PrefixKind::Default;
  // Ticks from the given slot onward; 1000 microseconds advance a cue by one millisecond. Starting
  // at Secondary or Tertiary keeps the candidate in Primary out of the frame. The result has two
  // layers: an outer failure carries the dispatcher's error, and an inner value, when present, is
  // a deferred change.
  actor_task_dispatcher::ActorTaskDispatchResultOf<A> frame(std::uint32_t micros = 1000,
                                                            ActorTaskSlot start = ActorTaskSlot::Primary) {
    return actor_task_dispatcher::tick_actor_task_dispatcher_from_slot(owner, micros, 0, start, adapter);
  }
};

// Deliberately holds no state. Every case builds its own Attracting, so a record or slot changed
// by one case cannot affect the next.
template <class A>
class SelectedRootCandidate : public ::testing::Test {};
using Roots = ::testing::Types<SelectedGoToJobAdapter, SelectedAttractAttentionAdapter>;
TYPED_TEST_SUITE(SelectedRootCandidate, Roots);

// The first word has all sixteen low bits set and an upper half of zero, and it still searches, so
// the low half has no say in the skip. The words with 1 and 3 just above it are skipped. Searching
// and skipping both end with value 0 here, so the prefix kind is what tells them apart.
TYPED_TEST(SelectedRootCandidate, ThreeDrawsInFourSkipTheSearchAndEveryVisitDrawsOnce) {
  struct Case {
    std::uint32_t word;
    PrefixKind prefix;
  };
  for (const Case c : {Case{0x0000'FFFF, PrefixKind::Default}, Case{0x0001'0000, PrefixKind::Skip},
                       Case{0x0003'0000, PrefixKind::Skip}}) {
    Attracting<TypeParam> p;
    const auto out = p.visit_candidate(c.word);
    EXPECT_FALSE(out.prefix_failure) << c.word;
    EXPECT_FALSE(out.error) << c.word;
    EXPECT_EQ(p.last_prefix, c.prefix) << c.word;
    EXPECT_EQ(out.value, 0u) << c.word << ": nobody near";
    EXPECT_EQ(p.record.state, 0) << c.word << ": the record is given back";
  }
  Attracting<TypeParam> p;
  // The seed is saved before the frame and replayed through a separate generator. Equality after
  // one next() rules out a visit that draws nothing or draws again for the search.
  const std::uint32_t seed = p.random.state;
  ASSERT_TRUE(p.frame());
  EXPECT_EQ(p.random.state, qel_formats::world_random::WorldRandom{seed}.next()) << "one draw per visit";
}

// The last case leaves the record pending and changes only its task id, so it isolates the
// identity check; the first three isolate the record's presence and state. All use draw word 0,
// which does not skip.
TYPED_TEST(SelectedRootCandidate, ARecordNotPendingOrNamingAnotherTaskFailsThePrefixWithTheRootsReasons) {
  struct Case {
    const char* what;
    void (*change)(Attracting<TypeParam>&);
    std::uint32_t reason;
  };
  const Case cases[] = {
      {"no record", [](Attracting<TypeParam>& p) { p.adapter.candidate_record = nullptr; }, 3},
      {"an empty record", [](Attracting<TypeParam>& p) { p.record.state = 3; }, 3},
      {"an accepted record", [](Attracting<TypeParam>& p) { p.record.state = 2; }, 3},
      {"another task", [](Attracting<TypeParam>& p) { p.record.visit.task_id = 99; }, Root<TypeParam>::other_visit},
  };
  for (const Case& c : cases) {
    Attracting<TypeParam> p;
    c.change(p);
    EXPECT_EQ(p.visit_candidate(0).prefix_failure, std::optional(c.reason)) << c.what;
  }
}

// The axis is compared with an optional holding 0, so the write must really happen: an axis left
// unset would fail even though its filter could still look right.
TYPED_TEST(SelectedRootCandidate, AnOverrideOfAllOnesIsWrittenAsZero) {
  Attracting<TypeParam> p;
  p.visit_candidate(0, 0xFFFF'FFFFu);
  EXPECT_EQ(p.last_prefix, PrefixKind::Override);
  EXPECT_EQ(p.record.search_context.filter, 0u);
  EXPECT_EQ(p.record.actor_common_axis, std::optional<std::uint32_t>(0));
}

// Two different things could look like a held axis. The first block repeats override visits on one
// person, where the value written to the record by visit 0 must not block visits 1 and 2. The
// second block sets the adapter's own axis state to 1, which does count as held.
TYPED_TEST(SelectedRootCandidate, AnOverrideSearchesOnEveryVisitUnlessTheCandidatePrefixHoldsTheAxis) {
  {
    Attracting<TypeParam> p;
    for (int visit = 0; visit < 3; ++visit) {
      const auto out = p.visit_candidate(0, 0x77);
      EXPECT_EQ(p.last_prefix, PrefixKind::Override) << visit;
      EXPECT_FALSE(out.prefix_failure) << visit;
      EXPECT_FALSE(out.error) << visit << ": the tag an earlier visit wrote does not hold the axis";
    }
  }
  Attracting<TypeParam> p;
  // The same held axis ends in two ways: as an ordinary error that a caller can handle without an
  // override, and as a fatal stop with one.
  p.adapter.actor_common_axis.state = 1;
  const auto plain = p.visit_candidate(0);
  ASSERT_TRUE(plain.error) << "without an override the search's preconditions refuse the held axis";
  EXPECT_EQ(*plain.error, TypeParam::candidate_error(ROOT_CANDIDATE_PRECONDITION));
  testkit::expect_fatal_stop_text(
      [&] { p.visit_candidate(0, 0x77); },
      "internal error: entered unreachable code: candidate prefix authenticated the common-axis allocation");
}

// The second case removes the selected component and the animation together and expects the
// selected code, which fixes that check as coming before the animation check. The other two cases
// each remove a single record.
TYPED_TEST(SelectedRootCandidate, CustodyRecordsAreCheckedInTheRootsOrder) {
  struct Case {
    const char* what;
    void (*change)(Attracting<TypeParam>&);
    std::uint8_t code;
  };
  const Case cases[] = {
      {"no Sub-A", [](Attracting<TypeParam>& p) { p.adapter.records.sub_a = {}; }, Root<TypeParam>::sub_a},
      {"the selected component moved out, no animation",
       [](Attracting<TypeParam>& p) {
         p.adapter.records.selected.reset();
         p.adapter.animation_state = 2;
       },
       Root<TypeParam>::selected},
      {"no animation", [](Attracting<TypeParam>& p) { p.adapter.animation_state = 2; }, Root<TypeParam>::further},
  };
  for (const Case& c : cases) {
    Attracting<TypeParam> p;
    c.change(p);
    // The record must still be pending afterwards: a custody failure is reported before the visit
    // changes its state.
    const auto out = p.visit_candidate(0);
    ASSERT_TRUE(out.error) << c.what;
    EXPECT_EQ(*out.error, TypeParam::candidate_error(c.code)) << c.what;
    EXPECT_EQ(p.record.state, 0) << c.what << ": the record was never taken";
  }
}

// Each case breaks one precondition, checks the error, mends it and visits again on the same
// person. A record left accepted or empty by the failure would make that second visit fail the
// prefix with reason 3, even though the cause is gone.
TYPED_TEST(SelectedRootCandidate, AFailedSearchGivesTheRecordBackSoTheNextVisitSearches) {
  struct Case {
    const char* what;
    void (*change)(Attracting<TypeParam>&);
    void (*mend)(Attracting<TypeParam>&);
    std::uint8_t code;
  };
  const Case cases[] = {
      {"the common axis allocated", [](Attracting<TypeParam>& p) { p.adapter.actor_common_axis.state = 1; },
       [](Attracting<TypeParam>& p) { p.adapter.actor_common_axis.state = 0; }, ROOT_CANDIDATE_PRECONDITION},
      {"the axis made for other context words", [](Attracting<TypeParam>& p) { p.adapter.actor_common_axis.words[1] = 8; },
       [](Attracting<TypeParam>& p) { p.adapter.actor_common_axis.words[1] = 9; }, ROOT_CANDIDATE_PRECONDITION},
      {"a neighbour whose state the search cannot read",
       [](Attracting<TypeParam>& p) {
         // A valid reference except for its flags, whose known mask is 0. The distinct id keeps it
         // from being taken for the person itself.
         acq::GuardLocationEntityRef unread = p.adapter.own_guard_ref;
         unread.id = 6;
         unread.state_flags_raw = {0, 0};
         p.guards.push_back(unread);
         p.adapter.guard_candidates = p.guards;
       },
       [](Attracting<TypeParam>& p) {
         p.guards.clear();
         p.adapter.guard_candidates = p.guards;
       },
       ROOT_CANDIDATE_SEARCH_FAILED},
  };
  for (const Case& c : cases) {
    Attracting<TypeParam> p;
    c.change(p);
    const auto failed = p.visit_candidate(0);
    ASSERT_TRUE(failed.error) << c.what;
    EXPECT_EQ(*failed.error, TypeParam::candidate_error(c.code)) << c.what;
    EXPECT_EQ(p.record.state, 0) << c.what << ": the record is pending again";
    c.mend(p);
    const auto next = p.visit_candidate(0);
    EXPECT_FALSE(next.prefix_failure) << c.what << ": the next visit is not refused for good";
    EXPECT_FALSE(next.error) << c.what;
  }
  // A candidate window outside its callback cannot search either.
  Attracting<TypeParam> p;
  actor_task_dispatcher::ActorTaskCallbackPrefix prefix;
  // Calls the adapter directly, because visit_candidate would open the window whose absence is
  // being tested.
  const auto out = p.adapter.attract_attention_callback(p.owner, p.candidate, prefix, 0);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(*out.error, TypeParam::candidate_error(ROOT_CANDIDATE_PRECONDITION));
  EXPECT_EQ(p.record.state, 0);
}

// Separates accepting a candidate from taking the route. A refused route still returns 1 and
// leaves the record accepted at 2, and only the pending kind differs. With no neighbour, or with
// no hand-off lent, the value is 0 and the record returns to pending.
TYPED_TEST(SelectedRootCandidate, AnAcceptedCandidatesHandOffIsLeftPendingForThePerTickEntry) {
  using Pending = OrdinaryType9PendingCandidateRecord::Kind;
  constexpr std::uint32_t NEIGHBOUR = 6;
  struct Case {
    const char* what;
    bool neighbour;        // a guard candidate inside the range that passes the filter
    bool handoff_lent;
    bool route_accepted;   // the person's target initializer takes the route
    std::uint32_t value;
    Pending pending;
    std::uint8_t record_state;
  };
  const Case cases[] = {
      {"the route taken", true, true, true, 1, Pending::TargetRoute, 2},
      {"the initializer refused the route", true, true, false, 1, Pending::InitializerFallback, 2},
      {"nobody near", false, true, true, 0, Pending::None, 0},
      {"no hand-off lent", true, false, true, 0, Pending::None, 0},
  };
  for (const Case& c : cases) {
    Attracting<TypeParam> p;
    // The person whose tasks the dispatcher lends, as the hand-off rewrites it.
    entity::Entity person;
    person.id = PERSON;
    person.entity_type = 9;
    // The entity carries the same Sub-A record as the adapter's custody records, so both describe
    // one person.
    person.propulsion_runtime = p.adapter.records.sub_a;
    const auto* program = entity_behavior::behavior_program(entity_behavior::behavior_class::WANDER_NEAR_LOCATION);
    person.behavior_context = entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(
        entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*program));
    // The tasks now belong to the entity and p.owner is moved from. Everything below must go
    // through person.actor_tasks, so visit_candidate cannot be used here; the saved task ids stay
    // valid.
    person.actor_tasks = std::move(p.owner);
    if (c.neighbour) {
      acq::GuardLocationEntityRef near = p.adapter.own_guard_ref;
      // The position lies within range, the state bits are known and the capability 0x8 passes the
      // record's filter. All three are needed for this neighbour to be accepted.
      near.id = NEIGHBOUR;
      near.position_raw = {100, 0, 0};
      near.state_flags_raw = {0x1, 0xFFFF'FFFFu};
      near.capability_flags = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0x8);
      p.guards.push_back(near);
      p.adapter.guard_candidates = p.guards;
    }
    std::uint8_t status = 0;
    std::array<std::uint32_t, 9> written{};
    // Holds addresses of locals and a lambda that refers to the current case, so it may only be
    // used during this loop pass. The three-part position equals the neighbour's.
    acq::AttractAttentionHandoff handoff{&person,
                                         &status,
                                         &written,
                                         0x55,
                                         {100, 0, 0},
                                         &p.random,
                                         [&c](const acq::AttractAttentionRouteDescription&) { return c.route_accepted; },
                                         &entity_behavior::audited_behavior_program};
    // Left unset, the adapter has nowhere to hand an accepted neighbour to, so the candidate stays
    // in its slot although somebody is near.
    if (c.handoff_lent) p.adapter.candidate_handoff = &handoff;

    actor_task_dispatcher::ActorTaskCallbackPrefix prefix;
    person.actor_tasks.open_callback_window(p.candidate.task_id);
    const auto out = p.adapter.attract_attention_callback(person.actor_tasks, p.candidate, prefix, 0);
    person.actor_tasks.close_callback_window(p.candidate.task_id);

    EXPECT_FALSE(out.prefix_failure) << c.what;
    EXPECT_FALSE(out.error) << c.what;
    EXPECT_EQ(out.value, c.value) << c.what;
    EXPECT_EQ(p.adapter.pending_candidate.kind, c.pending) << c.what;
    EXPECT_EQ(p.record.state, c.record_state) << c.what << ": an accepted record stays accepted";
    // Looked up after the visit, because the hand-off may have replaced or retired what Primary
    // held. It can be null, which is why the route case asserts on it before reading it.
    const auto* route = person.actor_tasks.state_in_slot(ActorTaskSlot::Primary);
    switch (c.pending) {
      case Pending::TargetRoute:
        EXPECT_EQ(p.adapter.pending_candidate.candidate, NEIGHBOUR) << c.what;
        ASSERT_NE(route, nullptr) << c.what;
        ASSERT_NE(route->template get_if<F::AttractAttentionTargetRoute>(), nullptr) << c.what;
        // The id is read back from the slot and compared with the one written in the hand-off
        // words, so a route installed under another id would be noticed.
        EXPECT_EQ(p.adapter.pending_candidate.handoff[2], *person.actor_tasks.task_in_slot(ActorTaskSlot::Primary))
            << c.what << ": the route's task id";
        EXPECT_EQ(p.adapter.pending_candidate.handoff[8], 333u) << c.what;
        EXPECT_FALSE(person.actor_tasks.task_in_slot(ActorTaskSlot::Secondary)) << c.what << ": the cue retired";
        break;
      case Pending::InitializerFallback:
        EXPECT_EQ(p.adapter.pending_candidate.candidate, NEIGHBOUR) << c.what;
        EXPECT_EQ(p.adapter.pending_candidate.handoff[0], 2u) << c.what;
        EXPECT_TRUE(person.actor_tasks.wrappers().empty()) << c.what << ": every slot retired";
        break;
      case Pending::None:
        // Comparing with a default-constructed record checks every field, so no id or hand-off
        // word may remain when nothing was accepted.
        EXPECT_EQ(p.adapter.pending_candidate, OrdinaryType9PendingCandidateRecord{}) << c.what;
        EXPECT_EQ(person.actor_tasks.task_in_slot(ActorTaskSlot::Primary), std::optional(p.candidate.task_id))
            << c.what << ": the candidate stays";
        break;
    }
  }
}

// The limit is strict: the first frame takes elapsed from 3999 to 4000 and the cue goes on, the
// second takes it to 4001 and the gate is run. The third frame shows the cue still in its slot and
// the other empty answer accepted as well.
TYPED_TEST(SelectedRootCandidate, ACueAtItsLifetimeGoesOnAndOneMillisecondMoreRunsTheGate) {
  Attracting<TypeParam> p(3999, 4000);
  p.record.state = 2;  // the candidate is accepted and out of the way; the cue still belongs to it
  ASSERT_TRUE(p.frame(1000, ActorTaskSlot::Secondary));
  EXPECT_EQ(p.root.calls(), 0u) << "elapsed 4000 of 4000";
  ASSERT_TRUE(p.frame(1000, ActorTaskSlot::Secondary));
  ASSERT_EQ(p.root.calls(), 1u) << "elapsed 4001";
  EXPECT_EQ(p.root.last_word(), Root<TypeParam>::cue_expected);
  p.root.answer_kept();
  const auto kept = p.frame(1000, ActorTaskSlot::Secondary);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->has_value()) << "the second empty form goes on too";
}

// The cue starts at 4001 of 4000, so every frame reaches its end. In none of the cases may the
// root be asked: the first fails on the unresolved bit, the second keeps the cue without an error,
// and the third has an open gate but a record that no longer holds the cue.
TYPED_TEST(SelectedRootCandidate, TheCueGateFailsUnresolvedWithholdsWhenSetAndNeedsTheCuesRecord) {
  struct Case {
    const char* what;
    entity_collision_state::RetailStateWord gate;
    std::uint8_t record_state;
    std::optional<K> failure;
  };
  const Case cases[] = {
      {"unresolved", {GATE_BIT, 0}, 0, K::AttractAttentionCueTransition},
      {"set", {GATE_BIT, GATE_BIT}, 0, std::nullopt},
      {"an empty record", {0, GATE_BIT}, 3, K::AttractAttentionCueOwner},
  };
  for (const Case& c : cases) {
    Attracting<TypeParam> p(4001, 4000);
    p.adapter.records.collision = c.gate;
    p.record.state = c.record_state;
    const auto out = p.frame(1000, ActorTaskSlot::Secondary);
    EXPECT_EQ(p.root.calls(), 0u) << c.what;
    if (c.failure) {
      ASSERT_FALSE(out) << c.what;
      EXPECT_EQ(out.error().kind, *c.failure) << c.what;
      if (*c.failure == K::AttractAttentionCueOwner) {
        EXPECT_EQ(out.error().error, std::optional(Root<TypeParam>::cue_lease_error())) << c.what;
      }
    } else {
      ASSERT_TRUE(out) << c.what;
      EXPECT_FALSE(out->has_value()) << c.what;
      EXPECT_TRUE(p.owner.task_in_slot(ActorTaskSlot::Secondary)) << c.what << ": the expired cue stays";
    }
  }
}

// The case for a withholding gate loads the double with a Deferred answer. If the root were asked
// by mistake, a deferred change would appear, so the quiet end proves the gate stopped it.
TYPED_TEST(SelectedRootCandidate, ASharedRetargetEndPassesTheGateAndTheRootTransitionsAnswerDecidesTheVisit) {
  using AnswerKind = typename Root<TypeParam>::Answer::Kind;
  // Quietly means success with no inner value and the task still in Tertiary, Deferred means
  // success with a value, and Failed means the dispatcher's error.
  enum class Ends { Quietly, Deferred, Failed };
  struct Case {
    const char* what;
    entity_collision_state::RetailStateWord gate;
    AnswerKind answer;
    bool asked;
    Ends ends;
  };
  const Case cases[] = {
      {"the gate unresolved", {GATE_BIT, 0}, AnswerKind::NoTransition, false, Ends::Failed},
      {"the gate withholds the end", {GATE_BIT, GATE_BIT}, AnswerKind::Deferred, false, Ends::Quietly},
      {"no transition", {0, GATE_BIT}, AnswerKind::NoTransition, true, Ends::Quietly},
      {"no transition, the second form", {0, GATE_BIT}, AnswerKind::NoTransitionKept, true, Ends::Quietly},
      {"the root's deferred change", {0, GATE_BIT}, AnswerKind::Deferred, true, Ends::Deferred},
      {"the transition failed", {0, GATE_BIT}, AnswerKind::Failed, true, Ends::Failed},
  };
  for (const Case& c : cases) {
    Attracting<TypeParam> p;
    const ActorTaskId retarget = p.owner.replace_prepared_with_retirement(
        ActorTaskSlot::Tertiary, ActorTaskRuntime::make<F::SharedRetarget>(SharedRetargetTaskState{{}, 0, 0}));
    p.mover.result = std::uint8_t{1};  // the mover stopped: the task ends
    p.adapter.records.collision = c.gate;
    p.root.answer().kind = c.answer;
    // The kind and its payload are set together, so the adapter finds the change or the error that
    // the kind announces.
    if (c.answer == AnswerKind::Deferred) p.root.answer().deferred.emplace();
    // An error easily told from gate_error(), so the failed cases show which of the two steps the
    // error came from.
    if (c.answer == AnswerKind::Failed) p.root.answer().error = TypeParam::candidate_error(12);
    const auto out = p.frame(1000, ActorTaskSlot::Tertiary);
    ASSERT_EQ(p.root.calls(), c.asked ? 1u : 0u) << c.what;
    if (c.asked) {
      EXPECT_EQ(p.root.last_word(), Root<TypeParam>::retarget_expected) << c.what;
    }
    switch (c.ends) {
      case Ends::Quietly:
        ASSERT_TRUE(out) << c.what;
        EXPECT_FALSE(out->has_value()) << c.what;
        EXPECT_EQ(p.owner.task_in_slot(ActorTaskSlot::Tertiary), std::optional(retarget)) << c.what;
        break;
      case Ends::Deferred:
        ASSERT_TRUE(out) << c.what;
        EXPECT_TRUE(out->has_value()) << c.what;
        break;
      case Ends::Failed:
        ASSERT_FALSE(out) << c.what;
        EXPECT_EQ(out.error().kind, K::SharedRetargetTransition) << c.what;
        // The gate's own failure is the root's; the transition's is its own.
        ASSERT_TRUE(out.error().error) << c.what;
        EXPECT_EQ(*out.error().error, c.asked ? TypeParam::candidate_error(12) : Root<TypeParam>::gate_error())
            << c.what;
        break;
    }
  }
}

// The Candidate's refusals under root `A`, each the root's own kind: a
// precondition or a search that fails is the Candidate's own error, the
// custody records missing are the root's kinds of those names.
template <class A>
void expect_candidate_refusal_kinds(typename Root<A>::Kind candidate) {
  using Kind = typename Root<A>::Kind;
  using CandidateError = attract_attention::OrdinaryType9AttractAttentionCandidateTickErrorKind;
  using P = Attracting<A>;
  struct Case {
    const char* what;
    void (*change)(P&);
    Kind kind;
    // Cases with the root's own kind give {}, the enum's zero value. The comparison runs for them
    // too, so such an error must leave its nested candidate kind at that value.
    CandidateError candidate;  // for a Candidate refusal
  };
  const Case cases[] = {
      {"the common axis allocated", [](P& p) { p.adapter.actor_common_axis.state = 1; }, candidate,
       CandidateError::CandidateTaskLeaseChanged},
      {"a neighbour whose state the search cannot read",
       [](P& p) {
         acq::GuardLocationEntityRef unread = p.adapter.own_guard_ref;
         unread.id = 6;
         unread.state_flags_raw = {0, 0};
         p.guards.push_back(unread);
         p.adapter.guard_candidates = p.guards;
       },
       candidate, CandidateError::CandidateSelection},
      {"no Sub-A", [](P& p) { p.adapter.records.sub_a = {}; }, Kind::SubARuntimeUnavailable, {}},
      {"the selected component moved out", [](P& p) { p.adapter.records.selected.reset(); },
       Kind::SelectedComponentRuntimeUnavailable, {}},
      {"no animation", [](P& p) { p.adapter.animation_state = 2; }, Kind::ActorAnimationUnavailable, {}},
  };
  for (const Case& c : cases) {
    P p;
    c.change(p);
    const auto out = p.visit_candidate(0);
    // The assertion guards the two reads below, which go through the optional error.
    ASSERT_TRUE(out.error) << c.what;
    EXPECT_EQ(out.error->kind, c.kind) << c.what;
    EXPECT_EQ(out.error->candidate.kind, c.candidate) << c.what;
  }
}

// Kept outside the typed suite because the kind that wraps a candidate's own error has a different
// name in each root. The custody kinds share their names, so the helper can spell those itself.
TEST(SelectedAttractAttentionAdapter, ACandidatesRefusalsAreTheAdaptersOwnKinds) {
  expect_candidate_refusal_kinds<SelectedAttractAttentionAdapter>(
      selected_attract_attention_adapter::OrdinaryType9AttractAttentionAdapterErrorKind::Candidate);
}

TEST(SelectedGoToJobAdapter, ACandidatesRefusalsAreTheAdaptersOwnKinds) {
  expect_candidate_refusal_kinds<SelectedGoToJobAdapter>(
      selected_go_to_job_adapter::OrdinaryType9GoToJobAdapterErrorKind::AttractAttentionCandidate);
}

// Installing the route retires the candidate from Primary. A frame from Primary is refused with
// the family named, while one from Secondary succeeds on the same owner, so the dispatcher does
// not go back to slots before its start.
TEST(SelectedAttractAttentionAdapter, ATargetRouteInPrimaryIsRefusedFromPrimaryAndUnseenFromSecondary) {
  Attracting<SelectedAttractAttentionAdapter> p;
  p.owner.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                           ActorTaskRuntime::make<F::AttractAttentionTargetRoute>());
  const auto refused = p.frame();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, K::DedicatedExactVisitRequired);
  EXPECT_EQ(refused.error().family, F::AttractAttentionTargetRoute);
  EXPECT_TRUE(p.frame(1000, ActorTaskSlot::Secondary));
  testkit::expect_fatal_stop_text([&] { p.adapter.go_to_job_transition(p.owner, {}); },
                                  "internal error: entered unreachable code: initial Attract graph rejects Go To Job");
}

// Uses the literal 1 instead of the value in Root, so a wrong edit to that constant cannot hide a
// changed origin. Comparing the whole list also checks that there was exactly one request.
TEST(SelectedGoToJobAdapter, ASharedRetargetEndReachesTheAttractOriginTransitionWithOrigin1) {
  Attracting<SelectedGoToJobAdapter> p;
  p.owner.replace_prepared_with_retirement(ActorTaskSlot::Tertiary,
                                           ActorTaskRuntime::make<F::SharedRetarget>(SharedRetargetTaskState{{}, 0, 0}));
  p.mover.result = std::uint8_t{1};
  ASSERT_TRUE(p.frame(1000, ActorTaskSlot::Tertiary));
  EXPECT_EQ(p.root.transition.origins, (std::vector<std::uint8_t>{1}));
}


// A task of a family the root never holds, dispatched from Primary, stops
// with the root's refusal naming the family; the steps that draw before they
// ask the root (Guard Location, an Attract Attention candidate) have drawn
// their one word by then.
struct Foreign {
  ActorTaskRuntime state;
  // The tail of the stop message after the root's refusal phrase. It names the family, and two
  // families may share one text.
  const char* words;
  bool draws;
};
template <class A>
void expect_refusals(const char* refusal, std::initializer_list<Foreign> foreign) {
  // The adapter gets only a random source, a mover and an id. No records or root transition are
  // lent, so the refusal has to come before any of them is needed.
  for (const Foreign& f : foreign) {
    qel_formats::world_random::WorldRandom random{21};
    testkit::PersonMoverDouble<typename A::AdapterError> mover;
    A adapter;
    adapter.random = &random;
    adapter.mover = &mover;
    adapter.actor_id = PERSON;
    ActorTasks owner;
    owner.replace_prepared_with_retirement(ActorTaskSlot::Primary, f.state);
    const auto dispatch = [&] {
      (void)actor_task_dispatcher::tick_actor_task_dispatcher_from_slot(owner, 20000, 0, ActorTaskSlot::Primary,
                                                                        adapter);
    };
    const std::string stop = std::string("internal error: entered unreachable code: ") + refusal + " " + f.words;
    testkit::expect_fatal_stop_text(dispatch, stop);
    // The generator is read after the stop, so the dispatch has to run in this process. In a
    // forked child its draw would be lost and the state here would stay at 21, failing the rows
    // that expect a draw.
    const std::uint32_t drawn = qel_formats::world_random::WorldRandom{21}.next();
    EXPECT_EQ(random.state, f.draws ? drawn : 21u) << refusal << " " << f.words;
  }
}

// Each list leaves out what its root serves: Run Away omits its own task, Go To Job omits its own
// task and the candidate, and the Attract root omits the candidate. Run Away therefore is the one
// that refuses a candidate, after its draw. A root that begins to serve a family needs that row
// removed.
TEST(SelectedRootAdapters, EachRootRefusesTheFamiliesItNeverHolds) {
  const auto wander = ActorTaskRuntime::make<F::OrdinaryType9Wander>(OrdinaryType9WanderTaskState{});
  const auto chase = ActorTaskRuntime::make<F::ChaseTarget>(ChaseTargetTaskState{});
  const auto beacon = ActorTaskRuntime::make<F::FollowBeaconAcquisition>(FollowBeaconAcquisitionTaskState{});
  const auto following = ActorTaskRuntime::make<F::FollowBeaconsFollowing>(FollowBeaconsFollowingTaskState{});
  const auto aim = ActorTaskRuntime::make<F::AimAndFire>(AimAndFireTaskState{});
  const auto guard = ActorTaskRuntime::make<F::GuardLocationAcquisition>(GuardLocationAcquisitionTaskState{});
  const auto infect_wander = ActorTaskRuntime::make<F::DefecateMorbexWander>(DefecateMorbexWanderTaskState{});
  const auto infect_terrain = ActorTaskRuntime::make<F::DefecateMorbexTerrain>(DefecateMorbexTerrainTaskState{});
  const auto dying = ActorTaskRuntime::make<F::CommonDying>(CommonDyingTaskState{});
  const auto job = ActorTaskRuntime::make<F::GoToJob>(GoToJobTaskState{});
  const auto fleeing = ActorTaskRuntime::make<F::RunAway>(RunAwayTaskState{});
  const auto candidate = ActorTaskRuntime::make<F::AttractAttentionCandidate>(AttractAttentionCandidateTaskState{});
  expect_refusals<selected_run_away_adapter::SelectedRunAwayAdapter>(
      "selected Run Away preflight rejects",
      {{wander, "ordinary Wander", false}, {candidate, "Attract Attention", true}, {job, "Go To Job", false},
       {chase, "Chase Target", false}, {beacon, "Follow Beacons", false}, {following, "Follow Beacons", false},
       {aim, "Aim and Fire", false}, {guard, "Guard Location", true}, {infect_wander, "Defecate Morbex", false},
       {infect_terrain, "Defecate Morbex", false}, {dying, "Common Dying", false}});
  expect_refusals<SelectedGoToJobAdapter>(
      "selected Go To Job preflight rejects",
      {{wander, "ordinary Wander", false}, {chase, "Chase Target", false}, {beacon, "Follow Beacons", false},
       {following, "Follow Beacons", false}, {aim, "Aim and Fire", false}, {guard, "Guard Location", true},
       {fleeing, "Run Away", false}, {infect_wander, "Defecate Morbex", false},
       {infect_terrain, "Defecate Morbex", false}, {dying, "Common Dying", false}});
  expect_refusals<SelectedAttractAttentionAdapter>(
      "initial Attract graph rejects",
      {{wander, "ordinary Wander", false}, {job, "Go To Job", false}, {chase, "Chase Target", false},
       {beacon, "Follow Beacons", false}, {following, "Follow Beacons", false}, {aim, "Aim and Fire", false},
       {guard, "Guard Location", true}, {fleeing, "Run Away", false}, {infect_wander, "Defecate Morbex", false},
       {infect_terrain, "Defecate Morbex", false}, {dying, "Common Dying", false}});
}

}  // namespace qel_game::selected_root_adapter::selected_root_adapter_test
