/*
 * Runs a SelectedWanderAdapter on one person in a small test world and checks what it returns, how
 * it fails and what it leaves unchanged. Wanderer builds the person, its store, a random generator
 * and a transaction counter; a test alters that person, then asks for an adapter, then calls one
 * of its methods. The mover tests follow the counter and the failures, the end tests follow the
 * gate bit and the change of root, and the candidate tests follow the callback prefix. Generator
 * state 5 and counter 9 are the baselines for the checks that nothing moved. Loops over person
 * cases build a new Wanderer per row, so no row sees another's changes.
 */
#include "qel_game/families/ordinary_type9/selected_wander_adapter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "qel_core/fatal.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_units.hpp"
#include "testkit/person_world.hpp"

namespace qel_game::ordinary_type9_wander_production::selected_wander_adapter_test {

namespace {

using actor_task_owner::ActorTaskSlot;
using ErrorKind = OrdinaryType9WanderAdapterErrorKind;
// One id serves the born person, the lookup in the store, the pass and the candidate record, so
// these agree unless a case breaks one on purpose.
constexpr std::uint32_t PERSON = 40;

// The fatal stop's message, or empty when `f` returns.
template <class F>
std::string stop_text(F&& f) {
  // Only FatalStop is caught here. Another exception type escapes to the test framework and fails
  // the test there, and a plain return gives an empty text, which matches none of the expected
  // messages.
  try {
    f();
  } catch (const qel_core::FatalStop& stop) {
    return stop.what();
  }
  return {};
}

// One conversion row: the input value, the 16-bit word it must become, and the text printed when
// the row fails.
struct UnitCase {
  const char* what;
  float value;
  std::uint16_t word;
};
// A full turn spans 65536 words, so pi gives 32768 and a quarter turn 16384. 6.2831855 reaches
// 65536, whose low 16 bits are 0. The tiny negative angle is about a tenth of a word below zero
// and must give 0, not 65535, and a NaN gives 0 too.
const UnitCase HEADING_CASES[] = {
    {"pi", 3.14159265f, 32768},
    {"just below zero", -0.00001f, 0},
    {"not a number", std::numeric_limits<float>::quiet_NaN(), 0},
    {"a quarter turn", 1.5707964f, 16384},
    {"a full turn wraps", 6.2831855f, 0},
};
// One coordinate unit is 256 raw units. 255.999 * 256 is 65535.744, which rounds to 65536 and
// keeps 0 in 16 bits; 1/512 * 256 is 0.5 and becomes 1; -1.0 gives -256, which is 0xFF00 as a
// 16-bit word.
const UnitCase COORDINATE_CASES[] = {
    {"255.999 rounds to 65536, which wraps", 255.999f, 0},
    {"half a raw unit rounds away from zero", 1.0f / 512.0f, 1},
    {"a negative coordinate keeps its low 16 bits", -1.0f, 0xFF00},
    {"not a number", std::numeric_limits<float>::quiet_NaN(), 0},
};

TEST(SelectedWanderAdapterUnits, HeadingsAndCoordinatesBecomeRawWords) {
  for (const UnitCase& c : HEADING_CASES) EXPECT_EQ(ordinary_type9_units::angle_word(c.value), c.word) << c.what;
  for (const UnitCase& c : COORDINATE_CASES) {
    EXPECT_EQ(ordinary_type9_units::raw_coordinate_word(c.value), c.word) << c.what;
  }
}

// A person born with nothing near it, wandering, its body basis built, and
// the frame's view of the world around it.
struct Wanderer {
  // The order of these members matters, because they are initialised from top to bottom: the store
  // is filled from the world, and the person reference then points into the store. A copy of a
  // Wanderer would still refer to the person in the first one's store.
  testkit::PersonWorld w;
  entity::EntityManager store = with_person(w);
  entity::Entity& person = *store.find_entity(PERSON);
  OrdinaryType9WanderFrameLists lists;
  // This is the generator given to the adapter, apart from the one used for the birth. A state
  // still equal to 5 after a call therefore shows that the call drew nothing.
  qel_formats::world_random::WorldRandom random{5};
  // The id the next frame will take. A frame that takes it leaves 10 here; one that fails earlier
  // leaves 9.
  std::uint64_t counter = 9;

