#pragma once

#include <array>
#include <cstdint>

namespace qel_game {

// The one factory of level one that takes its scientists' arrivals: the
// arrival state (both words 0 at adoption) and the factory's entity id.
struct LevelOneFactoryArrivalOwner {
  std::array<std::uint32_t, 2> arrival_state{};
  std::uint32_t entity_id = 0;
  friend bool operator==(const LevelOneFactoryArrivalOwner&, const LevelOneFactoryArrivalOwner&) = default;
};

}  // namespace qel_game
