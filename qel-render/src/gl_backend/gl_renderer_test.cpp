// The OpenGL backend on a real context (Mesa under Xvfb in CI): what reaches
// the window's pixels.

#include "qel_render/gl_backend/gl_renderer.hpp"
#include "qel_render/gl_backend/gl_test_fixture.hpp"

#include <SDL.h>
#include <gtest/gtest.h>
#include <png.h>

#include <numbers>
#include <sstream>

#include "qel_render/renderer_factory.hpp"
#include "qel_render/ui_mapping.hpp"
#include "qel_render/window/display.hpp"
#include "testkit/process.hpp"
#include "testkit/x11_game_window.hpp"

namespace qel_render::gl_backend::gl_renderer_test {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

std::vector<std::uint8_t> solid_image(std::uint32_t width, std::uint32_t height, Rgba color) {
  std::vector<std::uint8_t> rgba;
  rgba.reserve(std::size_t{width} * height * 4);
  for (std::uint32_t i = 0; i < width * height; ++i) rgba.insert(rgba.end(), color.begin(), color.end());
  return rgba;
}

Rgba pixel(const CapturedFrame& frame, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * frame.width + x) * 4;
  return {frame.rgba[at], frame.rgba[at + 1], frame.rgba[at + 2], frame.rgba[at + 3]};
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class GlRendererTest : public gl_test::GlWindowTest {
 protected:
  GlRenderer& make(std::uint32_t width, std::uint32_t height, window::WindowPlacement placement = {},
                   void* (*gl_function)(const char*) = nullptr) {
    testing::internal::CaptureStderr();
    auto result = [&] {
      if (gl_function == nullptr) return create_renderer(*game_window, width, height, false, false, placement);
      RendererPlatform platform = sdl_renderer_platform(*game_window);
      platform.gl_function = gl_function;
      return create_renderer(platform, width, height, false, false, placement);
    }();
    log = testing::internal::GetCapturedStderr();
    if (!result) {
      ADD_FAILURE() << result.error();
      throw std::runtime_error(result.error());
    }
    EXPECT_FALSE(result->is_software);
    created = std::move(result->renderer);
    return static_cast<GlRenderer&>(*created);
  }

  std::string log;
};

TEST_F(GlRendererTest, StartsWithItsProgramsAndReportsThem) {
  GlRenderer& r = make(800, 600, {window::WindowPlacement::Windowed{10, 20, 1024, 768}});
  const auto reported = lines(log);
  ASSERT_EQ(reported.size(), 5u) << log;
  EXPECT_TRUE(reported[0].starts_with("OpenGL initialized: ")) << reported[0];
  EXPECT_GT(reported[0].size(), std::string_view("OpenGL initialized: ").size());
  EXPECT_EQ(reported[1], "Indexed affine model shader active");
  EXPECT_EQ(reported[2], "Indexed affine terrain shader active");
  EXPECT_EQ(reported[3], "Indexed affine water shader active");
  EXPECT_EQ(reported[4], "Projected RGBA compatibility shader active");
  EXPECT_EQ(r.backend_name(), "OpenGL 2.1");
  for (const auto* program : {&r.model_program, &r.terrain_program, &r.water_program, &r.compatibility_program}) {
    ASSERT_TRUE(*program);
    // Every program takes the underwater projection.
    EXPECT_GE((*program)->location(Uniform::LogicalViewportSize), 0);
    EXPECT_GE((*program)->location(Uniform::UnderwaterProjectionOffsets), 0);
    EXPECT_GE((*program)->location(Uniform::UnderwaterProjectionEnabled), 0);
  }
  EXPECT_GE(r.model_program->location(Uniform::PaletteTex), 0);
  EXPECT_GE(r.compatibility_program->location(Uniform::DiffuseTex), 0);
  EXPECT_EQ(r.compatibility_program->location(Uniform::PaletteTex), -1);

  // The windowed placement's own size wins over the requested one.
  EXPECT_EQ(r.viewport_size(), (std::pair<std::uint32_t, std::uint32_t>{1024, 768}));
  int w = 0, h = 0;
  SDL_GetWindowSize(r.window.get(), &w, &h);
  EXPECT_EQ(w, 1024);
  EXPECT_EQ(h, 768);
  const auto placement = r.window_placement();
  ASSERT_TRUE(std::holds_alternative<window::WindowPlacement::Windowed>(placement.value));
  EXPECT_EQ(std::get<window::WindowPlacement::Windowed>(placement.value).width, 1024);
  EXPECT_EQ(game_window->window_id(), SDL_GetWindowID(r.window.get()));

  // The camera leaves its pitch bias for the terrain pass.
  camera::Camera c;
  r.set_camera(c);
  EXPECT_EQ(r.camera.pitch_depth_bias, 512);
  c.pitch = -std::numbers::pi_v<float> / 2;
  r.set_camera(c);
  EXPECT_EQ(r.camera.pitch_depth_bias, -1728);
  // Every program runs with the underwater wobble and without it.
  r.set_projection_effect(5);
  EXPECT_EQ(r.projection_effect, 5u);
  r.begin_scene(true);
  EXPECT_EQ(r.projection_effect, std::nullopt);
}

// A driver that compiles no shader of ours: glGetShaderiv answers 0 for
// everything, so every compile fails with an empty log.
void* driver_without_glsl(const char* name) {
  if (std::string_view(name) == "glGetShaderiv") {
    return reinterpret_cast<void*>(+[](GLuint, GLenum, GLint* value) { *value = 0; });
  }
  return SDL_GL_GetProcAddress(name);
}

TEST_F(GlRendererTest, WorksWithoutItsPrograms) {
  GlRenderer& r = make(64, 48, {}, driver_without_glsl);
  const auto reported = lines(log);
  ASSERT_EQ(reported.size(), 5u) << log;
  EXPECT_EQ(reported[1], "Model shader unavailable; using fixed-function fallback: ");
  EXPECT_EQ(reported[2], "Terrain shader unavailable; using RGBA fallback: ");
  EXPECT_EQ(reported[3], "Water shader unavailable; using RGBA fallback: ");
  EXPECT_EQ(reported[4],
            "Compatibility shader unavailable; fixed-function 3-D fallbacks cannot use underwater projection: ");
  EXPECT_FALSE(r.model_program || r.terrain_program || r.water_program || r.compatibility_program);
  r.set_projection_effect(3);
  r.begin_scene(true);
  r.clear(0.0f, 1.0f, 0.0f);
  r.draw_color_overlay(1.0f, 0.0f, 0.0f, 1.0f);
  EXPECT_EQ(r.capture_frame(true)->rgba, solid_image(64, 48, {255, 0, 0, 255}));
}

TEST_F(GlRendererTest, ClearGivesAPngOfTheViewportInThatColour) {
  GlRenderer& r = make(320, 240);
  r.begin_scene(true);
  r.clear(0.2f, 0.4f, 0.6f);
  const auto frame = r.capture_frame(true);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->width, 320u);
  ASSERT_EQ(frame->height, 240u);
  EXPECT_EQ(frame->rgba, solid_image(320, 240, {51, 102, 153, 255}));

