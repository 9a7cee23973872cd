#pragma once

// The launcher: the pre-game window, its options and workers, launcher
// preferences and finding an installation. It may include setup/ and the
// platform layer; never main/.

// What the rest of the run needs of the launcher: the failure box, the
// crash-report choice, the texts that show a validation report, and the
// records the start-up hands to the window and gets back from it.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_game/launcher/launcher_preferences.hpp"
#include "qel_game/setup/validation/installation.hpp"

namespace qel_game::launcher {

using Path = std::filesystem::path;
using launcher_preferences::LauncherPreferences;
using setup::validation::ValidationReport;

// Shows a failure to the user in a box with no owner window, captioned "QEL"
// with the error icon, and returns when the user closes it. Safe from any
// thread. A run on the dummy video driver has no screen to show it on: the
// text has gone to standard error already, and nothing more is shown.
void show_error(std::string_view text);

// The user's stored choice to send pending crash reports, from the
// preference file in use (--launcher-state, else the default one).
bool send_crash_reports(const std::optional<Path>& launcher_state);

// One line about the soundtrack of `report`.
std::string music_description(const ValidationReport& report);
// The whole report as the report field shows it, lines joined by "\r\n".
std::string report_description(const ValidationReport& report);
// The report text cut to twelve lines for a message box, with a count of the
// lines left out.
std::string popup_description(const ValidationReport& report);

// What the launcher window hands back.
struct LaunchSelection {
  enum class Kind {
    Play,           // play the installation in `path`
    OpenInstalled,  // start the copy of the program at `path`, installed by a finished setup
  };
  Kind kind = Kind::Play;
  Path path;
  friend bool operator==(const LaunchSelection&, const LaunchSelection&) = default;
};

// The facts the start-up hands to the window.
struct LauncherRequest {
  Path state_path;                 // the preference file in use
  Path executable;                 // the running executable
  std::vector<Path> runtime_files; // installed beside the executable by setup; empty at start-up
  std::optional<Path> executable_folder;
  std::optional<Path> discovered;  // the first complete installation found, canonical
  LauncherPreferences preferences;
  std::optional<std::chrono::milliseconds> smoke_duration;  // --launcher-smoke-ms
  std::optional<Path> snapshot;  // --snapshot of a smoke run: the main window's last picture
};

}  // namespace qel_game::launcher
