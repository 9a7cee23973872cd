#pragma once

// The world random generator of the first release: a 32-bit linear
// congruential generator stepped in place by every user. All actors of a frame
// share one state, so the order and number of draws is part of the game's
// behaviour: a replay draws exactly what the recorded run drew.

#include <cstdint>

namespace qel_formats::world_random {

struct WorldRandom {
  std::uint32_t state = 0;

  // Steps the generator once and returns the new state; callers read only its
  // upper bits (state >> 16 and above, or state & 0x3f0000).
  constexpr std::uint32_t next() {
    state = state * 214013u + 2531011u;  // unsigned: wraps modulo 2^32
    return state;
  }

  friend constexpr bool operator==(const WorldRandom&, const WorldRandom&) = default;
};

}  // namespace qel_formats::world_random
