#pragma once

#include <expected>
#include <string>

#include "qel_game/main/cli.hpp"

namespace qel_game {

// Success, or the error's display text (printed after "Error: ").
using CommandResult = std::expected<void, std::string>;

// Carries out the subcommand of `cli` (which must hold one).
CommandResult run_command(Cli cli);

}  // namespace qel_game
