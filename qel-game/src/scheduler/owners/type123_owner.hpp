#pragma once

#include <cstdint>

#include "qel_game/families/native_type123/type123_runtime.hpp"

namespace qel_game {

// The scheduler owner record of the `NativeType123` family: the entity it
// drives, a copy of the person's birth and relation record, the graph the
// person showed when the owner was built, and whether the owner is parked
// after a frame that failed once its scheduler prefix had been planned.
struct Type123Owner {
  std::uint32_t entity_id = 0;
  bool pending = false;  // an outside change committed and not yet taken in
  native_type123::NativeType123Runtime runtime{};
  native_type123::Type123PublishedGraph graph{};
  bool interrupted = false;
  friend bool operator==(const Type123Owner&, const Type123Owner&) = default;
};

}  // namespace qel_game
