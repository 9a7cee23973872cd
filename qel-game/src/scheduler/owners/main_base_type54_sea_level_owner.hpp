#pragma once

#include <cstdint>

namespace qel_game {

// The scheduler owner record of the `MainBaseType54SeaLevel` family. The family defines its
// fields; until then the record holds what the scheduler reads of it: the entity it drives.
struct MainBaseType54SeaLevelOwner {
  std::uint32_t entity_id = 0;
  friend bool operator==(const MainBaseType54SeaLevelOwner&, const MainBaseType54SeaLevelOwner&) = default;
};

}  // namespace qel_game
