#pragma once

#include "qel_game/main/cli.hpp"
#include "qel_game/main/run_command.hpp"

namespace qel_game {

// `verify [DATA_DIR]`: validates the installation, prints the report as JSON on
// standard output and fails when the installation is not ready to play.
CommandResult run_verify(const Command::Verify& verify);

}  // namespace qel_game
