/*
 * Installs the tasks of an actor that watches for and flees threats, and decides when it cries out
 * and when its flight ends. Both setups take the same path: clear the slots the plan does not
 * refill, check the metadata, reset the actor's runtimes, draw a drive speed, then place the
 * prepared task. The clearing comes before the checks, so a refused setup still loses those tasks.
 * Each draw advances the caller's generator, so the number and order of draws are part of the
 * behaviour.
 */
#include "qel_game/families/common/run_away.hpp"

#include <span>

#include "qel_formats/fixed_math.hpp"

namespace qel_game::run_away {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_dispatcher::ActorTasks;
using actor_task_owner::ActorTaskSlot;
using task_setup::TaskSetupFailure;

constexpr const auto& ACQUIRING_PHASES = RUN_AWAY_ACQUIRING_PHASES;
// The canonical fleeing plan of the first release.
constexpr std::array<RunAwayPlanPhase, 1> FLEEING_PHASES = {{
    {{1, 2000, 0x403E20, 0x403F40}, ActorTaskSlot::Primary, RunAwayTaskRole::Flee},
}};
// The smallest period that is not zero after the shift by 10; flee_cry_due divides by that shifted
// value.
constexpr std::uint32_t RUN_AWAY_CRY_MIN_PERIOD = 1024;

std::unexpected<RunAwayTaskSetupError> setup_error(std::size_t phase, const RunAwayPlanPhase& p, TaskSetupFailure f) {
  return std::unexpected(RunAwayTaskSetupError{phase, p.slot, p.role, f});
}

// Call this only after the metadata check has passed, since it dereferences the topology. A null
// chain is skipped even if the topology has sub_h.
void prepare_runtimes(const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
                      const RunAwayActorRuntimes& runtimes) {
  if (metadata.topology.known_value()->sub_h && runtimes.sub_h_chain != nullptr) {
    task_setup::mark_sub_h_chain_fresh(*runtimes.sub_h_chain);
  }
}

}  // namespace

RawPositionWords mirrored_flee_point(const RawPositionWords& own, const RawPositionWords& threat) {
  RawPositionWords out{};
  for (std::size_t k = 0; k < 3; ++k) {
    // Unsigned arithmetic lets the result wrap: own -10 and threat 5 become 65526 and 5, 131052 -
    // 5 = 131047, whose low 16 bits read as signed are -25.
    const std::uint32_t v = 2u * static_cast<std::uint16_t>(own[k]) - static_cast<std::uint16_t>(threat[k]);
    out[k] = static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
  }
  return out;
}

bool flee_cry_due(const RunAwayTaskState& state, const RunAwayFrameInput& input,
                  qel_formats::world_random::WorldRandom& random) {
  // Each refusal returns before the draw and leaves the generator as it was. The comparison is
  // signed, so zero and negative periods are refused too.
  if (!state.audio || input.sound_suppressed != 0 ||
      state.audio->period_raw < static_cast<std::int32_t>(RUN_AWAY_CRY_MIN_PERIOD)) {
    return false;
  }
  const std::uint32_t r = random.next() >> 16;
  // The chance comes to about elapsed time over period, both in microseconds: 20000 with a period
  // of 2048000 gives 1280000 / 2000 = 640, so 641 of the 65536 possible values of r pass.
  const std::uint32_t x = (input.elapsed_micros * 64u) / (static_cast<std::uint32_t>(state.audio->period_raw) >> 10);
  return x >= r;
}

std::optional<RunAwayTransitionRequest> run_away_transition(actor_task_owner::ActorTaskId task_id,
                                                            std::uint32_t elapsed_ms,
                                                            std::optional<RunAwayCallbackResult> result) {
  // The limit comes from the constant, not from the plan's descriptor; both hold 2000 and have to
  // change together.
  const ActorTaskLifetimeStatus status = task_callback::lifetime_status(elapsed_ms, RUN_AWAY_FLEE_MS);
  if (!result && status == ActorTaskLifetimeStatus::WithinLifetime) return std::nullopt;
  return RunAwayTransitionRequest{ActorTaskSlot::Primary, task_id, {result}, {status}};
}