  testkit::TempDir dir;
  const auto path = dir / "clear.png";
  ASSERT_TRUE(frame->write_png(path));
  const auto check = testkit::run_process({"/usr/bin/env", "pngcheck", "-v", path.string()});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("320 x 240 image, 24-bit RGB, non-interlaced"), std::string::npos) << check.out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_file(&image, path.c_str()), 0) << image.message;
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_NE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr), 0) << image.message;
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    ASSERT_EQ((std::array{rgb[i], rgb[i + 1], rgb[i + 2]}), (std::array<std::uint8_t, 3>{51, 102, 153})) << i / 3;
  }

  // The presented frame is read from the front buffer; whether a driver keeps
  // it there after the swap is the driver's business (llvmpipe does not), but
  // a frame of the viewport's size always comes back.
  r.present();
  const auto presented = r.capture_frame(false);
  ASSERT_TRUE(presented);
  EXPECT_EQ(presented->rgba.size(), 320u * 240u * 4u);

  // Frames wanted for a picture are kept as they are shown, whatever the
  // driver does with its front buffer; switched off, the copy is let go.
  r.keep_presented_frames(true);
  r.begin_scene(true);
  r.clear(0.6f, 0.4f, 0.2f);
  r.present();
  r.begin_scene(true);
  r.clear(0.0f, 0.0f, 0.0f);
  EXPECT_EQ(r.capture_frame(false)->rgba, solid_image(320, 240, {153, 102, 51, 255}));
  r.keep_presented_frames(false);
  r.present();
  EXPECT_EQ(r.capture_frame(false)->rgba.size(), 320u * 240u * 4u);
}

