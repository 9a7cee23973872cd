#pragma once

// Whether and where a run is recorded: the effective command line, the file
// set of the run, its session log, the retention of the replays folder and
// the copy of the start state.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "qel_game/main/cli.hpp"
#include "qel_game/diagnostics/session_log/capture.hpp"
#include "qel_game/diagnostics/session_log/session_files.hpp"

namespace qel_game::play {

using Path = std::filesystem::path;

// The replays folder keeps the runs of this many earlier user-started runs,
// and the new run makes one more.
inline constexpr std::size_t KEPT_EARLIER_REPLAYS = 9;

// The process's arguments without any "--data-dir" (and its value, or in the
// form "--data-dir=FOLDER"), then "--data-dir" and the folder the run plays
// from: a recording always names the data folder the launcher chose.
std::vector<std::string> effective_command_line(std::span<const std::string> arguments, const Path& data_dir);

// Creates the replays folder when missing and removes the oldest recorded
// runs (every entry named after a run's stem and a dot) so that
// KEPT_EARLIER_REPLAYS remain. The run of `keep`, a replay being re-run, is
// never removed. A removal that fails ends the pruning quietly; a folder that
// cannot be made or listed is the error.
std::expected<void, std::error_code> prune_replays(const Path& folder, const std::optional<Path>& keep);

// The file set of a new run in `folder`, its replay file created empty so
// that no other run started in the same second takes the name; such a run
// gets "run-STAMP-2" and so on.
std::expected<session_log::SessionFiles, std::error_code> reserve_session_files(const Path& folder,
                                                                                const std::string& stamp);

// The eight lines that head a session log.
struct HeaderFacts {
  std::string stamp;
  std::span<const std::string> command_line;
  Path data_dir;
  const session_log::SessionFiles* files = nullptr;
  std::optional<Path> replaying;
};
std::vector<std::string> session_log_header(const HeaderFacts& facts);

// Copies the start state into the run's file set: the save it names goes to
// the set's start save, which the copied state then names. The error text
// does not name the start state.
std::expected<void, std::string> copy_start_state(const Path& start, const session_log::SessionFiles& files);

struct SessionRecording {
  std::vector<std::string> command_line;
  std::optional<session_log::SessionFiles> files;
  std::optional<session_log::SessionLog> log;
};

struct RecordingInputs {
  const Cli* cli = nullptr;
  bool interactive = false;
  std::span<const std::string> arguments;
  Path data_dir;
  Path logs_folder;
  // The replay being re-run, with its recorded command line.
  std::optional<Path> replaying;
  std::span<const std::string> replayed_command_line;
};

// Sets up the recording of a run. The error is the whole message for the
// user ("--session-log: ...", "--start PATH: ..."); with it, a started
// session log comes back too, so that it can be released after the report.
struct RecordingFailure {
  std::string message;
  std::optional<session_log::SessionLog> log;
};
std::expected<SessionRecording, RecordingFailure> set_up_recording(const RecordingInputs& request);

}  // namespace qel_game::play