  // Builds the person with a fixed seed of 11, so the tests start from the same person each time.
  // The basis and the state flag are set after construction and before the entity enters the
  // store.
  static entity::Entity born(const testkit::PersonWorld& w) {
    qel_formats::world_random::WorldRandom random{11};
    auto built = ordinary_type9_construction::construct_ordinary_type9(w.request(PERSON, 9, 0x4E80, 0x3E40), random);
    // A failed birth throws instead of using an expectation, since this runs while the fixture's
    // members are still being initialised and there is no person yet to go on with.
    if (!built) throw std::runtime_error("the wanderer was not born");
    entity::Entity e = std::move(built->entity);
    e.body_basis = hover::HoverBasis::from_angle_words(0, 0, 0);
    e.state_flags.commit(0x4, 0x4);
    return e;
  }
  // Static and given the world as an argument, because it is called from a member initialiser,
  // before the Wanderer is complete.
  static entity::EntityManager with_person(const testkit::PersonWorld& w) {
    entity::EntityManager store;
    store.append_live_entity(born(w));
    return store;
  }
  // The root facts are read from the person at this call, so a test that alters the person does it
  // before asking for the adapter. The person, the generator and the counter it is given are the
  // fixture's own, and the tests read the effects of a call there.
  SelectedWanderAdapter adapter(bool fresh = false) {
    SelectedWanderAdapter::Pass pass{.entity_id = PERSON,
                                     .credited_micros = 20000,
                                     .fresh_callback = fresh,
                                     .root_facts = OrdinaryType9RootWanderEntityFacts::from_entity(person),
                                     .metadata = &w.metadata,
                                     .topology = *common_mover::actor_abdi::ActorAbdiTopology::from_metadata(9, w.metadata)};
    return SelectedWanderAdapter(std::move(pass), person, store, lists, &w.terrain, random, counter);
  }
  // Reads the id from the person's own tasks instead of fixing a number. It needs a task in the
  // Primary slot, since the optional is dereferenced unchecked.
  actor_task_owner::ActorTaskId primary() const { return *person.actor_tasks.task_in_slot(ActorTaskSlot::Primary); }
};

// Makes a target 0x300 raw units from the person along the first axis and level with it on the
// other two. The position packs three 16-bit words, lowest first. The sum is cut back to 16 bits,
// so a word of 0x7F00 would become 0x8200, read as -32256.
wander_near_location::WanderNearPrivateState ahead_of(const entity::Entity& person) {
  wander_near_location::WanderNearPrivateState target;
  const std::uint64_t raw = person.position_raw();
  target.target_position_raw = {static_cast<std::int16_t>(static_cast<std::uint16_t>(raw) + 0x300),
                                static_cast<std::int16_t>(raw >> 16), static_cast<std::int16_t>(raw >> 32)};
  target.direction = 1;
  return target;
}

}  // namespace

TEST(SelectedWanderAdapter, AFrameTowardATargetMovesThePersonUnderTheNextTransactionId) {
  Wanderer p;
  const float heading_before = p.person.heading;
  auto target = ahead_of(p.person);
  auto adapter = p.adapter();
  const auto moved = adapter.run_common_mover(p.primary(), ActorTaskSlot::Primary, target, 1);
  ASSERT_TRUE(moved) << static_cast<int>(moved.error().kind) << " " << moved.error().detail;
  EXPECT_EQ(*moved, 0);
  EXPECT_EQ(p.counter, 10u);
  EXPECT_NE(p.person.velocity, (std::array<float, 3>{}));  // it drives toward its target
  (void)heading_before;
}

// Zero is never a valid id, so the step after the largest value skips it: the frame runs under the
// maximum and the counter goes to 1, not 0.
TEST(SelectedWanderAdapter, ATransactionCounterAtItsLargestValueIsUsedAndWrapsToOne) {
  Wanderer p;
  p.counter = std::numeric_limits<std::uint64_t>::max();
  auto target = ahead_of(p.person);
  auto adapter = p.adapter();
  ASSERT_TRUE(adapter.run_common_mover(p.primary(), ActorTaskSlot::Primary, target, 1));
  EXPECT_EQ(p.counter, 1u);
}

// A counter already at zero is treated as a broken invariant, not as an error the caller can
// handle, so the call stops instead of returning a failed result.
TEST(SelectedWanderAdapter, AZeroTransactionIdIsAFatalStop) {
  Wanderer p;
  p.counter = 0;
  auto target = ahead_of(p.person);
  auto adapter = p.adapter();
  EXPECT_EQ(stop_text([&] { (void)adapter.run_common_mover(p.primary(), ActorTaskSlot::Primary, target, 1); }),
            "production transaction ids never use zero");
}

// One thing taken away from an otherwise complete person, with the error it must cause. The change
// is a plain function pointer, which works because the lambdas in the table capture nothing.
struct MissingInput {
  const char* what;
  void (*change)(Wanderer&);
  bool fresh;
  ErrorKind error;
};
// The animation row runs on a frame that is not fresh, because a fresh one does without an
// animation. The body basis row runs on a fresh frame, which shows that freshness does not excuse
// a missing basis.
const MissingInput MISSING_INPUTS[] = {
    {"no selected components", [](Wanderer& p) { p.person.type9_pending_initial_selection.reset(); }, false,
     ErrorKind::SelectedComponentRuntimeUnavailable},
    {"no Sub-A runtime", [](Wanderer& p) { p.person.propulsion_runtime = {}; }, false, ErrorKind::SubARuntimeUnavailable},
    {"its target speed unresolved",
     [](Wanderer& p) {
       (**p.person.propulsion_runtime.known_value()).target_speed_raw =
           entity_collision_state::RetailRuntimeValue<std::int32_t>::unresolved();
     },
     false, ErrorKind::SubATargetSpeedUnresolved},
    {"no animation on a frame that is not fresh", [](Wanderer& p) { p.person.actor_animation_runtime = {}; }, false,
     ErrorKind::ActorAnimationUnavailable},
    {"no body basis", [](Wanderer& p) { p.person.body_basis.reset(); }, true, ErrorKind::PhysicalBodyBasisUnavailable},
};

// These inputs must be checked before the transaction id is taken. If the counter were stepped
// first, it would read 10 here, as it does for a frame that the mover itself refuses.
TEST(SelectedWanderAdapter, AMissingInputFailsBeforeTheCounterMovesAndChangesNothing) {
  for (const MissingInput& c : MISSING_INPUTS) {
    Wanderer p;
    c.change(p);
    // A full copy taken after the change, so the comparison at the end covers the whole entity
    // without counting the removal made by the row.
    const entity::Entity before = p.person;
    auto target = ahead_of(p.person);
    const auto target_before = target;
    auto adapter = p.adapter(c.fresh);
    const auto moved = adapter.run_common_mover(p.primary(), ActorTaskSlot::Primary, target, 1);
    ASSERT_FALSE(moved) << c.what;
    EXPECT_EQ(moved.error().kind, c.error) << c.what;
    EXPECT_EQ(p.counter, 9u) << c.what;
    EXPECT_EQ(p.random.state, 5u) << c.what;
    EXPECT_EQ(target, target_before) << c.what;
    EXPECT_TRUE(p.person == before) << c.what;
  }
}

// A frame the mover refuses (the steering's classifier cache without its
// origin) fails with the mover's own code: it has taken its transaction id,
// and nothing else of the person, its target or the generator moves.
TEST(SelectedWanderAdapter, AFrameTheMoverRefusesFailsWithItsCodeAndChangesNothingButTheCounter) {
  Wanderer p;
  p.person.type9_pending_initial_selection->sub_d_owner_tag = 0;
  const entity::Entity before = p.person;
  auto target = ahead_of(p.person);
  const auto target_before = target;
  auto adapter = p.adapter();
  const auto moved = adapter.run_common_mover(p.primary(), ActorTaskSlot::Primary, target, 1);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().kind, ErrorKind::CommonMoverFrameBlocked);
  EXPECT_EQ(moved.error().detail, 8u);  // the steering's refusal
  // Ten, not nine: the refusal comes after the id has been taken, and the id is not given back.
  // This is what sets it apart from the missing inputs above.
  EXPECT_EQ(p.counter, 10u);
  EXPECT_EQ(p.random.state, 5u);
  EXPECT_EQ(target, target_before);
  EXPECT_TRUE(p.person == before);
}