TEST_F(GlRendererTest, ALetterboxedViewportKeepsItsBordersBlack) {
  GlRenderer& r = make(400, 240);
  r.set_scaling_mode(config::ImageScaling::FourThree, 320, 240);
  EXPECT_EQ(r.viewport, (Viewport{40, 0, 320, 240}));
  r.begin_scene(true);
  r.clear(1.0f, 0.0f, 0.0f);
  const auto frame = r.capture_frame(true);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 320u);
  EXPECT_EQ(frame->rgba, solid_image(320, 240, {255, 0, 0, 255}));
  std::vector<std::uint8_t> window(400 * 240 * 4);
  r.gl.ReadPixels(0, 0, 400, 240, GL_RGBA, GL_UNSIGNED_BYTE, window.data());
  for (std::uint32_t x : {0u, 39u, 360u, 399u}) {
    for (std::uint32_t y : {0u, 239u}) {
      const std::uint8_t* p = &window[(y * 400 + x) * 4];
      EXPECT_EQ((Rgba{p[0], p[1], p[2], p[3]}), (Rgba{0, 0, 0, 255})) << x << "," << y;
    }
  }

  // A drawable of nothing still lays out a pixel.
  r.resize(0, 0);
  EXPECT_EQ(r.drawable_size, (PixelSize{1, 1}));
  EXPECT_EQ(r.viewport, (Viewport{0, 0, 1, 1}));

  // A display change lays the viewport out for the window's new size.
  const auto changed = r.set_display({640, 400, config::display::WindowMode::Window});
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(r.drawable_size, (PixelSize{640, 400}));
  EXPECT_EQ(r.viewport, (Viewport{53, 0, 533, 400}));
}

TEST_F(GlRendererTest, ASpriteLandsWhereTheUiMappingSaysAndTheClipCutsIt) {
  // A 500 × 300 window shows a 4:3 viewport of 400 × 300 pixels at x = 50,
  // with a logical size of 320 × 240: one logical unit is 1.25 pixels.
  GlRenderer& r = make(500, 300);
  r.set_scaling_mode(config::ImageScaling::FourThree, 320, 240);
  ASSERT_EQ(r.viewport_size(), (std::pair<std::uint32_t, std::uint32_t>{320, 240}));
  const auto [lw, lh] = r.viewport_size();
  // An interface authored at 160 × 120 is drawn twice as large, centred.
  const auto mapping = ui_mapping::UiMapping::create(lw, lh, 160, 120, UiSubmissionPolicy::CenteredFit);
  const auto x = static_cast<std::int32_t>(static_cast<float>(mapping.offset_x) + 40 * mapping.scale);
  const auto y = static_cast<std::int32_t>(static_cast<float>(mapping.offset_y) + 30 * mapping.scale);
  ASSERT_EQ(x, 80);
  ASSERT_EQ(y, 60);

  // A 4 × 4 sprite: its top row red, the rest green.
  std::vector<std::uint8_t> sprite = solid_image(4, 4, {0, 255, 0, 255});
  for (int i = 0; i < 4; ++i) sprite[i * 4 + 1] = 0, sprite[i * 4] = 255;
  const Rgba background{0, 0, 255, 255};
  const auto draw = [&](std::optional<ClipRect> clip) {
    r.begin_scene(false);
    r.clear(0.0f, 0.0f, 1.0f);
    r.set_sprite_clip(clip);
    r.draw_material_sprite(sprite, 4, 4, x, y, 0);
    r.set_sprite_clip(std::nullopt);
    return *r.capture_frame(true);
  };

  // Logical (80, 60)–(84, 64) is viewport pixels (100, 75)–(105, 80).
  const CapturedFrame whole = draw(std::nullopt);
  for (std::uint32_t py = 70; py < 85; ++py) {
    for (std::uint32_t px = 95; px < 110; ++px) {
      const bool inside = px >= 100 && px < 105 && py >= 75 && py < 80;
      const Rgba want = !inside ? background : (py == 75 ? Rgba{255, 0, 0, 255} : Rgba{0, 255, 0, 255});
      EXPECT_EQ(pixel(whole, px, py), want) << px << "," << py;
    }
  }

  // Clipping to the sprite's left half keeps pixels 100 to 102 (102.5 widens out).
  const CapturedFrame clipped = draw(ClipRect{80, 60, 2, 4});
  for (std::uint32_t px = 95; px < 110; ++px) {
    const bool inside = px >= 100 && px < 103;
    EXPECT_EQ(pixel(clipped, px, 77), (inside ? Rgba{0, 255, 0, 255} : background)) << px;
  }

  // A pixel slice shorter than width × height × 4 draws nothing.
  const std::vector<std::uint8_t> short_slice(sprite.begin(), sprite.end() - 1);
  r.begin_scene(false);
  r.clear(0.0f, 0.0f, 1.0f);
  r.draw_sprite(short_slice, 4, 4, x, y);
  r.draw_material_sprite(short_slice, 4, 4, x, y, 0);
  r.draw_material_sprite_quad(short_slice, 4, 4, {{{80, 60}, {84, 60}, {84, 64}, {80, 64}}}, 0);
  r.draw_fullscreen(short_slice, 4, 4);
  r.draw_additive_sprite_at_depth(short_slice, 4, 4, x, y, 1.0f, 1.0f, 2.0f);
  EXPECT_EQ(r.capture_frame(true)->rgba, solid_image(320 * 5 / 4, 240 * 5 / 4, background));
}

