#pragma once

// Placing this program (its executable and runtime files) into an existing,
// valid installation, so the game is started from there afterwards. Goes
// through a stage and a commit with backups and a manifest update like every
// other change to an installation.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "qel_game/setup/install/progress.hpp"
#include "qel_game/setup/install/setup_outcome.hpp"

namespace qel_game::setup::install {

using Path = std::filesystem::path;

struct LauncherPlacement {
  Path folder;                      // the installation the user chose
  Path executable;                  // this program
  std::vector<Path> runtime_files;  // placed beside it
};

// Refuses an installation that is not ready; places nothing when every file
// already is the installation's own.
std::expected<SetupOutcome, std::string> place_launcher(const LauncherPlacement& request, const ProgressSink& sink);

}  // namespace qel_game::setup::install
