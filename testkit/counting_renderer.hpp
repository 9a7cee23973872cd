/*
 * Stands in for a real renderer by recording texture and sprite creation and destruction while
 * ignoring drawing and settings. The three texture calls go through make(), which numbers the
 * attempts, can refuse one of them, and otherwise stores a copy of the pixels under a new handle.
 * Native sprites have their own list and limit but draw handles from the same counter, so `alive`
 * can hold both kinds without a clash. Creation adds a handle to `alive` and destroy_texture
 * removes it, whereas the other records only grow.
 */
#pragma once

// A renderer that draws nothing and keeps count of the textures and native
// sprites made through it: which are alive, what each was made from, and a
// creation that can be made to fail.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "qel_render/native.hpp"
#include "qel_render/renderer.hpp"

namespace testkit {

class CountingRenderer : public qel_render::Renderer {
 public:
  // What one creation call was given. The pixels are copied, so the caller's buffer may go away
  // afterwards; their length is not compared with width and height.
  struct Texture {
    qel_render::TextureId id = 0;
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool nearest = false;
  };

  // The texture creation (counted from 0, native sprites apart) that fails; none fails by default.
  std::optional<std::size_t> fail_texture;
  // Native sprites are accepted, as the software renderer does, until this many have been made.
  std::optional<std::size_t> native_sprite_limit;

  // Entries stay after their texture is destroyed, so its pixels can still be looked at; `alive`
  // tells whether the handle is still in use.
  std::vector<Texture> textures;  // every texture made, in order
  // Holding the shared pointers keeps each source alive as long as this renderer, even after its
  // sprite is destroyed.
  std::vector<std::shared_ptr<const qel_render::NativeSpriteSource>> native_sprites;
  // Each call adds an entry, so a handle destroyed twice appears twice.
  std::vector<qel_render::TextureId> destroyed;  // in order
  std::set<qel_render::TextureId> alive;

  std::string_view backend_name() const override { return "Counting"; }
  void begin_scene(bool) override {}
  void clear(float, float, float) override {}
  void present() override {}
  std::optional<qel_render::CapturedFrame> capture_frame(bool) override { return std::nullopt; }
  void resize(std::uint32_t, std::uint32_t) override {}
  void set_camera(const qel_render::camera::Camera&) override {}
  void set_projection_effect(std::optional<std::uint32_t>) override {}
  void set_scene_projection_authority(const qel_render::SceneProjectionAuthority&) override {}
  // Settings are not kept: this and the fog getters return default values whatever was set before.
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
  std::optional<qel_render::TextureId> create_texture(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                      std::uint32_t height) override {
    return make(rgba, width, height, false);
  }
  std::optional<qel_render::TextureId> create_texture_nearest(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                              std::uint32_t height) override {
    return make(rgba, width, height, true);
  }
  std::optional<qel_render::TextureId> create_indexed_model_texture(
      const qel_render::IndexedModelTextureDescription& d) override {
    // Only the description's pixels and size are recorded, so the entry looks the same as one from
    // create_texture.
    return make(d.rgba, d.width, d.height, false);
  }
  std::optional<qel_render::TextureId> create_native_sprite(
      std::shared_ptr<const qel_render::NativeSpriteSource> source) override {
    // With no limit set, each native sprite is refused. The limit counts sprites ever made, not
    // those alive: with a limit of 2, destroying one of two does not make room for a third. A
    // refusal uses up no handle.
    if (!native_sprite_limit || native_sprites.size() >= *native_sprite_limit) return std::nullopt;
    native_sprites.push_back(std::move(source));
    alive.insert(next_id_);
    return next_id_++;
  }
  void destroy_texture(qel_render::TextureId texture) override {
    destroyed.push_back(texture);
    // Erasing a handle that is not in the set does nothing, so unknown or repeated handles are
    // accepted here.
    alive.erase(texture);
  }
  void draw_sprite(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t, std::int32_t, std::int32_t) override {}
  void draw_material_sprite(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t, std::int32_t, std::int32_t,
                            std::uint8_t) override {}
  void draw_material_sprite_quad(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t,
                                 const qel_render::ScreenQuad&, std::uint8_t) override {}
  void set_sprite_clip(std::optional<qel_render::ClipRect>) override {}
  void draw_additive_sprite_at_depth(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t, std::int32_t,
                                     std::int32_t, float, float, float) override {}
  void draw_fullscreen(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t) override {}
  void draw_color_overlay(float, float, float, float) override {}
  // Fixed size; resize() does not change it.
  std::pair<std::uint32_t, std::uint32_t> viewport_size() const override { return {640, 480}; }
  qel_render::UiSubmissionPolicy ui_submission_policy() const override {
    return qel_render::UiSubmissionPolicy::CenteredFit;
  }
  void set_ui_submission_policy(qel_render::UiSubmissionPolicy) override {}
  float authored_pixel_scale() const override { return 1.0f; }
  std::expected<void, std::string> set_display(const qel_render::window::display::DisplayRequest&) override {
    // An empty expected means success, so a display request is accepted without any effect.
    return {};
  }
  std::optional<std::int32_t> display_index() const override { return std::nullopt; }
  qel_render::window::WindowPlacement window_placement() const override { return {}; }
  void set_scaling_mode(qel_render::config::ImageScaling, std::uint32_t, std::uint32_t) override {}

  // The texture made with handle `id`.
  const Texture* texture(qel_render::TextureId id) const {
    // Searches textures only, destroyed ones included; the handle of a native sprite gives
    // nullptr. The pointer goes into a vector, so creating another texture may invalidate it.
    const auto it = std::find_if(textures.begin(), textures.end(), [&](const Texture& t) { return t.id == id; });
    return it == textures.end() ? nullptr : &*it;
  }

 private:
  std::optional<qel_render::TextureId> make(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                            std::uint32_t height, bool nearest) {
    // The attempt is counted before the failure check, so a refused creation uses up its number
    // but no handle. With fail_texture = 1, three calls return handle 1, nothing, then handle 2.
    const std::size_t n = creations_++;
    if (fail_texture && n == *fail_texture) return std::nullopt;
    textures.push_back(Texture{next_id_, {rgba.begin(), rgba.end()}, width, height, nearest});
    alive.insert(next_id_);
    return next_id_++;
  }

  std::size_t creations_ = 0;
  // Shared by textures and native sprites. It starts at 1, which keeps the first handles apart
  // from the 0 of a default Texture.
  qel_render::TextureId next_id_ = 1;
};

}  // namespace testkit
