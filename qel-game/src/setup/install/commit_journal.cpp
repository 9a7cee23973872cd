/*
 * Records a commit's pending file moves in a journal on disk and takes them back when the commit
 * did not finish. ActiveJournal::begin creates, locks and flushes the journal, and must succeed
 * before the first file moves; finish removes it once the commit is over.
 * settle_interrupted_commit goes the other way: it takes the lock of a journal left behind, parses
 * it, calls undo_move for its moves from last to first, flushes the folders and removes the
 * journal last. The lock tells a live commit from a dead one, and the files themselves tell how
 * far the dead one got.
 */
#include "qel_game/setup/install/commit_journal.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "qel_game/setup/install/stage.hpp"
#include "qel_game/setup/install/target_path.hpp"
#include "qel_game/setup/setup.hpp"
#include "qel_render/platform/process.hpp"

namespace qel_game::setup::install {

namespace {

namespace fs = std::filesystem;
namespace file_ops = qel_render::platform::file_ops;
using nlohmann::json;

// Written by journal_text and compared for equality by parse_journal, so a journal with another
// number is refused whole.
constexpr int kJournalVersion = 1;

bool is_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// "<process id>-<time>", as stage_at makes them: nothing that could lead
// out of the installation when joined to a folder name.
bool is_stage_id(std::string_view id) {
  // Splits at the first dash; a second one lands in the right half and fails the digit check, so
  // "1-2" passes while "1-2-3", "-2" and "1-2/x" do not.
  const std::size_t dash = id.find('-');
  return dash != std::string_view::npos && is_digits(id.substr(0, dash)) && is_digits(id.substr(dash + 1));
}

// Looks at the entry itself without following a link, so a dangling link still counts as present.
bool exists_here(const Path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Borrows the characters without copying them: `text` must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string failed_journal(const Path& journal, const std::error_code& error) {
  return fmt::format("Cannot record the commit in {}: {}", display(journal), error.message());
}

}  // namespace

std::string journal_text(const CommitJournal& journal) {
  // Starts as an array, not null, so a journal without moves is written as [] and parse_journal
  // accepts it.
  nlohmann::ordered_json moves = nlohmann::ordered_json::array();
  for (const JournalMove& move : journal.moves) moves.push_back({{"path", move.path}, {"backup", move.backup}});
  nlohmann::ordered_json doc;
  doc["journal"] = kJournalVersion;
  doc["stage"] = journal.stage_id;
  doc["moves"] = std::move(moves);
  // Paths that are not UTF-8 are written with replacement characters; such a
  // journal names files the rollback will not find, and says so.
  return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<CommitJournal> parse_journal(std::string_view text) {
  // Parsing without exceptions: a torn text comes back as a discarded value.
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const auto version = doc.find("journal");
  const auto stage = doc.find("stage");
  const auto moves = doc.find("moves");
  if (version == doc.end() || *version != kJournalVersion || stage == doc.end() || !stage->is_string() ||
      moves == doc.end() || !moves->is_array())
    return std::nullopt;
  CommitJournal journal{stage->get<std::string>(), {}};
  if (!is_stage_id(journal.stage_id)) return std::nullopt;
  // One bad move refuses the whole journal, so a rollback never acts on part of a list.
  for (const json& move : *moves) {
    if (!move.is_object()) return std::nullopt;
    const auto path = move.find("path");
    const auto backup = move.find("backup");
    if (path == move.end() || !path->is_string() || backup == move.end() || !backup->is_boolean()) return std::nullopt;
    std::string relative = path->get<std::string>();
    if (relative.empty() || !is_plain_relative(relative)) return std::nullopt;
    journal.moves.push_back({std::move(relative), backup->get<bool>()});
  }
  return journal;
}

std::string backup_relative(std::string_view stage_id, std::string_view manifest_path) {
  return fmt::format("{}/{}/{}", kBackupsFolder, stage_id, manifest_path);
}

std::expected<ActiveJournal, std::string> ActiveJournal::begin(const Path& root, const CommitJournal& journal) {
  const Path path = root / kJournalName;
  auto file = file_ops::LockedFile::create_new(path);
  if (!file) return std::unexpected(failed_journal(path, file.error()));
  // Until the lock was taken, a settling run could have taken this file for a
  // dead commit's and removed it.
  if (!file->is_named(path)) return std::unexpected(failed_journal(path, std::make_error_code(std::errc::interrupted)));
  const std::string text = journal_text(journal);
  file_ops::Outcome done = file->write(bytes_of(text));
  if (done) done = file->sync();
  // The file's own flush does not cover its name in the folder; without this one a power cut could
  // leave moved files and no journal.
  if (done) done = file_ops::sync_folder(root);
  if (!done) {
    (void)file_ops::remove(path);
    return std::unexpected(failed_journal(path, done.error()));
  }
  return ActiveJournal(root, std::move(*file));
}

std::expected<void, std::string> ActiveJournal::finish() {
  const Path path = root_ / kJournalName;
  // The lock is still held through file_ here, so no other run can settle the journal while it is
  // being removed.
  file_ops::Outcome done = file_ops::remove(path);
  if (!done && done.error() == std::errc::no_such_file_or_directory) done = {};  // removed by an earlier try
  // If the removal were lost in a power cut, the journal would reappear and the next run would
  // roll back an accepted commit from its backups.
  if (done) done = file_ops::sync_folder(root_);
  if (!done) return std::unexpected(fmt::format("Cannot remove {}: {}", display(path), done.error().message()));
  return {};
}

void undo_move(const Path& target, const std::optional<Path>& backup, const Path& staged,
               std::vector<std::string>& errors) {
  if (backup) {
    if (!exists_here(*backup)) return;  // the target was never moved aside
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);  // failing that, the rename says why
    if (auto back = file_ops::rename(*backup, target); !back) errors.push_back(back.error().message());
    return;
  }
  // A staged file that still waits means this move never happened, so whatever stands at the
  // target is not its doing and must stay.
  if (exists_here(staged) || !exists_here(target)) return;  // never placed, or removed already
  if (auto removed = file_ops::remove(target); !removed) errors.push_back(removed.error().message());
}

void sync_parent_folders(const std::vector<Path>& files, std::vector<std::string>& errors) {
  std::set<Path> folders;
  for (const Path& file : files) folders.insert(file.parent_path());
  for (const Path& folder : folders) {
    // A target that was new may have a folder that was never created; there is nothing to flush
    // then.
    if (!exists_here(folder)) continue;
    if (auto synced = file_ops::sync_folder(folder); !synced)
      errors.push_back(fmt::format("Cannot flush {}: {}", display(folder), synced.error().message()));
  }
}

std::expected<std::optional<std::string>, std::string> settle_interrupted_commit(const Path& folder) {
  std::error_code ec;
  const Path root = fs::canonical(folder, ec);
  if (ec) return std::nullopt;  // no folder, so no commit in it either
  const Path path = root / kJournalName;
  if (!exists_here(path)) return std::nullopt;

  auto opened = file_ops::LockedFile::try_open(path);
  if (!opened) return std::unexpected(fmt::format("Cannot open {}: {}", display(path), opened.error().message()));
  if (!opened->has_value())
    return std::unexpected(
        fmt::format("Another installer is changing {}; try again when it has finished", display(root)));
  file_ops::LockedFile& file = **opened;
  // The lock may have been won on a file that was already removed or replaced under this name;
  // acting on it would disturb whoever owns the name now.
  if (!file.is_named(path)) return std::nullopt;  // settled by someone else meanwhile

  auto text = file.read_all();
  if (!text) return std::unexpected(fmt::format("Cannot read {}: {}", display(path), text.error().message()));
  const std::optional<CommitJournal> journal = parse_journal(*text);

  std::vector<std::string> errors;
  if (journal) {
    const Path stage = root / (std::string(kStagePrefix) + journal->stage_id);
    std::vector<Path> touched;
    // Last placed, first undone: the manifest, placed last, is taken back before the files it
    // lists.
    for (auto move = journal->moves.rbegin(); move != journal->moves.rend(); ++move) {
      auto target = safe_target(root, move->path);
      if (!target) {
        // An error does not end the loop: the other moves are still undone, and the errors are
        // reported together.
        errors.push_back(std::move(target.error()));
        continue;
      }
      std::optional<Path> backup;
      if (move->backup) {
        // The backup's path gets the same check as the target's, since both are built from text
        // read off the disk.
        auto kept = safe_target(root, backup_relative(journal->stage_id, move->path));
        if (!kept) {
          errors.push_back(std::move(kept.error()));
          continue;
        }
        backup = std::move(*kept);
      }
      undo_move(*target, backup, staged_path(stage, move->path), errors);
      touched.push_back(std::move(*target));
    }
    sync_parent_folders(touched, errors);
    // Returning here keeps both the stage and the journal, so the next run can try again.
    if (!errors.empty())
      return std::unexpected(fmt::format("An interrupted installation in {} could not be rolled back: {}",
                                         display(root), fmt::join(errors, "; ")));
    // Only after the moves are undone and flushed: undo_move takes a missing staged file as a sign
    // that its target was placed. A failure to delete the stage is ignored.
    fs::remove_all(stage, ec);
  }
  // A journal that cannot be read was cut short while it was written, which
  // is before any file moved: there is nothing to undo.
  file_ops::Outcome removed = file_ops::remove(path);
  if (removed) removed = file_ops::sync_folder(root);
  if (!removed) return std::unexpected(fmt::format("Cannot remove {}: {}", display(path), removed.error().message()));
  if (!journal) return std::nullopt;
  return fmt::format("An interrupted installation in {} was rolled back; previous files restored", display(root));
}

void crash_point() {
  // Read once, at the first call. An unset variable or one that does not start with a number
  // leaves 0, which turns the seam off.
  static const std::uint64_t kill_at = [] {
    const char* value = std::getenv("QEL_TEST_KILL_AT_COMMIT_STEP");
    std::uint64_t step = 0;
    if (value != nullptr) std::from_chars(value, value + std::string_view(value).size(), step);
    return step;
  }();
  static std::atomic<std::uint64_t> reached{0};
  // fetch_add returns the count before this call, hence the + 1: with k = 3 the third call sees 2
  // and kills the process.
  if (kill_at != 0 && reached.fetch_add(1, std::memory_order_relaxed) + 1 == kill_at)
    qel_render::platform::process::kill_now();
}

}  // namespace qel_game::setup::install
