#pragma once

#include <cstdint>

namespace qel_game {

// The scheduler owner record of the `NativeType69` family. The family defines its
// fields; until then the record holds what the scheduler reads of it: the entity it drives.
struct Type69Owner {
  std::uint32_t entity_id = 0;
  friend bool operator==(const Type69Owner&, const Type69Owner&) = default;
};

}  // namespace qel_game
