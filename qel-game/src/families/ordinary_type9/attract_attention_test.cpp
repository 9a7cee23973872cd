#include "qel_game/families/ordinary_type9/attract_attention.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "testkit/attract_person.hpp"
#include "testkit/fatal_stop_text.hpp"

namespace qel_game::attract_attention::attract_attention_test {

namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using F = ActorTaskRuntimeFamily;
using Kind = TargetRouteTickResult::Kind;
using CueKind = OrdinaryType9AttractAttentionCuePreflightErrorKind;
using actor_task_owner::ActorTaskId;
using actor_task_owner::ActorTaskSlot;

// The target exists just as a snapshot entry under this id, with no entity behind it. It must not
// be 0, since a tracked handle of 0 never validates.
constexpr std::uint32_t TARGET = 4;

// A mover that answers as told and counts its frames.
class ScriptedMover final : public TargetRouteMover {
 public:
  // The answer is fixed for the mover's whole life, and neither the person nor the route is
  // touched. The distance therefore stays as the fixture built it, however many frames run.
  explicit ScriptedMover(TargetRouteMoverAnswer answer) : answer_(answer) {}
  std::expected<TargetRouteMoverAnswer, TargetRouteMoverError> run_common_mover(
      entity::Entity&, wander_near_location::WanderNearPrivateState&) override {
    ++frames;
    return answer_;
  }
  // Counts calls, so a test can tell a tick that ended before the mover ran (0) from one judged
  // after it (1).
  int frames = 0;

 private:
  TargetRouteMoverAnswer answer_;
};

// A person already on the Target Route graph, with all that a tick needs. The constructor works in
// order: it places the target, builds the entity on its route, then reads the owner's fields from
// that entity. An owner read earlier would not name the route task.
struct RouteWorld {
  testkit::AttractPerson person = testkit::attract_person(false);
  entity::Entity e;
  OrdinaryType9AttractAttentionTargetRouteOwner owner;
  std::vector<OrdinaryType9EntitySnapshot> snapshots;

  // The target stands `dx` raw units from the person along x.
  explicit RouteWorld(std::int32_t dx = 0x100) {
    // The packed position holds x in its low 16 bits. Only that word is replaced, so the target
    // differs from the person along x alone.
    const std::uint64_t own = person.built.entity.position_raw();
    // The sum wraps to 16 bits, so a dx of -32768 becomes 0x8000 and still gives a valid raw x
    // word wherever the person stands.
    const auto x = static_cast<std::uint16_t>(static_cast<std::uint16_t>(own) + static_cast<std::uint16_t>(dx));
    const std::uint64_t target_raw = (own & ~0xFFFFull) | x;
    e = testkit::with_target_route(person.built.entity, TARGET, target_raw);
    // Marks bit 0x1000 of the state flags as known and leaves its value alone. The transition gate
    // reads this bit, and while it is unknown a route that should end is blocked instead.
    e.state_flags.known_mask |= 0x1000;
    const auto* context = e.behavior_context.known_value();
    // The task id and the auxiliary word are copied from the live entity, because the owner is
    // checked against both the Primary slot and the behaviour context.
    owner = {e.id, *e.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary), TARGET,
             (**context).auxiliary_word_at_0x0c};
    OrdinaryType9EntitySnapshot target{TARGET, 1, {0x1, 0xFFFFFFFF}, wander_near_location::unpack_position_words(target_raw)};
    // The order matters to the tests: the person is entry 0 and the target entry 1, and the
    // target's state is later changed by that index.
    snapshots = {OrdinaryType9EntitySnapshot::of(e), target};
  }
  // Reads the live task rather than a copy, so it shows what a tick has stored. Primary must still
  // hold a Target Route, as neither pointer is checked.
  const SharedTargetRouteTaskState& route() const {
    return *e.actor_tasks.state_in_slot(actor_task_owner::ActorTaskSlot::Primary)->get_if<F::AttractAttentionTargetRoute>();
  }
  // The default of 20000 microseconds ages the route by 20 ms, far below its 5000 ms lifetime
  // unless a test sets the age first.
  TargetRouteTickResult tick(TargetRouteMover& mover, std::uint32_t micros = 20000) {
    return OrdinaryType9AttractAttentionTargetRouteOwner::tick(owner, e, person.world.metadata, micros, 1, snapshots, mover);
  }
};

}  // namespace

