#pragma once

// The player craft: its state, controls and their edges, the primary weapon,
// the weapon inventory, entity weapons, the targetter and cheats. It may
// include actors/, world_fx/ and presentation/; never main/.

// The player craft's own state, as far as the world's systems read it, and the
// gameplay controls that arm the cargo beam.

#include <cstdint>

namespace qel_game::player {

// Vehicle modes of the craft.
inline constexpr std::uint8_t HOVER = 0;
inline constexpr std::uint8_t VTOL = 1;

struct PlayerCraft {
  float pitch = 0.0f;  // radians
  float roll = 0.0f;   // radians
  // What a saved game carries of the craft besides its attitude.
  std::uint8_t movement_style = HOVER;  // the vehicle mode: HOVER or VTOL
  std::uint32_t state_word = 0;         // the craft state word
  std::uint8_t selected_weapon = 0;     // the selected weapon's icon, its first descriptor byte

  // Flight controls, turned by the steering step each frame.
  float lift_offset = 0.0f;              // holds a 16-bit value
  float rotor_phase = 0.0f;              // radians
  std::int32_t rotor_spin = 0x10000;     // 0x10000 plus a spin-up of 0 to 0x8000
  std::int32_t rotor_load = 8192;        // 8192 to 0x10000
  std::int32_t fuel = 0;                 // VTOL flies while it is above 0
  std::uint32_t stored_angle_words = 0;  // two packed words, handed on unchanged in Hover
  std::int32_t steering_divisor = 0;     // 0: the craft does not turn
  std::uint16_t hover_blend = 0xffff;    // 0xffff in Hover, 0 in VTOL, eased between
  std::uint16_t lift_blend = 0xffff;
  std::uint32_t weapon_state_word = 0;  // the primary weapon's two 16-bit values of the last frame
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
