/*
 * Turns a choice of software or OpenGL into a window with a renderer on it. The OpenGL path runs
 * in a fixed order: attributes, library probe, window, context, entry points, start state, shader
 * programs. A failure in the probe, the context or the entry points becomes an error or, where the
 * caller allows it, leads to the plain-window helper that the software choice also uses. Windows,
 * contexts and the software renderer are made through the functions in `RendererPlatform`, while
 * GL attributes and the swap interval go straight to SDL. The window is moved from step to step
 * until the renderer takes it.
 */
#include "qel_render/renderer_factory.hpp"

#include <SDL.h>

#include <algorithm>
#include <cstdio>

#include "qel_core/fatal.hpp"
#include "qel_core/utf8.hpp"
#include "qel_render/gl_backend/gl_renderer.hpp"
#include "qel_render/sw_backend.hpp"

namespace qel_render {

namespace {

void write_line(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
}

// The last stop for the software choice and for both fallbacks: an error from here goes to the
// caller as it is, since no other backend is left to try.
std::expected<CreatedRenderer, std::string> create_software_on_plain_window(const RendererPlatform& platform,
                                                                            std::uint32_t width, std::uint32_t height,
                                                                            const window::WindowPlacement& placement) {
  auto window = platform.build_window(width, height, placement, false);
  if (!window) return std::unexpected(std::move(window.error()));
  auto renderer = platform.create_software(std::move(*window), width, height);
  if (!renderer) return std::unexpected(std::move(renderer.error()));
  return CreatedRenderer{std::move(*renderer), true};
}

// A refused attribute goes to `fatal_stop` and not into the `std::expected` result, so
// `allow_fallback` has no say in it.
void set_gl_attribute(SDL_GLattr attribute, int value, const char* name) {
  if (SDL_GL_SetAttribute(attribute, value) != 0) {
    qel_core::fatal_stop(std::string("couldn't set attribute ") + name + ": " + SDL_GetError());
  }
}

// The GL state every frame starts from, before the first `begin_scene`.
void set_initial_gl_state(const gl_backend::GlApi& gl, std::uint32_t width, std::uint32_t height) {
  gl.Enable(GL_DEPTH_TEST);
  // A fragment at exactly the stored depth passes, so a second pass over the same geometry still
  // shows. GL's default, `GL_LESS`, would drop it.
  gl.DepthFunc(GL_LEQUAL);
  // With the two settings below, triangles whose corners run clockwise on screen are dropped, so
  // meshes must wind counter-clockwise.
  gl.Enable(GL_CULL_FACE);
  gl.CullFace(GL_BACK);
  gl.FrontFace(GL_CCW);
  gl.ShadeModel(GL_SMOOTH);
  // `GLsizei` is signed: uncapped, a width of 3000000000 would turn into -1294967296, which GL
  // refuses.
  gl.Viewport(0, 0, static_cast<GLsizei>(std::min<std::uint32_t>(width, INT32_MAX)),
              static_cast<GLsizei>(std::min<std::uint32_t>(height, INT32_MAX)));
}

std::string gl_version(const gl_backend::GlApi& gl) {
  // GL answers null when the query fails, for example without a current context, and a string must
  // not be built from null.
  const GLubyte* version = gl.GetString(GL_VERSION);
  if (version == nullptr) return "unknown";
  return qel_core::utf8_lossy(reinterpret_cast<const char*>(version));
}

}  // namespace

// The names "software" and "opengl" override the settings and rule out a fallback. Any other name
// follows the settings, and only "auto" allows the fallback: "auto" with `Software` gives {true,
// true}, "vulkan" with `Software` gives {true, false}. `create_renderer` doesn't read the second
// flag once the first is true.
RendererRequest renderer_request(std::string_view renderer_name, config::RendererChoice settings_choice) {
  if (renderer_name == "software") return {true, false};
  if (renderer_name == "opengl") return {false, false};
  const bool software = settings_choice == config::RendererChoice::Software;
  return {software, renderer_name == "auto"};
}

std::expected<std::unique_ptr<Renderer>, std::string> make_software_renderer(window::SdlWindow window,
                                                                             std::uint32_t width,
                                                                             std::uint32_t height) {
  auto made = sw_backend::SoftwareRenderer::create(std::move(window), width, height);
  if (!made) return std::unexpected(std::move(made.error()));
  return std::unique_ptr<Renderer>(std::move(*made));
}

RendererPlatform sdl_renderer_platform(decltype(RendererPlatform::build_window) build_window) {
  RendererPlatform platform;
  platform.build_window = std::move(build_window);
  platform.probe_gl_library = []() -> std::expected<void, std::string> {
    // SDL counts library loads, so the unload below gives back just this one.
    if (SDL_GL_LoadLibrary(nullptr) != 0) return std::unexpected(std::string(SDL_GetError()));
    SDL_GL_UnloadLibrary();
    return {};
  };
  platform.create_gl_context = [](SDL_Window* window) -> std::expected<void*, std::string> {
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (context == nullptr) return std::unexpected(std::string(SDL_GetError()));
    if (SDL_GL_MakeCurrent(window, context) != 0) {
      // Copied before the context is deleted, because a later SDL call may overwrite the buffer
      // that `SDL_GetError` points to.
      std::string text = SDL_GetError();
      SDL_GL_DeleteContext(context);
      return std::unexpected(std::move(text));
    }
    return context;
  };
  platform.delete_gl_context = [](void* context) { SDL_GL_DeleteContext(context); };
  // The field is a plain function pointer, so this lambda cannot capture anything.
  platform.gl_function = [](const char* name) { return SDL_GL_GetProcAddress(name); };
  platform.create_software = make_software_renderer;
  return platform;
}

// The platform keeps a reference to `game_window` and must not outlive it.
RendererPlatform sdl_renderer_platform(window::GameWindow& game_window) {
  return sdl_renderer_platform(
      [&game_window](std::uint32_t width, std::uint32_t height, const window::WindowPlacement& placement, bool opengl) {
        return game_window.build_window(width, height, placement, opengl);
      });
}

std::expected<CreatedRenderer, std::string> create_renderer(window::GameWindow& game_window, std::uint32_t width,
                                                            std::uint32_t height, bool software, bool allow_fallback,
                                                            const window::WindowPlacement& placement) {
  return create_renderer(sdl_renderer_platform(game_window), width, height, software, allow_fallback, placement);
}

std::expected<CreatedRenderer, std::string> create_renderer(const RendererPlatform& platform, std::uint32_t width,
                                                            std::uint32_t height, bool software, bool allow_fallback,
                                                            const window::WindowPlacement& placement) {
  if (const auto* windowed = std::get_if<window::WindowPlacement::Windowed>(&placement.value)) {
    // Negative sizes become 0 before the cast, which would turn -1 into 4294967295. The replaced
    // size also reaches the viewport and the renderer, not just the window.
    width = static_cast<std::uint32_t>(std::max(windowed->width, 0));
    height = static_cast<std::uint32_t>(std::max(windowed->height, 0));
  }
  if (software) return create_software_on_plain_window(platform, width, height, placement);

  // SDL reads these while it makes the window and the context, so they must be set before
  // `build_window`, with the video subsystem already up. The compatibility profile keeps
  // fixed-function calls such as `ShadeModel` available.
  set_gl_attribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY, "SDL_GL_CONTEXT_PROFILE_MASK");
  set_gl_attribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2, "SDL_GL_CONTEXT_MAJOR_VERSION");
  set_gl_attribute(SDL_GL_CONTEXT_MINOR_VERSION, 1, "SDL_GL_CONTEXT_MINOR_VERSION");
  set_gl_attribute(SDL_GL_DOUBLEBUFFER, 1, "SDL_GL_DOUBLEBUFFER");
  set_gl_attribute(SDL_GL_DEPTH_SIZE, 24, "SDL_GL_DEPTH_SIZE");

  // A video driver without OpenGL (SDL's dummy driver, a machine without GL)
  // fails like a context that cannot be made, not like a window.
  if (platform.probe_gl_library) {
    // Nothing has been built yet, so a fallback from here has no window to close first.
    if (auto probed = platform.probe_gl_library(); !probed) {
      if (!allow_fallback) return std::unexpected("OpenGL init failed: " + probed.error());
      write_line("OpenGL init failed (" + probed.error() + "), falling back to software");
      return create_software_on_plain_window(platform, width, height, placement);
    }
  }

  auto window = platform.build_window(width, height, placement, true);
  // Returned without the "OpenGL init failed" prefix and without looking at `allow_fallback`.
  if (!window) return std::unexpected(std::move(window.error()));

  // A context without every entry point the backend calls counts as no context.
  std::expected<gl_backend::GlApi, std::string> gl = std::unexpected(std::string());
  void* context = nullptr;
  if (auto made = platform.create_gl_context(window->get())) {
    context = *made;
    // Loaded only once the context is current, because on some platforms function addresses belong
    // to the current context.
    gl = gl_backend::load_gl_api(platform.gl_function);
    // The context goes while its window is still open; the window is closed further down.
    if (!gl) platform.delete_gl_context(context);
  } else {
    gl = std::unexpected(std::move(made.error()));
  }
  if (!gl) {
    // Closes the OpenGL window before a plain one is built, so the two are never open together.
    window->reset();
    if (!allow_fallback) return std::unexpected("OpenGL init failed: " + gl.error());
    write_line("OpenGL init failed (" + gl.error() + "), falling back to software");
    return create_software_on_plain_window(platform, width, height, placement);
  }

  set_initial_gl_state(*gl, width, height);
  SDL_GL_SetSwapInterval(1);  // refused on some drivers; frames are paced anyway
  write_line("OpenGL initialized: " + gl_version(*gl));

  // From here `resources` holds the window and the context, and the local `window` is moved from.
  // The four empty slots are for the programs built below.
  gl_backend::GlResources resources{*gl, std::move(*window), context, {}, {}, {}, {}};
  for (gl_backend::ProgramKind kind : gl_backend::PROGRAM_BUILD_ORDER) {
    auto program = gl_backend::build_program(*gl, kind);
    write_line(gl_backend::program_report(kind, program));
    // A program that fails to build is reported and its slot stays empty; creation still succeeds
    // with OpenGL.
    if (!program) continue;
    switch (kind) {
      case gl_backend::ProgramKind::Model:
        resources.model_program = *program;
        break;
      case gl_backend::ProgramKind::Terrain:
        resources.terrain_program = *program;
        break;
      case gl_backend::ProgramKind::Water:
        resources.water_program = *program;
        break;
      case gl_backend::ProgramKind::Compatibility:
        resources.compatibility_program = *program;
        break;
    }
  }
  return CreatedRenderer{std::make_unique<gl_backend::GlRenderer>(std::move(resources), width, height), false};
}

}  // namespace qel_render
