/*
 * Reduces one frame's window events and pad actions to a single reason to stop play. Each check
 * scans its whole list before the next begins, so the kind of an event decides the result, never
 * its position.
 */
#include "qel_game/flow/gameplay_interruption.hpp"

#include <algorithm>
#include <variant>

namespace qel_game {

GameplayInterruption gameplay_interruption(bool leave, std::span<const WindowInput> events,
                                           std::span<const PadAction> pads) {
  const auto quit = [](const WindowInput& e) { return std::holds_alternative<WindowInput::Quit>(e.value); };
  // Scanning for a quit first means an Escape earlier in the list cannot hide it.
  if (std::ranges::any_of(events, quit)) return GameplayInterruption::Quit;
  if (leave) return GameplayInterruption::Leave;
  const auto pause_key = [](const WindowInput& e) {
    const auto* down = std::get_if<WindowInput::KeyDown>(&e.value);
    return down != nullptr && (down->key == PAUSE_KEY_ESCAPE || down->key == PAUSE_KEY_P);
  };
  if (std::ranges::any_of(events, pause_key)) return GameplayInterruption::Pause;
  const auto pad_pause = [](PadAction a) { return a.kind == PAD_PAUSE_ACTION; };
  if (std::ranges::any_of(pads, pad_pause)) return GameplayInterruption::Pause;
  return GameplayInterruption::None;
}

}  // namespace qel_game
