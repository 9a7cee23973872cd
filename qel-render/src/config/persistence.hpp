#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "qel_render/config/display.hpp"
#include "qel_render/config/enums.hpp"

namespace qel_render::config {
struct GameConfig;
}

namespace qel_render::config::persistence {

// One of the fifteen settings values of the first release.
struct RetailValue {
  std::string_view key;
  std::uint32_t default_value;
};

// The first release's values in their own order, which is also the order in
// which the registry is written.
inline constexpr std::array<RetailValue, 15> RETAIL_VALUES{{
    {"Sound On", 15},
    {"Ambient On", 15},
    {"Joystick Mode", 1},
    {"Game type", 0},
    {"Resolution", 1},
    {"Renderer", 1},
    {"Bilinear Filtering", 1},
    {"Full Screen", 1},
    {"Self Righting", 1},
    {"Full Analogue", 0},
    {"Sensitivity", 10},
    {"Camera", 6},
    {"Targetter", 1},
    {"HUD", 1},
    {"Language", 0},
}};

// The first release's resolution table, indexed by "Resolution".
inline constexpr display::Resolution RETAIL_RESOLUTIONS[] = {{320, 240}, {640, 480}, {800, 600}, {1024, 768}};

// The table default of a retail key (0 for a key the table does not hold).
std::uint32_t retail_default(std::string_view key);

// The first release's settings values by name, in byte order of the names.
// Keys beyond the fifteen are kept and written back unchanged.
struct NativeSettings {
  using Map = std::map<std::string, std::uint32_t, std::less<>>;
  Map values;

  // The fifteen values at their table defaults.
  NativeSettings();
  explicit NativeSettings(Map values) : values(std::move(values)) {}

  // The value of `key`, or its table default when missing.
  std::uint32_t get(std::string_view key) const;
  void set(std::string_view key, std::uint32_t value);

  // Writes the values into `config` (only the fields they describe).
  void apply(GameConfig& config) const;
  // All fifteen values describing `config`.
  static NativeSettings from_config(const GameConfig& config);

  friend bool operator==(const NativeSettings&, const NativeSettings&) = default;
};

// The native values as loaded or last saved (`stored`), and what the record
// looked like then (`baseline`).
struct SettingsSnapshot {
  NativeSettings stored;
  NativeSettings baseline;
  friend bool operator==(const SettingsSnapshot&, const SettingsSnapshot&) = default;
};

// The system's own settings, which the first release's values cannot express.
struct PortPreferences {
  RendererChoice renderer = RendererChoice::Auto;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool borderless = false;
  ImageScaling scaling = ImageScaling::Native;
  ArtDetail detail = ArtDetail::High;
  Difficulty difficulty = Difficulty::Medium;
  ControllerLayout controller_layout = ControllerLayout::Remastered;
  PortFixes fixes;

  static PortPreferences of(const GameConfig& config);
  void apply(GameConfig& config) const;

  friend bool operator==(const PortPreferences&, const PortPreferences&) = default;
};

// The native values a save stores for `config`: unchanged values keep the
// form they were stored in.
NativeSettings native_to_save(const GameConfig& config);

// The settings files of a folder.
inline constexpr std::string_view CONFIG_FILE = "config.json";
inline constexpr std::string_view SETTINGS_FILE = "settings.json";
inline constexpr std::string_view PORT_CONFIG_FILE = "port-config.json";

// Merges the settings folder with the values of the system's own registry key
// (`own`) and of the first release's key (`retail`). Never fails.
GameConfig load_from_sources(const std::filesystem::path& folder, std::optional<NativeSettings> own,
                             std::optional<NativeSettings> retail);

// Readers of the three files' text; nothing when the file must count as absent.
std::optional<GameConfig> parse_game_config(std::string_view text);
std::optional<NativeSettings> parse_native_settings(std::string_view text);
std::optional<PortPreferences> parse_port_preferences(std::string_view text);

// The written layout of the two files that are saved. Nothing when a key is
// not valid UTF-8.
std::optional<std::string> to_json(const NativeSettings& settings);
std::string to_json(const PortPreferences& preferences);

// Numbers the temporary files of atomic_json, one per write in this process.
inline std::atomic<std::uint64_t> ATOMIC_JSON_NEXT{0};

// Replaces `target` atomically with the written layout of the value.
std::expected<void, std::error_code> atomic_json(const std::filesystem::path& target, const NativeSettings& value);
std::expected<void, std::error_code> atomic_json(const std::filesystem::path& target, const PortPreferences& value);

// Writes settings.json and then port-config.json of `folder`, stopping at the
// first failure. A file there that cannot be read or parsed is kept aside as
// "<name>.bad" before it is replaced.
std::expected<void, std::error_code> save_files(const std::filesystem::path& folder, const NativeSettings& native,
                                                const PortPreferences& preferences);

}  // namespace qel_render::config::persistence
