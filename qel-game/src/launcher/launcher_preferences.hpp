#pragma once

// The four choices the launcher remembers from one run to the next, in the
// user's "launcher.json": the game-data folder it last accepted, the disc
// image last picked, whether the window is skipped for a ready installation,
// and whether pending crash reports are sent. The file belongs to the user,
// not to an installation, so every installation on the machine shares it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qel_game::launcher_preferences {

using Path = std::filesystem::path;

struct LauncherPreferences {
  std::optional<Path> data_dir;
  std::optional<Path> last_image;
  bool skip_launcher = false;
  bool send_crash_reports = false;

  // The record in the file, or the default record when the file is missing,
  // unreadable or not exactly of the file's form. Reports nothing.
  static LauncherPreferences load(const Path& path);

  // Writes the whole record: the folders above the file are made, the text
  // goes to "<stem>.<process id>.tmp" beside it (which must not exist yet), is
  // flushed to disk and renamed over the file in one step. The error is the
  // text to show.
  std::expected<void, std::string> save(const Path& path) const;

  friend bool operator==(const LauncherPreferences&, const LauncherPreferences&) = default;
};

// The file's text: six lines, keys in field order, a line feed at the end.
// Nothing when a path is not valid UTF-8.
std::optional<std::string> file_text(const LauncherPreferences& preferences);

// The record a file's text holds, or nothing when the text is not of the
// file's form (so that loading falls back to the defaults as a whole).
std::optional<LauncherPreferences> parse(std::string_view text);

// Where the file lives unless --launcher-state names one: under LOCALAPPDATA,
// else XDG_CONFIG_HOME, else HOME, else beside the executable.
Path default_state_path();

// The same rule over a given environment and executable path.
using Environment = std::function<std::optional<std::string>(const char* name)>;
Path default_state_path(const Environment& environment, const std::optional<Path>& executable);

// The file in use: `launcher_state` when given, else default_state_path().
Path state_path(const std::optional<Path>& launcher_state);

}  // namespace qel_game::launcher_preferences
