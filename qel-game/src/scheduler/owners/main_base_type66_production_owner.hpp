#pragma once

#include <cstdint>

namespace qel_game {

// The scheduler owner record of the `MainBaseType66Production` family. The family defines its
// fields; until then the record holds what the scheduler reads of it: the entity it drives.
struct MainBaseType66ProductionOwner {
  std::uint32_t entity_id = 0;
  friend bool operator==(const MainBaseType66ProductionOwner&, const MainBaseType66ProductionOwner&) = default;
};

}  // namespace qel_game
