/*
 * Translates between GameConfig fields and the numbers the menu holds, in both directions. Seeding
 * runs the display sync first and then puts the remaining values; applying goes the other way,
 * from a setting number through one switch to the matching fields. Volumes and sensitivity are
 * fractions in the configuration and fifteenths in the menu, so a trip through the menu snaps them
 * to a step: 0.5 seeds 8, which applies as 8 / 15, about 0.533.
 */
#include "qel_game/flow/game_state/menu_settings.hpp"

#include <algorithm>

#include "qel_formats/fixed_math.hpp"

namespace qel_game::game_state {

namespace {

namespace fm = qel_formats::fixed_math;
using menu_data::SettingId;
using qel_render::config::ImageScaling;
using qel_render::config::RendererChoice;
using qel_render::config::WindowMode;

constexpr float kSteps = 15.0f;

void put(menu_engine::Settings& settings, SettingId setting, std::uint32_t value) { settings.set(setting, 0, value); }

float steps_to_fraction(std::uint32_t value) { return static_cast<float>(value) / kSteps; }

}  // namespace

// Rounding comes first so that 7.5 becomes 8 rather than being cut to 7; the saturating cast then
// covers values for which a plain cast is undefined.
std::uint32_t round_to_setting(float value) { return fm::saturating_cast<std::uint32_t>(fm::round_half_away(value)); }

void sync_display_settings(menu_engine::MenuEngineInterface& engine, const GameConfig& config,
                           const DisplayModes& modes) {
  engine.set_resolution_count(static_cast<std::uint32_t>(modes.resolutions(config.display).size()));
  auto& settings = engine.settings();
  // The enumerator's own number goes to the menu, so WindowMode must keep the numbering that
  // apply_setting_to_config reads: 1 for FullScreen, 2 for Borderless.
  put(settings, SettingId::Display, static_cast<std::uint32_t>(config.display));
  // With no fitting entry the old index stays, even when the count set above has dropped to 0.
  if (auto index = modes.selection(config.display, config.width, config.height))
    put(settings, SettingId::Resolution, static_cast<std::uint32_t>(*index));
}

void seed_settings(menu_engine::MenuEngineInterface& engine, const GameConfig& config, const DisplayModes& modes) {
  sync_display_settings(engine, config, modes);
  auto& s = engine.settings();
  // Disabled sound shows as 0 whatever the stored volume; the volume itself stays in the
  // configuration until a Sound change is applied.
  put(s, SettingId::Sound, config.sound_enabled ? round_to_setting(config.sfx_volume * kSteps) : 0);
  const float music = std::clamp(config.music_volume, 0.0f, 1.0f);
  put(s, SettingId::Ambient, config.ambient_enabled ? std::min(round_to_setting(music * kSteps), 15u) : 0);
  // Not clamped: a sensitivity above 1 seeds a value past the row's maximum.
  put(s, SettingId::Sensitivity, round_to_setting(config.sensitivity * kSteps));
  put(s, SettingId::SelfRighting, std::min<std::uint32_t>(config.self_righting, 15));
  put(s, SettingId::Scaling, static_cast<std::uint32_t>(config.scaling));
  put(s, SettingId::BilinearFiltering, config.bilinear_filtering ? 1 : 0);
  put(s, SettingId::JoystickMode, config.joystick_mode != 0 ? 1 : 0);
  put(s, SettingId::AbsoluteMode, config.absolute_mode ? 1 : 0);
  put(s, SettingId::ActiveCamera, std::min<std::uint32_t>(config.active_camera, 10));
  put(s, SettingId::Targetter, config.targetter ? 1 : 0);
  put(s, SettingId::Hud, config.hud ? 1 : 0);
  put(s, SettingId::Language, config.language);
  // Auto shows as 1, just like OpenGl, and applying 1 stores OpenGl.
  put(s, SettingId::Renderer, config.renderer == RendererChoice::Software ? 0 : 1);
}

void apply_setting_to_config(GameConfig& config, std::uint32_t setting, std::uint32_t value,
                             const DisplayModes& modes) {
  switch (menu_engine::setting_from_number(setting)) {
    case SettingId::Sound:
      config.sound_enabled = value != 0;
      // No upper clamp here, unlike Ambient: 30 stores 2.0.
      config.sfx_volume = steps_to_fraction(value);
      break;
    case SettingId::Ambient:
      config.ambient_enabled = value != 0;
      config.music_volume = steps_to_fraction(std::min(value, 15u));
      break;
    case SettingId::JoystickMode:
      config.joystick_mode = value != 0 ? 1 : 0;
      break;
    case SettingId::Resolution:
      config.select_resolution(value, modes);
      break;
    case SettingId::Renderer:
      config.renderer = value == 0 ? RendererChoice::Software : RendererChoice::OpenGl;
      break;
    case SettingId::BilinearFiltering:
      config.bilinear_filtering = value != 0;
      break;
    case SettingId::Display:
      // Only 1 and 2 are matched; any other number, 9 for instance, selects Window.
      config.select_window_mode(value == 1   ? WindowMode::FullScreen
                                : value == 2 ? WindowMode::Borderless
                                             : WindowMode::Window,
                                modes);
      break;
    case SettingId::Scaling:
      config.scaling = value == 1   ? ImageScaling::FourThree
                       : value == 2 ? ImageScaling::Stretched
                                    : ImageScaling::Native;
      break;
    case SettingId::SelfRighting:
      // Clamped before narrowing: 257 cast directly would wrap to 1.
      config.self_righting = static_cast<std::uint8_t>(std::min(value, 15u));
      break;
    case SettingId::AbsoluteMode:
      config.absolute_mode = value != 0;
      break;
    case SettingId::Sensitivity:
      config.sensitivity = steps_to_fraction(value);
      break;
    case SettingId::ActiveCamera:
      config.active_camera = static_cast<std::uint8_t>(std::min(value, 10u));
      break;
    case SettingId::Targetter:
      config.targetter = value != 0;
      break;
    case SettingId::Hud:
      config.hud = value != 0;
      break;
    case SettingId::Language:
      // Keeps the low byte instead of clamping: 0x1ff gives 0xff, 0x100 gives 0.
      config.language = static_cast<std::uint8_t>(value & 0xff);
      break;
    case SettingId::Vibration:
    case SettingId::Other:
      break;
  }
}

}  // namespace qel_game::game_state
