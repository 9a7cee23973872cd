#pragma once

#include <cstdint>

namespace qel_game {

// The scheduler owner record of the `Intro2Type47Scheduler` family. The family defines its
// fields; until then the record holds what the scheduler reads of it: the entity it drives and its frame token.
struct Intro2Type47WorldOwner {
  std::uint64_t frame_token = 0;  // the actor's frame token when the owner was built
  std::uint32_t entity_id = 0;
  bool pending = false;  // an outside change committed and not yet taken in
  friend bool operator==(const Intro2Type47WorldOwner&, const Intro2Type47WorldOwner&) = default;
};

}  // namespace qel_game
