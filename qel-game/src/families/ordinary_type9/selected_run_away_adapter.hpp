#pragma once

// The Run Away root's side of the people's task dispatcher. While the root
// acquires, the person wanders with a Shared Retarget task and watches with
// a Target Acquisition task; a found threat turns it into a fleeing Run Away
// task. The fleeing task's step judges the threat, keeps away from it while
// it stands inside the flee box (the mover runs towards the point mirrored
// through the person) and runs on outside it; the end of either task goes
// to the root's own transition, which the Run Away production carries out.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>

#include "qel_game/families/ordinary_type9/selected_root_adapter.hpp"
#include "qel_game/scheduler/task_states/shared_retarget_task_state.hpp"

namespace qel_game::selected_run_away_adapter {

using selected_root_adapter::ActorTaskId;
using selected_root_adapter::ActorTaskSlot;
using selected_root_adapter::ActorTasks;
using selected_root_adapter::ActorTaskVisit;

// The identities the fleeing step reports.
inline constexpr std::uint32_t RUN_AWAY_NO_THREAT = 0x4BE0A0;
inline constexpr std::uint32_t RUN_AWAY_INSIDE_RUNNING = 0x4BE09F;
inline constexpr std::uint32_t RUN_AWAY_INSIDE_COMPLETED = 0x4BE0A8;
inline constexpr std::uint32_t RUN_AWAY_OUTSIDE = 0x4BE0B0;

enum class OrdinaryType9RunAwayAdapterErrorKind : std::uint8_t {
  TargetAcquisition = 0,
  // The threat's flag words have no shape a threat can have (`detail`: its id).
  ThreatState = 1,
  // The mover's own failure (`detail`: its code).
  CommonMover = 2,
  // The person's root-transition gate bit is not known.
  TransitionGateUnresolved = 3,
};
struct OrdinaryType9RunAwayAdapterError {
  OrdinaryType9RunAwayAdapterErrorKind kind = OrdinaryType9RunAwayAdapterErrorKind::TargetAcquisition;
  std::uint32_t detail = 0;
  friend constexpr bool operator==(const OrdinaryType9RunAwayAdapterError&,
                                   const OrdinaryType9RunAwayAdapterError&) = default;
};

// The word of a fleeing task's end: the due flag in bit 0, the slot in bits 8-15.
constexpr std::uint32_t run_away_request_word(bool due, ActorTaskSlot slot) {
  return (due ? 1u : 0u) | (static_cast<std::uint32_t>(slot) << 8);
}

// How a Shared Retarget end goes on from the step's result `c` (0 moving, 1
// completed, 2 unresolved): 4 the mover stayed unresolved, 0 it completed,
// else 1 when the lifetime has run out (strictly), 2 when it has not (the
// task goes on).
constexpr std::uint32_t shared_retarget_end_code(std::uint32_t c, std::uint32_t lifetime_ms, std::uint32_t elapsed_ms) {
  if (c == 2) return 4;
  if (c == 1) return 0;
  return lifetime_ms < elapsed_ms ? 1 : 2;
}

// The root transition request: the end of the fleeing task (kind 0) or of
// the acquiring root's Shared Retarget task (kind 1).
struct OrdinaryType9RunAwayRootTransitionRequest {
  std::uint8_t kind = 0;
  std::uint32_t controlled_actor_id = 0;
  ActorTaskVisit visit{};
  std::optional<RunAwayTaskState> run_away;              // kind 0
  std::optional<SharedRetargetTaskState> shared_retarget;  // kind 1
  std::optional<entity::OrdinaryType9PendingInitialSelection> selected;
  std::uint32_t singleton = 0;  // the step's identity
  std::uint32_t word = 0;       // kind 0: `run_away_request_word`; kind 1: the step's result
  std::uint32_t elapsed_ms = 0;
  std::uint32_t lifetime_ms = 0;
  std::uint32_t end_code = 0;   // kind 1: `shared_retarget_end_code`
  actor_task_dispatcher::WanderNearTaggedResult tagged{actor_task_dispatcher::SHARED_RETARGET_MOVER_SINGLETON,
                                                       actor_task_dispatcher::MOVER_COMPLETION_TAG};
  friend bool operator==(const OrdinaryType9RunAwayRootTransitionRequest&,
                         const OrdinaryType9RunAwayRootTransitionRequest&) = default;
};

// What the Run Away production hands back when it defers the root change:
// the request unchanged, the block it stopped at (its number in the
// production's block list) with the block's value (the class of an
// unsupported selection, a preflight's or a reselection's code), the
// person's task visits and Sub-A drive as the transition read them, and
// whether the production may keep and continue it (not after a failed
// reselection that drew a word). The plan and the frozen frame stay with the
// production.
struct OrdinaryType9RunAwayDeferredRootTransition {
  OrdinaryType9RunAwayRootTransitionRequest request{};
  std::uint32_t block = 0;
  std::uint32_t detail = 0;
  std::array<std::optional<ActorTaskVisit>, 3> visits{};
  std::optional<entity::SubAPropulsionRuntime> predecessor_sub_a;
  bool resumable = true;
  friend bool operator==(const OrdinaryType9RunAwayDeferredRootTransition&,
                         const OrdinaryType9RunAwayDeferredRootTransition&) = default;
};

using RunAwayTransition =
    actor_task_dispatcher::ActorTaskTransitionResult<OrdinaryType9RunAwayDeferredRootTransition,
                                                     OrdinaryType9RunAwayAdapterError>;

// The Run Away production's root transition, which the adapter's two ends call.
class OrdinaryType9RunAwayRootTransitions {
 public:
  virtual ~OrdinaryType9RunAwayRootTransitions() = default;
  virtual RunAwayTransition apply_root_transition(ActorTasks& owner,
                                                  const OrdinaryType9RunAwayRootTransitionRequest& request) = 0;
};

class SelectedRunAwayAdapter
    : public selected_root_adapter::SelectedRootAdapter<SelectedRunAwayAdapter, OrdinaryType9RunAwayAdapterError,
                                                       OrdinaryType9RunAwayDeferredRootTransition> {
 public:
  // Half the flee box's side in raw position units: 0 the box holds every
  // threat, below 0 none.
  std::int32_t flee_box_half_size = 0;
  OrdinaryType9RunAwayRootTransitions* root = nullptr;
  // The person itself, when the production lends it: a fleeing hand-off
  // then rewrites the person's own records rather than the adapter's copies.
  entity::Entity* person = nullptr;

  [[noreturn]] void refuse_family(actor_task_dispatcher::ActorTaskRuntimeFamily family);

  std::expected<actor_task_dispatcher::RunAwayCallbackSuccess, AdapterError> run_away_callback(
      Owner& owner, Visit visit, const Prefix& prefix, const RunAwayTaskState& state,
      const actor_task_dispatcher::ActorTaskCallbackTiming& timing);
  Transition run_away_transition(Owner& owner, const actor_task_dispatcher::RunAwayTransitionRequest& r);
  Transition shared_retarget_transition(Owner& owner, const actor_task_dispatcher::SharedRetargetTransitionRequest& r);
  AdapterError target_acquisition_failure(const search_attack::SearchAttackAcquisitionError& e) const;
  search_attack::TargetAcquisitionCallbackResult fleeing_handoff(Owner& owner, Visit visit,
                                                                 const search_attack::SearchAttackTarget& threat);
  Transition apply_root_transition(Owner& owner, const OrdinaryType9RunAwayRootTransitionRequest& request);
};

}  // namespace qel_game::selected_run_away_adapter
