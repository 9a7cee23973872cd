#pragma once

// The commit journal. While a commit moves files, the installation folder holds
// "kalto-commit.journal", which says what the commit is doing, so that a commit
// cut short by a crash, a power cut or a kill is rolled back by the next
// installer run, `verify` or launcher start.
//
// The journal is one JSON object, written whole and flushed to storage before
// the first file moves:
//
//   {"journal":1,"stage":"<stage id>","moves":[{"path":"Overlay/0X13XX.OVL","backup":true},...]}
//
// `moves` are the commit's pending moves in placing order, by manifest path.
// `backup` says whether the target existed: then it is first renamed to
// kalto-backups/<stage id>/<path>, and in any case the staged file
// .kalto-stage-<stage id>/<path> is then renamed to the target.
//
// The committing process holds an exclusive lock on the journal while it works
// and removes the journal when the commit is over (accepted, or wholly rolled
// back). A journal whose lock can be taken belongs to a commit that ended
// without finishing.
//
// Undoing a move needs no record of how far the commit got; the files tell:
//   - a move with a backup was (partly) placed exactly when its backup exists:
//     renaming the backup over the target brings the old file back;
//   - a move without one was placed when its staged file is gone and the target
//     exists: removing the target restores the state before.
// Both steps can be repeated, so a rollback that is itself cut short is
// finished by the next one.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_render/platform/file_ops.hpp"

namespace qel_game::setup::install {

using Path = std::filesystem::path;

inline constexpr std::string_view kJournalName = "kalto-commit.journal";
inline constexpr std::string_view kBackupsFolder = "kalto-backups";

struct JournalMove {
  std::string path;  // manifest path of the target
  bool backup = false;

  friend bool operator==(const JournalMove&, const JournalMove&) = default;
};

struct CommitJournal {
  std::string stage_id;
  std::vector<JournalMove> moves;

  friend bool operator==(const CommitJournal&, const CommitJournal&) = default;
};

std::string journal_text(const CommitJournal& journal);
// Nothing unless `text` is a whole journal with a stage id of the installer's
// making and plain relative paths only.
std::optional<CommitJournal> parse_journal(std::string_view text);

// The installation-relative path a replaced file is kept at.
std::string backup_relative(std::string_view stage_id, std::string_view manifest_path);

// The journal of the commit under way, locked for as long as this lives.
class ActiveJournal {
 public:
  // Writes and flushes the journal into `root`. Fails when it cannot, or when
  // another commit's journal is there.
  static std::expected<ActiveJournal, std::string> begin(const Path& root, const CommitJournal& journal);

  // The commit is over: removes the journal durably.
  std::expected<void, std::string> finish();

 private:
  ActiveJournal(Path root, qel_render::platform::file_ops::LockedFile file)
      : root_(std::move(root)), file_(std::move(file)) {}
  Path root_;
  qel_render::platform::file_ops::LockedFile file_;
};

// Takes one move back if it was placed: the backup (when the move has one)
// returns over the target; a target that was new is removed once its staged
// file is gone. Failures are appended to `errors` as the system's texts.
void undo_move(const Path& target, const std::optional<Path>& backup, const Path& staged,
               std::vector<std::string>& errors);

// Flushes each distinct folder of `files`; failures are appended to `errors`.
void sync_parent_folders(const std::vector<Path>& files, std::vector<std::string>& errors);

// Rolls back a commit in `folder` that ended without finishing, if there is
// one. Returns a note for the user when it did, nothing when there was nothing
// to do, or the reason it could not (a commit still under way in another
// process, or files that could not be put back; the journal then stays).
std::expected<std::optional<std::string>, std::string> settle_interrupted_commit(const Path& folder);

// A test seam: with QEL_TEST_KILL_AT_COMMIT_STEP=k in the environment, the
// process kills itself (for real, as a crash would end it) when its commits
// reach their k-th step, counted from 1 over the whole run. Each durable step
// of a commit is preceded by one.
void crash_point();

}  // namespace qel_game::setup::install
