#pragma once

// Run Away: an actor that notices a threat flees it for a while.
// `apply_run_away_task_setup_with_retirement` installs a plan's tasks (the
// acquiring pair: a threat acquisition beside a wander; or the fleeing task);
// `evaluate_run_away_callback` is the fleeing task's frame: check the threat,
// perhaps sound the flee cry, and run one frame of the family's flee step
// toward the point opposite a near threat, or toward a far one.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "qel_game/actors/wrapped_axis_range.hpp"
#include "qel_game/families/common/task_callback.hpp"
#include "qel_game/families/common/task_setup.hpp"
#include "qel_game/scheduler/task_states/run_away_task_state.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::run_away {

using entity_collision_state::RetailStateWord;
using task_callback::ActorTaskLifetimeStatus;
using wander_near_location::RawPositionWords;

enum class RunAwayTaskRole : std::uint8_t { AcquireTarget, Wander, Flee };

enum class RunAwayCallbackResult : std::uint32_t {
  InvalidTarget = 0x4BE0A0,
  ReflectedZeroMover = 0x4BE0A8,
  DirectTarget = 0x4BE0B0,
};
inline constexpr std::uint32_t RUN_AWAY_LIFETIME_EXPIRED = 0x4BE09F;  // also: a callback without result
inline constexpr std::uint32_t RUN_AWAY_NO_TRANSITION = 0x4BE09E;
// The fleeing plan's lifetime.
inline constexpr std::uint32_t RUN_AWAY_FLEE_MS = 2000;

using RunAwayCallbackPrefix = task_callback::LifetimeCallbackPrefix;
using RunAwayTransitionReason = task_callback::TaggedTransitionReason<RunAwayCallbackResult, RUN_AWAY_LIFETIME_EXPIRED>;
struct RunAwayTransitionRequest {
  actor_task_owner::ActorTaskSlot slot = actor_task_owner::ActorTaskSlot::Primary;
  actor_task_owner::ActorTaskId task_id = 0;
  RunAwayTransitionReason reason;
  RunAwayCallbackPrefix committed_prefix;
  friend constexpr bool operator==(const RunAwayTransitionRequest&, const RunAwayTransitionRequest&) = default;
};

struct RunAwayFrameInput {
  actor_task_owner::ActorTaskId task_id = 0;
  std::uint32_t entity_id = 0;
  std::uint32_t strict_axis_limit_raw = 0;  // 0: every threat is near
  std::uint32_t elapsed_micros = 0;
  std::uint32_t sound_suppressed = 0;  // 1: no flee cry this frame
  RawPositionWords position_raw{};
};

struct RunAwayThreatSnapshot {
  bool present = false;
  bool live = false;
  RetailStateWord state_word{};
  RawPositionWords position_raw{};
  hover::RawVelocity velocity_raw{};
};

inline constexpr std::string_view RUN_AWAY_TARGET_STATE = "Run Away target state";
inline constexpr std::string_view RUN_AWAY_TARGET_DYING_BIT = "Run Away target dying bit";

// The threat check's block (with its text) or the flee step's, with the
// working state as the callback left it.
template <class ThreatBlock, class StepBlock>
struct RunAwayCallbackError {
  std::variant<ThreatBlock, StepBlock> block;
  RunAwayTaskState state;
};

// The point as far beyond the actor as the threat is on this side: 2 × own −
// threat on each axis, wrapping at 16 bits.
RawPositionWords mirrored_flee_point(const RawPositionWords& own, const RawPositionWords& threat);

// One flee cry decision; draws once only when the cry can sound at all.
bool flee_cry_due(const RunAwayTaskState& state, const RunAwayFrameInput& input,
                  qel_formats::world_random::WorldRandom& random);

