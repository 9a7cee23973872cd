#pragma once

// A frame's time step as the movement routines see it. However long a frame
// really took (a stall, a debugger, a dragged window), no routine moves a body
// by more than 125 ms at once: each clamps the step itself, so that no caller
// can forget to.

#include <algorithm>
#include <cstdint>

namespace qel_game::frame_time {

inline constexpr std::uint32_t MAX_FRAME_MICROS = 125000;

constexpr std::uint32_t clamp_frame_micros(std::uint32_t elapsed_micros) {
  return std::min(elapsed_micros, MAX_FRAME_MICROS);
}

}  // namespace qel_game::frame_time
