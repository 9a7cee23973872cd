#pragma once

// The words a gunner's C690 decision reads: the state bits that hold it or
// turn it to dying, the draw that picks Wander Near over Guard Location, and
// the guard's look-around chance and its "no filter" override.

#include <cstdint>

namespace qel_game::shared_type47 {

inline constexpr std::uint32_t HOLD_BIT = 0x1000;
inline constexpr std::uint32_t DYING_BIT = 0x4000;
inline constexpr std::uint32_t C690_MASK = HOLD_BIT | DYING_BIT;
// A drawn generator state at or above this gives Wander Near.
inline constexpr std::uint32_t WANDER_DRAW = 0xE6670000;
inline constexpr std::uint32_t GUARD_CHANCE_BITS = 0x30000;
inline constexpr std::uint32_t NO_MASK = 0xFFFFFFFF;

}  // namespace qel_game::shared_type47
