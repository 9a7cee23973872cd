#pragma once

// The OpenGL renderer the benchmarks draw with: 640 × 480 on a game window of
// the X display (run them with xvfb-run -a on a machine without one), made on
// first use and kept for the whole program.

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

#include "qel_render/gl_backend/gl_renderer.hpp"
#include "qel_render/renderer_factory.hpp"
#include "testkit/x11_game_window.hpp"

namespace bench {

// Null, with the benchmark skipped, where there is no display or no context.
inline qel_render::gl_backend::GlRenderer* gl_renderer(benchmark::State& state) {
  static std::optional<qel_render::window::GameWindow> game_window = testkit::x11_game_window();
  static std::unique_ptr<qel_render::Renderer> renderer;
  if (!game_window) {
    state.SkipWithError("needs an X display (run under xvfb-run -a)");
    return nullptr;
  }
  if (!renderer) {
    auto created = qel_render::create_renderer(*game_window, 640, 480, false, false, {});
    if (!created) {
      state.SkipWithError(created.error().c_str());
      return nullptr;
    }
    renderer = std::move(created->renderer);
  }
  return static_cast<qel_render::gl_backend::GlRenderer*>(renderer.get());
}

}  // namespace bench
