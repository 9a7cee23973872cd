#pragma once

// A game window on the X display, for tests and benchmarks that draw with
// OpenGL. Header only: it is used by programs that link qel_render.

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "qel_render/window.hpp"

namespace testkit {

// A hidden game window on X, or nothing when there is no display. The test
// environment asks for SDL's dummy video driver, which has no OpenGL: X is
// chosen for this window only, and the environment is left as it was.
inline std::optional<qel_render::window::GameWindow> x11_game_window() {
  if (std::getenv("DISPLAY") == nullptr) return std::nullopt;
  const char* old = std::getenv("SDL_VIDEODRIVER");
  const std::optional<std::string> previous = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
  setenv("SDL_VIDEODRIVER", "x11", 1);
  auto made = qel_render::window::GameWindow::create(true);
  if (previous) {
    setenv("SDL_VIDEODRIVER", previous->c_str(), 1);
  } else {
    unsetenv("SDL_VIDEODRIVER");
  }
  if (!made) return std::nullopt;
  return std::move(*made);
}

// Keeps the GL drivers loaded until the process ends. Call it before SDL shuts
// down: a driver unloaded with memory of its own still allocated leaves
// allocations LeakSanitizer can no longer trace, and reports them as ours.
inline void keep_gl_drivers_loaded() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void*) {
        if (std::string_view(info->dlpi_name).ends_with("_dri.so")) {
          dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        }
        return 0;
      },
      nullptr);
}

}  // namespace testkit
