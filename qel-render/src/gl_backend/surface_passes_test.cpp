// The terrain and water passes on a real context (Mesa under Xvfb in CI):
// what reaches the pixels, and the GL state the passes leave behind.

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>

#include "qel_formats/fixed_math.hpp"
#include "qel_render/gl_backend/gl_renderer.hpp"
#include "qel_render/gl_backend/gl_test_fixture.hpp"
#include "qel_render/gl_backend/golden_frames.hpp"
#include "qel_render/renderer_factory.hpp"
#include "testkit/synthetic_level.hpp"
#include "testkit/terrain_writer.hpp"
#include "testkit/x11_game_window.hpp"

namespace qel_render::gl_backend::surface_passes_test {
namespace {

using qel_formats::terrain::TerrainGrid;
using Rgba = std::array<std::uint8_t, 4>;

constexpr std::uint32_t WIDTH = 320;
constexpr std::uint32_t HEIGHT = 240;
constexpr std::array<float, 3> SKY = {0.55f, 0.7f, 0.9f};
constexpr std::array<float, 3> WATER = {0.12f, 0.32f, 0.52f};

// Sand under the sea, meadow, grass and rock: entries of 6 bytes, red, green
// and blue in bytes 2 to 4.
const std::vector<std::uint8_t> COLOR_TABLE = {
    0, 0, 194, 178, 128, 0,  //
    0, 0, 150, 200, 90,  0,  //
    0, 0, 70,  150, 60,  0,  //
    0, 0, 150, 130, 110, 0,
};

// The landscape of the sample installation's first world (overlay 13, display tier 1).
TerrainGrid sample_terrain() {
  testkit::SyntheticLevel level;
  level.seed = 13 * 4 + 1;
  auto grid = qel_formats::terrain::parse_terrain(level.terrain_section().payload);
  if (!grid) throw std::runtime_error(grid.error().to_string());
  return std::move(*grid);
}

Rgba pixel(const CapturedFrame& frame, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * frame.width + x) * 4;
  return {frame.rgba[at], frame.rgba[at + 1], frame.rgba[at + 2], frame.rgba[at + 3]};
}

std::filesystem::path source_dir() { return std::filesystem::path(__FILE__).parent_path(); }

// A level view: 4:3, about 57 degrees high.
camera::Camera view(camera::Vec3 position, float yaw, float pitch) {
  camera::Camera c;
  c.position = position;
  c.yaw = yaw;
  c.pitch = pitch;
  c.fov_y = 1.0f;
  c.aspect = 4.0f / 3.0f;
  c.near = 0.25f;
  c.far = 400.0f;
  return c;
}

class SurfacePassesTest : public gl_test::GlRendererFixture<WIDTH, HEIGHT> {
 protected:
  // One world frame: the terrain, then the sea at sea level 0.
  CapturedFrame draw(const TerrainGrid& grid, const camera::Camera& c, const TerrainFrames* frames = nullptr,
                     const TerrainLightWindow* light = nullptr) {
    r->begin_scene(true);
    r->clear(SKY[0], SKY[1], SKY[2]);
    r->set_camera(c);
    r->draw_terrain(grid, COLOR_TABLE, frames, light, 8000);
    r->draw_water(grid, 0.0f, WATER, 40, nullptr);
    return *r->capture_frame(true);
  }
};

TEST_F(SurfacePassesTest, TheSampleWorldMatchesItsReviewedImage) {
  const TerrainGrid grid = sample_terrain();
  // From a boat off the coast, looking inland: waves in front, a beach, the
  // meadow and hills banded by their base shade, rock on the tops, and the fog
  // (which widens the drawn window to its end) closing the view.
  r->set_fog(true, 25.0f, 48.0f, SKY);
  const CapturedFrame frame = draw(grid, view({90.0f, 9.0f, 24.0f}, -1.75f, -0.3f));
  golden::expect_matches_reviewed(frame, source_dir() / "surface_passes_golden.png");
}

// Hills everywhere, with no two neighbouring cells alike across the seam, and
// the sea far below them.
TerrainGrid rolling_land() {
  testkit::TerrainSpec blueprint;
  blueprint.sea_level(-4000);
  for (std::size_t x = 0; x < 256; ++x) {
    for (std::size_t z = 0; z < 256; ++z) {
      const int a = qel_formats::fixed_math::sin16(static_cast<std::uint16_t>(x * 1800 + 5000));
      const int b = qel_formats::fixed_math::sin16(static_cast<std::uint16_t>(z * 1100));
      const int height = 40 + a / 1000 + b / 1500;
      blueprint.cell(x, z) = {static_cast<std::uint8_t>(height), 0,
                              static_cast<std::uint8_t>((height > 40 ? 2 : 1) | ((x + z) % 8) << 5)};
    }
  }
  return TerrainGrid{blueprint.cells, blueprint.header};
}

TEST_F(SurfacePassesTest, NoSeamWhereTheMapWrapsRound) {
  const TerrainGrid grid = rolling_land();
  // Looking along −z from x = 255.9: the seam at x = 256 runs up the middle
  // of the picture. The same view one turn of the world to the left is the
  // same picture.
  const float pitch = -0.55f;
  const CapturedFrame across = draw(grid, view({255.9f, 16.0f, 120.0f}, 0.0f, pitch));
  const CapturedFrame shifted = draw(grid, view({-0.1f, 16.0f, 120.0f}, 0.0f, pitch));
  EXPECT_LE(golden::differing_pixels(across, shifted, 2), 20u);
  // Nothing of the sky shows through the ground in the lower half.
  const Rgba sky{static_cast<std::uint8_t>(SKY[0] * 255 + 0.5f), static_cast<std::uint8_t>(SKY[1] * 255 + 0.5f),
                 static_cast<std::uint8_t>(SKY[2] * 255 + 0.5f), 255};
  for (std::uint32_t y = HEIGHT / 2; y < HEIGHT; ++y) {
    for (std::uint32_t x = 0; x < WIDTH; ++x) {
      const Rgba p = pixel(across, x, y);
      ASSERT_FALSE(std::abs(p[0] - sky[0]) <= 2 && std::abs(p[1] - sky[1]) <= 2 && std::abs(p[2] - sky[2]) <= 2)
          << x << "," << y;
    }
  }
}

// Flat land at height `step`, material 0, base shade 7, with the sea at
// `sea_raw`; `infected` marks every cell.
TerrainGrid flat(std::int8_t step, std::int16_t sea_raw, bool infected = false) {
  testkit::TerrainSpec blueprint;
  blueprint.sea_level(sea_raw);
  for (auto& cell : blueprint.cells) {
    cell = {static_cast<std::uint8_t>(step), 0, static_cast<std::uint8_t>(7 << 5 | (infected ? 0x10 : 0))};
  }
  return TerrainGrid{blueprint.cells, blueprint.header};
}

// Looking steeply down from 10 units over (100, 100): the middle of the
// picture is ground close ahead.
camera::Camera looking_down() { return view({100.5f, 10.0f, 105.0f}, 0.0f, -1.1f); }

TEST_F(SurfacePassesTest, TheSeaIsBlendedAtItsTranslucency) {
  // Only the sea is drawn: over white and over black its colour is the same,
  // so the difference is the part of the background that shows through.
  const TerrainGrid grid = flat(-8, 0);
  const auto sea_over = [&](float background) {
    r->begin_scene(true);
    r->clear(background, background, background);
    r->set_camera(looking_down());
    r->draw_water(grid, 0.0f, WATER, 40, nullptr);
    return *r->capture_frame(true);
  };
  const CapturedFrame white = sea_over(1.0f);
  const CapturedFrame black = sea_over(0.0f);
  for (std::uint32_t y : {150u, 200u, 239u}) {
    for (std::uint32_t x : {0u, 160u, 319u}) {
      const Rgba w = pixel(white, x, y);
      const Rgba b = pixel(black, x, y);
      for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(w[k] - b[k], 0.45 * 255, 1.5) << x << "," << y;
      EXPECT_GT(b[2], b[0]) << "the sea is blue";
    }
  }
}

// A texture of the renderer filled with one colour.
TextureId solid_texture(Renderer& r, std::uint32_t width, std::uint32_t height, Rgba color) {
  std::vector<std::uint8_t> rgba;
  for (std::uint32_t i = 0; i < width * height; ++i) rgba.insert(rgba.end(), color.begin(), color.end());
  return *r.create_texture(rgba, width, height);
}

TerrainFrames one_tile_frames() {
  TerrainFrames frames;
  frames.tile_rects = {{0.0f, 0.0f, 1.0f, 1.0f}};
  frames.combinations.assign(625, {0, 1, 2, 3, 0});
  frames.shade_tables = {{1, 1, 1, 1, 1, 1, 1, 1}};
  frames.overlay_rects.fill({0.0f, 0.0f, 1.0f, 1.0f});
  frames.shade_values = {0, 4, 8, 12, 16, 20, 24, 31};
  return frames;
}

TEST_F(SurfacePassesTest, TileFramesThroughThePaletteProgramAndInfectionOnTop) {
  TerrainFrames frames = one_tile_frames();
  // Every texel is palette index 3, which is red in every frame and shade row.
  frames.index_texture = solid_texture(*r, 2, 2, {3, 0, 0, 255});
  std::vector<std::uint8_t> palette;
  for (std::uint32_t row = 0; row < 120 * 32; ++row) {
    for (std::uint32_t index = 0; index < 16; ++index) {
      const Rgba c = index == 3 ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 255, 255};
      palette.insert(palette.end(), c.begin(), c.end());
    }
  }
  frames.palette_texture = *r->create_texture(palette, 16, 120 * 32);
  frames.overlay_texture = solid_texture(*r, 1, 1, {0, 255, 0, 255});
  ASSERT_TRUE(r->terrain_program);