// Only the high byte of the word counts. For base 250 and 0xFFFF the addition is 250 × 255 / 2560
// = 24.9, cut to 24, which gives 274; with 0x00FF the high byte is 0 and the base stays 250. For
// base -1 the addition is -255 / 2560, cut to 0, and the final speed is -4 / 3, cut to -1;
// rounding down would give -2 in both.
TEST(AttractAttentionSpeeds, DerivedAndFinalSpeedsTruncateTowardZero) {
  struct Case {
    std::int16_t base;
    std::uint16_t word;
    std::int32_t derived, final_speed;
  };
  constexpr Case CASES[] = {
      {100, 0xFF00, 109, 133}, {250, 0x00FF, 250, 333}, {250, 0xFFFF, 274, 333}, {-1, 0xFFFF, -1, -1}, {-1, 0, -1, -1},
  };
  for (const Case& c : CASES) {
    EXPECT_EQ(derived_target_speed(c.base, c.word), c.derived) << c.base << " " << c.word;
    EXPECT_EQ(final_target_speed(c.base), c.final_speed) << c.base;
  }
}

// The flag passed to the test kit decides whether the graph has a Candidate. The Cue owner must
// validate in both forms, while a Candidate owner is issued just for the odd one.
TEST(AttractAttentionGraph, TheInitialOwnersValidateAgainstTheirGraph) {
  for (const bool odd : {false, true}) {
    const testkit::AttractPerson p = testkit::attract_person(odd);
    ASSERT_TRUE(p.built.attract_owners) << odd;
    const auto& owners = *p.built.attract_owners;
    EXPECT_TRUE(validate_cue_owner(owners.cue, p.built.entity, p.world.metadata)) << odd;
    ASSERT_EQ(owners.candidate.has_value(), odd);
    if (odd) {
      // Comparing the result with the speed base checks two things at once: a refusal never equals
      // a value, and a success must carry 250.
      EXPECT_EQ(validate_candidate_owner(*owners.candidate, p.built.entity, p.world.metadata), CANDIDATE_SPEED_BASE);
    }
  }
}

// Each row changes one field in a copy of the metadata while the person and the owner stay as
// built, so a refusal can come from that field alone. The valid rows matter as much: they fail if
// the check grows to cover fields the Candidate does not depend on.
TEST(AttractAttentionGraph, TheCandidateOwnerReadsOnlyItsOwnPartOfTheMetadata) {
  using M = entity::EntityTypeRuntimeMetadata;
  namespace ecs = entity_collision_state;
  struct Case {
    const char* what;
    void (*change)(M&);
    bool valid;
  };
  const Case cases[] = {
      {"no initializer", [](M& m) { m.initializer.reset(); }, false},
      {"another model", [](M& m) { m.model_slots[0] = 559; }, false},
      {"another topology",
       [](M& m) {
         // The topology is copied out, changed and stored again as a known value, so the refusal
         // is due to the differing field and not to an unknown topology.
         auto t = *m.topology.known_value();
         t.sub_b = false;
         m.topology = ecs::RetailRuntimeValue<ecs::CommonMoverComponentTopology>::known(t);
       },
       false},
      {"another drive", [](M& m) { (*m.propulsion.known_value())->target_speed_base_raw = 251; }, false},
      {"another guard range", [](M& m) { m.initializer->raw_dword_at_0xc8 = 3841; }, false},
      {"another guard filter", [](M& m) { m.initializer->raw_dword_at_0xcc = 133; }, false},
      {"another attention sound", [](M& m) { (*m.actor_animation.known_value())->attention_stop_sound_id = 73; }, false},
      // What the Candidate does not read may differ from the level-one person.
      {"another health", [](M& m) { m.initial_health = 1499; }, true},
      {"another model in a later slot", [](M& m) { m.model_slots[3] = 559; }, true},
      {"another capability word", [](M& m) { m.capability_flags = 0x1805; }, true},
  };
  for (const Case& c : cases) {
    testkit::AttractPerson p = testkit::attract_person(true);
    M metadata = p.world.metadata;
    c.change(metadata);
    const auto checked = validate_candidate_owner(*p.built.attract_owners->candidate, p.built.entity, metadata);
    EXPECT_EQ(checked.has_value(), c.valid) << c.what;
    // The error is read only when the result really is one. After a row wrongly accepted, the
    // failure is already recorded and there is no error to look at.
    if (!c.valid && !checked) {
      EXPECT_EQ(checked.error().kind, OrdinaryType9AttractAttentionCandidateTickErrorKind::MetadataContractMismatch) << c.what;
    }
  }
}

