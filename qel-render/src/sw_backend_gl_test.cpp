// The software and OpenGL backends drawing the same 2-D scene: the software
// frame is the reference, and the OpenGL one stays within the rounding of its
// 16-bit pixels.

#include <gtest/gtest.h>

#include <cstdlib>

#include "qel_render/renderer_factory.hpp"
#include "testkit/x11_game_window.hpp"

namespace qel_render {
namespace {

constexpr std::uint32_t WIDTH = 320;
constexpr std::uint32_t HEIGHT = 240;

// A w x h image: a diagonal colour ramp with a transparent hole and a
// transparent border column, alpha only 0 or 255.
std::vector<std::uint8_t> picture(std::uint32_t w, std::uint32_t h, std::uint8_t tint) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const bool hole = (x > w / 3 && x < w / 2 && y > h / 3 && y < h / 2) || x == w - 1;
      out.insert(out.end(), {static_cast<std::uint8_t>(x * 255 / w), static_cast<std::uint8_t>(y * 255 / h), tint,
                             static_cast<std::uint8_t>(hole ? 0 : 255)});
    }
  }
  return out;
}

void draw_scene(Renderer& r) {
  r.begin_scene(false);
  r.clear(0.2f, 0.4f, 0.6f);
  r.draw_sprite(picture(64, 48, 40), 64, 48, 10, 12);
  r.draw_sprite(picture(100, 30, 200), 100, 30, 250, 200);            // runs off the right and the bottom
  r.draw_material_sprite(picture(40, 40, 120), 40, 40, -15, 150, 0);  // and off the left
  r.set_sprite_clip(ClipRect{120, 40, 60, 50});
  r.draw_sprite(picture(90, 90, 255), 90, 90, 100, 20);
  r.set_sprite_clip(std::nullopt);
}

TEST(SoftwareAndOpenGl, DrawTheSameTwoDimensionalScene) {
  auto game_window = testkit::x11_game_window();
  if (!game_window) GTEST_SKIP() << "OpenGL needs an X display";
  std::optional<CapturedFrame> frames[2];
  for (bool software : {true, false}) {
    testing::internal::CaptureStderr();
    auto created = create_renderer(*game_window, WIDTH, HEIGHT, software, false, {});
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(created) << created.error();
    ASSERT_EQ(created->is_software, software);
    draw_scene(*created->renderer);
    frames[software ? 0 : 1] = created->renderer->capture_frame(true);
  }
  testkit::keep_gl_drivers_loaded();
  const CapturedFrame& reference = *frames[0];
  ASSERT_TRUE(frames[1]);
  const CapturedFrame& gl = *frames[1];
  ASSERT_EQ(gl.width, reference.width);
  ASSERT_EQ(gl.height, reference.height);
  // The scene is there: a sprite pixel, a hole in it, the clipped sprite.
  const auto at = [&](std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * WIDTH + x) * 4;
    return std::array<std::uint8_t, 3>{reference.rgba[i], reference.rgba[i + 1], reference.rgba[i + 2]};
  };
  const auto background = at(0, 0);
  EXPECT_NE(at(20, 20), background);
  EXPECT_EQ(at(10 + 27, 12 + 20), background);
  EXPECT_NE(at(150, 60), background);
  EXPECT_EQ(at(110, 60), background);
  // Each channel within what 5 or 6 bits keep of 8, at every pixel.
  int worst = 0;
  std::size_t worst_at = 0;
  for (std::size_t i = 0; i < reference.rgba.size(); ++i) {
    const int difference = std::abs(int{reference.rgba[i]} - int{gl.rgba[i]});
    if (difference > worst) {
      worst = difference;
      worst_at = i / 4;
    }
  }
  EXPECT_LE(worst, 8) << "at pixel " << worst_at % WIDTH << "," << worst_at / WIDTH;
}

}  // namespace
}  // namespace qel_render
