/*
 * Checks the software backend first through its pure helpers, from tables of inputs and expected
 * results, and then through a live renderer on an SDL window. The fixture brings up SDL video,
 * creates a window, hands it to the renderer and reads single RGB565 words out of the back buffer.
 * Tests that concern the window read its pixels back and compare them with a plain SDL texture
 * copy of the same buffer. Settings taken from environment variables are put in place before the
 * renderer is made. Most windows stay hidden, which is enough for back buffer checks, while the
 * tests of shown frames ask for a visible one.
 */
#include "qel_render/sw_backend.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "qel_core/fatal.hpp"
#include "qel_render/window/display.hpp"
#include "testkit/process.hpp"

namespace qel_render::sw_backend::sw_backend_test {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

// Rows follow each other without padding, four bytes a pixel, so a 2 x 1 image is 8 bytes long.
std::vector<std::uint8_t> solid(std::uint32_t width, std::uint32_t height, Rgba colour) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t i = 0; i < width * height; ++i) out.insert(out.end(), colour.begin(), colour.end());
  return out;
}

// Tries the directories in the order PATH lists them and returns the first hit. Only existence is
// checked, not whether the file can be run. An empty entry makes the candidate a bare relative
// name, which is looked up in the current directory.
std::optional<std::filesystem::path> on_path(const char* program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::istringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const auto candidate = std::filesystem::path(dir) / program;
    if (std::filesystem::exists(candidate)) return candidate;
  }
  return std::nullopt;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // Only the pointer to the name is kept, so the name must outlive the object; string literals do.
  // The value is copied by setenv and may be a temporary.
  ScopedEnv(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
  // Removes the variable altogether, whatever it held before the object was made.
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

// The renderer owns the window once it is made; the fixture keeps a plain pointer to it for SDL
// calls, valid only as long as that renderer lives.
class SoftwareBackend : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError(); }
  // The renderer goes first because its window and canvas belong to the video subsystem, which
  // must still be running when they are released.
  void TearDown() override {
    renderer.reset();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  // Replaces the fixture's window and renderer. The window is hidden unless other flags are
  // passed, so a test that looks at presented pixels passes 0. SDL gets a size of at least 1 x 1,
  // while the renderer is told the size exactly as asked.
  SoftwareRenderer& make(std::uint32_t width = 640, std::uint32_t height = 480, Uint32 flags = SDL_WINDOW_HIDDEN) {
    window = SDL_CreateWindow("QEL", 0, 0, static_cast<int>(std::max<std::uint32_t>(width, 1)),
                              static_cast<int>(std::max<std::uint32_t>(height, 1)), flags);
    EXPECT_NE(window, nullptr) << SDL_GetError();
    auto made = SoftwareRenderer::create(window::SdlWindow(window), width, height);
    // A failure is thrown because the fatal gtest assertions return without a value, which a
    // function returning a reference cannot do. The exception ends the test before the empty
    // result is used.
    if (!made) throw std::runtime_error(made.error());
    renderer = std::move(*made);
    return *renderer;
  }

  // The viewport width doubles as the row length, since the buffer has no padding: in a 4 x 2
  // frame, (3, 1) is word 1 x 4 + 3 = 7. Coordinates are not checked against the frame.
  std::uint16_t at(std::uint32_t x, std::uint32_t y) const {
    return renderer->back_buffer()[std::size_t{y} * renderer->viewport_size().first + x];
  }

  std::unique_ptr<SoftwareRenderer> renderer;
  SDL_Window* window = nullptr;  // the renderer's
};

TEST(SoftwareLayout, FourThreeAtTheLogicalHeight) {
  struct Case {
    std::uint32_t window_w, window_h, logical_h;
    std::uint8_t mode;
    RenderLayout layout;
  };
  // With bars, the larger 4:3 rectangle that fits is centred: 1920 x 1080 gives 1440 x 1080 with
  // (1920 - 1440) / 2 = 240 at the left, and 1024 x 1280 gives 1024 x 768 with 256 above. The
  // drawn width is rounded, so height 200 gives 266.67, hence 267. Sizes of zero count as 1, and
  // no side ever drops below 1, as the 3 x 1 window shows.
  constexpr Case CASES[] = {
      {1920, 1080, 480, 0, {640, 480, 240, 0, 1440, 1080}},
      {1920, 1080, 480, 1, {640, 480, 240, 0, 1440, 1080}},
      {1024, 1280, 480, 0, {640, 480, 0, 256, 1024, 768}},
      {1920, 1080, 480, 2, {640, 480, 0, 0, 1920, 1080}},
      {800, 600, 600, 0, {800, 600, 0, 0, 800, 600}},
      {640, 480, 200, 0, {267, 200, 0, 0, 640, 480}},
      {640, 480, 1, 0, {1, 1, 0, 0, 640, 480}},
      {0, 0, 0, 0, {1, 1, 0, 0, 1, 1}},
      {3, 1, 480, 0, {640, 480, 1, 0, 1, 1}},
  };
  for (const auto& c : CASES) {
    EXPECT_EQ(lay_out(c.window_w, c.window_h, c.logical_h, c.mode), c.layout)
        << c.window_w << "x" << c.window_h << " at " << c.logical_h << " mode " << int{c.mode};
  }
}

