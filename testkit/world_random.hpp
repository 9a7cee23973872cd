#pragma once

// Runs the world random generator backwards, so that a test can say which
// state its next draw yields instead of searching for a seed.

#include <cstdint>

namespace testkit {

// The generator state whose next step gives `next_state`.
constexpr std::uint32_t world_random_state_before(std::uint32_t next_state) {
  // The multiplier is odd, so it has an inverse modulo 2^32 (Newton's iteration
  // doubles the correct low bits each round).
  constexpr std::uint32_t a = 214013u;
  std::uint32_t inverse = a;
  for (int i = 0; i < 5; ++i) inverse *= 2u - a * inverse;
  return (next_state - 2531011u) * inverse;
}

}  // namespace testkit