// The counterpart of the animation row in MISSING_INPUTS: the same person without an animation
// fails when the frame is not fresh and moves when it is.
TEST(SelectedWanderAdapter, AFreshCallbackMovesAPersonWithoutAnAnimation) {
  Wanderer p;
  p.person.actor_animation_runtime = {};
  auto target = ahead_of(p.person);
  auto adapter = p.adapter(true);
  const auto moved = adapter.run_common_mover(p.primary(), ActorTaskSlot::Primary, target, 1);
  ASSERT_TRUE(moved) << static_cast<int>(moved.error().kind);
  EXPECT_EQ(*moved, 0);
}

// A hook that a Wander root must not reach, with the words that end its fatal message. Two hooks
// may share the same words, as the Follow Beacons pair does.
struct RefusedHook {
  const char* words;
  void (*call)(SelectedWanderAdapter&, entity::ActorTasks&);
};
const RefusedHook REFUSED_HOOKS[] = {
    {"Go To Job", [](SelectedWanderAdapter& a, entity::ActorTasks& o) { (void)a.go_to_job_transition(o, {}); }},
    {"Common Dying", [](SelectedWanderAdapter& a, entity::ActorTasks& o) { (void)a.common_dying_transition(o, {}); }},
    {"Follow Beacons",
     [](SelectedWanderAdapter& a, entity::ActorTasks& o) { (void)a.follow_beacons_following_transition(o, {}); }},
    {"Follow Beacons",
     [](SelectedWanderAdapter& a, entity::ActorTasks& o) { (void)a.follow_beacons_following_style_result(o, {}); }},
    {"Aim and Fire", [](SelectedWanderAdapter& a, entity::ActorTasks& o) { (void)a.aim_and_fire_transition(o, {}); }},
    {"Chase Target", [](SelectedWanderAdapter& a, entity::ActorTasks& o) { (void)a.chase_target_transition(o, {}); }},
    {"Defecate Morbex",
     [](SelectedWanderAdapter& a, entity::ActorTasks& o) { (void)a.defecate_morbex_terrain_transition(o, {}); }},
    {"Defecate Morbex",
     [](SelectedWanderAdapter& a, entity::ActorTasks& o) { (void)a.defecate_morbex_wander_transition(o, {}); }},
};

