/*
 * Stands in for a real renderer by turning each logged override into a small struct and appending
 * it to one list of variants. A test sets the public fields, runs the code under test, then reads
 * the list whole for the order across kinds, or through all<T>() for one kind. Getters answer from
 * the public fields or with fixed neutral values. Nothing here empties the list or resets the
 * counters, so a test that reuses the recorder clears them itself.
 */
#pragma once

// A renderer that draws nothing and records every call asked of it, in order,
// with its arguments: scenes begun, clears, cameras, projection effects and
// authorities, native viewports, terrain, water, model bodies, billboards,
// node ends, world sprites, textures made, sprites with their window
// rectangles and blends, clip changes and overlays. Calls that only read (the
// viewport size, policies, fog read-backs) are not logged. Its viewport,
// interface layout and model support are set by the test. Header only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qel_render/model_submission.hpp"
#include "qel_render/native.hpp"
#include "qel_render/renderer.hpp"

namespace testkit {

// The nested structs are filled by position from the override's arguments, so their field order
// must match the braces in the methods below. Many neighbouring fields share a type, and a swap
// would compile without complaint.
class RecordingRenderer final : public qel_render::Renderer {
 public:
  // Shared by draw_sprite and draw_material_sprite, with blend telling them apart: a material
  // sprite drawn with blend 0 holds the value 0, not an empty optional.
  struct Sprite {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::optional<std::uint8_t> blend;  // none for a plain sprite

    // The colour of pixel (px, py) of the picture.
    std::array<std::uint8_t, 4> at(std::uint32_t px, std::uint32_t py) const {
      // Four bytes per pixel, row by row: in a picture 4 wide, pixel (1, 2) starts at (2 * 4 + 1)
      // * 4 = 36. The widening to size_t comes first, so the product is not computed in 32 bits.
      // Coordinates must lie inside the picture; px equal to width would read the next row's first
      // pixel.
      const std::size_t i = (std::size_t{py} * width + px) * 4;
      return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }
  };
  // Sprites do not carry the clip they were drawn under. To find it, walk the calls back from the
  // sprite to the nearest Clip; an empty rect there means the call passed no rectangle.
  struct Clip {
    std::optional<qel_render::ClipRect> rect;
  };
  struct Scene {
    bool fog = false;
  };
  struct Clear {
    float red = 0, green = 0, blue = 0;
  };
  // Has no fields: its place among the other calls is all there is to record.
  struct ClearDepth {};
  struct ProjectionEffect {
    std::optional<std::uint32_t> phase;  // present while under water
  };
  // Wraps the value in a type of its own, so that all<Authority>() selects these calls by kind.
  struct Authority {
    qel_render::SceneProjectionAuthority authority;
  };
  struct NativeViewport {
    qel_render::NativeWorldViewport viewport;
  };
  struct Fog {
    bool enabled = false;
    float near = 0, far = 0;
    std::array<float, 3> colour{};
  };
  struct ModelFog {
    qel_render::WorldModelFog fog;
  };
  // The colour table is copied, but terrain, frames and light are kept as the caller's addresses.
  // They suit identity checks at any time, and may be followed only while the caller's objects
  // live. frames and light may be null; terrain comes from a reference.
  struct Terrain {
    const qel_formats::terrain::TerrainGrid* terrain = nullptr;
    std::vector<std::uint8_t> colour_table;
    const qel_render::TerrainFrames* frames = nullptr;
    const qel_render::TerrainLightWindow* light = nullptr;
    std::uint32_t elapsed_us = 0;
  };
  // As with Terrain, the grid and frames are borrowed addresses, while the colour and numbers are
  // copies.
  struct Water {
    const qel_formats::terrain::TerrainGrid* terrain = nullptr;
    float sea_level = 0;
    std::array<float, 3> colour{};
    std::uint64_t wave_clock = 0;
    const qel_render::WaterFrames* frames = nullptr;
  };
  // Keeps the vertex positions and face materials as copies, but of the faces themselves just the
  // count. vertices always equals positions.size() for a recorded body.
  struct ModelBody {
    std::size_t vertices = 0;
    std::size_t faces = 0;
    std::array<float, 3> origin{};
    std::vector<qel_render::ModelMaterial> face_materials;
    std::uint16_t radius = 0;
    std::array<float, 9> basis{};
    qel_render::ModelFog fog;
    std::uint8_t painter_placement = 0;
    std::vector<std::array<double, 3>> positions;  // model-local
  };
  // Only the number of billboards is kept, so a test can check how many were submitted but not
  // what they held.
  struct ModelBillboards {
    std::size_t billboards = 0;
  };
  struct EndModelNode {};
  struct WorldSprites {
    std::vector<qel_render::WorldSprite> sprites;
  };
  // Logged for failed creations too: id is then empty, while width and height still show what was
  // asked for.
  struct TextureMade {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<qel_render::TextureId> id;
  };
  struct TextureDestroyed {
    qel_render::TextureId id = 0;
  };
  // The pixels passed with the quad are not kept, unlike those of Sprite; the same goes for
  // DepthSprite and Fullscreen.
  struct SpriteQuad {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    qel_render::ScreenQuad quad{};
    std::uint8_t blend = 0;
  };
  struct DepthSprite {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    // Far comes before near, in the order of the draw call's parameters and the reverse of Fog.
    float depth = 0, far = 0, near = 0;
  };
  struct Fullscreen {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };
  struct ColourOverlay {
    float red = 0, green = 0, blue = 0, alpha = 0;
  };
  using Call =
      std::variant<Scene, Clear, ClearDepth, Sprite, Clip, qel_render::camera::Camera, ProjectionEffect, Authority,
                   NativeViewport, Fog, ModelFog, Terrain, Water, ModelBody, ModelBillboards, EndModelNode,
                   WorldSprites, TextureMade, TextureDestroyed, SpriteQuad, DepthSprite, Fullscreen, ColourOverlay>;

