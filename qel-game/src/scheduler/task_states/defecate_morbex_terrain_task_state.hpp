#pragma once

#include <cstdint>

namespace qel_game {

// The terrain half of an infecting (or cleansing) actor's task pair: it plans
// a terrain contact each frame until it has run `lifetime_ms` (0: for good).
// The lifetime is the word of the set-up request (a ground actor's comes from
// its type's metadata).
struct DefecateMorbexTerrainTaskState {
  std::uint32_t lifetime_ms = 0;
  std::uint32_t elapsed_ms = 0;
  friend bool operator==(const DefecateMorbexTerrainTaskState&, const DefecateMorbexTerrainTaskState&) = default;
};

}  // namespace qel_game
