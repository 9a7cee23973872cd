#pragma once

#include <cstdint>

#include "qel_game/actors/actor_task_owner.hpp"

namespace qel_game {

// The scheduler owner record of the `OrdinaryType9Class14` family: a dying
// person's exploding task. It is built from the lease of that task with its two
// state words at their initial values; the class-14 tick advances them.
struct MainBaseType9ExplodingProductionOwner {
  std::uint64_t frame_token = 0;
  std::uint32_t entity_id = 0;
  actor_task_owner::ActorTaskId exploding_task_id = 0;
  std::uint64_t state_word = 1;
  std::uint32_t phase_word = 2;
  friend bool operator==(const MainBaseType9ExplodingProductionOwner&,
                         const MainBaseType9ExplodingProductionOwner&) = default;
};

}  // namespace qel_game
