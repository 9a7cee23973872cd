#pragma once

// Fixtures of the tests that draw on a real OpenGL context (Mesa under Xvfb in
// CI): a game window, skipped where there is no X display, and the renderer
// made on it. Teardown keeps the GL drivers loaded, so the leak checker sees
// no allocation they hold when the process ends.

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "qel_render/gl_backend/gl_renderer.hpp"
#include "qel_render/renderer_factory.hpp"
#include "testkit/x11_game_window.hpp"

namespace qel_render::gl_backend::gl_test {

// A game window on the X display; tests make their renderer themselves.
class GlWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    game_window = testkit::x11_game_window();
    if (!game_window) GTEST_SKIP() << "OpenGL needs an X display";
  }
  void TearDown() override {
    created.reset();
    testkit::keep_gl_drivers_loaded();
    game_window.reset();
  }

  // Entry points the backend itself never calls, for looking at GL state.
  template <class F>
  static F function(const char* name) {
    return reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
  }

  std::optional<window::GameWindow> game_window;
  std::unique_ptr<Renderer> created;
};

// The same with an OpenGL renderer of `Width` × `Height` made before each test
// (its start-up lines kept off the test's output).
template <std::uint32_t Width, std::uint32_t Height>
class GlRendererFixture : public GlWindowTest {
 protected:
  void SetUp() override {
    GlWindowTest::SetUp();
    if (IsSkipped()) return;
    testing::internal::CaptureStderr();
    auto made = create_renderer(*game_window, Width, Height, false, false, {});
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(made) << made.error();
    created = std::move(made->renderer);
    r = static_cast<GlRenderer*>(created.get());
  }

  GlRenderer* r = nullptr;
};

}  // namespace qel_render::gl_backend::gl_test
