/*
 * Reads and writes the launcher's small JSON preference file and decides where it lies. Saving
 * builds the complete text first and then swaps it in through a temporary file; loading reads the
 * whole file and passes it to parse. Parsing is all or nothing: one bad known member discards the
 * lot, and load then falls back to the defaults without reporting an error.
 */
#include "qel_game/launcher/launcher_preferences.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <system_error>

#include "qel_core/utf8.hpp"
#include "qel_game/launcher/top_level_json.hpp"
#include "qel_render/platform/atomic_file.hpp"
#include "qel_render/platform/process.hpp"

namespace qel_game::launcher_preferences {

namespace {

// "null" or the path as a JSON string; nothing for a path that is not UTF-8.
std::optional<std::string> json_path(const std::optional<Path>& path) {
  if (!path) return std::string("null");
  const std::string& text = path->native();
  // Checked beforehand because the JSON library's dump throws on text that is not UTF-8.
  if (!qel_core::is_utf8(text)) return std::nullopt;
  // Compact, with characters beyond ASCII left as they are; quotes and backslashes are escaped, so
  // D:\Games is stored as "D:\\Games".
  return nlohmann::json(text).dump(-1, ' ', false);
}

enum class PreferenceKey { DataDir, LastImage, SkipLauncher, SendCrashReports };
struct KeyName {
  std::string_view name;
  PreferenceKey key;
};
// A key's position here is also its position in parse's `seen` array.
constexpr KeyName kPreferenceKeys[] = {{"data_dir", PreferenceKey::DataDir},
                                       {"last_image", PreferenceKey::LastImage},
                                       {"skip_launcher", PreferenceKey::SkipLauncher},
                                       {"send_crash_reports", PreferenceKey::SendCrashReports}};

}  // namespace

// One path that cannot be written as JSON withholds the whole text, so save never stores half of
// the preferences. The doubled braces are fmt's way of writing a single one.
std::optional<std::string> file_text(const LauncherPreferences& preferences) {
  const auto data_dir = json_path(preferences.data_dir);
  const auto last_image = json_path(preferences.last_image);
  if (!data_dir || !last_image) return std::nullopt;
  return fmt::format(
      "{{\n  \"data_dir\": {},\n  \"last_image\": {},\n  \"skip_launcher\": {},\n  \"send_crash_reports\": {}\n}}\n",
      *data_dir, *last_image, preferences.skip_launcher, preferences.send_crash_reports);
}

// Members with other names are skipped, and a known key that is absent keeps its default.
std::optional<LauncherPreferences> parse(std::string_view text) {
  auto members = launcher::top_level_members(text);
  if (!members) return std::nullopt;
  LauncherPreferences preferences;
  bool seen[std::size(kPreferenceKeys)] = {};
  for (const launcher::TopLevelMember& member : *members) {
    for (std::size_t i = 0; i < std::size(kPreferenceKeys); ++i) {
      if (member.key != kPreferenceKeys[i].name) continue;
      // A repeated key is refused, since neither of two values for "skip_launcher" could claim to
      // be the right one.
      if (seen[i]) return std::nullopt;
      seen[i] = true;
      const nlohmann::json& value = member.value;
      switch (kPreferenceKeys[i].key) {
        case PreferenceKey::DataDir:
        case PreferenceKey::LastImage: {
          // Null is valid and leaves the path unset, matching what json_path writes for an absent
          // one.
          if (!value.is_null() && !value.is_string()) return std::nullopt;
          auto& field =
              kPreferenceKeys[i].key == PreferenceKey::DataDir ? preferences.data_dir : preferences.last_image;
          if (value.is_string()) field = Path(value.get<std::string>());
          break;
        }
        case PreferenceKey::SkipLauncher:
        case PreferenceKey::SendCrashReports:
          // Nothing is converted: 1 or "true" is refused like any other value that is not a
          // boolean.
          if (!value.is_boolean()) return std::nullopt;
          (kPreferenceKeys[i].key == PreferenceKey::SkipLauncher ? preferences.skip_launcher
                                                                 : preferences.send_crash_reports) = value.get<bool>();
          break;
      }
    }
  }
  return preferences;
}

LauncherPreferences LauncherPreferences::load(const Path& path) {
  auto text = qel_render::platform::atomic_file::read_whole(path);
  if (!text) return {};
  return parse(*text).value_or(LauncherPreferences{});
}

std::expected<void, std::string> LauncherPreferences::save(const Path& path) const {
  const Path folder = path.parent_path();
  // A bare file name has no parent, and so no folder to create.
  if (!folder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(error.message());
  }
  // Invalid text is found here, before the existing file is touched.
  const auto text = file_text(*this);
  if (!text) return std::unexpected(std::string("path contains invalid UTF-8 characters"));
  Path temporary = path;
  // For process 1234, launcher.json gets launcher.1234.tmp in the same folder, so the rename stays
  // within one file system and two running launchers do not share a temporary file.
  temporary.replace_extension(fmt::format("{}.tmp", qel_render::platform::process::id()));
  // One rename puts the whole new file in place of the old one: a crash at
  // any moment leaves either the old content or the new under the file's name.
  auto replaced = qel_render::platform::atomic_file::replace(path, *text, temporary);
  if (!replaced) return std::unexpected(replaced.error().message());
  return {};
}

// The first variable that is set wins, then the executable's folder, and last the current
// directory. Taking the environment as a function lets a caller supply its own values.
Path default_state_path(const Environment& environment, const std::optional<Path>& executable) {
  if (auto local = environment("LOCALAPPDATA")) return Path(*local) / "Kalto Port" / "launcher.json";
  if (auto config = environment("XDG_CONFIG_HOME")) return Path(*config) / "kalto-port" / "launcher.json";
  if (auto home = environment("HOME")) return Path(*home) / ".config/kalto-port/launcher.json";
  if (executable && executable->has_parent_path() && !executable->parent_path().empty())
    return executable->parent_path() / "launcher.json";
  return Path(".") / "launcher.json";
}

Path default_state_path() {
  const Environment environment = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // Copied at once, because the buffer behind getenv may change when the environment does.
    return std::string(value);
  };
  auto executable = qel_render::platform::process::executable_path();
  // An executable path that cannot be found is passed on as absent, not as an error.
  return default_state_path(environment, executable ? std::optional<Path>(*executable) : std::nullopt);
}

// A path given by the caller is used as it stands, and the environment is then not consulted.
Path state_path(const std::optional<Path>& launcher_state) {
  return launcher_state ? *launcher_state : default_state_path();
}

}  // namespace qel_game::launcher_preferences
