#pragma once

// Re-running a recorded run: its replay is read, its command line rebuilt and
// merged with this run's, and private copies of the settings and saves it
// started from are made next to the replay file.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "qel_game/main/cli.hpp"
#include "qel_game/main/run_game.hpp"
#include "qel_game/diagnostics/session_log/replay.hpp"

namespace qel_game::play {

using Path = std::filesystem::path;

struct PreparedReplay {
  // The recorded command line merged with this run's; it replaces this run's.
  Cli cli;
  Path path;
  session_log::SessionReplay replay;
  // The ".replay-saves" copy the run plays from.
  Path saves;
};

// Reads the replay at `replay_path`, rebuilds its command line, copies its
// settings (unless `live` names a settings folder) and saves, and merges.
// The error says what is wrong, without the replay's path.
std::expected<PreparedReplay, std::string> replay_cli(const Cli& live, const Path& replay_path);

// Replaces the replay path's extension by `suffix` and copies the recorded
// folder `source` there afresh. The copy's path, or what went wrong.
std::expected<Path, std::string> copy_recorded_folder(const Path& replay_path, const Path& source,
                                                      std::string_view suffix);

// Copies the tree under `source` into `target`, creating it. A link is copied
// as a link, never what it points to. The first failure ends the copy; what
// was copied before stays.
std::expected<void, std::string> copy_folder(const Path& source, const Path& target);

// Hands the replay's own values to the probe run: the entries, the saves
// copy, the resume flag, the recorded display size for a hidden re-run, and
// the recorded start-new-game setting in place of this process's.
void hand_to_probe_run(PreparedReplay prepared, RunProbe& probe);

}  // namespace qel_game::play
