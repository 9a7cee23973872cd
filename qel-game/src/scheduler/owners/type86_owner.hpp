#pragma once

#include <cstdint>

#include "qel_game/families/native_type86/type86_runtime.hpp"

namespace qel_game {

// The scheduler owner record of the `NativeType86` family: the entity it
// drives, a copy of the person's birth and relation record, the graph the
// person showed when the owner was built, and whether the owner is parked
// after a frame that failed once its scheduler prefix had been planned.
struct Type86Owner {
  std::uint32_t entity_id = 0;
  bool pending = false;  // an outside change committed and not yet taken in
  // The attract-attention receipts its tick left could not be drained.
  bool receipt_blocked = false;
  native_type86::NativeType86Runtime runtime{};
  native_type86::Type86PublishedGraph graph{};
  bool interrupted = false;
  friend bool operator==(const Type86Owner&, const Type86Owner&) = default;
};

}  // namespace qel_game
