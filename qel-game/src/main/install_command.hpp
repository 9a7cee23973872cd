#pragma once

#include "qel_game/main/cli.hpp"
#include "qel_game/main/run_command.hpp"

namespace qel_game {

// `install IMAGE DESTINATION [--no-music] [--assets-only]`: installs the game
// from a disc image, with progress on standard error, then prints where it
// went, the warnings and the validation report.
CommandResult run_install(const Command::Install& install);

// `extract-music IMAGE --data-dir DIR`: extracts the image's CD audio into an
// existing installation. Extracting no track at all is a failure.
CommandResult run_extract_music(const Command::ExtractMusic& extract);

}  // namespace qel_game