// The hooks get empty requests, yet the expected text is the preflight message, so the stop does
// not depend on what a request holds.
TEST(SelectedWanderAdapter, TheFamiliesAWanderRootNeverRunsAreFatalStops) {
  for (const RefusedHook& c : REFUSED_HOOKS) {
    Wanderer p;
    auto adapter = p.adapter();
    EXPECT_EQ(stop_text([&] { c.call(adapter, p.person.actor_tasks); }),
              std::string("internal error: entered unreachable code: selected Wander preflight rejects ") + c.words);
  }
}

namespace {

using Transition = SelectedWanderAdapter::Transition;
using TransitionKind = Transition::Kind;
constexpr std::uint32_t GATE_BIT = 0x1000;
// The two visits use different slots and ids. A record that confuses the Cue with the Candidate
// therefore fails to match on both counts.
const actor_task_owner::ActorTaskVisit CUE{ActorTaskSlot::Tertiary, 13};
const actor_task_owner::ActorTaskVisit CANDIDATE{ActorTaskSlot::Secondary, 12};

// The gate has three states because a flag bit has both a known mask and a value: Unknown is not
// known, Set is known and 1, Open is known and 0.
enum class GateState { Unknown, Set, Open };
// Unknown and Open both leave the value bit 0, so only the known mask tells them apart. With
// GATE_BIT 0x1000, Open sets that bit in the mask and clears it in the value. The person's other
// flag bits keep what they had.
void set_gate(entity::Entity& person, GateState gate) {
  person.state_flags.known_mask = gate == GateState::Unknown ? person.state_flags.known_mask & ~GATE_BIT
                                                             : person.state_flags.known_mask | GATE_BIT;
  person.state_flags.value = gate == GateState::Set ? person.state_flags.value | GATE_BIT
                                                    : person.state_flags.value & ~GATE_BIT;
}

// The candidate record of a root that switched to Attract Attention in the
// pass, naming its Candidate and Cue tasks.
actor_task_dispatcher::OrdinaryType9AttractAttentionCandidateOwner attract_record() {
  actor_task_dispatcher::OrdinaryType9AttractAttentionCandidateOwner r;
  // State 0 is one the cue and the search accept. The cases further down move it to 2 or 3 to have
  // the record refused.
  r.state = 0;
  r.entity_id = PERSON;
  r.visit = CANDIDATE;
  r.cue = CUE;
  r.search_context = {3840, 0x8};
  r.kept_search_context = r.search_context;
  return r;
}

// The three ways for a piece of work to finish under this root that must pass the gate before the
// root can change.
enum class End { Wander, SharedRetarget, Cue };
// Gives the three ends one call shape, so a single table can drive them. The cue needs a candidate
// record that names it and gets one here; without it the call would fail on ownership before it
// looked at the gate.
Transition run_end(Wanderer& p, SelectedWanderAdapter& adapter, End end) {
  switch (end) {
    case End::Wander:
      return adapter.ordinary_wander_transition(p.person.actor_tasks, {ActorTaskSlot::Primary, p.primary(), {}, {}});
    case End::SharedRetarget: return adapter.shared_retarget_transition(p.person.actor_tasks, {});
    case End::Cue: break;
  }
  adapter.attract_candidate = attract_record();
  return adapter.attract_attention_cue_transition(p.person.actor_tasks, {CUE, 4001, 4000});
}

struct EndCase {
  const char* what;
  End end;
  GateState gate;
  TransitionKind kind;
  std::uint8_t origin;  // a deferred change's
};
// Three ends by three gate states. An unknown bit fails and a set bit lets the visit go on with
// the old root. An open gate splits them: the end of a Wander hands back a RootTransition for
// later, while the other two change the root during the call.
const EndCase END_CASES[] = {
    {"Wander, gate bit unknown", End::Wander, GateState::Unknown, TransitionKind::Failed, 0},
    {"Wander, gate bit set", End::Wander, GateState::Set, TransitionKind::Continue, 0},
    {"Wander, gate open", End::Wander, GateState::Open, TransitionKind::RootTransition, 0},
    {"Shared Retarget, gate bit unknown", End::SharedRetarget, GateState::Unknown, TransitionKind::Failed, 0},
    {"Shared Retarget, gate bit set", End::SharedRetarget, GateState::Set, TransitionKind::Continue, 0},
    // Open, the end of a shared retarget or of a cue reselects and installs
    // the new root in place: the visit goes on.
    {"Shared Retarget, gate open", End::SharedRetarget, GateState::Open, TransitionKind::Continue, 1},
    {"cue, gate bit unknown", End::Cue, GateState::Unknown, TransitionKind::Failed, 0},
    {"cue, gate bit set", End::Cue, GateState::Set, TransitionKind::Continue, 0},
    {"cue, gate open", End::Cue, GateState::Open, TransitionKind::Continue, 3},
};

}  // namespace

