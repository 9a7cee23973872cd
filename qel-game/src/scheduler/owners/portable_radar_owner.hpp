#pragma once

#include <cstdint>
#include <optional>

#include "qel_game/actors/actor_task_owner.hpp"

namespace qel_game {

// The scheduler owner record of the `PortableRadar` family: the checked view
// of one published radar, built by the family's adoption.
struct PortableRadarOwner {
  std::uint64_t frame_token = 0;  // the actor's frame token when the owner was built
  std::uint32_t entity_id = 0;
  std::uint64_t native_handle = 0;
  std::uint32_t record_entity_id = 0;
  std::optional<actor_task_owner::ActorTaskId> primary_task;
  friend bool operator==(const PortableRadarOwner&, const PortableRadarOwner&) = default;
};

}  // namespace qel_game
