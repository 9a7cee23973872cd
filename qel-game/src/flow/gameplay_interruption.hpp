#pragma once

// Whether a gameplay frame's events stop play before anything is simulated:
// the window asked to close, the level's end asked to leave, or a pause key
// or the pad's pause button was pressed.

#include <cstdint>
#include <span>

#include "qel_game/diagnostics/run_hooks.hpp"

namespace qel_game {

// The numbers are the ones the main loop's checks use; `Suspend` is never
// produced here: the main loop raises it itself for a pause in the frame
// that lost the window's focus.
enum class GameplayInterruption : std::uint8_t { Quit = 0, Leave = 1, Pause = 2, Suspend = 3, None = 4 };

inline constexpr std::int32_t PAUSE_KEY_ESCAPE = 27;
inline constexpr std::int32_t PAUSE_KEY_P = 112;
inline constexpr std::uint8_t PAD_PAUSE_ACTION = 4;

// In this order of precedence: a quit request, the leave request (`leave`),
// a key press of Escape or P, a pad pause action.
GameplayInterruption gameplay_interruption(bool leave, std::span<const WindowInput> events,
                                           std::span<const PadAction> pads);

}  // namespace qel_game
