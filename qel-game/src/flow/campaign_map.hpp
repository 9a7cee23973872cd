#pragma once

// The campaign-map screen and its save menu, both presented by the host
// character's card on a menu shell. Each has a per-frame tick that moves the
// card and tells the frame loop whether the screen goes on.

#include <cstdint>

#include "qel_game/flow/game_state/game_state.hpp"

namespace qel_game::campaign_map {

// Tick outcomes: this one keeps the screen; every other value ends it.
inline constexpr std::uint8_t CONTINUE = 3;
inline constexpr std::uint8_t SAVE_MENU_DONE = 0;
inline constexpr std::uint8_t SAVE_MENU_TIMED_OUT = 2;

struct CampaignMapOrvan {
  static constexpr std::uint8_t SAVE_MENU = 1;
  static constexpr std::uint8_t MAP = 0;

  game_state::MenuShell shell;
  std::uint8_t mode = SAVE_MENU;
  std::uint8_t gate = 0;
  std::uint8_t choice = 0;
  std::uint8_t presented = 0;
  std::uint32_t save_menu_clock = 0;  // milliseconds

  std::uint8_t tick_save_menu(std::uint32_t dt_us, game_state::MenuSoundRuntime& sound);
  std::uint8_t tick_map(std::uint32_t dt_us, game_state::MenuSoundRuntime& sound);
};

}  // namespace qel_game::campaign_map
