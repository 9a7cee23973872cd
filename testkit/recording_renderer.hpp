#pragma once

// A renderer that draws nothing and records the 2-D drawing asked of it, in
// order: scenes begun, clears, sprites with their window rectangles and
// blends, clip changes and cameras. Its viewport, interface layout and model
// support are set by the test. Header only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qel_render/renderer.hpp"

namespace testkit {

class RecordingRenderer final : public qel_render::Renderer {
 public:
  struct Sprite {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::optional<std::uint8_t> blend;  // none for a plain sprite

    // The colour of pixel (px, py) of the picture.
    std::array<std::uint8_t, 4> at(std::uint32_t px, std::uint32_t py) const {
      const std::size_t i = (std::size_t{py} * width + px) * 4;
      return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }
  };
  struct Clip {
    std::optional<qel_render::ClipRect> rect;
  };
  struct Scene {
    bool fog = false;
  };
  struct Clear {
    float red = 0, green = 0, blue = 0;
  };
  struct ClearDepth {};
  using Call = std::variant<Scene, Clear, ClearDepth, Sprite, Clip, qel_render::camera::Camera>;

  std::pair<std::uint32_t, std::uint32_t> viewport{640, 480};
  qel_render::UiSubmissionPolicy policy = qel_render::UiSubmissionPolicy::CenteredScaled;
  bool models = true;
  std::vector<Call> calls;

  // The calls of one kind, in order.
  template <class T>
  std::vector<T> all() const {
    std::vector<T> out;
    for (const Call& c : calls)
      if (const T* v = std::get_if<T>(&c)) out.push_back(*v);
    return out;
  }

  std::string_view backend_name() const override { return "Recording"; }
  void begin_scene(bool fog) override { calls.emplace_back(Scene{fog}); }
  void clear(float r, float g, float b) override { calls.emplace_back(Clear{r, g, b}); }
  void present() override {}
  std::optional<qel_render::CapturedFrame> capture_frame(bool) override { return std::nullopt; }
  void clear_depth() override { calls.emplace_back(ClearDepth{}); }
  void resize(std::uint32_t, std::uint32_t) override {}
  void set_camera(const qel_render::camera::Camera& camera) override { calls.emplace_back(camera); }
  void set_projection_effect(std::optional<std::uint32_t>) override {}
  void set_scene_projection_authority(const qel_render::SceneProjectionAuthority&) override {}
  qel_render::SceneProjectionAuthority scene_projection_authority() const override { return {}; }
  void set_fog(bool, float, float, std::array<float, 3>) override {}
  void set_world_model_fog(const qel_render::WorldModelFog&) override {}
  qel_render::WorldModelFog world_model_fog() const override { return {}; }
  qel_render::WorldModelFog retained_world_model_fog() const override { return {}; }
  std::optional<qel_render::FogPlanes> world_fog_planes() const override { return std::nullopt; }
  void draw_terrain(const qel_formats::terrain::TerrainGrid&, std::span<const std::uint8_t>,
                    const qel_render::TerrainFrames*, const qel_render::TerrainLightWindow*, std::uint32_t) override {}
  void draw_water(const qel_formats::terrain::TerrainGrid&, float, std::array<float, 3>, std::uint64_t,
                  const qel_render::WaterFrames*) override {}
  void draw_model_body(const qel_render::ModelBodySubmission&) override {}
  void draw_model_billboards(const qel_render::ModelBillboardSubmission&) override {}
  void draw_world_sprites(std::span<const qel_render::WorldSprite>) override {}
  bool supports_models() const override { return models; }
  std::optional<qel_render::TextureId> create_texture(std::span<const std::uint8_t>, std::uint32_t,
                                                      std::uint32_t) override {
    return std::nullopt;
  }
  std::optional<qel_render::TextureId> create_indexed_model_texture(
      const qel_render::IndexedModelTextureDescription&) override {
    return std::nullopt;
  }
  void destroy_texture(qel_render::TextureId) override {}
  void draw_sprite(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, std::int32_t x,
                   std::int32_t y) override {
    calls.emplace_back(Sprite{{rgba.begin(), rgba.end()}, width, height, x, y, std::nullopt});
  }
  void draw_material_sprite(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                            std::int32_t x, std::int32_t y, std::uint8_t blend) override {
    calls.emplace_back(Sprite{{rgba.begin(), rgba.end()}, width, height, x, y, blend});
  }
  void draw_material_sprite_quad(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t,
                                 const qel_render::ScreenQuad&, std::uint8_t) override {}
  void set_sprite_clip(std::optional<qel_render::ClipRect> clip) override { calls.emplace_back(Clip{clip}); }
  void draw_additive_sprite_at_depth(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t, std::int32_t,
                                     std::int32_t, float, float, float) override {}
  void draw_fullscreen(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t) override {}
  void draw_color_overlay(float, float, float, float) override {}
  std::pair<std::uint32_t, std::uint32_t> viewport_size() const override { return viewport; }
  qel_render::UiSubmissionPolicy ui_submission_policy() const override { return policy; }
  void set_ui_submission_policy(qel_render::UiSubmissionPolicy p) override { policy = p; }
  float authored_pixel_scale() const override { return 1.0f; }
  std::expected<void, std::string> set_display(const qel_render::window::display::DisplayRequest&) override {
    return {};
  }
  std::optional<std::int32_t> display_index() const override { return std::nullopt; }
  qel_render::window::WindowPlacement window_placement() const override { return {}; }
  void set_scaling_mode(qel_render::config::ImageScaling, std::uint32_t, std::uint32_t) override {}
};

}  // namespace testkit
