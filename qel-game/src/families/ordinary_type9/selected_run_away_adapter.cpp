/*
 * Works out, for each step of a fleeing person, whether it runs from its threat or runs on, and
 * turns the end of its tasks into requests for a new root. The step judges the threat first, may
 * draw a random word for the cry, then calls the mover at most once and reports the case it met as
 * an identity. Both task ends fill the same kind of request and send it through one place, which
 * checks the gate before it asks `root`. A step reads `actors`, `position` and
 * `flee_box_half_size`, so these must be set before it runs, and `root` before a task ends.
 */
#include "qel_game/families/ordinary_type9/selected_run_away_adapter.hpp"

#include "qel_formats/fixed_math.hpp"

namespace qel_game::selected_run_away_adapter {

namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using selected_root_adapter::PersonNearbyActor;
using selected_root_adapter::RawPositionWords;

// Tested in both flag words: clear in `flags_second`, the step fails; set in `flags_first`, the
// threat counts as none.
constexpr std::uint32_t run_away_reachable_bit = 0x4000;

[[noreturn]] void run_away_unresolved_mover() {
  qel_core::fatal_stop(
      "internal error: entered unreachable code: selected common-mover binding never fabricates unresolved return");
}

// The 16-bit wrapped distance between two position words, as a magnitude.
std::uint32_t run_away_axis_distance(std::int16_t self, std::int16_t threat) {
  // The unsigned subtraction wraps, so the shorter way round is found from either side: 0x0010
  // against 0xFFF0 gives 0x0020, and the reverse gives 0xFFE0, folded below to 0x20. The largest
  // result is 0x8000.
  const auto d = static_cast<std::uint16_t>(static_cast<std::uint16_t>(self) - static_cast<std::uint16_t>(threat));
  return d >= 0x8000u ? 0x10000u - d : d;
}

bool run_away_inside_box(std::int32_t half_size, const RawPositionWords& self, const RawPositionWords& threat) {
  // Zero needs its own answer, since the strict comparison below would let no threat into a box of
  // half size 0.
  if (half_size == 0) return true;
  // Must come before the cast in the loop: -1 would become 0xFFFFFFFF there and the box would hold
  // every threat.
  if (half_size < 0) return false;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    if (run_away_axis_distance(self[axis], threat[axis]) >= static_cast<std::uint32_t>(half_size)) return false;
  }
  return true;
}

// 2 * self - threat on each axis, in 16-bit words.
RawPositionWords run_away_mirror(const RawPositionWords& self, const RawPositionWords& threat) {
  RawPositionWords out{};
  for (std::size_t axis = 0; axis < 3; ++axis) {
    const auto s = static_cast<std::uint16_t>(self[axis]);
    // The sum wraps like the positions do: self 0x9000 and threat 0x1000 give 0x12000 - 0x1000 =
    // 0x11000, kept as 0x1000.
    out[axis] = static_cast<std::int16_t>(static_cast<std::uint16_t>(2u * s - static_cast<std::uint16_t>(threat[axis])));
  }
  return out;
}

}  // namespace

void SelectedRunAwayAdapter::refuse_family(ActorTaskRuntimeFamily family) {
  selected_root_adapter::selected_root_rejects("selected Run Away preflight rejects", family);
}

