#pragma once

// Committing a filled stage: the staged files take their places in the
// installation, replaced files go to a backups folder of this commit, the
// manifest is written last, and the result is validated. A failure once files
// have begun to move puts every earlier file back; a crash is undone by the
// next run through the commit journal.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_game/setup/install/progress.hpp"
#include "qel_game/setup/install/setup_outcome.hpp"
#include "qel_game/setup/validation/installation.hpp"
#include "qel_game/setup/validation/manifest.hpp"

namespace qel_game::setup::install {

using Path = std::filesystem::path;

struct CommitOutcome {
  // kalto-backups/<stage id> when this commit replaced a file, absent otherwise.
  std::optional<Path> backups;
  std::uint64_t installed = 0;  // files placed, the manifest included
  validation::ValidationReport report;
};

// Places what `stage` holds of `manifest`'s files into `root` (both as
// stage_at returned them) and writes the manifest. Reports each file about to
// be placed. The error text ends in "; previous files restored" (or in
// "; rollback needs attention: " and what failed) once any file had moved.
std::expected<CommitOutcome, std::string> commit_stage(const Path& root, const Path& stage, std::string_view stage_id,
                                                       validation::InstallManifest manifest, const ProgressSink& sink);

// The outcome of an installer operation that ended with `commit` into `root`.
SetupOutcome setup_outcome(const Path& root, CommitOutcome commit, std::vector<std::string> notes);

}  // namespace qel_game::setup::install
