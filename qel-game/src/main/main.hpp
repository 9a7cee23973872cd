#pragma once

// Start-up and the run: the command line and its subcommands, the run's
// set-up, the frame loop and the game states it dispatches on. The top of the
// game: it may include every folder of qel-game; nothing includes it.

#include <cstdint>
#include <span>
#include <string>

#include "qel_core/verbose.hpp"

namespace qel_game {

using qel_core::VERBOSE;

// The program: prepares the process, parses `args` (the program path first)
// and runs the game or one subcommand. Returns the exit code.
std::uint32_t main(std::span<const std::string> args);

}  // namespace qel_game
