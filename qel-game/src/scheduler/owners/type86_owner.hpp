#pragma once

#include <cstdint>

namespace qel_game {

// The scheduler owner record of the `NativeType86` family. The family defines its
// fields; until then the record holds what the scheduler reads of it: the entity it drives.
struct Type86Owner {
  std::uint32_t entity_id = 0;
  bool pending = false;  // an outside change committed and not yet taken in
  // The attract-attention receipts its tick left could not be drained.
  bool receipt_blocked = false;
  friend bool operator==(const Type86Owner&, const Type86Owner&) = default;
};

}  // namespace qel_game