// Each row lists the whole error: kind, expected, actual and slot. The numbers are therefore
// checked too, such as 40 for the owner's id and 41 for the entity's. Fields a kind does not use
// must keep their defaults of 0 and no slot.
TEST(AttractAttentionGraph, TheCueOwnerRefusesAChangedGraph) {
  using Mutation = void (*)(entity::Entity&, OrdinaryType9AttractAttentionCueOwner&);
  struct Case {
    const char* what;
    bool odd;
    Mutation mutate;
    OrdinaryType9AttractAttentionCuePreflightError error;
  };
  const Case cases[] = {
      {"another person", false, [](entity::Entity& e, OrdinaryType9AttractAttentionCueOwner&) { e.id = 41; },
       {CueKind::OwnerEntityMismatch, 40, 41, {}}},
      {"a Secondary task gained", false,
       [](entity::Entity& e, OrdinaryType9AttractAttentionCueOwner&) {
         // The owner was issued without a Secondary task id, so a slot that becomes occupied is as
         // much a mismatch as one that is emptied.
         e.actor_tasks.replace_prepared_with_retirement(
             actor_task_owner::ActorTaskSlot::Secondary,
             actor_task_dispatcher::ActorTaskRuntime::make<F::AttractAttentionCandidate>(AttractAttentionCandidateTaskState{0x201}));
       },
       {CueKind::SecondaryTaskGraphMismatch, 0, 0, {}}},
      {"the Candidate's slot emptied", true,
       [](entity::Entity& e, OrdinaryType9AttractAttentionCueOwner&) {
         e.actor_tasks.clear_slot_with_retirement(actor_task_owner::ActorTaskSlot::Secondary);
       },
       {CueKind::SecondaryTaskGraphMismatch, 0, 0, {}}},
      {"a Cue of another lifetime", false,
       [](entity::Entity& e, OrdinaryType9AttractAttentionCueOwner&) {
         // The lifetime is edited in place, which keeps the task id. The owner's lease still holds
         // and the check gets as far as the lifetime, reporting the 999 it found.
         const auto id = *e.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Tertiary);
         e.actor_tasks.state_mut(id)->get_if<F::AttractAttentionCue>()->lifetime_ms = 999;
       },
       {CueKind::CueLifetimeMismatch, 0, 999, {}}},
      {"a Candidate in the Cue's place", false,
       [](entity::Entity& e, OrdinaryType9AttractAttentionCueOwner& o) {
         // The replacement has a new task id, which is written into the owner. Without that the
         // check would stop at the changed lease and never reach the task's family.
         o.visit.task_id = e.actor_tasks.replace_prepared_with_retirement(
             actor_task_owner::ActorTaskSlot::Tertiary,
             actor_task_dispatcher::ActorTaskRuntime::make<F::AttractAttentionCandidate>(AttractAttentionCandidateTaskState{0x201}));
       },
       {CueKind::CueTaskFamilyMismatch, 0, 0, {}}},
      {"the Cue inside its own visit", false,
       [](entity::Entity& e, OrdinaryType9AttractAttentionCueOwner&) {
         // Opening the callback window marks the task as being visited without running anything.
         // The task and its state are intact, yet it may not be run again until that visit ends.
         e.actor_tasks.open_callback_window(*e.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Tertiary));
       },
       {CueKind::TaskWrapperNotRunnable, 0, 0, actor_task_owner::ActorTaskSlot::Tertiary}},
      {"the wander inside its own visit", false,
       [](entity::Entity& e, OrdinaryType9AttractAttentionCueOwner&) {
         e.actor_tasks.open_callback_window(*e.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary));
       },
       {CueKind::TaskWrapperNotRunnable, 0, 0, actor_task_owner::ActorTaskSlot::Primary}},
      {"the axis marked 0x201 without a Candidate", false,
       [](entity::Entity& e, OrdinaryType9AttractAttentionCueOwner&) { e.actor_common_axis.known_value()->raw_word_at_0x04 = 0x201; },
       {CueKind::MetadataContractMismatch, 0, 0, {}}},
      {"the person left its Attract graph", false,
       [](entity::Entity& e, OrdinaryType9AttractAttentionCueOwner&) {
         // The error's actual field carries the kind byte found on the person, which is 4 here.
         e.type9_selected_runtime_kind = entity::OrdinaryType9SelectedRuntimeKind::WanderNearPublished;
       },
       {CueKind::UnexpectedSelectedRuntimeKind, 0, 4, {}}},
  };
  for (const Case& c : cases) {
    testkit::AttractPerson p = testkit::attract_person(c.odd);
    // The owner is copied before the mutation, so it still describes the graph as issued, except
    // in the row that edits the owner itself.
    OrdinaryType9AttractAttentionCueOwner owner = p.built.attract_owners->cue;
    c.mutate(p.built.entity, owner);
    const auto checked = validate_cue_owner(owner, p.built.entity, p.world.metadata);
    // This must stop the test on failure, because the next line reads an error that exists only in
    // a refused result.
    ASSERT_FALSE(checked) << c.what;
    EXPECT_EQ(checked.error(), c.error) << c.what;
  }
  // Under a Candidate the axis may carry its filter word.
  testkit::AttractPerson p = testkit::attract_person(true);
  // The same word was refused above on a graph without a Candidate, so the check depends on
  // whether the graph has one.
  p.built.entity.actor_common_axis.known_value()->raw_word_at_0x04 = 0x201;
  EXPECT_TRUE(validate_cue_owner(p.built.attract_owners->cue, p.built.entity, p.world.metadata));
}

