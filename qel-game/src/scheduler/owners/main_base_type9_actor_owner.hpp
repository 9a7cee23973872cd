#pragma once

#include <cstdint>

#include "qel_game/scheduler/owners/main_base_type9_exploding_production_owner.hpp"

namespace qel_game {

// The scheduler owner record of the `MainBaseType9Exploding` family: the
// entity it drives and its frame token (what the scheduler reads of it), and
// the exploding owner its ticks advance, registered running at receipt
// sequence 1 over the person's exploding task.
struct MainBaseType9ActorOwner {
  std::uint64_t frame_token = 0;  // the actor's lease when the owner was built
  std::uint32_t entity_id = 0;
  MainBaseType9ExplodingProductionOwner exploding{};
  friend bool operator==(const MainBaseType9ActorOwner&, const MainBaseType9ActorOwner&) = default;
};

}  // namespace qel_game
