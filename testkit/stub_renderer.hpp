/*
 * Answers the renderer interface without a graphics device. Calls a test may want to check leave a
 * count or their arguments in one shared record, while the remaining drawing calls do nothing.
 * Answers come from public fields that a test can fill in beforehand, or from fixed values. Only
 * the world-model fog and the submission policy link the two sides, their setters writing a field
 * that a getter reads, so a resize or display change is recorded without altering any later
 * answer.
 */
#pragma once

// A renderer that draws nothing and counts what it was asked to do, standing
// in for a real backend. Header only: the test kit itself does not link the
// renderer component.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "qel_render/renderer.hpp"
#include "qel_render/window/display.hpp"

namespace testkit {

class StubRenderer final : public qel_render::Renderer {
 public:
  using Renderer = qel_render::Renderer;

  // What was asked of the renderer so far.
  struct Calls {
    // Counts and lists only grow here; a test that wants one phase alone can assign a fresh Calls
    // between phases.
    int clears = 0;
    int presents = 0;
    int captures = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> fullscreen_draws;  // width, height
    std::vector<std::pair<std::uint32_t, std::uint32_t>> resizes;
    std::vector<qel_render::window::display::DisplayRequest> displays;
    std::vector<std::tuple<qel_render::config::ImageScaling, std::uint32_t, std::uint32_t>> scalings;
    std::vector<qel_render::OverlayDepthPolicy> overlay_policies;
  };
  Calls calls;
  // What capture_frame answers.
  std::optional<qel_render::CapturedFrame> captured;
  qel_render::window::WindowPlacement placement;
  std::string backend{"Software"};
  // What set_display answers: an error text refuses every display change.
  std::optional<std::string> display_refusal;
  // Stays as the test left it: an accepted set_display does not store the requested display here.
  std::optional<std::int32_t> display;  // the display index
  qel_render::UiSubmissionPolicy policy = qel_render::UiSubmissionPolicy::CenteredFit;
  qel_render::WorldModelFog fog;  // the retained world-model fog

  std::string_view backend_name() const override { return backend; }
  void begin_scene(bool) override {}
  void clear(float, float, float) override { ++calls.clears; }
  void present() override { ++calls.presents; }
  std::optional<qel_render::CapturedFrame> capture_frame(bool) override {
    // Counted even when there is no frame to give; the frame is copied, not moved, so repeated
    // captures get the same one.
    ++calls.captures;
    return captured;
  }
  // Only recorded: after resize(800, 600) the viewport is still reported as 640 by 480.
  void resize(std::uint32_t width, std::uint32_t height) override { calls.resizes.emplace_back(width, height); }
  void set_camera(const qel_render::camera::Camera&) override {}
  void set_projection_effect(std::optional<std::uint32_t>) override {}
  void set_scene_projection_authority(const qel_render::SceneProjectionAuthority&) override {}
  qel_render::SceneProjectionAuthority scene_projection_authority() const override { return {}; }
  void set_fog(bool, float, float, std::array<float, 3>) override {}
  void set_world_model_fog(const qel_render::WorldModelFog& f) override { fog = f; }
  // Ignores the stored fog: after set_world_model_fog this still gives a default value, and
  // retained_world_model_fog is the one that returns what was set.
  qel_render::WorldModelFog world_model_fog() const override { return {}; }
  qel_render::WorldModelFog retained_world_model_fog() const override { return fog; }
  std::optional<qel_render::FogPlanes> world_fog_planes() const override { return std::nullopt; }
  void draw_terrain(const qel_formats::terrain::TerrainGrid&, std::span<const std::uint8_t>,
                    const qel_render::TerrainFrames*, const qel_render::TerrainLightWindow*, std::uint32_t) override {}
  void draw_water(const qel_formats::terrain::TerrainGrid&, float, std::array<float, 3>, std::uint64_t,
                  const qel_render::WaterFrames*) override {}
  void draw_model_body(const qel_render::ModelBodySubmission&) override {}
  void draw_model_billboards(const qel_render::ModelBillboardSubmission&) override {}
  void draw_world_sprites(std::span<const qel_render::WorldSprite>) override {}
  std::optional<qel_render::TextureId> create_texture(std::span<const std::uint8_t>, std::uint32_t,
                                                      std::uint32_t) override {
    // Every texture gets the id 1, here and for indexed ones, so ids cannot tell textures apart
    // and creation never reports failure.
    return 1;
  }
  std::optional<qel_render::TextureId> create_indexed_model_texture(
      const qel_render::IndexedModelTextureDescription&) override {
    return 1;
  }
  void destroy_texture(qel_render::TextureId) override {}
  void draw_sprite(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t, std::int32_t, std::int32_t) override {}
  void draw_material_sprite(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t, std::int32_t, std::int32_t,
                            std::uint8_t) override {}
  void draw_material_sprite_quad(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t,
                                 const qel_render::ScreenQuad&, std::uint8_t) override {}
  void set_sprite_clip(std::optional<qel_render::ClipRect>) override {}
  void draw_additive_sprite_at_depth(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t, std::int32_t,
                                     std::int32_t, float, float, float) override {}
  // Keeps the size alone; the pixels are neither read nor checked against it.
  void draw_fullscreen(std::span<const std::uint8_t>, std::uint32_t width, std::uint32_t height) override {
    calls.fullscreen_draws.emplace_back(width, height);
  }
  void draw_color_overlay(float, float, float, float) override {}
  std::pair<std::uint32_t, std::uint32_t> viewport_size() const override { return {640, 480}; }
  qel_render::UiSubmissionPolicy ui_submission_policy() const override { return policy; }
  // Takes effect at once, so code that switches the policy and later restores it reads back its
  // own values.
  void set_ui_submission_policy(qel_render::UiSubmissionPolicy p) override { policy = p; }
  float authored_pixel_scale() const override { return 1.0f; }
  std::expected<void, std::string> set_display(const qel_render::window::display::DisplayRequest& request) override {
    // Recorded before the refusal check, so refused requests appear in the list too.
    calls.displays.push_back(request);
    // The text is copied, so the refusal holds for each later call until the test resets the
    // field.
    if (display_refusal) return std::unexpected(*display_refusal);
    return {};
  }
  std::optional<std::int32_t> display_index() const override { return display; }
  qel_render::window::WindowPlacement window_placement() const override { return placement; }
  void set_scaling_mode(qel_render::config::ImageScaling scaling, std::uint32_t width, std::uint32_t height) override {
    // Scaling changes keep their order, with the size passed alongside; repeats are not merged.
    calls.scalings.emplace_back(scaling, width, height);
  }
  void set_overlay_depth_policy(qel_render::OverlayDepthPolicy policy_kind) override {
    calls.overlay_policies.push_back(policy_kind);
  }
};

}  // namespace testkit
