// Frames nobody will see, on a real context (Mesa under Xvfb in CI): a hidden
// run that saves no picture neither draws nor shows them, but a frame it is
// asked to keep is drawn as if every frame had been.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "qel_render/gl_backend/gl_renderer.hpp"
#include "qel_render/gl_backend/gl_test_fixture.hpp"
#include "qel_render/gl_backend/model_test_support.hpp"
#include "qel_render/model_submission.hpp"
#include "qel_render/renderer_factory.hpp"
#include "testkit/terrain_writer.hpp"

namespace qel_render::gl_backend::unseen_frames_test {
namespace {

using model_test::Rgba;
using qel_formats::terrain::TerrainGrid;

constexpr std::uint32_t WIDTH = 320;
constexpr std::uint32_t HEIGHT = 240;

const std::vector<std::uint8_t> COLOR_TABLE = {
    0, 0, 194, 178, 128, 0,  //
    0, 0, 150, 200, 90,  0,  //
    0, 0, 70,  150, 60,  0,  //
    0, 0, 150, 130, 110, 0,
};

std::vector<std::uint8_t> solid(std::uint32_t width, std::uint32_t height, Rgba colour) {
  std::vector<std::uint8_t> rgba;
  for (std::uint32_t i = 0; i < width * height; ++i) rgba.insert(rgba.end(), colour.begin(), colour.end());
  return rgba;
}

// Hills and sea, every cell infected, so that the landscape wobbles with the
// frames' time under the infection's overlay.
TerrainGrid infected_hills() {
  testkit::TerrainSpec blueprint = testkit::hills_and_sea(53);
  for (auto& cell : blueprint.cells) cell[2] = static_cast<std::uint8_t>(cell[2] | 0x10);
  return TerrainGrid{blueprint.cells, blueprint.header};
}

// The GL calls that put pixels anywhere or read them back, counted while the
// counter lives.
struct PixelCalls {
  static inline GlApi real;
  static inline std::size_t clears = 0, arrays = 0, immediates = 0, uploads = 0, reads = 0;

  GlApi& installed;
  GlApi saved;

  explicit PixelCalls(GlApi& gl) : installed(gl), saved(gl) {
    real = gl;
    clears = arrays = immediates = uploads = reads = 0;
    gl.Clear = [](GLbitfield mask) {
      ++clears;
      real.Clear(mask);
    };
    gl.DrawArrays = [](GLenum mode, GLint first, GLsizei count) {
      ++arrays;
      real.DrawArrays(mode, first, count);
    };
    gl.Begin = [](GLenum mode) {
      ++immediates;
      real.Begin(mode);
    };
    gl.TexImage2D = [](GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border, GLenum format,
                       GLenum type, const void* pixels) {
      ++uploads;
      real.TexImage2D(target, level, internal, w, h, border, format, type, pixels);
    };
    gl.ReadPixels = [](GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, void* pixels) {
      ++reads;
      real.ReadPixels(x, y, w, h, format, type, pixels);
    };
  }
  ~PixelCalls() { installed = saved; }
  PixelCalls(const PixelCalls&) = delete;
  PixelCalls& operator=(const PixelCalls&) = delete;

  static std::size_t any() { return clears + arrays + immediates + uploads + reads; }
};

class UnseenFrames : public gl_test::GlWindowTest {
 protected:
  GlRenderer& make() {
    // One renderer at a time: the one that goes leaves no context current.
    created.reset();
    testing::internal::CaptureStderr();
    auto made = create_renderer(*game_window, WIDTH, HEIGHT, false, false, {});
    testing::internal::GetCapturedStderr();
    if (!made) throw std::runtime_error(made.error());
    created = std::move(made->renderer);
    GlRenderer& r = static_cast<GlRenderer&>(*created);
    sprite_texture = *r.create_texture(solid(2, 2, {255, 255, 0, 255}), 2, 2);
    // One tile for every cell, palette index 3, whose colour darkens with the
    // shade row; the infection's overlay is green.
    frames.tile_rects = {{0.0f, 0.0f, 1.0f, 1.0f}};
    frames.combinations.assign(625, {0, 1, 2, 3, 0});
    frames.shade_tables = {{1, 1, 1, 1, 1, 1, 1, 1}};
    frames.overlay_rects.fill({0.0f, 0.0f, 1.0f, 1.0f});
    frames.shade_values = {0, 4, 8, 12, 16, 20, 24, 31};
    frames.index_texture = *r.create_texture(solid(2, 2, {3, 0, 0, 255}), 2, 2);
    std::vector<std::uint8_t> palette;
    for (std::uint32_t row = 0; row < 120 * 32; ++row) {
      const auto shade = static_cast<std::uint8_t>(255 - (row / 120) * 6);
      for (std::uint32_t index = 0; index < 16; ++index) {
        const Rgba c{shade, static_cast<std::uint8_t>(shade / 2), 40, 255};
        palette.insert(palette.end(), c.begin(), c.end());
      }
    }
    frames.palette_texture = *r.create_texture(palette, 16, 120 * 32);
    frames.overlay_texture = *r.create_texture(solid(1, 1, {0, 200, 0, 160}), 1, 1);
    return r;
  }

