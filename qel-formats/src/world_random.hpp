#pragma once

// The world random generator of the first release: a 32-bit linear
// congruential generator stepped in place by every user. All actors of a frame
// share one state, so the order and number of draws is part of the game's
// behaviour: a replay draws exactly what the recorded run drew.

#include <array>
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

  // Two, three or four consecutive steps at once, for callers that take their
  // draws together: every state of the run, the last one kept. Each equals
  // stepping that many times.
  constexpr std::array<std::uint32_t, 2> next2() {
    const std::uint32_t s = state;
    state = s * 0xA9FC6809u + 0x1E278E7Au;
    return {s * 214013u + 2531011u, state};
  }
  constexpr std::array<std::uint32_t, 3> next3() {
    const std::uint32_t s = state;
    state = s * 0x45C82BE5u + 0xD2F65B55u;
    return {s * 214013u + 2531011u, s * 0xA9FC6809u + 0x1E278E7Au, state};
  }
  constexpr std::array<std::uint32_t, 4> next4() {
    const std::uint32_t s = state;
    state = s * 0xDDFF5051u + 0x098520C4u;
    return {s * 214013u + 2531011u, s * 0xA9FC6809u + 0x1E278E7Au, s * 0x45C82BE5u + 0xD2F65B55u, state};
  }

  friend constexpr bool operator==(const WorldRandom&, const WorldRandom&) = default;
};

}  // namespace qel_formats::world_random
