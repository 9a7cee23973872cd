#pragma once

#include <cstdint>

namespace qel_game {

// The scheduler owner record of the `Class0Actor` family. The family defines its
// fields; until then the record holds what the scheduler reads of it: the entity it drives and its frame token.
struct Class0ActorOwner {
  std::uint64_t frame_token = 0;  // the actor's frame token when the owner was built
  std::uint32_t entity_id = 0;
  friend bool operator==(const Class0ActorOwner&, const Class0ActorOwner&) = default;
};

}  // namespace qel_game