TEST(AttractAttentionGraph, TheSnapshotCopiesEachHeldTask) {
  testkit::AttractPerson p = testkit::attract_person(true);
  // These are copies, so they can serve below as the reference while the live tasks are being
  // visited.
  const TaskStates before = task_states_parts(p.built.entity.actor_tasks);
  ASSERT_TRUE(before[0] && before[1] && before[2]);
  EXPECT_EQ(before[1]->get_if<F::AttractAttentionCandidate>()->candidate_override, CANDIDATE_FILTER_OVERRIDE);
  EXPECT_EQ(before[2]->get_if<F::AttractAttentionCue>()->lifetime_ms, CUE_LIFETIME_MS);
  // A task emptied inside its visit copies as empty.
  entity::ActorTasks& tasks = p.built.entity.actor_tasks;
  const auto id = *tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Secondary);
  // During the visit the runtime is lent to the callback, so the slot is still occupied while its
  // stored state is empty. The snapshot must cope with being taken at that moment and leave the
  // other two slots unaffected.
  tasks.begin_exact_visit_with(actor_task_owner::ActorTaskSlot::Secondary, id, [&](actor_task_dispatcher::ActorTaskRuntime&) {
    const TaskStates during = task_states_parts(tasks);
    EXPECT_EQ(during[0], before[0]);
    EXPECT_FALSE(during[1]);
    EXPECT_EQ(during[2], before[2]);
  });
}

// Owner and route are both set to 0 here, so they agree with each other. A plain comparison would
// accept them; zero has to be refused in its own right.
TEST(AttractAttentionTargetRoute, ATrackedHandleOfZeroNeverValidates) {
  RouteWorld w;
  EXPECT_TRUE(validate_target_publication(w.owner, w.e));
  auto zero = w.owner;
  zero.target_id = 0;
  w.e.actor_tasks.state_mut(w.owner.primary_task_id)->get_if<F::AttractAttentionTargetRoute>()->private_state.tracked_entity_handle = 0;
  EXPECT_FALSE(validate_target_publication(zero, w.e));
}

