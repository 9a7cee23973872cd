/*
 * Checks how a backend is chosen and what renderer creation does when its steps fail. The fixture
 * fills a `RendererPlatform` with doubles that note their calls in a `Trace` and fail on demand,
 * so a test sets a switch, calls `create` and reads the result, the captured standard error and
 * the trace. The windows are real hidden SDL windows, which lets the tests ask SDL whether one was
 * closed. The last test leaves the doubles aside and runs the real software backend.
 */
#include "qel_render/renderer_factory.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

#include "testkit/stub_renderer.hpp"

namespace qel_render::renderer_factory_test {
namespace {

using testkit::StubRenderer;

TEST(RendererRequest, FromTheRunsRendererNameAndTheSettings) {
  using C = config::RendererChoice;
  struct Case {
    const char* name;
    C settings;
    RendererRequest request;
  };
  // Wgpu under "auto" asks for OpenGL, because only `Software` selects the software backend. The
  // "vulkan" and empty names show that an unknown name takes the settings' backend but gets no
  // fallback.
  constexpr Case cases[] = {
      {"auto", C::Auto, {false, true}},       {"auto", C::Software, {true, true}},
      {"auto", C::Wgpu, {false, true}},       {"opengl", C::Software, {false, false}},
      {"software", C::OpenGl, {true, false}}, {"vulkan", C::Auto, {false, false}},
      {"vulkan", C::Software, {true, false}}, {"", C::Software, {true, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(renderer_request(c.name, c.settings), c.request) << c.name << " " << int(c.settings);
  }
}

// What the doubles saw, in order.
struct Trace {
  // One call to `build_window`, including calls that then fail.
  struct WindowBuild {
    std::uint32_t width, height;
    window::WindowPlacement placement;
    bool opengl;
  };
  std::vector<WindowBuild> windows;
  // Ids and not pointers: SDL answers null for the id of a closed window, whereas a kept pointer
  // would dangle.
  std::vector<std::uint32_t> window_ids;
  std::vector<void*> deleted_contexts;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> software_sizes;
  // Stays at -1 until the software double runs, so "never called" differs from "called with no
  // window open".
  int live_windows_when_software_made = -1;
};

// Global because `gl_function` is a plain function pointer whose lambda cannot capture the
// fixture. `SetUp` empties it so that names don't carry over into the next test.
std::set<std::string> missing_functions;
// Only its address is used, as a non-null answer for a function that exists. It cannot be called,
// so a test must make the OpenGL path fail before the first GL call, through a window, probe or
// context error or a missing name.
char fake_function;

// The windows the doubles made that are still open.
int live_windows(const Trace& trace) {
  return static_cast<int>(std::count_if(trace.window_ids.begin(), trace.window_ids.end(),
                                        [](std::uint32_t id) { return SDL_GetWindowFromID(id) != nullptr; }));
}

// Every switch starts in the "succeeds" position, and gtest builds a new fixture for each test, so
// switches and trace start fresh. `probe_gl_library` is left unset, so creation skips that step
// unless a test fills it in.
class RendererCreation : public ::testing::Test {
 protected:
  void SetUp() override {
    // The final 0 keeps a driver that the environment already names.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    // Needed despite the doubles: `create_renderer` sets the GL attributes through SDL itself, and
    // SDL refuses them without the video subsystem.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    missing_functions.clear();
    platform.build_window = [this](std::uint32_t w, std::uint32_t h, const window::WindowPlacement& placement,
                                   bool opengl) -> std::expected<window::SdlWindow, std::string> {
      // Noted before the failure switch is read, so `windows` counts attempts while `window_ids`
      // lists only windows that were made.
      seen.windows.push_back({w, h, placement, opengl});
      if (opengl ? gl_window_error : plain_window_error) return std::unexpected(std::string("no window for you"));
      // A plain hidden window stands in for both kinds: the context is a double too.
      SDL_Window* made = SDL_CreateWindow("QEL", 0, 0, static_cast<int>(w), static_cast<int>(h), SDL_WINDOW_HIDDEN);
      if (made == nullptr) return std::unexpected(std::string(SDL_GetError()));
      seen.window_ids.push_back(SDL_GetWindowID(made));
      return window::SdlWindow(made);
    };
    platform.create_gl_context = [this](SDL_Window*) -> std::expected<void*, std::string> {
      if (context_error) return std::unexpected(std::string(*context_error));
      return &fake_context;
    };
    platform.delete_gl_context = [this](void* context) { seen.deleted_contexts.push_back(context); };
    platform.gl_function = [](const char* name) -> void* {
      return missing_functions.contains(name) ? nullptr : &fake_function;
    };
    platform.create_software = [this](window::SdlWindow, std::uint32_t w,
                                      std::uint32_t h) -> std::expected<std::unique_ptr<Renderer>, std::string> {
      seen.software_sizes.emplace_back(w, h);
      // Counted inside the double, while it still holds the window it was handed. That window is
      // let go when the double returns, so a later count would miss it.
      seen.live_windows_when_software_made = live_windows(seen);
      if (software_error) return std::unexpected(std::string("SDL error: no canvas"));
      return std::make_unique<StubRenderer>();
    };
  }
  void TearDown() override { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

  // Asks for 800x600 unless the placement is `Windowed`. `err` is replaced by each call, while
  // `seen` keeps growing over all the calls of a test.
  std::expected<CreatedRenderer, std::string> create(bool software, bool allow_fallback,
                                                     window::WindowPlacement placement = {}) {
    testing::internal::CaptureStderr();
    auto created = create_renderer(platform, 800, 600, software, allow_fallback, placement);
    err = testing::internal::GetCapturedStderr();
    return created;
  }

  Trace seen;
  RendererPlatform platform;
  // Unset means the context is made; otherwise this is the text of the failure.
  std::optional<const char*> context_error;
  bool gl_window_error = false;
  bool plain_window_error = false;
  bool software_error = false;
  char fake_context = 0;
  std::string err;
};

TEST_F(RendererCreation, AutoFallsBackToSoftwareWhenTheContextFails) {
  context_error = "Couldn't find matching GLX visual";
  auto created = create(false, true);
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(created->is_software);
  EXPECT_EQ(created->renderer->backend_name(), "Software");
  EXPECT_EQ(err, "OpenGL init failed (Couldn't find matching GLX visual), falling back to software\n");
  // The OpenGL attempt comes first, then the plain window of the fallback at the same size.
  ASSERT_EQ(seen.windows.size(), 2u);
  EXPECT_TRUE(seen.windows[0].opengl);
  EXPECT_FALSE(seen.windows[1].opengl);
  EXPECT_EQ(seen.windows[1].width, 800u);
  EXPECT_EQ(seen.windows[1].height, 600u);
  // The OpenGL window was let go before the plain one was made.
  EXPECT_EQ(seen.live_windows_when_software_made, 1);
}

TEST_F(RendererCreation, OpenGlWithoutFallbackReportsTheContextFailure) {
  context_error = "Couldn't find matching GLX visual";
  auto created = create(false, false);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "OpenGL init failed: Couldn't find matching GLX visual");
  // Without a fallback the failure is only returned; nothing is printed.
  EXPECT_EQ(err, "");
  EXPECT_EQ(seen.windows.size(), 1u);
  EXPECT_EQ(live_windows(seen), 0);
  EXPECT_TRUE(seen.software_sizes.empty());
}

// Here the context was made before loading failed, so it must also be deleted, unlike a context
// that could not be made at all.
TEST_F(RendererCreation, AMissingEntryPointIsAContextFailure) {
  missing_functions = {"glReadPixels"};
  auto fallen_back = create(false, true);
  ASSERT_TRUE(fallen_back) << fallen_back.error();
  EXPECT_TRUE(fallen_back->is_software);
  EXPECT_EQ(err, "OpenGL init failed (missing OpenGL entry point glReadPixels), falling back to software\n");
  EXPECT_EQ(seen.deleted_contexts, std::vector<void*>{&fake_context});

  auto refused = create(false, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "OpenGL init failed: missing OpenGL entry point glReadPixels");
  // One from the fallback call above and one from this call.
  EXPECT_EQ(seen.deleted_contexts.size(), 2u);
  EXPECT_EQ(live_windows(seen), 0);  // both OpenGL windows were let go
}

TEST_F(RendererCreation, AVideoDriverWithoutOpenGlFallsBackLikeAContext) {
  platform.probe_gl_library = [] { return std::expected<void, std::string>(std::unexpected("no GL driver")); };
  auto created = create(false, true);
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(created->is_software);
  EXPECT_EQ(err, "OpenGL init failed (no GL driver), falling back to software\n");
  // The probe fails before any window is built, so the plain window is the only one.
  ASSERT_EQ(seen.windows.size(), 1u);
  EXPECT_FALSE(seen.windows[0].opengl);

  err.clear();
  auto refused = create(false, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "OpenGL init failed: no GL driver");
  EXPECT_EQ(err, "");
}

// Moves the failure one step further with each call: first the OpenGL window, then the plain
// window of the fallback, then the software renderer on it.
TEST_F(RendererCreation, WindowErrorsNeverFallBack) {
  gl_window_error = true;
  auto created = create(false, true);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "no window for you");
  EXPECT_EQ(err, "");
  EXPECT_TRUE(seen.software_sizes.empty());

  // A fallback whose own window or renderer fails answers that failure.
  gl_window_error = false;
  context_error = "no context";
  plain_window_error = true;
  auto no_plain_window = create(false, true);
  ASSERT_FALSE(no_plain_window);
  EXPECT_EQ(no_plain_window.error(), "no window for you");
  plain_window_error = false;
  // `context_error` is still set, so this call falls back again and now gets past the plain
  // window.
  software_error = true;
  auto no_canvas = create(false, true);
  ASSERT_FALSE(no_canvas);
  EXPECT_EQ(no_canvas.error(), "SDL error: no canvas");
}

TEST_F(RendererCreation, SoftwareIsMadeOnAPlainWindow) {
  auto created = create(true, false);
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(created->is_software);
  ASSERT_EQ(seen.windows.size(), 1u);
  EXPECT_FALSE(seen.windows[0].opengl);
  EXPECT_EQ(err, "");

  // `allow_fallback` is true here and changes nothing, since the software path has nothing to fall
  // back to.
  software_error = true;
  auto failed = create(true, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "SDL error: no canvas");
}

// The 800x600 that `create` passes must give way to 1024x768 for the window and the renderer
// alike, while the position reaches the builder unchanged.
TEST_F(RendererCreation, AWindowedPlacementBringsItsOwnSize) {
  auto created = create(true, false, {window::WindowPlacement::Windowed{40, 50, 1024, 768}});
  ASSERT_TRUE(created) << created.error();
  ASSERT_EQ(seen.windows.size(), 1u);
  EXPECT_EQ(seen.windows[0].width, 1024u);
  EXPECT_EQ(seen.windows[0].height, 768u);
  const auto* windowed = std::get_if<window::WindowPlacement::Windowed>(&seen.windows[0].placement.value);
  ASSERT_NE(windowed, nullptr);
  EXPECT_EQ(windowed->x, 40);
  EXPECT_EQ(windowed->y, 50);
  EXPECT_EQ(seen.software_sizes, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1024, 768}}));
}

TEST(SoftwareRenderer, IsMadeOnThePlainWindow) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* plain = SDL_CreateWindow("QEL", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
  ASSERT_NE(plain, nullptr) << SDL_GetError();
  auto made = make_software_renderer(window::SdlWindow(plain), 320, 240);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ((*made)->backend_name(), "Software");
  EXPECT_EQ((*made)->viewport_size(), (std::pair<std::uint32_t, std::uint32_t>{320, 240}));
  // Destroys the renderer, and the window it was given, while SDL's video subsystem is still
  // running.
  made->reset();
  // Without a window there is no canvas: SDL's complaint comes back.
  auto failed = make_software_renderer(nullptr, 640, 480);
  ASSERT_FALSE(failed);
  // Only the prefix is fixed; the rest is SDL's own wording.
  EXPECT_TRUE(failed.error().starts_with("SDL error: ")) << failed.error();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
}  // namespace qel_render::renderer_factory_test
