/*
 * Moves a finished stage into the installation so that it either takes effect as a whole or is put
 * back. `commit_stage` first picks the files that differ, flushes them and opens a journal, all
 * before any installed name changes. `Placing` then renames each old file to a backup and the
 * staged one into its place, remembering every step. A failed move, flush, validation or journal
 * close goes to `roll_back`, which undoes those steps in reverse. The manifest moves last, after
 * the files it lists.
 */
#include "qel_game/setup/install/commit.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "qel_game/setup/install/commit_journal.hpp"
#include "qel_game/setup/install/stage.hpp"
#include "qel_game/setup/install/target_path.hpp"
#include "qel_game/setup/setup.hpp"
#include "qel_render/platform/file_ops.hpp"

namespace qel_game::setup::install {

namespace {

namespace fs = std::filesystem;
namespace file_ops = qel_render::platform::file_ops;
using validation::kManifestName;

struct PendingMove {
  std::string path;  // manifest path
  Path staged;
  // Resolved once in `choose_moves`, so a path that `safe_target` refuses ends the commit before
  // anything has moved.
  Path target;
};

// A move that got as far as its own placing step.
struct Placed {
  Path target;
  // Empty when the target did not exist, so undoing the move has no earlier file to bring back.
  std::optional<Path> backup;
  Path staged;
};

// Follows links, so a dangling link counts as absent, and accepts folders as well as files. The
// error code keeps a failed lookup from throwing.
bool file_exists(const Path& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

std::expected<void, std::string> create_parent(const Path& path) {
  // A bare file name has no parent folder, so there is nothing to create.
  if (!path.has_parent_path()) return {};
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

// Which manifest files this stage must place, in manifest order, the manifest
// itself (written into the stage here) last. Nothing in the installation changes.
std::expected<std::vector<PendingMove>, std::string> choose_moves(const Path& root, const Path& stage,
                                                                  const validation::InstallManifest& manifest) {
  std::vector<PendingMove> moves;
  for (const validation::ManifestFile& entry : manifest.files) {
    Path staged = staged_path(stage, entry.path);
    // The manifest covers the whole installation, while a stage may bring only some files. Music
    // extraction, for instance, stages tracks and leaves the other entries alone.
    if (!file_exists(staged)) continue;  // listed, but not part of this stage
    auto target = safe_target(root, entry.path);
    if (!target) return std::unexpected(std::move(target.error()));
    if (file_exists(*target)) {
      auto installed = hash_file(*target);
      if (!installed) return std::unexpected(std::move(installed.error()));
      // Size and digest both have to match. A file skipped here is neither moved nor backed up nor
      // counted, which is how a repeated extraction ends up moving only the manifest.
      if (installed->bytes == entry.bytes && installed->sha256 == entry.sha256) continue;  // already right
    }
    moves.push_back({entry.path, std::move(staged), std::move(*target)});
  }

  auto text = validation::manifest_text(manifest);
  if (!text) return std::unexpected(std::move(text.error()));
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
  if (auto staged = write_stage(stage, kManifestName, bytes); !staged)
    return std::unexpected(std::move(staged.error()));
  auto target = safe_target(root, kManifestName);
  if (!target) return std::unexpected(std::move(target.error()));
  // Added without comparing it with the installed one, so the list always holds at least this
  // move.
  moves.push_back({std::string(kManifestName), staged_path(stage, kManifestName), std::move(*target)});
  return moves;
}

class Placing {
 public:
  // Apart from the list of placed files, the object holds only references and a view. The root,
  // id, manifest and journal must outlive it, as they do inside `commit_stage`.
  Placing(const Path& root, std::string_view stage_id, const validation::InstallManifest& manifest,
          ActiveJournal& journal)
      : root_(root), stage_id_(stage_id), manifest_(manifest), journal_(journal) {}

  std::expected<void, std::string> place(const PendingMove& move) {
    if (auto made = create_parent(move.target); !made) return made;
    std::optional<Path> backup;
    if (file_exists(move.target)) {
      // Backups are grouped by stage id and keep the file's relative path, so two files of one
      // commit do not meet under the same name.
      auto kept = safe_target(root_, backup_relative(stage_id_, move.path));
      if (!kept) return std::unexpected(std::move(kept.error()));
      if (auto made = create_parent(*kept); !made) return made;
      crash_point();
      // If this rename fails, the old file still has its own name and the move is not yet in
      // `placed_`, so rollback has nothing to undo for it.
      if (auto moved = file_ops::rename(move.target, *kept); !moved)
        return std::unexpected(fmt::format("Cannot preserve {}: {}", display(move.target), moved.error().message()));
      backup = std::move(*kept);
    }
    // Recorded between the two renames. If the second one fails, the old file is already in the
    // backup folder, and only this record tells `roll_back` to fetch it.
    placed_.push_back({move.target, backup, move.staged});

    // Renames reach storage in the order they were made (file systems journal
    // them in order), so the backup is safe before the target's name is reused.
    crash_point();
    if (auto moved = file_ops::rename(move.staged, move.target); !moved)
      return std::unexpected(fmt::format("Cannot install {}: {}", display(move.target), moved.error().message()));
    // The manifest has no entry for itself, so there is no checksum to compare it with.
    if (move.path == kManifestName) return {};
    const auto entry = std::ranges::find(manifest_.files, move.path, &validation::ManifestFile::path);
    auto installed = hash_file(move.target);
    if (!installed) return std::unexpected(std::move(installed.error()));
    // The test for a missing entry has to come first, because the other two dereference `entry`. A
    // mismatch is found after the move was recorded, so the caller's rollback takes the file out
    // again.
    if (entry == manifest_.files.end() || installed->bytes != entry->bytes || installed->sha256 != entry->sha256)
      return std::unexpected(fmt::format("Installed checksum mismatch: {}", move.path));
    return {};
  }

  // Makes the new names durable before the result is judged.
  std::expected<void, std::string> flush() {
    std::vector<std::string> errors;
    sync_parent_folders(targets(), errors);
    // Only the first error is passed on; one is enough to make `commit_stage` roll back.
    if (!errors.empty()) return std::unexpected(errors.front());
    return {};
  }

  // Puts back what was placed, newest first, and says how that went.
  std::string roll_back(std::string error) {
    // Undo errors are collected and do not stop the loop, so one stubborn file does not keep the
    // others from being restored. Going backwards returns the manifest first if it was already
    // placed.
    std::vector<std::string> errors;
    for (auto it = placed_.rbegin(); it != placed_.rend(); ++it) undo_move(it->target, it->backup, it->staged, errors);
    sync_parent_folders(targets(), errors);
    // When something could not be put back, the journal stays so that the
    // next run tries again.
    if (errors.empty()) {
      if (auto finished = journal_.finish(); !finished) errors.push_back(std::move(finished.error()));
    }
    // The original error stays at the front either way, for example "Installed checksum mismatch:
    // cdaudio/track02.wav; previous files restored".
    if (errors.empty()) return error + "; previous files restored";
    return fmt::format("{}; rollback needs attention: {}", error, fmt::join(errors, "; "));
  }

 private:
  std::vector<Path> targets() const {
    std::vector<Path> out;
    for (const Placed& p : placed_) out.push_back(p.target);
    return out;
  }

  const Path& root_;
  std::string_view stage_id_;
  const validation::InstallManifest& manifest_;
  ActiveJournal& journal_;
  std::vector<Placed> placed_;
};

std::string validation_failure(const validation::ValidationReport& report) {
  return fmt::format("Installation validation failed: {}", fmt::join(validation::error_messages(report), "; "));
}

}  // namespace

std::expected<CommitOutcome, std::string> commit_stage(const Path& root, const Path& stage, std::string_view stage_id,
                                                       validation::InstallManifest manifest, const ProgressSink& sink) {
  auto moves = choose_moves(root, stage, manifest);
  if (!moves) return std::unexpected(std::move(moves.error()));

  // Every staged file reaches the storage device before any name in the
  // installation changes, so a crash can never leave a placed file half written.
  std::vector<Path> staged_files;
  // Built in the same order as `moves`, so the index in a sync error points at the file that
  // failed.
  for (const PendingMove& move : *moves) staged_files.push_back(move.staged);
  if (auto synced = file_ops::sync_files(staged_files); !synced)
    return std::unexpected(fmt::format("Cannot flush {}: {}", display(staged_files[synced.error().index]),
                                       synced.error().error.message()));
  CommitJournal record{std::string(stage_id), {}};
  // Whether a target exists has to be noted now: once the renames begin, a new file can no longer
  // be told from a replaced one.
  for (const PendingMove& move : *moves) record.moves.push_back({move.path, file_exists(move.target)});
  crash_point();
  // The journal must be in place before the first rename, since it is the record that a later run
  // has to work from. Up to here an error can simply return, as no installed file has changed.
  auto journal = ActiveJournal::begin(root, record);
  if (!journal) return std::unexpected(std::move(journal.error()));

  Placing placing(root, stage_id, manifest, *journal);
  const std::uint64_t total = moves->size();
  for (std::uint64_t i = 0; i < total; ++i) {
    const PendingMove& move = (*moves)[i];
    progress(sink, "Verifying installation", move.path, i, total);
    if (auto placed = placing.place(move); !placed)
      return std::unexpected(placing.roll_back(std::move(placed.error())));
  }
  crash_point();
  // Runs after the last move and before validation, so the commit is not declared good while its
  // names may still be lost.
  if (auto flushed = placing.flush(); !flushed) return std::unexpected(placing.roll_back(std::move(flushed.error())));

  // Judges the installation as a whole, so files that were not part of this stage can also fail
  // the commit.
  validation::ValidationReport report = validation::validate_installation(root);
  crash_point();
  if (!validation::is_ready(report)) return std::unexpected(placing.roll_back(validation_failure(report)));
  // Closing the journal completes the commit. If that fails, the files are put back even though
  // validation passed, and `roll_back` tries to close the journal once more.
  if (auto finished = journal->finish(); !finished)
    return std::unexpected(placing.roll_back(std::move(finished.error())));
  crash_point();

  // `total` includes the manifest, so a commit that changes no other file still reports 1.
  CommitOutcome outcome{std::nullopt, total, std::move(report)};
  const Path backups = root / kBackupsFolder / stage_id;
  // The folder is created only when a file is preserved, so its absence means that nothing was
  // replaced.
  if (file_exists(backups)) outcome.backups = backups;
  return outcome;
}

// Takes the commit result by value and moves its report and backup path out; `installed` is a
// separate member and is unaffected by those moves.
SetupOutcome setup_outcome(const Path& root, CommitOutcome commit, std::vector<std::string> notes) {
  return SetupOutcome{root, std::move(commit.report), std::move(notes), std::move(commit.backups), commit.installed};
}

}  // namespace qel_game::setup::install