  // Changed by the test alone: resize() leaves it as it is.
  std::pair<std::uint32_t, std::uint32_t> viewport{640, 480};
  // This is a starting value; code under test can replace it through set_ui_submission_policy,
  // which leaves no entry in calls.
  qel_render::UiSubmissionPolicy policy = qel_render::UiSubmissionPolicy::CenteredScaled;
  bool models = true;
  // The id the next texture call hands out (counting up); 0 makes none.
  qel_render::TextureId next_texture = 0;
  // Holds all logged kinds in one sequence, which is what lets a test check, say, that a clip was
  // set before a sprite was drawn.
  std::vector<Call> calls;
  // Counted apart from calls, so the position of a present among the draws cannot be recovered.
  std::size_t presents = 0;  // how many frames were presented
  std::size_t captures = 0;  // how many frames were read back (none comes back)
  // Holds the last authority set, or what the test put here beforehand, and is what
  // scene_projection_authority() returns.
  qel_render::SceneProjectionAuthority authority;

  // The calls of one kind, in order.
  template <class T>
  std::vector<T> all() const {
    // T must be one of the alternatives of Call, or get_if does not compile; cameras are stored
    // unwrapped, so they are asked for by the renderer's own Camera type. The result is a copy,
    // and calls made later do not appear in it.
    std::vector<T> out;
    for (const Call& c : calls)
      if (const T* v = std::get_if<T>(&c)) out.push_back(*v);
    return out;
  }

