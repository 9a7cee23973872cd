/*
 * Opens resizable SDL windows for tests and starts SDL's video on X11, reporting SDL failures
 * through the return value.
 */
#include "testkit/sdl_window.hpp"

#include <SDL2/SDL.h>

#include <cstdlib>

namespace testkit {

std::expected<qel_render::window::SdlWindow, std::string> plain_sdl_window(
    std::uint32_t width, std::uint32_t height, const qel_render::window::WindowPlacement& placement, bool opengl) {
  // Any placement other than Windowed keeps these centred defaults.
  int x = SDL_WINDOWPOS_CENTERED;
  int y = SDL_WINDOWPOS_CENTERED;
  if (const auto* windowed = std::get_if<qel_render::window::Windowed>(&placement)) {
    x = windowed->x;
    y = windowed->y;
  }
  SDL_Window* made = SDL_CreateWindow("QEL", x, y, static_cast<int>(width), static_cast<int>(height),
                                      SDL_WINDOW_RESIZABLE | (opengl ? SDL_WINDOW_OPENGL : 0));
  if (made == nullptr) return std::unexpected(std::string(SDL_GetError()));
  return qel_render::window::SdlWindow(made, SDL_DestroyWindow);
}

bool start_x11_video() {
  if (std::getenv("DISPLAY") == nullptr) return false;
  // The test environment asks for the dummy driver, which has no OpenGL.
  setenv("SDL_VIDEODRIVER", "x11", 1);
  // SDL reads SDL_VIDEODRIVER while video starts, so it must be set before this call. A failed
  // start also gives false.
  return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

}  // namespace testkit
