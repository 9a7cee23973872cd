#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

#include "qel_render/config/display.hpp"
#include "qel_render/config/enums.hpp"
#include "qel_render/config/json.hpp"
#include "qel_render/config/persistence.hpp"

namespace qel_render::platform::registry {
class Hive;
}

namespace qel_render::config {

using display::DisplayModes;
using display::Resolution;
using display::WindowMode;

// Every setting of the game. The first 22 fields are stored, in this order;
// the last three exist only while the program runs.
struct GameConfig {
  RendererChoice renderer = RendererChoice::Auto;
  std::uint32_t width = 800;
  std::uint32_t height = 600;
  WindowMode display = WindowMode::Window;
  ImageScaling scaling = ImageScaling::Native;
  bool bilinear_filtering = true;
  bool sound_enabled = true;
  bool ambient_enabled = true;  // music on (the first release's "Ambient On")
  float music_volume = 1.0f;
  float sfx_volume = 1.0f;
  float sensitivity = 10.0f / 15.0f;
  std::uint8_t self_righting = 1;  // 0 to 15
  std::uint8_t joystick_mode = 1;  // 0 off, anything else on
  bool absolute_mode = false;      // the first release's "Full Analogue"
  std::uint8_t active_camera = 6;  // 0 to 10
  bool targetter = true;
  bool hud = true;
  std::uint8_t language = 0;
  ControllerLayout controller_layout = ControllerLayout::Remastered;
  PortFixes fixes;
  Difficulty difficulty = Difficulty::Medium;
  ArtDetail detail = ArtDetail::High;

  // The native values as loaded or last saved, so that a save writes back only
  // what changed.
  std::optional<persistence::SettingsSnapshot> snapshot;
  // The desktop size of the display the game runs on, once the window knows it.
  std::optional<Resolution> desktop;
  // The settings came from a portable folder: the registry is never touched.
  bool portable = false;

  // Loads the settings of `folder` together with the current user's registry
  // values. Never fails: whatever cannot be read counts as absent.
  static GameConfig load(const std::filesystem::path& folder);
  static GameConfig load(const std::filesystem::path& folder, const platform::registry::Hive& hive);
  // Loads a portable settings folder: no registry value is read, and the
  // record is marked portable so that saving leaves the registry alone too.
  static GameConfig load_portable(const std::filesystem::path& folder);

  // Saves into `folder` (the registry too unless portable). A size below
  // 640 x 480 is raised first, in this record as well.
  std::expected<void, std::error_code> try_save(const std::filesystem::path& folder);
  std::expected<void, std::error_code> try_save(const std::filesystem::path& folder,
                                                const platform::registry::Hive& hive);

  // Switches the window mode, moving the size to the nearest size the mode offers.
  void select_window_mode(WindowMode mode, const DisplayModes& modes);
  // Takes entry `index` of the current mode's resolution list, if there is one.
  void select_resolution(std::size_t index, const DisplayModes& modes);

  friend bool operator==(const GameConfig&, const GameConfig&) = default;
};

// The `display` field of a GameConfig in JSON: true/false, a spelling, a
// variant index 0-2 or {"<spelling>": null}.
std::optional<WindowMode> deserialize_display(const json::Value& value);

// The `self_righting` field: true/false or an integer 0-255, capped at 15.
std::optional<std::uint8_t> deserialize_self_righting(const json::Value& value);

// The first release's save folder from its registry key.
std::optional<std::filesystem::path> retail_save_directory();
std::optional<std::filesystem::path> retail_save_directory(const platform::registry::Hive& hive);

}  // namespace qel_render::config