std::expected<actor_task_dispatcher::RunAwayCallbackSuccess, SelectedRunAwayAdapter::AdapterError>
SelectedRunAwayAdapter::run_away_callback(Owner&, Visit visit, const Prefix&, const RunAwayTaskState& state,
                                          const actor_task_dispatcher::ActorTaskCallbackTiming& timing) {
  using Success = actor_task_dispatcher::RunAwayCallbackSuccess;
  const selected_root_adapter::WanderNearPrivateState stored = state.private_state;
  const std::uint32_t threat_id = stored.tracked_entity_handle;
  // Handle 0 means no threat and is not looked up, so an actor with id 0 can't be taken for one.
  const PersonNearbyActor* threat = threat_id == 0 ? nullptr : selected_root_adapter::find_nearby_actor(actors, threat_id);
  if (threat == nullptr || threat->live != 1) return Success{RUN_AWAY_NO_THREAT, stored};
  // What the threat's flag words say: gone, unknown (a failure) or usable.
  if (threat->flags_first == 0) {
    // An all-zero first word is believed only when the second word has every bit set; with 0x4000
    // there the step fails instead.
    if (threat->flags_second == 0xFFFF'FFFFu) return Success{RUN_AWAY_NO_THREAT, stored};
    return std::unexpected(AdapterError{OrdinaryType9RunAwayAdapterErrorKind::ThreatState, threat_id});
  }
  if ((threat->flags_second & run_away_reachable_bit) == 0)
    return std::unexpected(AdapterError{OrdinaryType9RunAwayAdapterErrorKind::ThreatState, threat_id});
  if ((threat->flags_first & run_away_reachable_bit) != 0) return Success{RUN_AWAY_NO_THREAT, stored};

  // The cry now and then: a Run Away root only holds audio that never opens it.
  if (state.audio && state.audio->sound_id != 0 && state.audio->period_raw >= 1024 && timing.auxiliary_word == 0) {
    // Drawn after the threat checks and the audio conditions, so a frame that fails one of them
    // leaves the random sequence as it was. Moving the draw would shift every later draw from the
    // same generator.
    const std::uint32_t r = next_random_word();
    const std::uint32_t scaled = qel_formats::fixed_math::wrap_mul(timing.elapsed_micros, 64u);
    // The period is at least 1024 here, which keeps the divisor at 1 or more. With a period of
    // 4096 and 20000 microseconds, 1280000 / 4 = 320000 is compared with the top half of the word,
    // at most 65535, so the stop is certain.
    if (scaled / (static_cast<std::uint32_t>(state.audio->period_raw) / 1024u) >= r / 65536u) {
      qel_core::fatal_stop(
          "internal error: entered unreachable code: Level-1 Run Away period zero cannot submit optional sound");
    }
  }

  if (run_away_inside_box(flee_box_half_size, position, threat->position)) {
    // Away from the threat: towards the point mirrored through the person,
    // tracking nothing; the task keeps its own threat and target.
    selected_root_adapter::WanderNearPrivateState away = stored;
    // Cleared for the mover call alone, so the mirrored point is the target and not the threat
    // itself.
    away.tracked_entity_handle = 0;
    away.target_position_raw = run_away_mirror(position, threat->position);
    auto moved = run_common_mover(visit.task_id, visit.slot, away, std::uint8_t{0});
    if (!moved) return std::unexpected(moved.error());
    // Put back before the state is returned: a later step given handle 0 would report
    // RUN_AWAY_NO_THREAT. The other fields stay as they are after the mover call.
    away.tracked_entity_handle = stored.tracked_entity_handle;
    away.target_position_raw = stored.target_position_raw;
    if (*moved == actor_task_dispatcher::MOVER_RUNNING) return Success{RUN_AWAY_INSIDE_RUNNING, away};
    if (*moved == actor_task_dispatcher::MOVER_COMPLETED) return Success{RUN_AWAY_INSIDE_COMPLETED, away};
    run_away_unresolved_mover();
  }
  selected_root_adapter::WanderNearPrivateState on = stored;
  auto moved = run_common_mover(visit.task_id, visit.slot, on, std::uint8_t{1});
  if (!moved) return std::unexpected(moved.error());
  // Outside the box a running and a completed mover give the same identity; inside they are told
  // apart.
  if (*moved >= actor_task_dispatcher::MOVER_UNRESOLVED) run_away_unresolved_mover();
  return Success{RUN_AWAY_OUTSIDE, on};
}

SelectedRunAwayAdapter::Transition SelectedRunAwayAdapter::run_away_transition(
    Owner& owner, const actor_task_dispatcher::RunAwayTransitionRequest& r) {
  OrdinaryType9RunAwayRootTransitionRequest request;
  request.kind = 0;
  request.controlled_actor_id = actor_id;
  request.visit = {r.slot, r.task_id};
  // If the task is gone or is of another family, `run_away` stays empty and the request is still
  // sent.
  if (const auto* state = owner.state_mut(r.task_id)) {
    if (const auto* fleeing = state->get_if<ActorTaskRuntimeFamily::RunAway>()) request.run_away = *fleeing;
  }
  request.selected = records.selected;
  request.singleton = r.identity;
  // A due task in the second slot (slot 1) gives 1 | 1 << 8 = 0x0101.
  request.word = run_away_request_word(r.lifetime_due, r.slot);
  request.elapsed_ms = r.committed_prefix.elapsed_ms;
  return apply_root_transition(owner, request);
}

SelectedRunAwayAdapter::Transition SelectedRunAwayAdapter::shared_retarget_transition(
    Owner& owner, const actor_task_dispatcher::SharedRetargetTransitionRequest& r) {
  using Reason = actor_task_dispatcher::SharedRetargetTransitionReason::Kind;
  OrdinaryType9RunAwayRootTransitionRequest request;
  request.kind = 1;
  request.controlled_actor_id = actor_id;
  request.visit = {r.slot, r.task_id};
  if (const auto* state = owner.state_mut(r.task_id)) {
    if (const auto* retarget = state->get_if<ActorTaskRuntimeFamily::SharedRetarget>())
      request.shared_retarget = *retarget;
  }
  request.selected = records.selected;
  request.singleton = actor_task_dispatcher::SHARED_RETARGET_MOVER_SINGLETON;
  // The word is 0 or 1 here, so the end code below is 0, 1 or 2. Without completion, a lifetime of
  // 99 ms with 100 ms elapsed gives 1, and 100 with 100 gives 2.
  request.word = r.reason.kind == Reason::CommonMoverCompleted ? 1u : 0u;
  request.elapsed_ms = r.committed_prefix.elapsed_ms;
  request.lifetime_ms = r.committed_prefix.lifetime_ms;
  request.end_code = shared_retarget_end_code(request.word, request.lifetime_ms, request.elapsed_ms);
  return apply_root_transition(owner, request);
}

SelectedRunAwayAdapter::AdapterError SelectedRunAwayAdapter::target_acquisition_failure(
    const search_attack::SearchAttackAcquisitionError& e) const {
  return {OrdinaryType9RunAwayAdapterErrorKind::TargetAcquisition, e.code()};
}

search_attack::TargetAcquisitionCallbackResult SelectedRunAwayAdapter::fleeing_handoff(
    Owner& owner, Visit, const search_attack::SearchAttackTarget& threat) {
  // `person` is passed on as it stands, null included.
  return hand_off(ordinary_type9_fleeing_handoff::FleeingHandoffRoot::RunAway, owner, threat, person);
}

SelectedRunAwayAdapter::Transition SelectedRunAwayAdapter::apply_root_transition(
    Owner& owner, const OrdinaryType9RunAwayRootTransitionRequest& request) {
  // Checked before the gate, so an adapter without `root` stops at its first task end even when
  // the gate would have withheld it.
  if (root == nullptr) qel_core::fatal_stop("a Run Away root transition needs its production's transition");
  // The gate: unknown, the end fails; set, no transition this frame.
  if (auto closed = closed_root_transition_gate({OrdinaryType9RunAwayAdapterErrorKind::TransitionGateUnresolved, 0})) {
    return std::move(*closed);
  }
  return root->apply_root_transition(owner, request);
}

// Checks the adapter against the dispatcher's concept at compile time, so a callback whose
// signature drifts breaks the build here.
static_assert(actor_task_dispatcher::ActorTaskDispatcherAdapter<SelectedRunAwayAdapter>);

}  // namespace qel_game::selected_run_away_adapter