  const CapturedFrame clean = draw(flat(8, -1000), looking_down(), &frames);
  EXPECT_EQ(pixel(clean, 160, 200), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(pixel(clean, 20, 230), (Rgba{255, 0, 0, 255}));
  // Infected everywhere: the whole-cell overlay covers the ground.
  const CapturedFrame infected = draw(flat(8, -1000, true), looking_down(), &frames);
  EXPECT_EQ(r->terrain.overlay_vertex_count, r->terrain.terrain_vertex_count);
  EXPECT_EQ(pixel(infected, 160, 200), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(pixel(infected, 20, 230), (Rgba{0, 255, 0, 255}));
}

TEST_F(SurfacePassesTest, TileFramesWithoutThePaletteProgramUseTheRgbaAtlas) {
  TerrainFrames frames = one_tile_frames();
  frames.rgba_texture = solid_texture(*r, 4, 4, {200, 100, 50, 255});
  frames.shade_tables = {{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}};
  r->terrain_program.reset();
  const CapturedFrame frame = draw(flat(8, -1000), looking_down(), &frames);
  const Rgba p = pixel(frame, 160, 200);
  EXPECT_NEAR(p[0], 100, 1);
  EXPECT_NEAR(p[1], 50, 1);
  EXPECT_NEAR(p[2], 25, 1);
}

TEST_F(SurfacePassesTest, PassesLeaveTheStateTheyFound) {
  using GetIntegerv = void (*)(GLenum, GLint*);
  const auto get_integer = reinterpret_cast<GetIntegerv>(SDL_GL_GetProcAddress("glGetIntegerv"));
  ASSERT_NE(get_integer, nullptr);
  TerrainFrames frames = one_tile_frames();
  frames.index_texture = solid_texture(*r, 1, 1, {0, 0, 0, 255});
  frames.palette_texture = solid_texture(*r, 16, 32, {0, 0, 0, 255});
  frames.rgba_texture = frames.index_texture;
  frames.overlay_texture = frames.index_texture;
  const TerrainGrid grid = flat(-1, 0, true);  // ground just under the sea, infected
  const auto check = [&](bool fog, const char* what) {
    EXPECT_EQ(r->gl.IsEnabled(GL_FOG), fog ? GL_TRUE : GL_FALSE) << what;
    for (GLenum cap : {GL_BLEND, GL_TEXTURE_2D, GL_ALPHA_TEST, GL_POLYGON_OFFSET_FILL, GL_VERTEX_ARRAY, GL_COLOR_ARRAY,
                       GL_TEXTURE_COORD_ARRAY}) {
      EXPECT_EQ(r->gl.IsEnabled(cap), GL_FALSE) << what << " " << cap;
    }
    EXPECT_EQ(r->gl.IsEnabled(GL_CULL_FACE), GL_TRUE) << what;
    EXPECT_EQ(r->gl.IsEnabled(GL_DEPTH_TEST), GL_TRUE) << what;
    GLint value = -1;
    get_integer(GL_CURRENT_PROGRAM, &value);
    EXPECT_EQ(value, 0) << what;
    get_integer(GL_ACTIVE_TEXTURE, &value);
    EXPECT_EQ(value, GL_TEXTURE0) << what;
    get_integer(GL_DEPTH_WRITEMASK, &value);
    EXPECT_EQ(value, GL_TRUE) << what;
  };
  for (const bool fog : {false, true}) {
    for (const std::optional<std::uint32_t> effect :
         {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{3}}) {
      for (const TerrainFrames* f :
           {static_cast<const TerrainFrames*>(nullptr), static_cast<const TerrainFrames*>(&frames)}) {
        r->set_fog(fog, 10.0f, 40.0f, SKY);
        r->begin_scene(true);
        r->set_projection_effect(effect);
        r->clear(0, 0, 0);
        r->set_camera(looking_down());
        r->draw_terrain(grid, COLOR_TABLE, f, nullptr, 8000);
        check(fog, "terrain");
        r->draw_water(grid, 0.0f, WATER, 0, nullptr);
        check(fog, "water");
      }
    }
  }
  // A frame whose terrain cache holds draws the same picture again.
  const CapturedFrame first = draw(flat(8, -1000), looking_down());
  const std::uint64_t count = r->terrain.terrain_vertex_count;
  const CapturedFrame again = draw(flat(8, -1000), looking_down());
  EXPECT_EQ(again.rgba, first.rgba);
  EXPECT_EQ(r->terrain.terrain_vertex_count, count);
  // Dropping the cache forgets the mesh.
  r->invalidate_terrain_cache();
  EXPECT_EQ(r->terrain.terrain_vertex_count, 0u);
  EXPECT_FALSE(r->terrain.terrain_cache_key);
}

}  // namespace
}  // namespace qel_render::gl_backend::surface_passes_test