  std::string_view backend_name() const override { return "Recording"; }
  void begin_scene(bool fog) override { calls.emplace_back(Scene{fog}); }
  void clear(float r, float g, float b) override { calls.emplace_back(Clear{r, g, b}); }
  void present() override { ++presents; }
  // Callers always meet the case of no frame coming back; the count shows that they asked.
  std::optional<qel_render::CapturedFrame> capture_frame(bool) override {
    ++captures;
    return std::nullopt;
  }
  void clear_depth() override { calls.emplace_back(ClearDepth{}); }
  // Leaves no trace in the log, and viewport_size() keeps its answer.
  void resize(std::uint32_t, std::uint32_t) override {}
  void set_camera(const qel_render::camera::Camera& camera) override { calls.emplace_back(camera); }
  void set_projection_effect(std::optional<std::uint32_t> phase) override {
    calls.emplace_back(ProjectionEffect{phase});
  }
  // The one setter that both logs and remembers: the log keeps the history, the field the latest
  // value for the getter.
  void set_scene_projection_authority(const qel_render::SceneProjectionAuthority& a) override {
    authority = a;
    calls.emplace_back(Authority{a});
  }
  qel_render::SceneProjectionAuthority scene_projection_authority() const override { return authority; }
  void set_fog(bool enabled, float near, float far, std::array<float, 3> colour) override {
    calls.emplace_back(Fog{enabled, near, far, colour});
  }
  void set_world_model_fog(const qel_render::WorldModelFog& fog) override { calls.emplace_back(ModelFog{fog}); }
  // Answers with a default value whatever set_world_model_fog was given, so code that reads the
  // fog back does not see its own setting here. The fog that was set is found in the ModelFog
  // entries.
  qel_render::WorldModelFog world_model_fog() const override { return {}; }
  qel_render::WorldModelFog retained_world_model_fog() const override { return {}; }
  std::optional<qel_render::FogPlanes> world_fog_planes() const override { return std::nullopt; }
  void draw_terrain(const qel_formats::terrain::TerrainGrid& terrain, std::span<const std::uint8_t> colour_table,
                    const qel_render::TerrainFrames* frames, const qel_render::TerrainLightWindow* light,
                    std::uint32_t elapsed_us) override {
    // The span is copied into a vector because the caller may reuse its buffer once the call
    // returns.
    calls.emplace_back(Terrain{&terrain, {colour_table.begin(), colour_table.end()}, frames, light, elapsed_us});
  }
  void draw_water(const qel_formats::terrain::TerrainGrid& terrain, float sea_level, std::array<float, 3> colour,
                  std::uint64_t wave_clock, const qel_render::WaterFrames* frames) override {
    calls.emplace_back(Water{&terrain, sea_level, colour, wave_clock, frames});
  }
  // Records the body even when models is false; that flag changes just the answer of
  // supports_models().
  void draw_model_body(const qel_render::ModelBodySubmission& body) override {
    calls.emplace_back(ModelBody{body.vertices.size(),
                                 body.faces.size(),
                                 body.origin,
                                 {body.face_materials.begin(), body.face_materials.end()},
                                 body.radius,
                                 body.basis,
                                 body.fog,
                                 body.painter_placement,
                                 {body.vertices.begin(), body.vertices.end()}});
  }
  void draw_model_billboards(const qel_render::ModelBillboardSubmission& billboards) override {
    calls.emplace_back(ModelBillboards{billboards.billboards.size()});
  }
  void end_model_node() override { calls.emplace_back(EndModelNode{}); }
  void draw_world_sprites(std::span<const qel_render::WorldSprite> sprites) override {
    calls.emplace_back(WorldSprites{{sprites.begin(), sprites.end()}});
  }
  bool supports_models() const override { return models; }
  // The pixels are ignored. Both creation methods go through made(), so they share one id counter
  // and their entries look alike.
  std::optional<qel_render::TextureId> create_texture(std::span<const std::uint8_t>, std::uint32_t width,
                                                      std::uint32_t height) override {
    return made(width, height);
  }
  std::optional<qel_render::TextureId> create_indexed_model_texture(
      const qel_render::IndexedModelTextureDescription& d) override {
    return made(d.width, d.height);
  }
  void set_native_world_viewport(const qel_render::NativeWorldViewport& viewport) override {
    calls.emplace_back(NativeViewport{viewport});
  }
  // Does not check that the id was handed out, and does not give it back for reuse: next_texture
  // is untouched.
  void destroy_texture(qel_render::TextureId id) override { calls.emplace_back(TextureDestroyed{id}); }
  void draw_sprite(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, std::int32_t x,
                   std::int32_t y) override {
    calls.emplace_back(Sprite{{rgba.begin(), rgba.end()}, width, height, x, y, std::nullopt});
  }
  void draw_material_sprite(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                            std::int32_t x, std::int32_t y, std::uint8_t blend) override {
    calls.emplace_back(Sprite{{rgba.begin(), rgba.end()}, width, height, x, y, blend});
  }
  void draw_material_sprite_quad(std::span<const std::uint8_t>, std::uint32_t width, std::uint32_t height,
                                 const qel_render::ScreenQuad& quad, std::uint8_t blend) override {
    calls.emplace_back(SpriteQuad{width, height, quad, blend});
  }
  // An empty clip is logged like any other, so removing a clip is visible in the sequence.
  void set_sprite_clip(std::optional<qel_render::ClipRect> clip) override { calls.emplace_back(Clip{clip}); }
  void draw_additive_sprite_at_depth(std::span<const std::uint8_t>, std::uint32_t width, std::uint32_t height,
                                     std::int32_t x, std::int32_t y, float depth, float far, float near) override {
    calls.emplace_back(DepthSprite{width, height, x, y, depth, far, near});
  }
  void draw_fullscreen(std::span<const std::uint8_t>, std::uint32_t width, std::uint32_t height) override {
    calls.emplace_back(Fullscreen{width, height});
  }
  void draw_color_overlay(float r, float g, float b, float a) override {
    calls.emplace_back(ColourOverlay{r, g, b, a});
  }
  std::pair<std::uint32_t, std::uint32_t> viewport_size() const override { return viewport; }
  qel_render::UiSubmissionPolicy ui_submission_policy() const override { return policy; }
  void set_ui_submission_policy(qel_render::UiSubmissionPolicy p) override { policy = p; }
  // Fixed at 1 whatever viewport and policy say, so code that scales by it works in unscaled
  // pixels.
  float authored_pixel_scale() const override { return 1.0f; }
  // The empty braces make an expected that holds success, so callers never take their error path
  // here.
  std::expected<void, std::string> set_display(const qel_render::window::display::DisplayRequest&) override {
    return {};
  }
  std::optional<std::int32_t> display_index() const override { return std::nullopt; }
  qel_render::window::WindowPlacement window_placement() const override { return {}; }
  void set_scaling_mode(qel_render::config::ImageScaling, std::uint32_t, std::uint32_t) override {}

 private:
  std::optional<qel_render::TextureId> made(std::uint32_t width, std::uint32_t height) {
    std::optional<qel_render::TextureId> id;
    // Starting from 5, two calls hand out 5 and 6 and leave next_texture at 7. At 0 the counter
    // does not move, so each creation keeps failing until the test sets another value; as 0 is the
    // initial value, a fresh recorder makes no textures.
    if (next_texture != 0) id = next_texture++;
    calls.emplace_back(TextureMade{width, height, id});
    return id;
  }
};

}  // namespace testkit