TEST(SoftwareLayout, HandlerStackValue) {
  struct Case {
    const char* text;
    std::uint32_t value;
  };
  // Digits are hexadecimal with or without the prefix, so "10" is 16. Trimming covers Unicode
  // spaces such as U+00A0 and U+3000, but a space between digits spoils the number. The limit is
  // the value, not the digit count: "123456789" needs 33 bits and falls back to the default, as do
  // a minus sign and a prefix or plus with no digits behind it.
  const Case cases[] = {
      {nullptr, 0x19FDEC},
      {" 0x10 ", 16},
      {"+10", 16},
      {"\t0X+1f\n", 0x1F},
      {"\u00A0\u3000ffffffff\u2029", 0xFFFFFFFF},
      {"000000010", 16},  // nine digits, but no overflow
      {"0x", 0x19FDEC},
      {"xyz", 0x19FDEC},
      {"123456789", 0x19FDEC},
      {"", 0x19FDEC},
      {"  ", 0x19FDEC},
      {"+", 0x19FDEC},
      {"-10", 0x19FDEC},
      {"1 0", 0x19FDEC},
      {"\xff"
       "10",
       0x19FDEC},  // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(handler_stack_value(c.text), c.value) << (c.text ? c.text : "(absent)");
}

TEST(SoftwareLayout, SpriteClipIsClampedToTheBuffer) {
  struct Case {
    ClipRect rect;
    software::ClipRect clip;
  };
  // The input is a position and a size, the result four edges. The right edge comes from the
  // unclamped position: -10 + 50 = 40, not 50. The last row would overflow if added in 32 bits; it
  // must end as an empty clip in the far corner. An empty rectangle stays empty where it is.
  constexpr Case CASES[] = {
      {{-10, -10, 50, 50}, {0, 0, 40, 40}},
      {{600, 400, 100, 100}, {600, 400, 640, 480}},
      {{10, 20, 0, 0}, {10, 20, 10, 20}},
      {{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}, {640, 480, 640, 480}},
  };
  for (const auto& c : CASES) EXPECT_EQ(sprite_clip(c.rect, 640, 480), c.clip);
  // A buffer width of 32768, one more than a signed 16-bit number holds, is a fatal stop and not
  // clamped.
  EXPECT_THROW(sprite_clip({0, 0, 1, 1}, 32768, 10), qel_core::FatalStop);
}

TEST_F(SoftwareBackend, StartsAsItWasMade) {
  auto& r = make(640, 480);
  EXPECT_EQ(r.backend_name(), "Software");
  EXPECT_EQ(r.viewport_size(), (std::pair<std::uint32_t, std::uint32_t>{640, 480}));
  EXPECT_EQ(r.ui_submission_policy(), UiSubmissionPolicy::CenteredFit);
  EXPECT_EQ(r.authored_pixel_scale(), 1.0f);
  EXPECT_TRUE(r.supports_models());
  EXPECT_EQ(r.scene_projection_authority(), SceneProjectionAuthority{});
  EXPECT_EQ(r.raster().handler_stack, 0x19FDECu);
  EXPECT_EQ(r.raster().clip, (software::ClipRect{0, 0, 640, 480}));
  // A window that is already 4:3 at the frame's height gets a one-to-one layout without bars.
  EXPECT_EQ(r.layout(), (RenderLayout{640, 480, 0, 0, 640, 480}));
}

TEST_F(SoftwareBackend, HandlerStackComesFromTheEnvironment) {
  ScopedEnv env("QEL_SOFTWARE_HANDLER_ESP", " 0x10 ");
  EXPECT_EQ(make().raster().handler_stack, 16u);
}

TEST_F(SoftwareBackend, ClearAndCapture) {
  auto& r = make(4, 2);
  // Channels are clamped to the range 0 to 1 before they are packed, and 0.5 becomes byte 127,
  // which keeps 127 >> 3 = 15 in five bits.
  r.clear(1.5f, -1.0f, 0.5f);
  EXPECT_EQ(at(3, 1), 0xF80F);  // red 31, green 0, blue 15
  // NaN counts as 0, so only green is left, with all six bits set.
  r.clear(std::nanf(""), 1.0f, 0.0f);
  EXPECT_EQ(at(0, 0), 0x07E0);
  const auto frame = r.capture_frame(true);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 4u);
  EXPECT_EQ(frame->height, 2u);
  ASSERT_EQ(frame->rgba.size(), 4u * 2 * 4);
  // Byte 28 starts the last of the eight pixels (7 x 4). Green 63 widens to a full 255, and alpha
  // is opaque although the buffer stores none.
  EXPECT_EQ((Rgba{frame->rgba[28], frame->rgba[29], frame->rgba[30], frame->rgba[31]}), (Rgba{0, 255, 0, 255}));
}

