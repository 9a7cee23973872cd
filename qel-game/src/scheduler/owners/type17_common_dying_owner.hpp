#pragma once

#include <cstdint>

namespace qel_game {

// The scheduler owner record of the `Type17CommonDying` family. The family defines its
// fields; until then the record holds what the scheduler reads of it: the entity it drives.
struct Type17CommonDyingOwner {
  std::uint32_t entity_id = 0;
  friend bool operator==(const Type17CommonDyingOwner&, const Type17CommonDyingOwner&) = default;
};

}  // namespace qel_game
