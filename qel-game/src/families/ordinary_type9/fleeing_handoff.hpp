#pragma once

// The fleeing hand-off: when a person's Target Acquisition task finds
// something to flee from, the person drops whatever its root was doing and
// flees at once, inside that task's callback window. Its Secondary and
// Tertiary tasks are retired, one live Run Away task fleeing the threat takes
// the Primary slot, the person's behaviour switches to the Run Away fleeing
// style and its drive to the fleeing speed; and when the root's Run Away
// publication was made through the same adapter earlier in the call, that
// publication is checked and completed. Every root adapter runs this one
// algorithm with its own differences (which custody it checks, when it is
// armed, its messages).

#include <cstdint>
#include <optional>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/actor_task_dispatcher.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/families/common/search_attack.hpp"
#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game::ordinary_type9_fleeing_handoff {

using actor_task_dispatcher::ActorTasks;

enum class FleeingHandoffRoot : std::uint8_t { RunAway, Wander, GoToJob, AttractAttention };

struct FleeingHandoffParts;

// What the hand-off publishes, copied into an armed root's Run Away publication.
struct FleeingPublication {
  const entity_behavior::BehaviorContextRuntime& context;
  const entity::OrdinaryType9PendingInitialSelection& selected;
  const entity::SubAPropulsionRuntime& sub_a;
  const RunAwayTaskState& task;
  actor_task_owner::ActorTaskId task_id = 0;
  actor_task_owner::ActorTaskSlot slot = actor_task_owner::ActorTaskSlot::Primary;
};

// The Run Away publication a root made through its adapter in this call: it
// proves the hand-off works on the parts it was made from, and takes the
// fleeing task when the hand-off has published it.
class RunAwayHandoffPublication {
 public:
  virtual ~RunAwayHandoffPublication() = default;
  virtual bool authenticates_acquiring_handoff_parts(const FleeingHandoffParts& parts,
                                                     const ActorTasks& owner) const = 0;
  virtual void complete(const FleeingPublication& published) = 0;
};

// The adapter's records the hand-off reads and rewrites, lent for the call.
struct FleeingHandoffParts {
  FleeingHandoffRoot root = FleeingHandoffRoot::Wander;
  entity_collision_state::RetailStateWord collision{};
  entity_behavior::BehaviorContextHolder& context;
  // The selected-component custody (none: moved out) and its handed-over marker.
  std::optional<entity::OrdinaryType9PendingInitialSelection>& selected;
  bool& selected_handed_over;
  bool actor_common_axis_held = true;
  // Held while known and present.
  entity_collision_state::RetailOptional<entity::SubAPropulsionRuntime>& sub_a;
  const entity_collision_state::EntityTypeRuntimeMetadata* metadata = nullptr;
  std::optional<RunAwayAuthoredAudio> authored_audio;  // none: not resolved
  // Armed: the root's pending Run Away publication; null when unarmed.
  RunAwayHandoffPublication* publication = nullptr;
  wander_near_location::RawPositionWords position{};
  qel_formats::world_random::WorldRandom& random;
};

// Retires the person's tasks and publishes the fleeing task under a fresh id
// in Primary; the world generator advances by exactly one step. Every broken
// condition is a fatal stop. Gives the window's outcome: the threat accepted,
// with the hand-off's singleton address 0x4BE1B0.
search_attack::TargetAcquisitionCallbackResult fleeing_handoff(FleeingHandoffParts& parts, ActorTasks& owner,
                                                               search_attack::SearchAttackTarget threat);

}  // namespace qel_game::ordinary_type9_fleeing_handoff
