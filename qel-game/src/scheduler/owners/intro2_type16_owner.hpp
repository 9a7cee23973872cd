#pragma once

#include <cstdint>

namespace qel_game {

// The scheduler owner record of the `Intro2Type16` family. The family defines its
// fields; until then the record holds what the scheduler reads of it: the entity it drives and its frame token.
struct Intro2Type16Owner {
  std::uint64_t frame_token = 0;  // the actor's frame token when the owner was built
  std::uint32_t entity_id = 0;
  friend bool operator==(const Intro2Type16Owner&, const Intro2Type16Owner&) = default;
};

}  // namespace qel_game
