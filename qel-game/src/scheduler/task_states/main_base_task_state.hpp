#pragma once

#include <cstdint>

namespace qel_game {

// The live Main Base graph's task: the identity it was published under, how
// long it has run and whether the current attack has been announced.
struct MainBaseTaskState {
  std::uint64_t allocation_identity = 0;
  std::uint32_t elapsed_ms = 0;
  bool under_attack_latched = false;
  friend bool operator==(const MainBaseTaskState&, const MainBaseTaskState&) = default;
};

}  // namespace qel_game
