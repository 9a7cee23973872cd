#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/actors/actor_task_owner.hpp"
#include "qel_game/actors/entity_behavior.hpp"

namespace qel_game {

// The scheduler owner record of the `Intro2Type10` family: the view of one
// live airborne actor as its adoption saw it (its three task slots, its
// behaviour context, its stamp), which every frame proves against the actor
// before it runs.
struct Intro2Type10Owner {
  std::array<std::optional<actor_task_owner::ActorTaskId>, 3> task_slots{};  // Primary, Secondary, Tertiary
  std::optional<entity_behavior::BehaviorContextRuntime> behavior_context;
  std::uint64_t frame_token = 0;  // the stamp: (process counter << 32) | entity id, at adoption
  std::uint32_t entity_id = 0;
  bool blocked_prefix = false;  // parked: a frame blocked after its prefix, or no behaviour yet
  bool pending = false;         // an outside change committed and not yet taken in
  friend bool operator==(const Intro2Type10Owner&, const Intro2Type10Owner&) = default;
};

}  // namespace qel_game
