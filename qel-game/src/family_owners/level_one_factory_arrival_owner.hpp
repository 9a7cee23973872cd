#pragma once

#include <cstdint>

namespace qel_game {

// The scheduler owner record of the `LevelOneFactoryArrival` family. The family defines its
// fields; until then the record holds what the scheduler reads of it: the entity it drives.
struct LevelOneFactoryArrivalOwner {
  std::uint32_t entity_id = 0;
  friend bool operator==(const LevelOneFactoryArrivalOwner&, const LevelOneFactoryArrivalOwner&) = default;
};

}  // namespace qel_game
