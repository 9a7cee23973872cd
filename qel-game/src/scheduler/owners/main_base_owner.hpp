#pragma once

#include <cstdint>

namespace qel_game {

// The scheduler owner record of the `MainBase` family. The family defines its
// fields; until then the record holds what the scheduler reads of it: the entity it drives.
struct MainBaseOwner {
  std::uint32_t entity_id = 0;
  std::uint32_t pending = 0;  // non-zero: an outside change committed and not yet taken in
  friend bool operator==(const MainBaseOwner&, const MainBaseOwner&) = default;
};

}  // namespace qel_game
