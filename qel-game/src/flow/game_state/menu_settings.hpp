#pragma once

// The bridge between the menu's settings and the game's configuration: a new
// menu copies the configuration in, every screen change re-reads the display
// modes, and every change the player makes goes back into the configuration.

#include <cstdint>

#include "qel_game/flow/menu_engine.hpp"
#include "qel_render/config.hpp"

namespace qel_game::game_state {

using qel_render::config::DisplayModes;
using qel_render::config::GameConfig;

// Rounds half away from zero, then saturates to u32 (negative values and NaN give 0).
std::uint32_t round_to_setting(float value);

// The resolution count from the resolutions of the configured display mode;
// the Display setting from the configuration; the Resolution setting from the
// entry that fits the configured size, when one does.
void sync_display_settings(menu_engine::MenuEngineInterface& engine, const GameConfig& config,
                           const DisplayModes& modes);

// sync_display_settings, then every setting the configuration holds. The
// Vibration setting keeps the value it had.
void seed_settings(menu_engine::MenuEngineInterface& engine, const GameConfig& config, const DisplayModes& modes);

// Writes a setting's new menu value into the configuration. Settings the
// configuration does not hold are ignored.
void apply_setting_to_config(GameConfig& config, std::uint32_t setting, std::uint32_t value, const DisplayModes& modes);

}  // namespace qel_game::game_state