TEST_F(SoftwareBackend, WorldModelFogIsReportedInWorldScenesOnly) {
  auto& r = make();
  const WorldModelFog fog{1, 2560, 25600, {0.5f, 0.25f, 1.0f}};
  r.set_world_model_fog(fog);
  r.begin_scene(true);
  EXPECT_EQ(r.world_model_fog(), fog);
  ASSERT_TRUE(r.world_fog_planes());
  // The planes are the fog words divided by 256: 2560 / 256 = 10 and 25600 / 256 = 100.
  EXPECT_EQ(*r.world_fog_planes(), (FogPlanes{10.0f, 100.0f}));
  r.begin_scene(false);
  // Outside a world scene the fog reads as off, but the value set is retained and comes back with
  // the next world scene.
  EXPECT_EQ(r.world_model_fog().enabled, 0u);
  EXPECT_EQ(r.retained_world_model_fog(), fog);
  EXPECT_FALSE(r.world_fog_planes());
  // Scene fog is not the software backend's: it changes nothing.
  r.set_fog(true, 1.0f, 2.0f, {1.0f, 1.0f, 1.0f});
  EXPECT_EQ(r.retained_world_model_fog(), fog);
  // The fog is on for the word 1 alone.
  r.begin_scene(true);
  for (const std::uint32_t word : {0u, 2u, 3u, 0xFFFF'FFFFu}) {
    r.set_world_model_fog(WorldModelFog{word, 256, 512, {}});
    EXPECT_FALSE(r.world_fog_planes()) << "fog word " << word;
  }
}

TEST_F(SoftwareBackend, BeginSceneResetsTheSceneState) {
  auto& r = make();
  SceneProjectionAuthority authority;
  authority.tag = 7;
  r.set_scene_projection_authority(authority);
  r.set_sprite_clip(ClipRect{1, 2, 3, 4});
  EXPECT_EQ(r.scene_projection_authority(), authority);
  EXPECT_TRUE(r.current_sprite_clip());
  // Starting a scene drops both the projection authority and the sprite clip, so a caller has to
  // set them after this call.
  r.begin_scene(true);
  EXPECT_EQ(r.scene_projection_authority(), SceneProjectionAuthority{});
  EXPECT_FALSE(r.current_sprite_clip());
}

TEST_F(SoftwareBackend, ScalingModeSetsTheRenderSize) {
  auto& r = make(1920, 1080);
  r.clear(1.0f, 1.0f, 1.0f);
  // Only the logical height decides the frame size: 480 gives 640 x 480 even though the authored
  // width passed is 320.
  r.set_scaling_mode(config::ImageScaling::FourThree, 320, 480);
  EXPECT_EQ(r.layout(), (RenderLayout{640, 480, 240, 0, 1440, 1080}));
  EXPECT_EQ(r.viewport_size(), (std::pair<std::uint32_t, std::uint32_t>{640, 480}));
  EXPECT_EQ(at(0, 0), 0);  // a new buffer
  r.clear(1.0f, 1.0f, 1.0f);
  r.set_sprite_clip(ClipRect{0, 0, 10, 10});
  r.set_scaling_mode(config::ImageScaling::Stretched, 640, 480);
  EXPECT_EQ(r.layout(), (RenderLayout{640, 480, 0, 0, 1920, 1080}));
  EXPECT_EQ(at(0, 0), 0xFFFF);  // same size: kept, and so is the clip
  EXPECT_TRUE(r.current_sprite_clip());
  // A 0 x 0 window is laid out as 1 x 1. The frame keeps its own size, because that follows from
  // the logical height and not from the window.
  r.resize(0, 0);
  EXPECT_EQ(r.layout(), (RenderLayout{640, 480, 0, 0, 1, 1}));
  r.set_scaling_mode(config::ImageScaling::Native, 1, 1);
  EXPECT_EQ(r.viewport_size(), (std::pair<std::uint32_t, std::uint32_t>{1, 1}));
  // The clip was clamped to the old buffer, so it is dropped when the buffer changes size.
  EXPECT_FALSE(r.current_sprite_clip());
  r.present();
}

TEST_F(SoftwareBackend, DisplayChangesLayTheFrameOutAgain) {
  auto& r = make(640, 480);
  ASSERT_TRUE(r.set_display(window::display::DisplayRequest{800, 600, config::display::WindowMode::Window}));
  // Only the presentation rectangle grows with the window; the frame stays at 640 x 480.
  EXPECT_EQ(r.layout(), (RenderLayout{640, 480, 0, 0, 800, 600}));
  const auto placement = r.window_placement();
  // Checked with an assertion that ends the test, since std::get throws when the variant holds
  // another alternative.
  ASSERT_TRUE(std::holds_alternative<window::WindowPlacement::Windowed>(placement.value));
  EXPECT_EQ(std::get<window::WindowPlacement::Windowed>(placement.value).width, 800);
  EXPECT_EQ(std::get<window::WindowPlacement::Windowed>(placement.value).height, 600);
}

TEST_F(SoftwareBackend, FrameDumpWritesBottomUpBmpFiles) {
  testkit::TempDir dir;
  ScopedEnv env("QEL_SOFTWARE_FRAME_DUMP", dir.path().string());
  auto& r = make(640, 480);
  r.clear(0.0f, 0.0f, 1.0f);
  r.draw_sprite(solid(1, 1, {255, 0, 0, 255}), 1, 1, 0, 479);  // bottom-left: the first pixel of the file
  // Each call writes one file, numbered from 0, although the window is hidden.
  for (int i = 0; i < 3; ++i) r.present();
  for (const char* name : {"frame000000.bmp", "frame000001.bmp", "frame000002.bmp"}) {
    EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "frame000003.bmp"));
  const auto bmp = testkit::read_file(dir / "frame000000.bmp");
  // 54 bytes of headers and 640 x 480 x 3 = 921600 bytes of pixels.
  ASSERT_EQ(bmp.size(), 921654u);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ((std::vector<std::uint8_t>(bmp.begin() + 54, bmp.begin() + 60)),
            (std::vector<std::uint8_t>{0, 0, 255, 255, 0, 0}));  // blue, green, red: red, then blue
  // An outside reader's opinion of the file is optional: without the program the test ends as
  // skipped here, after its own byte checks have run.
  const auto identify = on_path("identify");
  if (!identify) GTEST_SKIP() << "ImageMagick's identify is not installed";
  const auto seen = testkit::run_process({identify->string(), "-format", "%m %w %h %z", (dir / "frame000002.bmp")});
  EXPECT_EQ(seen.exit_code, 0) << seen.err;
  EXPECT_EQ(seen.out, "BMP3 640 480 8");
}

