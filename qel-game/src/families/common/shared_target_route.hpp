#pragma once

// The shared target route: an actor moves toward a target entity one frame
// per visit with its own family's mover, and tells its owner when the target
// is no longer valid, when it has left the actor's axis box, or when it is
// inside the box and the mover came to rest. Every family that routes to a
// target runs `evaluate_shared_target_route_callback` with its own errors and
// its own mover step; the captors and the ground captor profiles take one
// common-mover frame in the standard loop (`run_standard_loop`).

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "qel_game/actors/entity_collision_state.hpp"
#include "qel_game/actors/wrapped_axis_range.hpp"
#include "qel_game/families/common/common_mover/frame_machine.hpp"
#include "qel_game/families/common/task_callback.hpp"
#include "qel_game/scheduler/task_states/shared_target_route_task_state.hpp"

namespace qel_game::shared_target_route {

using entity_collision_state::CommonAxisDescriptor;
using entity_collision_state::RetailRuntimeValue;
using task_callback::ActorTaskLifetimeStatus;
using task_callback::ActorTaskVisit;
using wander_near_location::WanderNearPrivateState;

// The callback's results, valued by the first release's callback identities.
enum class SharedTargetRouteCallbackResult : std::uint32_t {
  InvalidTarget = 0x4BE0B8,
  NonZeroPredicateAndZeroMover = 0x4BE0C0,
  ZeroPredicate = 0x4BE0C8,
};
inline constexpr std::uint32_t SHARED_TARGET_ROUTE_LIFETIME_EXPIRED = 0x4BE0B7;  // also: a callback without result
inline constexpr std::uint32_t SHARED_TARGET_ROUTE_NO_TRANSITION = 0x4BE0B6;

using SharedTargetRouteCallbackPrefix = task_callback::LifetimeCallbackPrefix;
using SharedTargetRouteTransitionReason =
    task_callback::TaggedTransitionReason<SharedTargetRouteCallbackResult, SHARED_TARGET_ROUTE_LIFETIME_EXPIRED>;

struct SharedTargetRouteTransitionRequest {
  actor_task_owner::ActorTaskSlot slot = actor_task_owner::ActorTaskSlot::Primary;
  actor_task_owner::ActorTaskId task_id = 0;
  SharedTargetRouteTransitionReason reason;
  SharedTargetRouteCallbackPrefix committed_prefix;
  friend constexpr bool operator==(const SharedTargetRouteTransitionRequest&,
                                   const SharedTargetRouteTransitionRequest&) = default;
};

// Who called, carried by every error.
struct SharedTargetRouteCallbackCall {
  ActorTaskVisit visit;
  std::uint32_t entity_id = 0;
  std::uint32_t target_id = 0;
  std::uint32_t elapsed_micros = 0;
  std::uint32_t scheduler_mode = 0;
  friend constexpr bool operator==(const SharedTargetRouteCallbackCall&,
                                   const SharedTargetRouteCallbackCall&) = default;
};

// The target's state words were unreadable (Target), the actor's axis limit
// is unknown (Predicate), or the mover step failed (Mover).
template <class TargetError, class PredicateError, class MoverError>
struct SharedTargetRouteCallbackError {
  enum class Kind : std::uint8_t { Target, Predicate, Mover };
  Kind kind = Kind::Target;
  SharedTargetRouteCallbackCall call;
  std::variant<TargetError, PredicateError, MoverError> error;
};

// The target as the owner found it for this call.
struct SharedTargetRouteTargetSnapshot {
  bool present = false;  // a live entity with the target id
  std::uint32_t value = 0;
  std::uint32_t known_mask = 0;
  std::uint64_t position_raw = 0;
  std::uint64_t velocity_raw = 0;
  friend constexpr bool operator==(const SharedTargetRouteTargetSnapshot&,
                                   const SharedTargetRouteTargetSnapshot&) = default;
};

struct SharedTargetRouteCallContext {
  ActorTaskVisit visit;
  const RetailRuntimeValue<CommonAxisDescriptor>* actor_common_axis = nullptr;  // null: unresolved
  std::uint32_t entity_id = 0;
  std::uint32_t elapsed_micros = 0;
  std::uint32_t scheduler_mode = 0;
};

inline constexpr std::uint32_t ROUTE_DYING_BIT = 0x4000;

// One frame of the route. `mover(state&)` runs exactly one frame of the
// family's mover and returns whether it committed motion, or its error. None:
// the route goes on.
template <class TargetError, class PredicateError, class MoverStep>
auto evaluate_shared_target_route_callback(WanderNearPrivateState& state, const SharedTargetRouteCallContext& context,
                                           const SharedTargetRouteTargetSnapshot& target,
                                           std::uint64_t actor_position_raw,
                                           std::optional<std::uint64_t> target_position_raw, MoverStep&& mover,
                                           const TargetError& target_error, const PredicateError& predicate_error)
    -> std::expected<std::optional<SharedTargetRouteCallbackResult>,
                     SharedTargetRouteCallbackError<
                         TargetError, PredicateError,
                         typename std::invoke_result_t<MoverStep&, WanderNearPrivateState&>::error_type>> {
  using MoverError = typename std::invoke_result_t<MoverStep&, WanderNearPrivateState&>::error_type;
  using Error = SharedTargetRouteCallbackError<TargetError, PredicateError, MoverError>;
  using Result = SharedTargetRouteCallbackResult;
  using Failure = decltype(Error::error);
  const SharedTargetRouteCallbackCall call{context.visit, context.entity_id, state.tracked_entity_handle,
                                           context.elapsed_micros, context.scheduler_mode};
  if (state.tracked_entity_handle == 0 || !target.present) return std::optional<Result>{Result::InvalidTarget};
  if ((target.known_mask & ROUTE_DYING_BIT) == 0) {
    return std::unexpected(Error{Error::Kind::Target, call, Failure(std::in_place_index<0>, target_error)});
  }
  if ((target.value & ROUTE_DYING_BIT) != 0) return std::optional<Result>{Result::InvalidTarget};
  if (target.value == 0) {
    if (target.known_mask == 0xFFFFFFFFu) return std::optional<Result>{Result::InvalidTarget};
    return std::unexpected(Error{Error::Kind::Target, call, Failure(std::in_place_index<0>, target_error)});
  }
  const CommonAxisDescriptor* axis =
      context.actor_common_axis != nullptr ? context.actor_common_axis->known_value() : nullptr;
  if (axis == nullptr)
    return std::unexpected(Error{Error::Kind::Predicate, call, Failure(std::in_place_index<1>, predicate_error)});
  // A missing target position (the workers' route) makes the predicate false.
  const bool inside = target_position_raw.has_value() && wrapped_axis_range::within_wrapped_axis_range(
                                                             static_cast<std::uint32_t>(axis->strict_axis_limit_raw),
                                                             actor_position_raw, *target_position_raw);
  auto moved = mover(state);
  if (!moved)
    return std::unexpected(Error{Error::Kind::Mover, call, Failure(std::in_place_index<2>, std::move(moved.error()))});
  if (!inside) return std::optional<Result>{Result::ZeroPredicate};
  if (!*moved) return std::optional<Result>{Result::NonZeroPredicateAndZeroMover};
  return std::optional<Result>{};
}

// The visit's opening: the frame's whole milliseconds onto the task's clock,
// then the lifetime test.
inline ActorTaskLifetimeStatus begin_shared_target_route_visit(SharedTargetRouteTaskState& task,
                                                               std::uint32_t elapsed_micros) {
  actor_task_owner::advance_task_clock(task.elapsed_ms, elapsed_micros);
  return task_callback::lifetime_status(task.elapsed_ms, task.lifetime.fixed_limit_ms());
}

// The owner's decision after a visit: a tagged result always asks for a
// transition; no result asks for one only when the lifetime is due.
std::optional<SharedTargetRouteTransitionRequest> shared_target_route_transition(
    ActorTaskVisit visit, ActorTaskLifetimeStatus status, std::optional<SharedTargetRouteCallbackResult> result);

// The standard loop of the captors' mover step. 23 resumes that leave the
// machine awaiting another action are allowed; the 24th ends the frame with
// STANDARD_LOOP_DID_NOT_TERMINATE.
inline constexpr std::uint32_t STANDARD_LOOP_RESUMES = 24;
inline constexpr std::string_view STANDARD_LOOP_DID_NOT_TERMINATE = "01430 did not terminate";

template <class PerformError>
struct StandardLoopError {
  // The machine blocked, refused an answer, the caller's action failed, or
  // the frame ran out of resumes (`message`).
  std::variant<common_mover::frame_machine::CommonMoverFrameBlock,
               common_mover::frame_machine::CommonMoverFrameAdvanceError, PerformError, std::string_view>
      error;
};

// Drives one frame with at most `max_resumes` resumes: true when it
// completed, false when it ended at its prelude; running out is the error
// `out_of_resumes`.
template <class Machine, class Perform>
auto run_bounded_frame_loop(Machine& machine, Perform&& perform, std::uint32_t max_resumes,
                            std::string_view out_of_resumes)
    -> std::expected<bool, StandardLoopError<typename std::invoke_result_t<
                               Perform&, const common_mover::frame_machine::CommonMoverFrameAction&>::error_type>> {
  namespace fm = common_mover::frame_machine;
  using PerformError = typename std::invoke_result_t<Perform&, const fm::CommonMoverFrameAction&>::error_type;
  using Error = StandardLoopError<PerformError>;
  using Failure = decltype(Error::error);
  auto driven = fm::drive_common_mover_frame(machine, perform, max_resumes);
  if (!driven) return std::unexpected(Error{Failure(std::in_place_index<2>, std::move(driven.error()))});
  switch (driven->kind) {
    case fm::CommonMoverFrameOutcome::Kind::Complete:
      return true;
    case fm::CommonMoverFrameOutcome::Kind::EndedAtPrelude:
      return false;
    case fm::CommonMoverFrameOutcome::Kind::Blocked:
      return std::unexpected(Error{Failure(std::in_place_index<0>, driven->block)});
    case fm::CommonMoverFrameOutcome::Kind::Advance:
      return std::unexpected(Error{Failure(std::in_place_index<1>, driven->advance)});
    case fm::CommonMoverFrameOutcome::Kind::OutOfResumes:
      break;
  }
  return std::unexpected(Error{Failure(std::in_place_index<3>, out_of_resumes)});
}

// The captors' standard loop.
template <class Machine, class Perform>
auto run_standard_loop(Machine& machine, Perform&& perform) {
  return run_bounded_frame_loop(machine, std::forward<Perform>(perform), STANDARD_LOOP_RESUMES,
                                STANDARD_LOOP_DID_NOT_TERMINATE);
}

// The ordinary type-47 chase frame, which the first release left unbounded:
// a frame never needs more than fourteen actions, so 1,024 rounds only run
// out on a machine that has stopped making progress.
inline constexpr std::uint32_t TYPE47_CHASE_ROUNDS = 1024;
inline constexpr std::string_view TYPE47_CHASE_DID_NOT_TERMINATE = "Type-47 Chase did not terminate";
template <class Machine, class Perform>
auto run_type47_chase_loop(Machine& machine, Perform&& perform) {
  return run_bounded_frame_loop(machine, std::forward<Perform>(perform), TYPE47_CHASE_ROUNDS,
                                TYPE47_CHASE_DID_NOT_TERMINATE);
}

}  // namespace qel_game::shared_target_route
