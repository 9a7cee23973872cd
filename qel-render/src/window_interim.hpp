#pragma once

// The window and settings values the renderer exchanges with the window code.
// They stand here until the window and settings modules own them; then this
// file goes and the includes point at those modules.

#include <cstdint>
#include <memory>
#include <variant>

struct SDL_Window;

namespace qel_render::config {

// How the authored 4:3 image fills the window.
enum class ImageScaling : std::uint8_t { Native = 0, FourThree = 1, Stretched = 2 };

}  // namespace qel_render::config

namespace qel_render::config::display {

enum class WindowMode : std::uint8_t { Window = 0, FullScreen = 1, Borderless = 2 };

}  // namespace qel_render::config::display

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
