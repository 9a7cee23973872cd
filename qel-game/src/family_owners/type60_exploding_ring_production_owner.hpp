#pragma once

#include <cstdint>

namespace qel_game {

// The scheduler owner record of the `Type60ExplodingRing` family. The family defines its
// fields; until then the record holds what the scheduler reads of it: the entity it drives.
struct Type60ExplodingRingProductionOwner {
  std::uint32_t entity_id = 0;
  friend bool operator==(const Type60ExplodingRingProductionOwner&, const Type60ExplodingRingProductionOwner&) = default;
};

}  // namespace qel_game
