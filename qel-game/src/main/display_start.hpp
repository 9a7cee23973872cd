#pragma once

// Starting a display mode: the settings' own mode and size first, then every
// other size and mode the display offers, until one starts.

#include <cstdint>
#include <string_view>
#include <vector>

#include "qel_render/config.hpp"

namespace qel_game {

using qel_render::config::WindowMode;

struct DisplayCandidate {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  WindowMode mode = WindowMode::Window;
  friend bool operator==(const DisplayCandidate&, const DisplayCandidate&) = default;
};

// The modes in the order mode, mode + 1, mode + 2 (modulo 3); in each, its
// sizes from the settings' size on (from the first when the mode does not
// offer that size), then from the first up to it.
std::vector<DisplayCandidate> display_candidates(const qel_render::config::DisplayModes& modes, WindowMode mode,
                                                 std::uint32_t width, std::uint32_t height);

// "In a Window", "Full Screen", "Borderless".
std::string_view window_mode_name(WindowMode mode);

// "PC original", "Console original (…)", "Remastered".
std::string_view controller_layout_name(qel_render::config::ControllerLayout layout);

}  // namespace qel_game
