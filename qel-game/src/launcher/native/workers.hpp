#pragma once

// The jobs of the launcher's own workers, each run on a thread of its own by
// WindowState::start_worker.

#include <filesystem>
#include <vector>

#include "qel_game/launcher/native/window_state.hpp"

namespace qel_game::launcher::native {

// Validates `folder`; its last event is the report, with `announce`.
WorkerJob verification_job(Path folder, bool announce, Validate validate);

// Opens the disc image and extracts its soundtrack into the installation
// `folder`, sending progress; its last event is the outcome, music only.
WorkerJob extraction_job(Path image, Path folder);

// Places this program and its runtime files into the existing installation
// `folder`; its last event is the outcome.
WorkerJob placement_job(Path folder, Path executable, std::vector<Path> runtime_files);

// Installs the game from the disc image into `destination`, this program and
// its runtime files with it, the soundtrack when `music`; its last event is
// the outcome.
WorkerJob install_job(Path image, Path destination, std::vector<Path> runtime_files, Path executable, bool music);

}  // namespace qel_game::launcher::native
