#pragma once

// Cheat state that outlives the menus which change it.

#include <atomic>
#include <cstdint>

namespace qel_game::cheats {

// The world that the "Skip to %s World" row offers: changed with left and
// right on that row, shown in its label, and used when the row is selected.
// One value for the whole process, 1 at start.
inline std::atomic<std::int32_t> SKIP_WORLD{1};

}  // namespace qel_game::cheats
