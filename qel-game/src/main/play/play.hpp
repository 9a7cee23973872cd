#pragma once

// A normal run of the game: the safety nets and the bookkeeping around the
// main loop, in a fixed order, and the report of how the run ended.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qel_game/diagnostics/crash_log/crash_log.hpp"
#include "qel_game/launcher/launcher_startup.hpp"
#include "qel_game/main/cli.hpp"
#include "qel_game/main/run_game.hpp"
#include "qel_game/main/play/failure_report.hpp"
#include "qel_game/diagnostics/probe/probe_run.hpp"
#include "qel_game/diagnostics/session_log/session_files.hpp"

namespace qel_game::play {

using Path = std::filesystem::path;

// Why a run failed: its display text and the chain of causes, outermost first.
struct RunFailure {
  std::string text;
  std::vector<std::string> causes;
};
using RunOutcome = std::expected<void, RunFailure>;

// The main loop as the run calls it. A fatal stop or any other exception
// thrown out of it counts as a panic of the game.
using RunGame = std::function<RunOutcome(RunRequest)>;

// What the probe run is built from.
struct ProbeRunInputs {
  std::span<const std::string> arguments;     // the process's, the program path first
  std::span<const std::string> command_line;  // the effective command line
  const session_log::SessionFiles* files = nullptr;
  const session_log::SessionReplay* replay = nullptr;
  const Cli* cli = nullptr;
  Path data_dir;
};
using BuildProbeRun = std::function<std::expected<probe::ProbeRun, RunFailure>(const ProbeRunInputs&)>;

// The probe run of the command line, its logs naming the process's arguments.
std::expected<probe::ProbeRun, RunFailure> build_probe_run(const ProbeRunInputs& inputs);

// Everything a run reaches outside itself, so that tests can answer for it.
struct Services {
  // The process's arguments as texts, the program path first.
  std::vector<std::string> arguments;
  // Where crash logs and the replays folder go when the run names no session folder.
  Path logs_folder;
  std::function<launcher_startup::Outcome(const Cli&)> launcher;
  BuildProbeRun probe_run;
  RunGame run_game;
  ShowError show_error;
  // Starts sending the crash reports not sent yet, without waiting; called
  // for interactive runs only.
  std::function<void(const Cli&, const Path& logs_folder)> send_crash_reports;
  // Keeps the run's context for crash logs; the process's own also installs
  // the crash hooks (which a test process keeps out of).
  std::function<void(crash_log::CrashContext)> install_crash_log = &crash_log::store_context;
  // Gives the main loop the crash log's notes and heartbeats; the process's
  // own feeds the crash log and its watchdog.
  std::function<std::unique_ptr<CrashNotes>()> crash_notes;
};

// The services of the running process: `arguments` (the program path first),
// the logs folder beside the executable, and the real neighbours.
Services process_services(std::span<const std::string> arguments);

// Which options of a direct diagnostic run the command line gives.
launcher_startup::DiagnosticOptions diagnostic_options(const Cli& cli);
// What the launcher step reads of the command line; `arguments` are the
// process's, the program first.
launcher_startup::Request launcher_request(const Cli& cli, std::vector<std::string> arguments);

// A run is interactive when it was started the way a user starts the game:
// its failures also show a box, it sends crash reports and keeps a replay.
bool is_interactive(const Cli& cli);

// The main loop's request for a run of `cli` from `data_dir`: the probe run's
// options, and its logs, snapshots and scripted keys as the loop's hooks.
RunRequest run_request(const Cli& cli, Path data_dir, probe::ProbeRun probe);

// Runs the game; returns the exit code: 0 when the run ended normally or the
// user quit the launcher, 1 after any failure. A panic of the game (a fatal
// stop or any other exception out of the main loop) ends here too.
std::uint8_t play(Cli cli, Services services);

}  // namespace qel_game::play