TEST_F(GlRendererTest, FullScreenImagesOverlaysAndDepthSprites) {
  GlRenderer& r = make(160, 120);
  r.begin_scene(true);
  r.clear(0.0f, 0.0f, 0.0f);
  r.draw_fullscreen(solid_image(640, 480, {10, 20, 200, 255}), 640, 480);
  EXPECT_EQ(r.capture_frame(true)->rgba, solid_image(160, 120, {10, 20, 200, 255}));

  r.clear(0.0f, 0.0f, 0.0f);
  r.draw_color_overlay(1.0f, 1.0f, 1.0f, 0.0009f);
  EXPECT_EQ(pixel(*r.capture_frame(true), 80, 60), (Rgba{0, 0, 0, 255}));
  r.draw_color_overlay(1.0f, 1.0f, 1.0f, 0.5f);
  const Rgba half = pixel(*r.capture_frame(true), 80, 60);
  EXPECT_NEAR(half[0], 128, 1);

  // Additive sprites are depth-tested at their view depth: at the far plane
  // nothing is nearer than the cleared depth, at the near plane everything is.
  r.clear(0.0f, 0.0f, 0.0f);
  const auto glow = solid_image(8, 8, {100, 50, 25, 255});
  r.draw_additive_sprite_at_depth(glow, 8, 8, 10, 10, 50.0f, 1.0f, 50.0f);
  EXPECT_EQ(pixel(*r.capture_frame(true), 12, 12), (Rgba{0, 0, 0, 255}));
  r.draw_additive_sprite_at_depth(glow, 8, 8, 10, 10, 1.0f, 1.0f, 50.0f);
  r.draw_additive_sprite_at_depth(glow, 8, 8, 10, 10, 1.0f, 1.0f, 50.0f);
  EXPECT_EQ(pixel(*r.capture_frame(true), 12, 12), (Rgba{200, 100, 50, 255}));

  // GL fog follows the world-model fog at once; scenes without fog turn it off.
  r.set_world_model_fog({1, 10 * 256, 20 * 256, {0.5f, 0.5f, 0.5f}});
  EXPECT_TRUE(r.gl.IsEnabled(GL_FOG));
  r.begin_scene(false);
  EXPECT_FALSE(r.gl.IsEnabled(GL_FOG));
  EXPECT_EQ(r.world_model_fog().enabled, 0u);
  EXPECT_EQ(r.retained_world_model_fog().enabled, 1u);
  r.begin_scene(true);
  EXPECT_TRUE(r.gl.IsEnabled(GL_FOG));
  EXPECT_EQ(r.world_fog_planes(), (FogPlanes{10.0f, 20.0f}));
  r.draw_fullscreen(glow, 8, 8);
  EXPECT_TRUE(r.gl.IsEnabled(GL_FOG));
  r.draw_color_overlay(0, 0, 0, 0.5f);
  EXPECT_FALSE(r.gl.IsEnabled(GL_FOG));
}

