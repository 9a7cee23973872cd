// The software and OpenGL backends drawing the same scenes: a 2-D scene, where
// the software frame is the reference and the OpenGL one stays within the
// rounding of its 16-bit pixels, and a scene of models, which both cover alike.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "qel_formats/models.hpp"
#include "qel_render/model_submission.hpp"
#include "qel_render/renderer_factory.hpp"
#include "testkit/model_bodies.hpp"
#include "testkit/sample_models.hpp"
#include "testkit/x11_game_window.hpp"

namespace qel_render::sw_backend_gl_test {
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

// One scene drawn by the software renderer and by the OpenGL renderer on the
// same window: their frames in that order.
struct BothFrames {
  bool display = false;
  std::optional<CapturedFrame> software;
  std::optional<CapturedFrame> gl;
};
BothFrames draw_with_both(void (*draw)(Renderer&)) {
  BothFrames out;
  auto game_window = testkit::x11_game_window();
  if (!game_window) return out;
  out.display = true;
  for (bool software : {true, false}) {
    testing::internal::CaptureStderr();
    auto created = create_renderer(*game_window, WIDTH, HEIGHT, software, false, {});
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(created) << created.error();
    if (!created) return out;
    EXPECT_EQ(created->is_software, software);
    draw(*created->renderer);
    (software ? out.software : out.gl) = created->renderer->capture_frame(true);
  }
  testkit::keep_gl_drivers_loaded();
  return out;
}

TEST(SoftwareAndOpenGl, DrawTheSameTwoDimensionalScene) {
  const BothFrames frames = draw_with_both(draw_scene);
  if (!frames.display) GTEST_SKIP() << "OpenGL needs an X display";
  ASSERT_TRUE(frames.software && frames.gl);
  const CapturedFrame& reference = *frames.software;
  const CapturedFrame& gl = *frames.gl;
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

// The scene of the OpenGL model golden: the sample cube, pyramid and wedge from
// above and in front, the wedge with its ridge line and engine glows.
void draw_model_scene(Renderer& r) {
  const auto section = testkit::sample_model_section();
  const auto models = qel_formats::models::parse_models(section.header, section.payload);
  ASSERT_TRUE(models) << models.error().to_string();
  const std::vector<std::uint8_t> glow = testkit::glow_image(16);
  const TextureId glow_texture = *r.create_texture(glow, 16, 16);
  testkit::SampleLooks looks;
  looks.texture = [&](std::uint16_t) { return glow_texture; };
  const testkit::ModelBody cube = testkit::model_body(models->entries[0], looks);
  const testkit::ModelBody pyramid = testkit::model_body(models->entries[1], looks);
  const testkit::ModelBody wedge = testkit::model_body(models->entries[2], looks);

  camera::Camera view;
  view.position = {0.0f, 2.6f, 7.0f};
  view.pitch = -0.3f;
  view.fov_y = 1.0f;
  view.aspect = 4.0f / 3.0f;
  view.near = 0.25f;
  view.far = 400.0f;
  r.begin_scene(true);
  r.clear(0.55f, 0.7f, 0.9f);
  r.set_camera(view);
  const auto turned = [](float yaw) { return camera::orientation_from_ypr(yaw, 0.0f, 0.0f); };
  r.draw_model_body(pyramid.body(turned(0.8f), {-0.3f, -1.0f, -3.5f}, 3.0f));
  r.draw_model_body(cube.body(turned(0.6f), {-1.7f, -0.2f, -1.0f}, 2.5f));
  r.draw_model_body(wedge.body(turned(2.75f), {2.3f, 0.0f, 0.5f}, 3.5f));
  r.draw_model_billboards(wedge.billboards_at(turned(2.75f), {2.3f, 0.0f, 0.5f}, 3.5f));
  r.end_model_node();
}

TEST(SoftwareAndOpenGl, CoverTheSamePixelsWithModels) {
  const BothFrames both = draw_with_both(draw_model_scene);
  if (!both.display) GTEST_SKIP() << "OpenGL needs an X display";
  ASSERT_TRUE(both.software && both.gl);
  const std::array<const CapturedFrame*, 2> frames = {&*both.software, &*both.gl};
  if (const char* dir = std::getenv("QEL_GOLDEN_DIR")) {
    ASSERT_TRUE(frames[0]->write_png(std::filesystem::path(dir) / "models_software.png"));
    ASSERT_TRUE(frames[1]->write_png(std::filesystem::path(dir) / "models_opengl.png"));
  }
  // Covered: away from the sky colour each backend clears to (pixel 0, 0).
  const auto covered = [](const CapturedFrame& f, std::size_t i) {
    for (std::size_t k = 0; k < 3; ++k) {
      if (std::abs(int{f.rgba[4 * i + k]} - int{f.rgba[k]}) > 6) return true;
    }
    return false;
  };
  const std::size_t pixels = std::size_t{WIDTH} * HEIGHT;
  std::size_t software_covers = 0, gl_covers = 0, differ = 0;
  for (std::size_t i = 0; i < pixels; ++i) {
    const bool s = covered(*frames[0], i), g = covered(*frames[1], i);
    software_covers += s ? 1 : 0;
    gl_covers += g ? 1 : 0;
    differ += s != g ? 1 : 0;
  }
  EXPECT_GT(software_covers, pixels / 20);
  EXPECT_GT(gl_covers, pixels / 20);
  // Only the models' outlines may fall differently.
  EXPECT_LT(differ, pixels / 100) << "software " << software_covers << ", OpenGL " << gl_covers;
  RecordProperty("coverage_differs", static_cast<int>(differ));
}

}  // namespace
}  // namespace qel_render::sw_backend_gl_test
