#pragma once

// Display changes of the software backend, through the window module.

#include <cstdint>
#include <expected>
#include <string>

struct SDL_Window;

namespace qel_render::sw_backend {

// Puts the window into `width` x `height` with window mode `mode` (0 a window,
// 1 exclusive full screen, 2 borderless); the window module's error text when
// it could not.
std::expected<void, std::string> apply_display(SDL_Window* window, std::uint32_t width, std::uint32_t height,
                                               std::uint8_t mode);

}  // namespace qel_render::sw_backend
