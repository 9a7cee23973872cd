#pragma once

#include <cstdint>

namespace qel_game {

// The scheduler owner record of the `NativeType12Family` family. The family defines its
// fields; until then the record holds what the scheduler reads of it: the entity it drives and its frame token.
struct Type12FamilyOwner {
  std::uint64_t frame_token = 0;  // the actor's frame token when the owner was built
  std::uint32_t entity_id = 0;
  bool pending = false;  // an outside change committed and not yet taken in
  friend bool operator==(const Type12FamilyOwner&, const Type12FamilyOwner&) = default;
};

}  // namespace qel_game