// Checks both sides of the gate: a failed or closed end leaves the tasks and the generator as they
// were, and so does a Wander end that merely hands back its request.
TEST(SelectedWanderAdapterEnds, EachEndPassesTheGateBeforeItMayChangeTheRoot) {
  for (const EndCase& c : END_CASES) {
    Wanderer p;
    set_gate(p.person, c.gate);
    const entity::ActorTasks tasks_before = p.person.actor_tasks;
    auto adapter = p.adapter();
    const Transition result = run_end(p, adapter, c.end);
    EXPECT_EQ(result.kind, c.kind) << c.what;
    EXPECT_FALSE(result.cue_not_owned) << c.what;
    if (c.kind == TransitionKind::Failed) {
      ASSERT_TRUE(result.error) << c.what;
      EXPECT_EQ(result.error->kind, ErrorKind::TransitionGateUnresolved) << c.what;
    }
    if (c.kind == TransitionKind::RootTransition) {
      ASSERT_TRUE(result.deferred) << c.what;
      EXPECT_EQ(result.deferred->attract_origin, c.origin) << c.what;
    }
    // A completion marks a root already installed. Continue alone does not say so, since a set
    // gate gives Continue as well, so the gate state has to be part of the condition.
    EXPECT_EQ(adapter.completion.has_value(), c.gate == GateState::Open && c.kind == TransitionKind::Continue) << c.what;
    // Installing a new root replaces tasks and may draw from the generator, so the unchanged
    // checks below do not apply to these rows.
    if (adapter.completion) continue;  // the new root stands
    EXPECT_TRUE(p.person.actor_tasks == tasks_before) << c.what;
    EXPECT_EQ(p.random.state, 5u) << c.what;
  }
}