TEST_F(SoftwareBackend, FrameDumpRowsArePaddedToFourBytes) {
  testkit::TempDir dir;
  ScopedEnv env("QEL_SOFTWARE_FRAME_DUMP", dir.path().string());
  auto& r = make(2, 1);
  r.clear(1.0f, 1.0f, 1.0f);
  r.present();
  const auto bmp = testkit::read_file(dir / "frame000000.bmp");
  // Two pixels take 6 bytes, and the row is filled up with two zero bytes to 8.
  ASSERT_EQ(bmp.size(), 54u + 8u);
  EXPECT_EQ((std::vector<std::uint8_t>(bmp.begin() + 54, bmp.end())),
            (std::vector<std::uint8_t>{255, 255, 255, 255, 255, 255, 0, 0}));
}

TEST_F(SoftwareBackend, FailedFrameDumpIsReportedAndTheFrameStillShown) {
  testkit::TempDir dir;
  // The folder is never created, neither here nor by the renderer, so each write fails.
  const auto missing = dir / "missing";
  ScopedEnv env("QEL_SOFTWARE_FRAME_DUMP", missing.string());
  auto& r = make(8, 6);
  ::testing::internal::CaptureStderr();
  r.present();
  r.present();
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string line =
      "software frame dump " + (missing / "frame000000.bmp").string() + ": No such file or directory\n";
  // Each failed frame is reported, and the number moves on after a failure: the second line names
  // frame 1.
  EXPECT_EQ(err,
            line + "software frame dump " + (missing / "frame000001.bmp").string() + ": No such file or directory\n");
}

// What the window shows, read back from the renderer's canvas: rows of the
// window's format, 4 bytes a pixel.
std::vector<std::uint32_t> shown_pixels(SDL_Window* window) {
  // This is the canvas the renderer itself made on the window, so the read-back sees what that
  // renderer drew there.
  SDL_Renderer* canvas = SDL_GetRenderer(window);
  int w = 0, h = 0;
  EXPECT_EQ(SDL_GetRendererOutputSize(canvas, &w, &h), 0) << SDL_GetError();
  std::vector<std::uint32_t> out(std::size_t(w) * std::size_t(h));
  EXPECT_EQ(SDL_RenderReadPixels(canvas, nullptr, SDL_GetWindowPixelFormat(window), out.data(), w * 4), 0)
      << SDL_GetError();
  return out;
}

// What the window shows when the back buffer goes to SDL as an RGB565
// texture, copied onto the cleared window at the presentation rectangle.
std::vector<std::uint32_t> shown_through_rgb565_texture(SDL_Window* window, const SoftwareRenderer& r) {
  // Draws over the same window, so a caller has to read what the renderer showed before calling
  // this.
  SDL_Renderer* canvas = SDL_GetRenderer(window);
  const auto [width, height] = r.viewport_size();
  SDL_Texture* texture = SDL_CreateTexture(canvas, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STREAMING,
                                           static_cast<int>(width), static_cast<int>(height));
  EXPECT_NE(texture, nullptr) << SDL_GetError();
  EXPECT_EQ(SDL_UpdateTexture(texture, nullptr, r.back_buffer().data(), static_cast<int>(width * 2)), 0);
  // Black fills whatever the presentation rectangle leaves free, which sets the expected colour of
  // the bars.
  SDL_SetRenderDrawColor(canvas, 0, 0, 0, 255);
  SDL_RenderClear(canvas);
  const RenderLayout& l = r.layout();
  const SDL_Rect destination{l.x, l.y, static_cast<int>(l.width), static_cast<int>(l.height)};
  EXPECT_EQ(SDL_RenderCopy(canvas, texture, nullptr, &destination), 0) << SDL_GetError();
  SDL_RenderPresent(canvas);
  SDL_DestroyTexture(texture);
  return shown_pixels(window);
}

