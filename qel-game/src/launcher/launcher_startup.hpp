#pragma once

// The launcher step of a normal run: it decides whether the pre-game window
// is shown, shows it and runs its message loop when it is, and yields the
// data folder to play from, the user's wish to quit (or a hand-over to an
// installed copy), or an error.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "qel_game/launcher/header_animation/header_animation.hpp"
#include "qel_game/launcher/launcher_ui.hpp"
#include "qel_game/setup/validation/installation.hpp"

namespace qel_game::launcher_startup {

using Path = std::filesystem::path;

// Which of the options of a direct diagnostic run the command line gives.
struct DiagnosticOptions {
  bool level = false;
  bool vtol_trace = false;
  bool settings = false;
  bool hidden = false;
  bool frames = false;
  bool fixed_step_micros = false;
  bool snapshot = false;
  bool snapshot_at = false;  // at least one
  bool input_replay = false;
  bool start = false;
  bool event_log = false;
  bool actor_log = false;
  bool replay_session = false;

  // A run given any of them is a direct diagnostic run.
  bool any() const;
};

// What the launcher step reads of the command line.
struct Request {
  std::optional<Path> data_dir;  // --data-dir
  bool launcher = false;         // --launcher
  bool no_launcher = false;      // --no-launcher
  std::optional<Path> launcher_state;
  std::optional<std::uint64_t> launcher_smoke_ms;
  std::optional<Path> snapshot;  // --snapshot
  DiagnosticOptions diagnostic;
  // The process's arguments, the program first: a hand-over passes them on.
  std::vector<std::string> arguments;
};

struct Play {
  Path data_dir;  // canonical
};
struct Quit {};
struct Failure {
  std::string text;
};
using Outcome = std::variant<Play, Quit, Failure>;

// What the step reaches outside itself.
struct Services {
  std::function<std::expected<Path, std::error_code>()> executable_path;
  std::function<Path()> default_state_path;
  std::function<std::vector<Path>()> candidates;  // installation discovery
  std::function<setup::validation::ValidationReport(const Path&)> validate;
  std::function<std::expected<launcher::header_animation::HeaderAnimation, std::string>()> banner;
  // The window layer; its error is the platform's reason.
  std::function<std::expected<std::unique_ptr<launcher::LauncherUi>, std::string>()> make_ui;
  std::function<std::chrono::steady_clock::time_point()> clock;
  std::function<std::expected<Path, std::error_code>()> current_directory;
  std::function<std::expected<void, std::error_code>(const Path& program, const std::vector<std::string>& args,
                                                     const Path& folder)>
      start_process;
};

// The running process's own.
Services process_services();

// At most this many folders are looked at for a suggested installation.
inline constexpr std::size_t kSuggestionLimit = 64;

// A report is complete when 212 overlays passed and no issue is an error.
bool is_complete(const setup::validation::ValidationReport& report);

// The first complete installation among `folders` (the requested folder, the
// preferred one, then the candidates), canonical: at most 64 are looked at,
// and each canonical folder is validated once.
std::optional<Path> suggested_installation(const std::vector<Path>& folders,
                                           const std::function<setup::validation::ValidationReport(const Path&)>& validate);

// The installed copy's command line: this process's arguments without the
// program, --data-dir and --no-launcher dropped, the paths of
// --launcher-state and --vtol-trace made absolute against `current`, and
// --launcher added when missing.
std::vector<std::string> hand_over_arguments(const std::vector<std::string>& arguments, const Path& current);

// Starts the copy of the program at `program` (installed by a finished setup)
// with this run's arguments, in its own folder; no game for this process.
Outcome hand_over(const Path& program, const Request& request, const Services& services);

Outcome prepare(const Request& request, const Services& services);
Outcome prepare(const Request& request);

}  // namespace qel_game::launcher_startup
