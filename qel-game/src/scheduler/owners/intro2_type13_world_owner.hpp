#pragma once

#include <cstdint>

namespace qel_game {

// The scheduler owner record of the `Intro2Type13SearchAttack` family. The family defines its
// fields; until then the record holds what the scheduler reads of it: the entity it drives and its frame token,
// its state word, and the entity its published graph's scheduler owner names.
struct Intro2Type13WorldOwner {
  static constexpr std::uint32_t ADOPTED = 2;  // taken over from a published graph at load

  std::uint64_t frame_token = 0;  // the actor's frame token when the owner was built
  std::uint32_t entity_id = 0;
  std::uint32_t state = 0;
  std::uint32_t scheduler_entity_id = 0;
  friend bool operator==(const Intro2Type13WorldOwner&, const Intro2Type13WorldOwner&) = default;
};

}  // namespace qel_game
