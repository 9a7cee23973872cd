#pragma once

#include <SDL.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qel_render/config/display.hpp"
#include "qel_render/window.hpp"

namespace qel_render::window::display {

using config::display::DisplayModes;
using config::display::WindowMode;

// A size and window mode to put a window in. `Borderless` ignores the size:
// the window takes its display's desktop size.
struct DisplayRequest {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  WindowMode mode = WindowMode::Window;
};

// Puts `window` into the requested state and checks that SDL really did; on a
// failure the previous state is put back and the error says what failed (and
// what failed while restoring, when that failed too).
std::expected<void, std::string> apply_display(SDL_Window* window, const DisplayRequest& request);

// The desktop size and mode sizes of a display, sorted and without repeats.
// Never fails: what cannot be read is left out.
DisplayModes display_modes(std::uint32_t display_index);

// The window's size, in points and in pixels, is the requested one.
std::expected<void, std::string> check_size(SDL_Window* window, std::uint32_t width, std::uint32_t height);
// A display mode has the requested size.
std::expected<void, std::string> check_mode(const SDL_DisplayMode& mode, std::uint32_t width, std::uint32_t height);
// The window holds its display in exclusive full screen right now.
bool exclusive_mode_is_active(SDL_Window* window);

// The display the window is on, when SDL can tell.
std::optional<std::int32_t> display_index_of(SDL_Window* window);
// Where the window is: its display when full screen, else its position and size.
// A renderer that replaces this one opens there.
WindowPlacement placement_of(SDL_Window* window);

}  // namespace qel_render::window::display
