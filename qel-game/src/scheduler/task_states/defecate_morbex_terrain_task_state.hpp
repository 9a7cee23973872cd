#pragma once

#include <cstdint>

namespace qel_game {

// The terrain half of an infecting (or cleansing) actor's task pair: it plans
// a terrain contact each frame. The word is the family's own parameter (a
// ground actor's comes from its type's metadata).
struct DefecateMorbexTerrainTaskState {
  std::uint16_t parameter = 0;
  friend bool operator==(const DefecateMorbexTerrainTaskState&, const DefecateMorbexTerrainTaskState&) = default;
};

}  // namespace qel_game
