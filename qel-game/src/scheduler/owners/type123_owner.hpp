#pragma once

#include <cstdint>

namespace qel_game {

// The scheduler owner record of the `NativeType123` family. The family defines its
// fields; until then the record holds what the scheduler reads of it: the entity it drives.
struct Type123Owner {
  std::uint32_t entity_id = 0;
  bool pending = false;  // an outside change committed and not yet taken in
  friend bool operator==(const Type123Owner&, const Type123Owner&) = default;
};

}  // namespace qel_game
