#pragma once

#include <cstdint>

namespace qel_game {

// The scheduler owner record of the `Type8GoToJob` family. The family defines its
// fields; until then the record holds what the scheduler reads of it: the entity it drives.
struct Type8GoToJobOwner {
  std::uint32_t entity_id = 0;
  friend bool operator==(const Type8GoToJobOwner&, const Type8GoToJobOwner&) = default;
};

}  // namespace qel_game