// The frame counts show the order within a tick. An invalid or unresolved target ends it before
// the mover runs, while the range is judged afterwards, so a target too far away still costs one
// frame. Near means strictly less than 3840: 3839 goes on and 3840 ends the route.
TEST(AttractAttentionTargetRoute, TheTickJudgesTheTargetAndTheRange) {
  struct Case {
    const char* what;
    std::int32_t dx;
    std::uint32_t handle;  // what the route tracks
    entity_collision_state::RetailStateWord target_state;
    TargetRouteMoverAnswer mover;
    Kind kind;
    std::uint32_t tag;  // of the transition (or 0)
    int frames;         // of the mover
    TargetRouteCallbackErrorKind error = TargetRouteCallbackErrorKind::Preflight;  // when blocked
  };
  // The first number is the state's value and the second the mask of bits that are known. With the
  // mask 0xBFFF bit 0x4000 is unknown, the very bit set in the dying row, so the tick blocks
  // rather than guess.
  constexpr entity_collision_state::RetailStateWord OK{0x1, 0xFFFFFFFF};
  const Case cases[] = {
      {"near and moved", 0x100, TARGET, OK, TargetRouteMoverAnswer::Moved, Kind::Continue, 0, 1},
      {"near and held", 0x100, TARGET, OK, TargetRouteMoverAnswer::Held, Kind::Transition, ROUTE_NEAR_AND_HELD, 1},
      {"exactly the range away", 3840, TARGET, OK, TargetRouteMoverAnswer::Moved, Kind::Transition, ROUTE_TARGET_NOT_NEAR,
       1},
      {"just inside the range", 3839, TARGET, OK, TargetRouteMoverAnswer::Moved, Kind::Continue, 0, 1},
      {"a difference of -32768 is 32768", -32768, TARGET, OK, TargetRouteMoverAnswer::Moved, Kind::Transition,
       ROUTE_TARGET_NOT_NEAR, 1},
      // A route tracking handle 0 is no publication of its owner: it is refused before it runs.
      {"handle 0", 0x100, 0, OK, TargetRouteMoverAnswer::Moved, Kind::Blocked, 0, 0},
      {"a settled empty state word", 0x100, TARGET, {0, 0xFFFFFFFF}, TargetRouteMoverAnswer::Moved, Kind::Transition,
       ROUTE_INVALID_TARGET, 0},
      {"a dying target", 0x100, TARGET, {0x4001, 0xFFFFFFFF}, TargetRouteMoverAnswer::Moved, Kind::Transition,
       ROUTE_INVALID_TARGET, 0},
      {"an unresolved state word", 0x100, TARGET, {0x1, 0xBFFF}, TargetRouteMoverAnswer::Moved, Kind::Blocked, 0, 0,
       TargetRouteCallbackErrorKind::TargetStateUnresolved},
  };
  for (const Case& c : cases) {
    RouteWorld w(c.dx);
    w.snapshots[1].state = c.target_state;
    // The owner keeps TARGET as its target, so the row with handle 0 makes route and owner
    // disagree. The other rows write back the handle already there.
    w.e.actor_tasks.state_mut(w.owner.primary_task_id)->get_if<F::AttractAttentionTargetRoute>()->private_state.tracked_entity_handle =
        c.handle;
    ScriptedMover mover(c.mover);
    const TargetRouteTickResult r = w.tick(mover);
    EXPECT_EQ(r.kind, c.kind) << c.what;
    EXPECT_EQ(mover.frames, c.frames) << c.what;
    if (c.tag != 0) {
      ASSERT_TRUE(r.transition) << c.what;
      EXPECT_EQ(r.transition->request.reason.tag, c.tag) << c.what;
      EXPECT_FALSE(r.transition->request.committed_prefix) << c.what;
    }
    if (c.kind == Kind::Blocked) {
      ASSERT_TRUE(r.error) << c.what;
      EXPECT_EQ(r.error->kind, c.error) << c.what;
    }
    // Whatever happened, the visit was left.
    EXPECT_FALSE(w.e.actor_tasks.wrappers().find(w.owner.primary_task_id)->flags.in_callback) << c.what;
  }
}