// The gate is left unknown on purpose. If it were read first, the error would be
// TransitionGateUnresolved; getting AttractAttentionCueLeaseChanged instead proves that ownership
// is checked before it.
TEST(SelectedWanderAdapterEnds, ACueTheCandidateRecordDoesNotNameFailsBeforeTheGate) {
  struct Case {
    const char* what;
    void (*change)(SelectedWanderAdapter&);
  };
  const Case cases[] = {
      {"no record", [](SelectedWanderAdapter& a) { a.attract_candidate.reset(); }},
      {"an empty record", [](SelectedWanderAdapter& a) { a.attract_candidate->state = 3; }},
      {"another slot", [](SelectedWanderAdapter& a) { a.attract_candidate->cue.slot = ActorTaskSlot::Secondary; }},
      {"another task", [](SelectedWanderAdapter& a) { a.attract_candidate->cue.task_id = 14; }},
  };
  for (const Case& c : cases) {
    Wanderer p;
    set_gate(p.person, GateState::Unknown);
    auto adapter = p.adapter();
    adapter.attract_candidate = attract_record();
    c.change(adapter);
    const Transition result = adapter.attract_attention_cue_transition(p.person.actor_tasks, {CUE, 4001, 4000});
    EXPECT_EQ(result.kind, TransitionKind::Failed) << c.what;
    EXPECT_TRUE(result.cue_not_owned) << c.what;
    ASSERT_TRUE(result.error) << c.what;
    EXPECT_EQ(result.error->kind, ErrorKind::AttractAttentionCueLeaseChanged) << c.what;
  }
}

// Both halves open the gate, so the stop comes from the missing piece and not from a closed or
// unknown gate. The first names task 999, which is not the person's Primary task.
TEST(SelectedWanderAdapterEnds, AWanderEndWithoutItsTaskOrItsSelectedComponentsIsAFatalStop) {
  Wanderer p;
  set_gate(p.person, GateState::Open);
  auto adapter = p.adapter();
  EXPECT_EQ(stop_text([&] {
              (void)adapter.ordinary_wander_transition(p.person.actor_tasks, {ActorTaskSlot::Primary, 999, {}, {}});
            }),
            "internal error: entered unreachable code: dispatcher authenticates the surviving Wander wrapper");

  // A second person, since this half needs a valid task id and only the selected components gone.
  // The other message shows that the task lookup passed.
  Wanderer q;
  set_gate(q.person, GateState::Open);
  q.person.type9_pending_initial_selection.reset();
  auto without = q.adapter();
  EXPECT_EQ(stop_text([&] {
              (void)without.ordinary_wander_transition(q.person.actor_tasks,
                                                       {ActorTaskSlot::Primary, q.primary(), {}, {}});
            }),
            "the surviving Wander task retains selected custody");
}

