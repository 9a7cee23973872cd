#pragma once

#include <cstdint>
#include <optional>

#include "qel_core/change_stamp.hpp"
#include "qel_game/actors/actor_task_owner.hpp"
#include "qel_game/actors/entity_behavior.hpp"

namespace qel_game {

// The scheduler owner record of the `Intro2Type17` family: what the family's
// adoption saw of one born type-17 actor (its three task slots and its
// behaviour context), the lease it was adopted under, and whether it is
// parked after a frame that blocked once its scheduler prefix had been
// committed (a parked owner runs no frame while its actor still matches).
struct Intro2Type17Owner {
  std::uint64_t frame_token = 0;  // the lease word: (store process counter << 32) | id
  std::uint32_t entity_id = 0;
  bool pending = false;  // an outside change committed and not yet taken in
  std::optional<actor_task_owner::ActorTaskId> primary_task_id{};
  std::optional<actor_task_owner::ActorTaskId> secondary_task_id{};
  std::optional<actor_task_owner::ActorTaskId> tertiary_task_id{};
  std::optional<entity_behavior::BehaviorContextRuntime> behavior_context{};
  bool blocked_prefix = false;
  // The actor's view stamp (`entity::view_stamp_of`) when an adoption wrote
  // the slots and the context above; never set by any other path.
  qel_core::Kept<qel_core::StampPair> stamp{};
  friend bool operator==(const Intro2Type17Owner&, const Intro2Type17Owner&) = default;
};

}  // namespace qel_game