// A frame of noise: neighbouring pixels differ in every channel.
void draw_noise(SoftwareRenderer& r) {
  // The image has the frame's own size, so the full-screen draw does not scale it.
  const auto [width, height] = r.viewport_size();
  std::vector<std::uint8_t> image(std::size_t{width} * height * 4);
  // A xorshift generator with a fixed seed gives the same noise on every run. The seed must not be
  // zero, because zero would only produce zeros.
  std::uint32_t x = 13;
  for (std::size_t i = 0; i < image.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Each fourth byte is alpha and stays at 255, so that every pixel is opaque.
    image[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(x);
  }
  r.draw_fullscreen(image, width, height);
}

struct ShownCase {
  std::uint32_t window_width, window_height;
  config::ImageScaling scaling;
  std::uint32_t logical_width, logical_height;
};
// Factors such as 800 / 640 = 1.25 repeat some source columns and not others. With noise in the
// frame, choosing a different source pixel from SDL's at any place changes the result.
constexpr ShownCase kShownCases[] = {
    {640, 480, config::ImageScaling::FourThree, 640, 480},  // the frame's own size
    {800, 600, config::ImageScaling::Native, 640, 480},     // the default window
    {1024, 768, config::ImageScaling::FourThree, 640, 480},
    {1920, 1080, config::ImageScaling::FourThree, 640, 480},  // bars beside
    {1920, 1080, config::ImageScaling::Stretched, 640, 480},
    {700, 700, config::ImageScaling::FourThree, 640, 480},  // bars above and below
    {853, 480, config::ImageScaling::FourThree, 640, 480},  // bars beside at the frame's own size
    {320, 240, config::ImageScaling::FourThree, 640, 480},  // smaller than the frame
    {800, 600, config::ImageScaling::FourThree, 320, 240},  // the low detail frame
};

TEST_F(SoftwareBackend, ShownFramesKeepTheColoursOfAnRgb565Texture) {
  for (const auto& c : kShownCases) {
    const std::string what = std::to_string(c.window_width) + "x" + std::to_string(c.window_height) + " scaling " +
                             std::to_string(static_cast<int>(c.scaling)) + " of " + std::to_string(c.logical_width) +
                             "x" + std::to_string(c.logical_height);
    // No window flags: the window must be visible, as nothing is presented to a hidden one.
    auto& r = make(c.window_width, c.window_height, 0);
    r.set_scaling_mode(c.scaling, c.logical_width, c.logical_height);
    draw_noise(r);
    // Whatever the window held before goes, the bars too.
    SDL_SetRenderDrawColor(SDL_GetRenderer(window), 255, 255, 255, 255);
    SDL_RenderClear(SDL_GetRenderer(window));
    for (int i = 0; i < 2; ++i) r.present();  // the second on the texture the first made
    const auto shown = shown_pixels(window);
    // Compared inside EXPECT_TRUE so that a mismatch prints the case and not two whole frames of
    // numbers.
    EXPECT_TRUE(shown == shown_through_rgb565_texture(window, r)) << what;
    // Releases this case's window and renderer before the next one is created.
    renderer.reset();
  }
}

TEST_F(SoftwareBackend, ShownFramesFollowTheWindowsSize) {
  auto& r = make(800, 600, 0);
  r.set_scaling_mode(config::ImageScaling::FourThree, 640, 480);
  // The sizes go up and down and change shape, so anything kept for the previous size has to be
  // remade or laid out again.
  constexpr std::pair<int, int> SIZES[] = {{800, 600}, {1920, 1080}, {640, 480}, {1024, 768}, {700, 900}};
  for (const auto& [width, height] : SIZES) {
    // SDL changes the window itself, then resize tells the renderer, which lays out the next frame
    // by the size it is given.
    SDL_SetWindowSize(window, width, height);
    r.resize(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    draw_noise(r);
    r.present();
    const auto shown = shown_pixels(window);
    EXPECT_EQ(shown.size(), std::size_t(width) * std::size_t(height));
    EXPECT_TRUE(shown == shown_through_rgb565_texture(window, r)) << width << "x" << height;
  }
}

TEST_F(SoftwareBackend, HiddenWindowIsNotPresentedTo) {
  auto& r = make(800, 600);
  r.set_scaling_mode(config::ImageScaling::FourThree, 640, 480);
  draw_noise(r);
  r.present();
  const auto untouched = shown_pixels(window);
  // The top byte is masked out because in a 32-bit window format it may be alpha or unused, not
  // colour.
  EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](std::uint32_t p) { return (p & 0xFFFFFF) == 0; }));
  // The frame is still there for captures, and shown once the window is.
  EXPECT_EQ(r.capture_frame(false)->rgba.size(), 640u * 480 * 4);
  SDL_ShowWindow(window);
  // Nothing is drawn again after the window appears, so this frame comes from the back buffer kept
  // while it was hidden.
  r.present();
  const auto shown = shown_pixels(window);
  EXPECT_TRUE(shown == shown_through_rgb565_texture(window, r));
}

