#pragma once

#include <cstdint>

namespace qel_game {

// The scheduler owner record of the `Type60ExplodingRing` family: the ring's
// task lease and the two words its family keeps beside it.
struct Type60ExplodingRingProductionOwner {
  std::uint64_t actor = 0;  // the ring's lease: allocation epoch << 32 | entity id
  std::uint32_t entity_id = 0;
  std::uint32_t carried_word = 0;  // passed through unchanged
  std::uint64_t task_id = 0;       // the ring's Primary task
  // The sequence the Primary task must show at its next callback; all ones
  // once exhausted. A new ring's task starts at 1.
  std::uint64_t task_sequence = 1;
  friend bool operator==(const Type60ExplodingRingProductionOwner&, const Type60ExplodingRingProductionOwner&) = default;
};

}  // namespace qel_game