// The age grows by whole milliseconds per tick and the lifetime ends only once it exceeds 5000.
TEST(AttractAttentionTargetRoute, ItsLifetimeRunsOutAfterFiveSeconds) {
  // Under 1000 microseconds a tick never ages the route.
  RouteWorld slow;
  ScriptedMover moved(TargetRouteMoverAnswer::Moved);
  // Ten ticks of 999 microseconds add up to nearly 10 ms, yet the age stays 0: each tick drops its
  // remainder and carries nothing over.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(slow.tick(moved, 999).kind, Kind::Continue);
  EXPECT_EQ(slow.route().elapsed_ms, 0u);

  for (const auto answer : {TargetRouteMoverAnswer::Moved, TargetRouteMoverAnswer::Held}) {
    RouteWorld w;
    ScriptedMover mover(answer);
    w.e.actor_tasks.state_mut(w.owner.primary_task_id)->get_if<F::AttractAttentionTargetRoute>()->elapsed_ms = 4981;
    const TargetRouteTickResult r = w.tick(mover);  // 4981 + 20 = 5001
    ASSERT_TRUE(r.transition);
    // Expiry does not skip the mover. Both answers report the lifetime as run out in this tick,
    // but a held person near its target gives its own tag precedence over the expiry tag.
    EXPECT_TRUE(r.transition->request.committed_prefix);
    EXPECT_EQ(r.transition->request.reason.tag,
              answer == TargetRouteMoverAnswer::Moved ? ROUTE_LIFETIME_EXPIRED : ROUTE_NEAR_AND_HELD);
    EXPECT_EQ(r.transition->request.reason.kind, answer == TargetRouteMoverAnswer::Moved
                                                     ? SharedTargetRouteTransitionReasonKind::LifetimeExpired
                                                     : SharedTargetRouteTransitionReasonKind::TaggedCallbackResult);
  }
  // At exactly 5000 it goes on.
  RouteWorld at;
  // 4980 + 20 is exactly 5000, which is not yet past the limit.
  at.e.actor_tasks.state_mut(at.owner.primary_task_id)->get_if<F::AttractAttentionTargetRoute>()->elapsed_ms = 4980;
  EXPECT_EQ(at.tick(moved).kind, Kind::Continue);
}

// Bit 0x1000 of the person's state flags has three outcomes: unknown blocks the tick, known and
// clear gives a plain transition, known and set gives a transition that hands the owner back.
TEST(AttractAttentionTargetRoute, TheTransitionGateDecidesHowTheRouteEnds) {
  struct Case {
    std::uint32_t value, mask;
    Kind kind;
  };
  constexpr Case CASES[] = {{0, 0, Kind::Blocked}, {0, 0x1000, Kind::Transition}, {0x1000, 0x1000, Kind::TransitionWithOwner}};
  for (const Case& c : CASES) {
    RouteWorld w;
    // The value and the known mask are set separately, each with the bit cleared first, so nothing
    // the fixture set for this bit survives into a row.
    w.e.state_flags.value = (w.e.state_flags.value & ~0x1000u) | c.value;
    w.e.state_flags.known_mask = (w.e.state_flags.known_mask & ~0x1000u) | c.mask;
    // Held with the target near makes the route want to end on its first tick, which is what
    // brings the gate into play.
    ScriptedMover held(TargetRouteMoverAnswer::Held);
    const TargetRouteTickResult r = w.tick(held);
    EXPECT_EQ(r.kind, c.kind) << c.value << " " << c.mask;
    // A block at the gate returns no owner, unlike a preflight refusal, which does return it.
    EXPECT_EQ(r.owner.has_value(), c.kind == Kind::TransitionWithOwner) << c.value << " " << c.mask;
  }
}

