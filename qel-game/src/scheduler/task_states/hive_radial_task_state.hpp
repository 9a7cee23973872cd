#pragma once

#include <cstdint>

namespace qel_game {

// The hive's radial task. The hive family defines its further fields; the
// callback address says which of the first release's tick routines it stands
// for (the live hive's or the dying hive's).
struct HiveRadialTaskState {
  std::uint32_t tick_callback_address = 0;
  friend bool operator==(const HiveRadialTaskState&, const HiveRadialTaskState&) = default;
};

}  // namespace qel_game
