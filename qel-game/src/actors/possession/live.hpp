#pragma once

// The records of a mind-controlled body that the scheduler keeps for the main
// loop between frames. The possession subsystem gives them their fields.

#include <cstdint>

namespace qel_game::possession::live {

// A possession in force: the body the player controls.
struct Possession {
  std::uint32_t possessed_entity_id = 0;
  bool flag = false;
  friend bool operator==(const Possession&, const Possession&) = default;
};

// A possession that has been released and still has its last steps to run.
struct Released {
  friend bool operator==(const Released&, const Released&) = default;
};

}  // namespace qel_game::possession::live
