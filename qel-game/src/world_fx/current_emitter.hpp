#pragma once

// The emitter a traversal acts for, copied into the particles and damage it
// asks for: an owner tag word and the 8 bytes after it (the owner's id, then
// a tag word whose low byte is the damage tag).

#include <cstdint>

namespace qel_game::world_fx {

struct CurrentEmitter {
  std::uint32_t tag = 0;  // bit 0: owned by entity `payload`
  std::uint32_t payload = 0;
  std::uint32_t tag_word = 0;
  friend constexpr bool operator==(const CurrentEmitter&, const CurrentEmitter&) = default;
};

}  // namespace qel_game::world_fx