std::expected<void, RunAwayTaskSetupError> apply_run_away_task_setup_with_retirement(ActorTasks& owner,
                                                                                     const RunAwayAcquiringInputs& in) {
  owner.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  const auto& metadata = *in.metadata;
  // Both passes test the same metadata, so a bad type is refused at phase 0, before a draw or a
  // new task.
  for (std::size_t k = 0; k < ACQUIRING_PHASES.size(); ++k) {
    const RunAwayPlanPhase& phase = ACQUIRING_PHASES[k];
    if (!metadata.target_acquisition.required_descriptor_present) {
      return setup_error(k, phase, TaskSetupFailure::DescriptorReferenceMissing);
    }
    if (phase != ACQUIRING_PHASES[k]) return setup_error(k, phase, TaskSetupFailure::NonCanonicalPhase);
    if (auto failed = task_setup::check_wandering_mover_metadata(metadata)) return setup_error(k, phase, *failed);
    prepare_runtimes(metadata, in.runtimes);
    const std::int32_t base = task_setup::sub_a_base_speed(metadata);
    task_setup::draw_drive_speed(*in.random, in.runtimes.propulsion,
                                 [&](std::uint32_t s) { return task_setup::wandering_speed(base, s); });
    if (phase.role == RunAwayTaskRole::AcquireTarget) {
      TargetAcquisitionTaskState task{metadata.target_acquisition.search_radius_raw,
                                      metadata.target_acquisition.search_filter_raw, in.constructor_filter_raw};
      owner.replace_prepared_with_retirement(phase.slot,
                                             ActorTaskRuntime::make<ActorTaskRuntimeFamily::TargetAcquisition>(task));
    } else {
      SharedRetargetTaskState task;
      task.private_state.target_position_raw = in.position_raw;
      task.lifetime_ms = phase.descriptor[1];
      owner.replace_prepared_with_retirement(phase.slot,
                                             ActorTaskRuntime::make<ActorTaskRuntimeFamily::SharedRetarget>(task));
    }
  }
  return {};
}

std::expected<void, RunAwayTaskSetupError> apply_run_away_task_setup_with_retirement(ActorTasks& owner,
                                                                                     const RunAwayFleeingInputs& in) {
  owner.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  owner.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  const auto& metadata = *in.metadata;
  const RunAwayPlanPhase& phase = FLEEING_PHASES[0];
  if (in.plan != RUN_AWAY_FLEEING_PLAN) return setup_error(0, phase, TaskSetupFailure::WrongPlan);
  if (phase != FLEEING_PHASES[0]) return setup_error(0, phase, TaskSetupFailure::NonCanonicalPhase);
  if (auto failed = task_setup::check_fleeing_mover_metadata(metadata)) return setup_error(0, phase, *failed);
  prepare_runtimes(metadata, in.runtimes);
  // The fleeing plan draws its speed and keeps the drive at 5/3 of the base.
  const std::int32_t base = task_setup::sub_a_base_speed(metadata);
  // Multiplying before dividing keeps the fraction: a base of 100 gives 500 / 3 = 166, not 165.
  // The drawn number is ignored, but the draw still moves the generator on.
  task_setup::draw_drive_speed(*in.random, in.runtimes.propulsion, [&](std::uint32_t) { return (5 * base) / 3; });
  RunAwayTaskState task;
  task.private_state.tracked_entity_handle = in.threat_id;
  task.private_state.target_position_raw = in.flee_target_raw;
  task.audio = in.audio;
  // Primary changes only here, so a refused flight leaves the task that was there.
  owner.replace_prepared_with_retirement(phase.slot, ActorTaskRuntime::make<ActorTaskRuntimeFamily::RunAway>(task));
  return {};
}

}  // namespace qel_game::run_away