// A root adapter's mover as the route ticks it: one status byte per frame.
struct FakeRootAdapter {
  struct AdapterError {
    std::uint8_t code = 0;
    std::array<std::uint32_t, 2> data{};
  };
  // Status 0 by default, meaning the person moved; a test may set another byte or an error.
  std::expected<std::uint8_t, AdapterError> answer = std::uint8_t{0};
  std::vector<std::pair<ActorTaskId, ActorTaskSlot>> frames;
  std::expected<std::uint8_t, AdapterError> run_common_mover(ActorTaskId task, ActorTaskSlot slot,
                                                             wander_near_location::WanderNearPrivateState& route,
                                                             std::uint8_t) {
    frames.emplace_back(task, slot);
    // Leaves a mark in the route's private state, by which the test can see whether changes made
    // by a mover reach the stored task.
    route.reversal_timer_ms = 77;
    return answer;
  }
};

TEST(AttractAttentionTargetRoute, ARootAdaptersMoverReadsItsStatusByte) {
  using Mover = RootAdapterTargetRouteMover<FakeRootAdapter>;
  // The lambda captures nothing, so it converts to the plain function pointer the mover wants. It
  // keeps the first data word and drops the second: code 9 with {5, 6} becomes {9, 5}.
  const Mover::ToError to_error = [](const FakeRootAdapter::AdapterError& e) {
    return TargetRouteMoverError{e.code, e.data[0]};
  };
  struct Case {
    std::expected<std::uint8_t, FakeRootAdapter::AdapterError> status;
    Kind kind;
    std::uint32_t tag;
  };
  const Case cases[] = {
      {std::uint8_t{0}, Kind::Continue, 0},
      {std::uint8_t{1}, Kind::Transition, ROUTE_NEAR_AND_HELD},
      {std::unexpected(FakeRootAdapter::AdapterError{9, {5, 6}}), Kind::Blocked, 0},
  };
  for (const Case& c : cases) {
    RouteWorld w;
    FakeRootAdapter adapter;
    adapter.answer = c.status;
    // The mover keeps a pointer to the adapter, so the adapter must outlive it; the task id is
    // fixed here and passed on with each frame.
    Mover mover(adapter, w.owner.primary_task_id, to_error);
    const TargetRouteTickResult r = w.tick(mover);
    EXPECT_EQ(r.kind, c.kind);
    // The adapter is asked exactly once per tick, even when it fails, and the next line reads that
    // single entry.
    ASSERT_EQ(adapter.frames.size(), 1u);
    EXPECT_EQ(adapter.frames[0], std::pair(w.owner.primary_task_id, ActorTaskSlot::Primary));
    if (c.tag != 0) {
      ASSERT_TRUE(r.transition);
      EXPECT_EQ(r.transition->request.reason.tag, c.tag);
    }
    if (c.kind == Kind::Blocked) {
      ASSERT_TRUE(r.error && r.error->mover);
      EXPECT_EQ(*r.error->mover, (TargetRouteMoverError{9, 5}));
    } else {
      // What the mover made of the route is kept.
      EXPECT_EQ(w.route().private_state.reversal_timer_ms, 77u);
    }
  }
  // A status byte other than 0 or 1 has no meaning for the route and ends the program with this
  // exact text, rather than being taken as held.
  testkit::expect_fatal_stop_text(
      [] { target_route_mover_answer(2); },
      "internal error: entered unreachable code: selected common-mover binding never fabricates unresolved return");
}

TEST(AttractAttentionTargetRoute, APreflightRefusalChangesNothing) {
  RouteWorld w;
  w.e.body_basis.reset();
  // Copied after the body basis is removed, so the comparison at the end covers nothing but what
  // the tick did.
  const entity::Entity before = w.e;
  ScriptedMover mover(TargetRouteMoverAnswer::Moved);
  const TargetRouteTickResult r = w.tick(mover);
  EXPECT_EQ(r.kind, Kind::Blocked);
  EXPECT_EQ(r.owner, w.owner);
  EXPECT_EQ(r.error->preflight, TargetRouteTickPreflight::PhysicalBodyBasisUnavailable);
  EXPECT_EQ(mover.frames, 0);
  // Equal tasks mean the route was not aged either: the refusal comes before the 20 ms of this
  // tick are added.
  EXPECT_TRUE(w.e.actor_tasks == before.actor_tasks);
}

}  // namespace qel_game::attract_attention::attract_attention_test
