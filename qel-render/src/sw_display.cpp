/*
 * Turns a numeric mode into a window mode and passes it on, with the size, to the window layer,
 * whose result is returned unchanged.
 */
#include "qel_render/sw_display.hpp"

#include "qel_render/window/display.hpp"

namespace qel_render::sw_backend {

std::expected<void, std::string> apply_display(SDL_Window* window, std::uint32_t width, std::uint32_t height,
                                               std::uint8_t mode) {
  using config::display::WindowMode;
  // Any value but 1 or 2, such as 0 or 255, gives a plain window.
  const WindowMode window_mode = mode == 1   ? WindowMode::FullScreen
                                 : mode == 2 ? WindowMode::Borderless
                                             : WindowMode::Window;
  return window::display::apply_display(window, window::display::DisplayRequest{width, height, window_mode});
}

}  // namespace qel_render::sw_backend