  // One gameplay frame with every kind of drawing in it: the landscape and the
  // sea, a model, a world sprite, the HUD's images and a flash over it all.
  void frame(GlRenderer& r, std::uint32_t number) {
    r.begin_scene(true);
    r.set_fog(true, 20.0f, 200.0f, {0.5f, 0.6f, 0.7f});
    r.clear(0.55f, 0.7f, 0.9f);
    camera::Camera c = model_test::view({128.5f, 14.0f, 140.0f}, 0.3f, -0.45f);
    c.far = 300.0f;
    r.set_camera(c);
    r.draw_terrain(grid, COLOR_TABLE, &frames, nullptr, 125'000);
    r.draw_water(grid, 0.0f, {0.12f, 0.32f, 0.52f}, 40 + number, nullptr);
    model_test::Square square({1.0f, 0.2f, 0.1f});
    square.origin = {129.0f, 12.0f, 134.0f};
    r.draw_model_body(square.body());
    WorldSprite glow;
    glow.texture = sprite_texture;
    glow.position = {127.5f, 12.5f, 134.0f};
    glow.width = 1.0f;
    glow.height = 1.0f;
    r.draw_world_sprites(std::span(&glow, 1));
    r.clear_depth();
    r.draw_sprite(solid(8, 8, {255, 255, 255, 255}), 8, 8, 10, 10);
    r.draw_material_sprite(solid(8, 8, {0, 255, 0, 128}), 8, 8, 30, 10, 1);
    r.draw_additive_sprite_at_depth(solid(4, 4, {60, 60, 60, 255}), 4, 4, 50, 10, 2.0f, 1.0f, 100.0f);
    r.draw_color_overlay(1.0f, 0.0f, 0.0f, 0.2f);
    r.present();
  }

  TerrainGrid grid = infected_hills();
  TerrainFrames frames;
  TextureId sprite_texture = 0;
};

TEST_F(UnseenFrames, AreNeitherDrawnNorShownAndEverythingElseAnswersAsBefore) {
  GlRenderer& r = make();
  r.set_frames_unseen(true);
  EXPECT_TRUE(r.frames_unseen());
  {
    const PixelCalls calls(r.gl);
    for (std::uint32_t n = 0; n < 3; ++n) frame(r, n);
    // A picture asked for of an unseen frame is an empty one of the viewport's
    // size, made without reading the window back.
    const auto captured = r.capture_frame(true);
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->width, WIDTH);
    EXPECT_EQ(captured->height, HEIGHT);
    EXPECT_EQ(captured->rgba, std::vector<std::uint8_t>(std::size_t{WIDTH} * HEIGHT * 4, 0));
    EXPECT_EQ(PixelCalls::any(), 0u) << PixelCalls::clears << " clears, " << PixelCalls::arrays << " arrays, "
                                     << PixelCalls::immediates << " immediates, " << PixelCalls::uploads
                                     << " uploads, " << PixelCalls::reads << " reads";
    // Textures are still made, and the state the game asks about is kept.
    const auto texture = r.create_texture(solid(2, 2, {1, 2, 3, 255}), 2, 2);
    EXPECT_TRUE(texture);
    EXPECT_EQ(PixelCalls::uploads, 1u);
  }
  EXPECT_EQ(r.frames_shown, 0u);
  EXPECT_EQ(r.viewport_size(), (std::pair<std::uint32_t, std::uint32_t>{WIDTH, HEIGHT}));
  EXPECT_EQ(r.world_fog_planes(), (FogPlanes{20.0f, 200.0f}));
  EXPECT_EQ(r.camera.position[2], 140.0f);

  // Seen again, frames are drawn and shown again.
  r.set_frames_unseen(false);
  EXPECT_FALSE(r.frames_unseen());
  const PixelCalls calls(r.gl);
  frame(r, 3);
  EXPECT_GT(PixelCalls::clears, 0u);
  EXPECT_GT(PixelCalls::arrays + PixelCalls::immediates, 0u);
  EXPECT_EQ(r.frames_shown, 1u);
}

TEST_F(UnseenFrames, AFrameKeptWhileUnseenIsThePictureItIsWhenEveryFrameIsSeen) {
  constexpr std::uint32_t KEPT = 6;
  const auto run = [&](bool unseen) {
    GlRenderer& r = make();
    r.set_frames_unseen(unseen);
    for (std::uint32_t n = 0; n <= KEPT; ++n) {
      r.keep_presented_frames(n == KEPT);
      frame(r, n);
    }
    EXPECT_EQ(r.frames_shown, unseen ? 1u : KEPT + 1);
    return *r.capture_frame(false);
  };
  const CapturedFrame seen = run(false);
  const CapturedFrame unseen = run(true);
  EXPECT_EQ(unseen.width, seen.width);
  EXPECT_EQ(unseen.height, seen.height);
  EXPECT_TRUE(unseen.rgba == seen.rgba);
  // The frame is a picture of the world, not of one colour.
  std::set<Rgba> colours;
  for (std::uint32_t y = 0; y < HEIGHT; ++y) {
    for (std::uint32_t x = 0; x < WIDTH; ++x) colours.insert(model_test::pixel(seen, x, y));
  }
  EXPECT_GT(colours.size(), 16u);
}

}  // namespace
}  // namespace qel_render::gl_backend::unseen_frames_test
