#pragma once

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
