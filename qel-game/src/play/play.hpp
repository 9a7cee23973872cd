#pragma once

#include <cstdint>

#include "qel_game/main/cli.hpp"

namespace qel_game::play {

// A normal run of the game. Returns the process exit code.
std::uint32_t play(Cli cli);

}  // namespace qel_game::play