// A bad record is reported as a prefix failure with a reason number, and the ordinary error stays
// empty. The reason is 2 when there is no usable record and 1 when the record exists but names
// another visit.
TEST(SelectedWanderAdapterCandidate, ThePrefixFailsWithTheWanderRootsReasons) {
  struct Case {
    const char* what;
    void (*change)(SelectedWanderAdapter&);
    std::uint32_t reason;
  };
  // The last row changes the id from 12 to 3 and keeps the slot, so the task id alone is enough
  // for a mismatch.
  const Case cases[] = {
      {"no record", [](SelectedWanderAdapter& a) { a.attract_candidate.reset(); }, 2},
      {"an accepted record", [](SelectedWanderAdapter& a) { a.attract_candidate->state = 2; }, 2},
      {"a record naming another task", [](SelectedWanderAdapter& a) { a.attract_candidate->visit.task_id = 3; }, 1},
  };
  for (const Case& c : cases) {
    Wanderer p;
    auto adapter = p.adapter();
    adapter.attract_candidate = attract_record();
    c.change(adapter);
    actor_task_dispatcher::ActorTaskCallbackPrefix prefix;
    const auto out = adapter.attract_attention_callback(p.person.actor_tasks, CANDIDATE, prefix, 0);
    EXPECT_EQ(out.prefix_failure, std::optional<std::uint32_t>(c.reason)) << c.what;
    EXPECT_FALSE(out.error) << c.what;
  }
}

// The record is valid here, so there is no prefix failure; a missing piece of the person comes
// back as an ordinary error instead.
TEST(SelectedWanderAdapterCandidate, TheSearchRunsOnceThePersonsCustodyRecordsAreHeld) {
  struct Case {
    const char* what;
    void (*change)(Wanderer&);
    std::uint32_t word;
    std::optional<ErrorKind> error;
    actor_task_dispatcher::AttractAttentionCandidatePrefixKind prefix;
  };
  using PrefixKind = actor_task_dispatcher::AttractAttentionCandidatePrefixKind;
  // The skipping word has bit 16 set and its low half zero. The rows with something missing pass
  // word 0, the same word that finds nobody near on a complete person, so the error can only come
  // from what was removed.
  const Case cases[] = {
      {"a skipped search", [](Wanderer&) {}, 0x0001'0000, std::nullopt, PrefixKind::Skip},
      {"nobody near", [](Wanderer&) {}, 0, std::nullopt, PrefixKind::Default},
      {"no Sub-A", [](Wanderer& p) { p.person.propulsion_runtime = {}; }, 0, ErrorKind::SubARuntimeUnavailable,
       PrefixKind::Default},
      {"no common axis", [](Wanderer& p) { p.person.actor_common_axis = {}; }, 0,
       ErrorKind::ActorCommonAxisDescriptorUnavailable, PrefixKind::Default},
      {"no selected components", [](Wanderer& p) { p.person.type9_pending_initial_selection.reset(); }, 0,
       ErrorKind::SelectedComponentRuntimeUnavailable, PrefixKind::Default},
  };
  for (const Case& c : cases) {
    Wanderer p;
    c.change(p);
    auto adapter = p.adapter();
    adapter.attract_candidate = attract_record();
    actor_task_dispatcher::ActorTaskCallbackPrefix prefix;
    const auto out = adapter.attract_attention_callback(p.person.actor_tasks, CANDIDATE, prefix, c.word);
    EXPECT_FALSE(out.prefix_failure) << c.what;
    EXPECT_EQ(prefix.candidate_prefix, c.prefix) << c.what;
    EXPECT_EQ(out.error.has_value(), c.error.has_value()) << c.what;
    // The kinds are compared only when both sides hold an error. A mismatch in presence was
    // already reported above, and dereferencing an empty optional here would be undefined.
    if (c.error && out.error) {
      EXPECT_EQ(out.error->kind, *c.error) << c.what;
    }
    EXPECT_EQ(out.value, 0u) << c.what;
    EXPECT_EQ(p.random.state, 5u) << c.what;  // the visitor draws the word, the callback none
  }
}

}  // namespace qel_game::ordinary_type9_wander_production::selected_wander_adapter_test
