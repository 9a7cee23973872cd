/*
 * Puts the program's files into an installation that must first validate as ready. Each source is
 * checked for a usable name, a duplicate and an allowed target, then staged unless it already is
 * the installed file. If anything was staged, the manifest is updated and the stage is committed;
 * otherwise the function ends without a commit.
 */
#include "qel_game/setup/install/launcher_placement.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <set>
#include <system_error>

#include "qel_core/utf8.hpp"
#include "qel_game/setup/install/commit.hpp"
#include "qel_game/setup/install/commit_journal.hpp"
#include "qel_game/setup/install/runtime_files.hpp"
#include "qel_game/setup/install/stage.hpp"
#include "qel_game/setup/install/target_path.hpp"
#include "qel_game/setup/setup.hpp"
#include "qel_game/setup/validation/structure.hpp"

namespace qel_game::setup::install {

namespace {

namespace fs = std::filesystem;

// Several validation errors become one message, separated by "; ".
std::string repair_needed(const validation::ValidationReport& report) {
  return fmt::format("Existing installation needs repair before placing the launcher: {}",
                     fmt::join(validation::error_messages(report), "; "));
}

}  // namespace

std::expected<SetupOutcome, std::string> place_launcher(const LauncherPlacement& request, const ProgressSink& sink) {
  std::error_code ec;
  // canonical fails on a folder that does not exist, so a wrong choice ends here before anything
  // is touched.
  const Path chosen = fs::canonical(request.folder, ec);
  if (ec)
    return std::unexpected(fmt::format("Cannot select installation {}: {}", display(request.folder), ec.message()));
  // This comes before validation, so that the report describes the folder after an interrupted
  // commit has been settled.
  auto settled = settle_interrupted_commit(chosen);
  if (!settled) return std::unexpected(std::move(settled.error()));
  std::vector<std::string> notes;
  if (*settled) notes.push_back(std::move(**settled));

  validation::ValidationReport report = validation::validate_installation(chosen);
  if (!validation::is_ready(report)) return std::unexpected(repair_needed(report));
  auto staged = stage_at(chosen);
  if (!staged) return std::unexpected(std::move(staged.error()));
  const Path& root = staged->root;

  std::vector<Path> sources{request.executable};
  sources.insert(sources.end(), request.runtime_files.begin(), request.runtime_files.end());
  const std::uint64_t total = sources.size();
  std::uint64_t step = 0;
  std::set<std::string> seen;
  std::vector<validation::ManifestFile> entries;
  for (const Path& source : sources) {
    const auto name = runtime_file_name(source);
    if (!name) return std::unexpected(std::string("Runtime file has no filename"));
    const std::string shown = qel_core::utf8_lossy(name->native());
    // Names are compared in lower case, so "qel-game" and "QEL-GAME" count as the same file. A
    // source that is already in place claims its name too, because this check comes before the
    // skip.
    if (!seen.insert(ascii_lower(shown)).second)
      return std::unexpected(std::string("Duplicate filename in launcher runtime files"));
    auto target = safe_target(root, shown);
    if (!target) return std::unexpected(std::move(target.error()));
    progress(sink, "Installing launcher", shown, step, total);
    const Path resolved = fs::canonical(source, ec);
    if (ec) return std::unexpected(fmt::format("Cannot read launcher runtime {}: {}", display(source), ec.message()));
    std::error_code target_ec;
    // The target usually does not exist on a first placement. That is no error, so it has its own
    // error code and simply means the file must be copied.
    if (fs::canonical(*target, target_ec) == resolved && !target_ec) {
      ++step;
      continue;
    }
    auto bytes = validation::read_asset(source);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto entry = write_stage(staged->stage.path(), shown, *bytes, is_runnable(source));
    if (!entry) return std::unexpected(std::move(entry.error()));
    entries.push_back(std::move(*entry));
    ++step;
  }

  // Nothing was staged, so the validation report from above still holds and is returned with no
  // backup and zero files written.
  if (entries.empty()) {
    progress(sink, "Complete", "Launcher is already in this installation", total, total);
    return SetupOutcome{root, std::move(report), std::move(notes), std::nullopt, 0};
  }

  // The text given here is the source recorded when the installation has no manifest yet.
  auto manifest = validation::manifest_to_update(root, "Existing installation: " + display(root));
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  // The source is copied out first because update_manifest receives the manifest and its source as
  // separate arguments.
  std::string source = manifest->source;  // an existing manifest keeps where it came from
  validation::update_manifest(*manifest, std::move(entries), std::move(source));

  // The old files stay in use until this point; errors above leave the installation's own files
  // unreplaced.
  auto committed = commit_stage(root, staged->stage.path(), staged->id, std::move(*manifest), sink);
  if (!committed) return std::unexpected(std::move(committed.error()));
  progress(sink, "Complete", "Launcher installed; starting the installed copy", total, total);
  return setup_outcome(root, std::move(*committed), std::move(notes));
}

}  // namespace qel_game::setup::install
