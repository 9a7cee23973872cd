#pragma once

// How long, inside one gameplay frame, a control's keys were held. Thrust,
// turning, climbing and the keyboard fire act for the time they were down in
// the frame, not by whether they are down at its end.

#include <cstdint>
#include <span>

#include "qel_game/craft/gameplay_keys.hpp"
#include "qel_game/diagnostics/run_hooks.hpp"

namespace qel_game::key_hold {

// One gameplay frame's keys, as the loop builds them once a frame.
struct FrameKeyEvents {
  std::span<const FrameKeyEvent> events;  // in arrival order; `offset_us` from the frame's start
  const HeldKeys* held = nullptr;         // at the frame's end, with the keys the held pad buttons bind
  std::uint32_t frame_us = 0;

  // The time the keyboard fire chord held in the frame.
  std::uint32_t on_time_us() const;
  // The time any key of `keys` (at most 32) was held in the frame.
  std::uint32_t on_time_us(std::span<const std::uint32_t> keys) const;
  // The same for several controls at once, in one walk of the frame: out[i]
  // for channels[i]; the channels together follow at most 32 keys.
  void on_times_us(std::span<const std::span<const std::uint32_t>> channels, std::span<std::uint32_t> out) const;
};

}  // namespace qel_game::key_hold
