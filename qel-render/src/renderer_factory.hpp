#pragma once

// Making the renderer of a run: the OpenGL backend, or the software backend
// when it is asked for or, where the caller allows, when OpenGL cannot start.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "qel_render/config/enums.hpp"
#include "qel_render/renderer.hpp"
#include "qel_render/window.hpp"

namespace qel_render {

struct CreatedRenderer {
  std::unique_ptr<Renderer> renderer;
  bool is_software = false;  // also after a fallback
};

// Which backend a run asks for: from the run's renderer name ("auto",
// "opengl", "software" or another) and the settings' renderer choice.
struct RendererRequest {
  bool software = false;
  bool allow_fallback = false;
  friend bool operator==(const RendererRequest&, const RendererRequest&) = default;
};
RendererRequest renderer_request(std::string_view renderer_name, config::RendererChoice settings_choice);

// The services renderer creation goes through. `sdl_renderer_platform` fills
// them from SDL; tests put their own in place of any of them.
struct RendererPlatform {
  // Whether the video driver can give OpenGL at all; SDL's text when it cannot.
  // Unset: assumed it can.
  std::function<std::expected<void, std::string>()> probe_gl_library;
  // Makes the game window (with OpenGL or without).
  std::function<std::expected<window::SdlWindow, std::string>(std::uint32_t width, std::uint32_t height,
                                                              const window::WindowPlacement& placement, bool opengl)>
      build_window;
  // Makes a GL context on the window and makes it current; SDL's text on failure.
  std::function<std::expected<void*, std::string>(SDL_Window* window)> create_gl_context;
  std::function<void(void* context)> delete_gl_context;
  // Resolves a GL function by name, null when there is none.
  void* (*gl_function)(const char* name) = nullptr;
  // Makes the software renderer on a window made without OpenGL.
  std::function<std::expected<std::unique_ptr<Renderer>, std::string>(window::SdlWindow window, std::uint32_t width,
                                                                      std::uint32_t height)>
      create_software;
};
RendererPlatform sdl_renderer_platform(decltype(RendererPlatform::build_window) build_window);
// The same, with the game window building the windows.
RendererPlatform sdl_renderer_platform(window::GameWindow& game_window);

// The software backend's constructor, which creation calls for the software
// choice and for the fallback; SDL's error when it cannot make its canvas.
std::expected<std::unique_ptr<Renderer>, std::string> make_software_renderer(window::SdlWindow window,
                                                                             std::uint32_t width, std::uint32_t height);

// Makes the window and the renderer on it. A window that cannot be made is an
// error; a video driver without OpenGL, or a GL context that cannot be made (or
// lacks an entry point), falls back to software when `allow_fallback`, with a
// line on standard error. A `Windowed` placement brings its own size.
std::expected<CreatedRenderer, std::string> create_renderer(window::GameWindow& game_window, std::uint32_t width,
                                                            std::uint32_t height, bool software, bool allow_fallback,
                                                            const window::WindowPlacement& placement);
std::expected<CreatedRenderer, std::string> create_renderer(const RendererPlatform& platform, std::uint32_t width,
                                                            std::uint32_t height, bool software, bool allow_fallback,
                                                            const window::WindowPlacement& placement);

}  // namespace qel_render
