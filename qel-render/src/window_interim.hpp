#pragma once

// The window values the renderer exchanges with the window code. They stand
// here until the window module owns them; then this file goes and the
// includes point at that module.

#include <cstdint>
#include <memory>
#include <variant>

#include "qel_render/config/display.hpp"
#include "qel_render/config/enums.hpp"

struct SDL_Window;

namespace qel_render::window {

// Where a new window goes.
struct Windowed {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const Windowed&, const Windowed&) = default;
};
struct OnDisplay {
  std::int32_t display = 0;
  friend bool operator==(const OnDisplay&, const OnDisplay&) = default;
};
struct Centered {
  friend bool operator==(const Centered&, const Centered&) = default;
};
using WindowPlacement = std::variant<Windowed, OnDisplay, Centered>;

// What `set_display` asks of the window.
struct DisplayRequest {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  config::display::WindowMode mode = config::display::WindowMode::Window;
};

// A window made for a renderer; the renderer holds it for its lifetime.
using SdlWindow = std::shared_ptr<SDL_Window>;

}  // namespace qel_render::window