TEST_F(SoftwareBackend, UnseenFramesDrawNothingAndAnswerAsBefore) {
  auto& r = make(640, 480);
  r.clear(0.0f, 0.0f, 1.0f);
  const auto before = r.capture_frame(false)->rgba;
  r.set_frames_unseen(true);
  EXPECT_TRUE(r.frames_unseen());
  // Clears, sprites, overlays and full-screen images leave the back buffer as it was.
  r.clear(1.0f, 0.0f, 0.0f);
  r.draw_sprite(solid(8, 8, {255, 255, 255, 255}), 8, 8, 10, 10);
  r.draw_material_sprite(solid(8, 8, {255, 255, 255, 255}), 8, 8, 20, 20, 1);
  r.draw_color_overlay(1.0f, 1.0f, 1.0f, 1.0f);
  r.draw_fullscreen(solid(2, 2, {0, 255, 0, 255}), 2, 2);
  r.present();
  EXPECT_EQ(r.capture_frame(false)->rgba, before);
  // What is not pixels answers as before: textures, sizes, clips.
  const auto texture = r.create_texture(solid(2, 2, {1, 2, 3, 255}), 2, 2);
  ASSERT_TRUE(texture);
  // Resource calls still take effect while frames are unseen; only drawing is dropped, so textures
  // made meanwhile are there when drawing resumes.
  EXPECT_NE(r.materials().get(*texture), nullptr);
  EXPECT_EQ(r.viewport_size(), (std::pair<std::uint32_t, std::uint32_t>{640, 480}));
  r.set_sprite_clip(ClipRect{0, 0, 50, 50});
  EXPECT_EQ(*r.current_sprite_clip(), (software::ClipRect{0, 0, 50, 50}));
  r.set_sprite_clip(std::nullopt);
  // Seen again, frames are drawn again.
  r.set_frames_unseen(false);
  r.clear(1.0f, 0.0f, 0.0f);
  EXPECT_EQ(at(0, 0), 0xF800);
}

TEST_F(SoftwareBackend, DumpedFramesAreNeverUnseen) {
  testkit::TempDir dir;
  ScopedEnv env("QEL_SOFTWARE_FRAME_DUMP", dir.path().string());
  auto& r = make(4, 2);
  // The request is ignored while a dump folder is set, since a dumped frame has to be drawn.
  r.set_frames_unseen(true);
  EXPECT_FALSE(r.frames_unseen());
  r.clear(1.0f, 0.0f, 0.0f);
  EXPECT_EQ(at(0, 0), 0xF800);
}

TEST_F(SoftwareBackend, SpritesAreDrawnAtOnceWithinTheClip) {
  auto& r = make();
  r.clear(0.0f, 0.0f, 0.0f);
  r.draw_sprite(solid(4, 4, {255, 255, 255, 255}), 0, 4, 10, 10);  // width 0: nothing
  r.set_sprite_clip(ClipRect{-10, -10, 50, 50});
  EXPECT_EQ(*r.current_sprite_clip(), (software::ClipRect{0, 0, 40, 40}));
  r.draw_sprite(solid(64, 64, {255, 255, 255, 255}), 64, 64, 0, 0);
  EXPECT_EQ(at(39, 39), 0xFFFF);
  EXPECT_EQ(at(40, 39), 0);
  EXPECT_EQ(at(39, 40), 0);
  r.set_sprite_clip(std::nullopt);
  r.draw_sprite(solid(2, 2, {255, 0, 0, 255}), 2, 2, 100, 100);
  EXPECT_EQ(at(101, 101), 0xF800);
  // Removing the sprite clip puts the rasteriser's clip back to the whole buffer.
  EXPECT_EQ(r.raster().clip, (software::ClipRect{0, 0, 640, 480}));
  // Far off the frame, beyond the 16 bits of a sprite record: nothing shows.
  r.draw_sprite(solid(2, 2, {0, 255, 0, 255}), 2, 2, 65536 + 100, 100);
  // 65636 cut to 16 bits is 100, so a wrapped position would have painted green over the red
  // sprite here.
  EXPECT_EQ(at(100, 100), 0xF800);
  EXPECT_EQ(r.materials().get(0), nullptr);  // temporary materials are gone
}

