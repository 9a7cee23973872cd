#pragma once

#include <cstdint>
#include <optional>

#include "qel_game/actors/actor_task_owner.hpp"
#include "qel_game/families/rolling_boulder/runtime.hpp"

namespace qel_game {

// The scheduler owner record of the `RollingBoulder` family: the checked view
// of one published boulder, built by the family's adoption. A parked owner met
// a failure after it had committed to a step: it stays with the scheduler but
// does nothing until it is replaced.
struct RollingBoulderOwner {
  std::uint64_t frame_token = 0;  // the actor's frame token when the owner was built
  std::uint32_t entity_id = 0;
  bool pending = false;  // an outside change committed and not yet taken in
  std::uint64_t native_handle = 0;
  std::uint32_t record_entity_id = 0;
  std::optional<actor_task_owner::ActorTaskId> primary_task;
  rolling_boulder::RollingBoulderStyle style = rolling_boulder::RollingBoulderStyle::Rolling;
  bool parked = false;
  friend bool operator==(const RollingBoulderOwner&, const RollingBoulderOwner&) = default;
};

}  // namespace qel_game
