#pragma once

#include <cstdint>

#include "qel_game/actors/actor_task_owner.hpp"

namespace qel_game {

// The scheduler owner record of the `Intro2CommonDying` family: the actor it
// drives under its allocation (`frame_token`: the store's epoch in the high
// half, the id in the low half), the dying task it visits, and whether an
// earlier failed frame parked it.
struct Intro2CommonDyingOwner {
  std::uint64_t frame_token = 0;  // the actor's frame token when the owner was built
  std::uint32_t entity_id = 0;
  bool pending = false;  // parked by a failed frame, or an outside change not yet taken in
  actor_task_owner::ActorTaskVisit visit{};  // the dying task, always in the Primary slot
  friend bool operator==(const Intro2CommonDyingOwner&, const Intro2CommonDyingOwner&) = default;
};

}  // namespace qel_game