TEST_F(SoftwareBackend, MaterialSpriteBlends) {
  auto& r = make(64, 48);
  // Byte 127 keeps 15 in five bits and 31 in six: 15 << 11 | 31 << 5 | 15 = 0x7BEF.
  const std::uint16_t grey = 0x7BEF;  // 0.5 is byte 127
  // Translucent: the image's colour plus half the frame.
  r.clear(0.5f, 0.5f, 0.5f);
  r.draw_material_sprite(solid(4, 4, {128, 0, 0, 255}), 4, 4, 0, 0, 2);
  // Red 128 packs to 0x8000. Halving the frame shifts each channel's lowest bit into its
  // neighbour, and the mask 0x7BEF clears those bits: 0x3DF7 becomes 0x39E7, and the sum is
  // 0xB9E7.
  EXPECT_EQ(at(1, 1), 0x8000 + ((grey >> 1) & 0x7BEF));
  // Additive with few colours: a palette material, saturated onto the frame.
  r.clear(0.5f, 0.5f, 0.5f);
  r.draw_material_sprite(solid(8, 8, {0, 0, 255, 255}), 8, 8, 0, 0, 1);
  // The saturating add loses low bits: blue ends at 30 and not 31, red 15 becomes 14 and green 31
  // becomes 28, which makes 0x739E.
  EXPECT_EQ(at(3, 3), (grey & 0xF780) | 0x001E);
  // Additive with 300 colours: a 16-bit material, which writes half its texel.
  // The first five rows are blue only.
  std::vector<std::uint8_t> many = solid(20, 5, {0, 0, 255, 255});
  // These 300 pixels differ in red or green even after packing to 16 bits, since i % 32 fills five
  // bits and i / 32 runs from 3 to 12. That is more than a 256-entry palette holds.
  for (int i = 100; i < 400; ++i) {
    many.insert(many.end(),
                {static_cast<std::uint8_t>((i % 32) * 8), static_cast<std::uint8_t>((i / 32) * 4), 255, 255});
  }
  r.draw_material_sprite(many, 20, 20, 0, 0, 1);
  // Blue 31 is halved to 15, and nothing of the frame below is added, although the previous sprite
  // had covered this pixel.
  EXPECT_EQ(at(5, 2), (0x001F >> 1) & 0x7BEF);
}

TEST_F(SoftwareBackend, MaterialSpriteQuadTakesTheLow16BitsOfItsCorners) {
  auto& r = make(64, 48);
  r.clear(0.0f, 0.0f, 0.0f);
  // 65544 keeps 8 in its low 16 bits, so the quad is the square from (8, 8) to (16, 16). Its right
  // and bottom edges are exclusive, which is why row 16 stays black.
  const ScreenQuad corners = {{{65536 + 8, 8}, {16, 65536 + 8}, {16, 16}, {8, 16}}};
  r.draw_material_sprite_quad(solid(2, 2, {0, 255, 0, 255}), 2, 2, corners, 0);
  EXPECT_EQ(at(12, 12), 0x07E0);
  EXPECT_EQ(at(7, 12), 0);
  EXPECT_EQ(at(12, 16), 0);
}

TEST_F(SoftwareBackend, FullscreenImageIsScaledOverTheWholeFrame) {
  auto& r = make(640, 480);
  std::vector<std::uint8_t> image(320 * 240 * 4);
  for (std::size_t i = 0; i < 320 * 240; ++i) {
    // 251 does not divide the row length of 320, so the red pattern shifts from row to row and a
    // wrong row shows up.
    image[4 * i] = static_cast<std::uint8_t>(i % 251);
    image[4 * i + 1] = static_cast<std::uint8_t>(i / 320);
    image[4 * i + 2] = static_cast<std::uint8_t>(i * 7);
  }
  r.set_sprite_clip(ClipRect{0, 0, 1, 1});  // not for full-screen images
  r.draw_fullscreen(image, 320, 240);
  for (std::uint32_t y = 0; y < 480; y += 37) {
    for (std::uint32_t x = 0; x < 640; x += 29) {
      // The frame is twice the image's size each way, so pixel (x, y) takes the texel (x / 2, y /
      // 2) unblended.
      const std::size_t s = 4 * ((y / 2) * 320 + x / 2);
      EXPECT_EQ(at(x, y), ((image[s] & 0xF8) << 8) | ((image[s + 1] & 0xFC) << 3) | (image[s + 2] >> 3))
          << x << "," << y;
    }
  }
  // A short image leaves the pixels it does not reach.
  r.clear(0.0f, 0.0f, 0.0f);
  // The image claims two rows but brings one, so only the upper half of the frame is covered.
  r.draw_fullscreen(solid(2, 1, {255, 255, 255, 255}), 2, 2);
  EXPECT_EQ(at(0, 0), 0xFFFF);
  EXPECT_EQ(at(639, 0), 0xFFFF);
  EXPECT_EQ(at(0, 479), 0);
}

