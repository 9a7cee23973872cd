#pragma once

#include <cstdint>

namespace qel_game {

// The scheduler owner record of the `Type47CommonDying` family. The family defines its
// fields; until then the record holds what the scheduler reads of it: the entity it drives.
struct Type47CommonDyingOwner {
  std::uint32_t entity_id = 0;
  friend bool operator==(const Type47CommonDyingOwner&, const Type47CommonDyingOwner&) = default;
};

}  // namespace qel_game