TEST_F(GlRendererTest, TexturesAndTheirIndexedCompanions) {
  using IsTexture = GLboolean (*)(GLuint);
  using GetTexImage = void (*)(GLenum, GLint, GLenum, GLenum, void*);
  GlRenderer& r = make(64, 64);
  const auto is_texture = function<IsTexture>("glIsTexture");
  const auto get_tex_image = function<GetTexImage>("glGetTexImage");
  ASSERT_TRUE(is_texture && get_tex_image);

  EXPECT_EQ(r.create_texture(std::vector<std::uint8_t>(15), 2, 2), std::nullopt);
  EXPECT_EQ(r.create_texture({}, 2, 2), std::nullopt);
  EXPECT_EQ(r.create_texture(std::vector<std::uint8_t>(16), 0, 2), std::nullopt);
  const auto plain = r.create_texture(std::vector<std::uint8_t>(16), 2, 2);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(is_texture(*plain));
  EXPECT_TRUE(r.textures.empty());

  const auto read = [&](GLuint name) {
    std::vector<std::uint8_t> rgba(2 * 1 * 4);
    r.gl.BindTexture(GL_TEXTURE_2D, name);
    get_tex_image(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return rgba;
  };
  // A 2 × 1 image with palette indices 0 and 5; palette entry (row, index)
  // holds (row, index, 7, 255).
  std::vector<std::uint8_t> palette;
  for (std::uint8_t row = 0; row < 32; ++row) {
    for (std::uint8_t index = 0; index < 16; ++index) palette.insert(palette.end(), {row, index, 7, 255});
  }
  const std::vector<std::uint8_t> rgba = solid_image(2, 1, {9, 9, 9, 255});
  std::vector<std::uint8_t> indices = {0, 5};
  IndexedModelTextureDescription description{rgba, indices, palette, 2, 1, true};

  // Without the model program, faces use images expanded with rows 0 and 28;
  // index 0 of a masked texture is transparent black in both.
  const auto model_program = r.model_program;
  r.model_program.reset();
  const auto indexed = r.create_indexed_model_texture(description);
  ASSERT_TRUE(indexed);
  const IndexedModelTextures entry = r.textures.at(*indexed);
  ASSERT_TRUE(entry.plane_row0 && entry.plane_row28);
  EXPECT_EQ(read(*entry.plane_row0), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 5, 7, 255}));
  EXPECT_EQ(read(*entry.plane_row28), (std::vector<std::uint8_t>{0, 0, 0, 0, 28, 5, 7, 255}));
  EXPECT_EQ(read(entry.index_texture), (std::vector<std::uint8_t>{0, 0, 0, 255, 5, 0, 0, 255}));
  EXPECT_TRUE(entry.mask_zero);

  // An index past 15 cannot be expanded: nothing is made.
  indices[1] = 16;
  const std::size_t held = r.textures.size();
  EXPECT_EQ(r.create_indexed_model_texture(description), std::nullopt);
  EXPECT_EQ(r.textures.size(), held);
  // With the model program the index is stored as it is, and no planes are made.
  r.model_program = model_program;
  const auto unexpanded = r.create_indexed_model_texture(description);
  ASSERT_TRUE(unexpanded);
  const IndexedModelTextures shader_entry = r.textures.at(*unexpanded);
  EXPECT_FALSE(shader_entry.plane_row0 || shader_entry.plane_row28);
  EXPECT_EQ(read(shader_entry.index_texture), (std::vector<std::uint8_t>{0, 0, 0, 255, 16, 0, 0, 255}));

  // Short inputs are refused.
  for (auto broken : {IndexedModelTextureDescription{rgba, {indices.data(), 1}, palette, 2, 1, false},
                      IndexedModelTextureDescription{rgba, indices, {palette.data(), 2047}, 2, 1, false},
                      IndexedModelTextureDescription{{rgba.data(), 7}, indices, palette, 2, 1, false}}) {
    EXPECT_EQ(r.create_indexed_model_texture(broken), std::nullopt);
  }

  // Destroying deletes the texture and every companion it has.
  r.destroy_texture(*plain);
  EXPECT_FALSE(is_texture(*plain));
  r.destroy_texture(*indexed);
  for (GLuint name : {*indexed, entry.index_texture, entry.palette_texture, *entry.plane_row0, *entry.plane_row28}) {
    EXPECT_FALSE(is_texture(name)) << name;
  }
  r.destroy_texture(*unexpanded);
  for (GLuint name : {*unexpanded, shader_entry.index_texture, shader_entry.palette_texture}) {
    EXPECT_FALSE(is_texture(name)) << name;
  }
  EXPECT_TRUE(r.textures.empty());
}

}  // namespace
}  // namespace qel_render::gl_backend::gl_renderer_test