// One frame. `threat_block(text)` makes the family's block for an unreadable
// threat; `flee_step(state&, input, use_threat_as_target)` runs one frame of
// the family's mover and returns whether it completed, or its block.
template <class ThreatBlockOf, class FleeStep>
auto evaluate_run_away_callback(RunAwayTaskState& state, const RunAwayFrameInput& input, world_fx::WorldFx& world,
                                const RunAwayThreatSnapshot& threat, ThreatBlockOf&& threat_block, FleeStep&& flee_step)
    -> std::expected<std::optional<RunAwayCallbackResult>,
                     RunAwayCallbackError<std::invoke_result_t<ThreatBlockOf&, std::string_view>,
                                          typename std::invoke_result_t<FleeStep&, RunAwayTaskState&,
                                                                        const RunAwayFrameInput&, bool>::error_type>> {
  using ThreatBlock = std::invoke_result_t<ThreatBlockOf&, std::string_view>;
  using StepBlock =
      typename std::invoke_result_t<FleeStep&, RunAwayTaskState&, const RunAwayFrameInput&, bool>::error_type;
  using Error = RunAwayCallbackError<ThreatBlock, StepBlock>;
  using Result = std::optional<RunAwayCallbackResult>;
  using Block = std::variant<ThreatBlock, StepBlock>;
  auto threat_error = [&](std::string_view text) {
    return std::unexpected(Error{Block(std::in_place_index<0>, threat_block(text)), state});
  };
  if (state.private_state.tracked_entity_handle == 0) return Result{RunAwayCallbackResult::InvalidTarget};
  if (!threat.present || !threat.live) return Result{RunAwayCallbackResult::InvalidTarget};
  const RetailStateWord w = threat.state_word;
  if (w.known_mask != 0xFFFFFFFFu) {
    if (w.value == 0) return threat_error(RUN_AWAY_TARGET_STATE);
    if ((w.known_mask & 0x4000u) == 0) return threat_error(RUN_AWAY_TARGET_DYING_BIT);
  } else if (w.value == 0) {
    return Result{RunAwayCallbackResult::InvalidTarget};
  }
  if ((w.value & 0x4000u) != 0) return Result{RunAwayCallbackResult::InvalidTarget};
  if (flee_cry_due(state, input, world.random)) {
    world.queue_networked_positional_sound_raw(state.audio->sound_id,
                                               wander_near_location::pack_position_words(input.position_raw));
  }
  const bool near = wrapped_axis_range::within_wrapped_axis_range(
      input.strict_axis_limit_raw, wander_near_location::pack_position_words(input.position_raw),
      wander_near_location::pack_position_words(threat.position_raw));
  if (near) {
    const auto kept_handle = state.private_state.tracked_entity_handle;
    const auto kept_target = state.private_state.target_position_raw;
    state.private_state.target_position_raw = mirrored_flee_point(input.position_raw, threat.position_raw);
    state.private_state.tracked_entity_handle = 0;
    auto stepped = flee_step(state, input, false);
    state.private_state.tracked_entity_handle = kept_handle;
    state.private_state.target_position_raw = kept_target;
    if (!stepped) return std::unexpected(Error{Block(std::in_place_index<1>, std::move(stepped.error())), state});
    return *stepped ? Result{} : Result{RunAwayCallbackResult::ReflectedZeroMover};
  }
  auto stepped = flee_step(state, input, true);
  if (!stepped) return std::unexpected(Error{Block(std::in_place_index<1>, std::move(stepped.error())), state});
  return Result{RunAwayCallbackResult::DirectTarget};
}

// The owner's decision: a result always ends the flight; without one it ends
// once the flight has run past its 2000 ms.
std::optional<RunAwayTransitionRequest> run_away_transition(actor_task_owner::ActorTaskId task_id,
                                                            std::uint32_t elapsed_ms,
                                                            std::optional<RunAwayCallbackResult> result);

// --- setups -----------------------------------------------------------------

// A phase of a static plan: its task descriptor (lifetime present, lifetime
// ms, callback identity, prefix identity), slot and role.
struct RunAwayPlanPhase {
  std::array<std::uint32_t, 4> descriptor{};
  actor_task_owner::ActorTaskSlot slot = actor_task_owner::ActorTaskSlot::Primary;
  RunAwayTaskRole role = RunAwayTaskRole::Flee;
  friend constexpr bool operator==(const RunAwayPlanPhase&, const RunAwayPlanPhase&) = default;
};

inline constexpr std::uint32_t RUN_AWAY_ACQUIRING_PLAN = 0;

// The canonical acquiring plan of the first release: the look-out beside a
// 500 ms wander.
inline constexpr std::array<RunAwayPlanPhase, 2> RUN_AWAY_ACQUIRING_PHASES = {{
    {{0, 0, 0x402050, 0x402080}, actor_task_owner::ActorTaskSlot::Secondary, RunAwayTaskRole::AcquireTarget},
    {{1, 500, 0x402B10, 0x402BA0}, actor_task_owner::ActorTaskSlot::Primary, RunAwayTaskRole::Wander},
}};
inline constexpr std::uint32_t RUN_AWAY_FLEEING_PLAN = 1;

struct RunAwayTaskSetupError {
  std::uint64_t phase_index = 0;
  actor_task_owner::ActorTaskSlot slot = actor_task_owner::ActorTaskSlot::Primary;
  RunAwayTaskRole role = RunAwayTaskRole::Flee;
  task_setup::TaskSetupFailure failure = task_setup::TaskSetupFailure::WrongPlan;
  friend constexpr bool operator==(const RunAwayTaskSetupError&, const RunAwayTaskSetupError&) = default;
};

// What the mover runtimes the setups touch are, for one actor.
struct RunAwayActorRuntimes {
  sub_h_external_frame::SubHRuntimeState* sub_h_chain = nullptr;  // null: the actor has none
  entity::SubAPropulsionRuntime* propulsion = nullptr;            // null: none
};

struct RunAwayAcquiringInputs {
  RawPositionWords position_raw{};
  const entity_collision_state::EntityTypeRuntimeMetadata* metadata = nullptr;
  std::uint32_t constructor_filter_raw = 0;
  qel_formats::world_random::WorldRandom* random = nullptr;  // the world's, or a bare state word's
  RunAwayActorRuntimes runtimes;
};

struct RunAwayFleeingInputs {
  std::uint32_t plan = RUN_AWAY_FLEEING_PLAN;
  std::uint32_t threat_id = 0;
  std::optional<RunAwayAuthoredAudio> audio;
  RawPositionWords flee_target_raw{};
  const entity_collision_state::EntityTypeRuntimeMetadata* metadata = nullptr;
  qel_formats::world_random::WorldRandom* random = nullptr;
  RunAwayActorRuntimes runtimes;
};

std::expected<void, RunAwayTaskSetupError> apply_run_away_task_setup_with_retirement(
    actor_task_dispatcher::ActorTasks& owner, const RunAwayAcquiringInputs& inputs);
std::expected<void, RunAwayTaskSetupError> apply_run_away_task_setup_with_retirement(
    actor_task_dispatcher::ActorTasks& owner, const RunAwayFleeingInputs& inputs);

}  // namespace qel_game::run_away