TEST_F(SoftwareBackend, ColourOverlay) {
  auto& r = make(8, 6);
  r.clear(0.0f, 1.0f, 0.0f);
  // An alpha this small rounds down to 0 in eight bits (0.0005 x 255 = 0.13) and leaves the frame
  // unchanged.
  r.draw_color_overlay(1.0f, 1.0f, 1.0f, 0.0005f);
  EXPECT_EQ(at(0, 0), 0x07E0);
  r.draw_color_overlay(1.0f, 0.0f, 0.0f, 1.0f);
  EXPECT_EQ(at(7, 5), 0xF800);
  // a = 127; red 255 becomes (255 x 128) / 255 = 128, blue (255 x 127) / 255 = 127.
  r.draw_color_overlay(0.0f, 0.0f, 1.0f, 0.5f);
  EXPECT_EQ(at(3, 3), (128u >> 3) << 11 | (127u >> 3));
}

TEST_F(SoftwareBackend, TexturesLiveInTheMaterialStore) {
  auto& r = make();
  const auto a = r.create_texture(solid(2, 2, {255, 0, 0, 255}), 2, 2);
  const auto b = r.create_texture_nearest({}, 3, 3);  // no pixels: still a texture
  ASSERT_TRUE(a && b);
  EXPECT_EQ(r.materials().get(*b)->width(), 3);
  r.destroy_texture(*a);
  // Destroying a handle twice, or one never handed out, does nothing.
  r.destroy_texture(*a);
  r.destroy_texture(999);  // never made
  EXPECT_EQ(r.materials().get(*a), nullptr);
  // Because handles are reused, a stale one may later name another texture; callers must forget a
  // handle once they destroy it.
  EXPECT_EQ(r.create_texture({}, 1, 1), a);  // the freed handle is handed out again

  const std::vector<std::uint8_t> palette = {255, 0, 0, 255, 0, 255, 0, 0, 1, 2};  // two entries and a stray
  const std::vector<std::uint8_t> indexes = {0, 1, 1, 0};
  const auto indexed = r.create_indexed_model_texture({{}, indexes, palette, 2, 2, true});
  ASSERT_TRUE(indexed);
  const auto* m = r.materials().get(*indexed);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->flags(), software::MATERIAL_COLOUR_KEY);
  // Entries are four bytes each and the two left over are dropped. Alpha is not looked at: the
  // second entry has alpha 0 and still becomes plain green.
  EXPECT_EQ(*m->palette(), (std::vector<std::uint16_t>{0xF800, 0x07E0}));
  // Index rows lie 2048 apart in the material, so this is the first texel of the second row.
  EXPECT_EQ(m->view().index_at(2048), 1);
}

TEST_F(SoftwareBackend, NativeSprites) {
  auto& r = make(64, 48);
  EXPECT_FALSE(r.create_native_sprite(nullptr));
  auto palette = std::make_shared<const std::vector<std::uint16_t>>(std::vector<std::uint16_t>{0, 0x001F, 0xF800});
  auto indexed = std::make_shared<NativeSpriteSource>();
  indexed->texels = NativeSpriteSource::Indexed{{1, 2, 2, 1, 0, 1}, palette};  // two rows of three, the third missing
  indexed->width = 3;
  indexed->height = 3;
  // Both flags are given on purpose: an indexed source must lose the direct flag and keep the
  // colour key.
  indexed->flags = software::MATERIAL_COLOUR_KEY | software::MATERIAL_DIRECT;
  const auto a = r.create_native_sprite(indexed);
  ASSERT_TRUE(a);
  const auto* m = r.materials().get(*a);
  EXPECT_EQ(m->flags(), software::MATERIAL_COLOUR_KEY);
  // Compares pointers: the material shares the source's palette and does not copy it.
  EXPECT_EQ(m->palette(), palette);
  EXPECT_EQ(m->view().index_at(2048 + 2), 1);
  // The third row, absent from the source, reads as index 0.
  EXPECT_EQ(m->view().index_at(4096), 0);

  auto direct = std::make_shared<NativeSpriteSource>();
  direct->texels = NativeSpriteSource::Direct{{0x07E0, 0x07E0, 0x07E0}};
  direct->width = 2;
  direct->height = 2;
  const auto b = r.create_native_sprite(direct);
  ASSERT_TRUE(b);
  const auto view = r.materials().get(*b)->view();
  EXPECT_EQ(view.flags, software::MATERIAL_DIRECT);
  // Direct rows lie 1024 words apart, so this is the third source word, at the start of row 1.
  EXPECT_EQ(view.word_at(1024), 0x07E0);
  EXPECT_EQ(view.word_at(1025), 0);  // beyond the source

  r.clear(0.0f, 0.0f, 0.0f);
  r.draw_native_sprite_quad(*b, {{{4, 4}, {12, 4}, {12, 12}, {4, 12}}});
  EXPECT_EQ(at(6, 6), 0x07E0);
  EXPECT_NE(r.materials().get(*b), nullptr);  // drawing does not consume it
}

}  // namespace
}  // namespace qel_render::sw_backend::sw_backend_test
