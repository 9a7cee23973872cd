#pragma once

// The walking primary steps of a ground creature that the frame hands its
// Primary slot to: the shared retarget (a roam about wherever the creature
// stands), the guard wander (`guard_wander.hpp`) and the beacon follower
// (`follow_beacons_mover.hpp`). Each counts its task's time, sets the target
// its task keeps, and walks the creature one frame toward it with the ground
// mover step inside an exact visit of the task; the visit's end decides.

#include <cstdint>
#include <expected>
#include <optional>
#include <type_traits>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/actor_task_dispatcher.hpp"
#include "qel_game/families/common/native_ground_actor/mover.hpp"
#include "qel_game/families/common/native_ground_actor/records.hpp"

namespace qel_game::native_ground_actor::live {

// Success: whether the behaviour is to be chosen again.
using PrimaryStepResult = std::expected<bool, NativeGroundActorBlock>;

// The mover's input for a step of the frame: the step's time, the frame's
// capped time and its game tick as the wave clock.
mover::NativeGroundMoverInput mover_input(const NativeGroundStepInput& input);
// The same for a walking step whose mover runs straight after the step opens
// its task: it also takes the allocation check the frame's tick made.
mover::NativeGroundMoverInput opened_task_mover_input(const NativeGroundStepInput& input);

// The shared retarget's own target rule and limits.
inline constexpr std::uint32_t SHARED_RETARGET_STEP_TAG = 23;

// The opening of a shared retarget frame, which every walking family shares
// whatever its mover: the task's clock advanced by the step's whole
// milliseconds and its target retargeted about where the actor stands, in
// one exact visit of its Primary task that stays open for the mover. None:
// the slot is empty and nothing was done. A Primary task of another family is
// `BehaviorTransition` with the actor's behaviour (or `Graph` without one), a
// visit that cannot open `Graph`.
struct SharedRetargetVisit {
  actor_task_owner::ActorTaskId task_id = 0;
  std::uint32_t lifetime_ms = 0;
  std::uint32_t elapsed_ms = 0;
  wander_near_location::WanderNearPrivateState working{};  // the mover's copy of the task's route
  // Strictly past the lifetime: a task whose time equals it goes on.
  bool lifetime_passed() const { return lifetime_ms < elapsed_ms; }
};
std::expected<std::optional<SharedRetargetVisit>, NativeGroundActorBlock> open_shared_retarget_visit(
    entity::Entity& actor, std::uint32_t step_micros, qel_formats::world_random::WorldRandom& random);

// The same for an infection wander (`DefecateMorbexWander`), whose limit is
// fixed: its visit's lifetime is 2000 ms, so it has passed from 2001 ms on.
std::expected<std::optional<SharedRetargetVisit>, NativeGroundActorBlock> open_defecate_wander_visit(
    entity::Entity& actor, std::uint32_t step_micros, qel_formats::world_random::WorldRandom& random);

PrimaryStepResult tick_primary_with(const mover::GroundMoverProfile& profile, entity::Entity& actor,
                                    const NativeGroundStepInput& input, world_fx::WorldFx& world_fx);

// One frame of the creature's shared retarget task (tag 23), for the frame's
// every Primary task no other step serves: an empty slot asks for nothing, a
// task of another family stops the frame (`BehaviorTransition` with the
// creature's behaviour, or `Graph` without one).
template <sealed::Sealed P>
PrimaryStepResult tick_primary(entity::Entity& actor, const NativeGroundStepInput& input, world_fx::WorldFx& world_fx) {
  return tick_primary_with(mover::ground_mover_profile<P>(), actor, input, world_fx);
}

namespace detail {

// The shared end of a walking step, once its visit is open with the task's
// working copy: the family's mover `step()` toward the copy's target, the
// copy back into the task when the task still holds a state of family F, and
// the visit's end. A task retired meanwhile is `graph`, whatever the mover
// gave.
template <actor_task_dispatcher::ActorTaskRuntimeFamily F, class Step, class Block>
std::invoke_result_t<Step&> step_within_visit(entity::Entity& actor, actor_task_owner::ActorTaskId task_id,
                                              const wander_near_location::WanderNearPrivateState& working, Step&& step,
                                              const Block& graph) {
  using actor_task_owner::ActorTaskSlot;
  std::invoke_result_t<Step&> moved = step();
  if (auto* state = actor.actor_tasks.exact_callback_state_mut(task_id, ActorTaskSlot::Primary)) {
    if (auto* held = state->template get_if<F>()) held->private_state = working;
  }
  if (!actor.actor_tasks.finish_exact_visit(task_id)) return std::unexpected(graph);
  return moved;
}

// The same with the ground mover.
template <actor_task_dispatcher::ActorTaskRuntimeFamily F>
mover::GroundMoverResult move_within_visit(const mover::GroundMoverProfile& profile, entity::Entity& actor,
                                           actor_task_owner::ActorTaskId task_id,
                                           wander_near_location::WanderNearPrivateState& working,
                                           const mover::NativeGroundMoverInput& input, world_fx::WorldFx& world_fx,
                                           const mover::TrackedTargetSnapshot& target = {}) {
  return step_within_visit<F>(
      actor, task_id, working, [&] { return mover::run_with(profile, actor, world_fx, input, working, target); },
      NativeGroundActorBlock::graph());
}

}  // namespace detail

}  // namespace qel_game::native_ground_actor::live
