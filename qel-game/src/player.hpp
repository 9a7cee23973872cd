#pragma once

// The player craft's own state, as far as the world's systems read it, and the
// gameplay controls that arm the cargo beam.

#include <cstdint>

namespace qel_game::player {

struct PlayerCraft {
  float pitch = 0.0f;  // radians
  float roll = 0.0f;   // radians
  // What a saved game carries of the craft besides its attitude.
  std::uint8_t movement_style = 0;   // 0 or 1
  std::uint32_t state_word = 0;      // the craft state word
  std::uint8_t selected_weapon = 0;  // the selected weapon's icon, its first descriptor byte
};

// The playing world's player state as radial damage, the lending families,
// the weapon tick and the class-0 actors hand it on. The player craft's
// subsystem gives it its fields; until then it is passed through untouched.
struct PlayerWorld {};

// The beam fires this many milliseconds after its control is pressed.
inline constexpr std::int8_t BEAM_DELAY_MS = 80;

// Collect arms a pick-up when the beam is idle and cancels a pending drop; a
// pending pick-up stays as it is. Drop is the mirror image.
constexpr void press_collect(std::int8_t& beam_timer_ms) {
  if (beam_timer_ms == 0) {
    beam_timer_ms = BEAM_DELAY_MS;
  } else if (beam_timer_ms < 0) {
    beam_timer_ms = 0;
  }
}
constexpr void press_drop(std::int8_t& beam_timer_ms) {
  if (beam_timer_ms == 0) {
    beam_timer_ms = -BEAM_DELAY_MS;
  } else if (beam_timer_ms > 0) {
    beam_timer_ms = 0;
  }
}

}  // namespace qel_game::player
