#pragma once

// The jobs of the launcher's own workers, each run on a thread of its own by
// WindowState::start_worker.

#include <filesystem>

#include "qel_game/launcher/native/window_state.hpp"

namespace qel_game::launcher::native {

// Validates `folder`; its last event is the report, with `announce`.
WorkerJob verification_job(Path folder, bool announce, Validate validate);

// Opens the disc image and extracts its soundtrack into the installation
// `folder`, sending progress; its last event is the outcome, music only.
WorkerJob extraction_job(Path image, Path folder);

}  // namespace qel_game::launcher::native
