#pragma once

// The OpenGL 2.1 backend of `Renderer`. The record below is what the drawing
// modules of the backend read; every operation runs on the thread that made
// the renderer, with its context current.

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "qel_render/camera.hpp"
#include "qel_render/gl_backend/frame_state.hpp"
#include "qel_render/gl_backend/gl_api.hpp"
#include "qel_render/gl_backend/model_faces.hpp"
#include "qel_render/gl_backend/shaders.hpp"
#include "qel_render/gl_backend/sprite_quads.hpp"
#include "qel_render/gl_backend/surface_mesh.hpp"
#include "qel_render/renderer.hpp"

namespace qel_render::gl_backend {

// The extra GL textures of a palette-indexed model texture, kept under the
// name of its main RGBA image.
struct IndexedModelTextures {
  std::optional<GLuint> plane_row0;   // RGBA expansion with palette row 0
  std::optional<GLuint> plane_row28;  // RGBA expansion with palette row 28
  GLuint index_texture = 0;
  GLuint palette_texture = 0;
  bool mask_zero = false;
};

// What `set_camera` leaves for the world passes.
struct CameraState {
  camera::Vec3 position{};
  camera::CameraRows rows{{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
  std::array<float, 2> horizontal_forward{0.0f, -1.0f};
  float half_extent = 1.0f;  // tan(fov ÷ 2) × aspect
  std::array<float, 2> projection_scales{1.0f, 1.0f};
  std::array<float, 2> projection_offset{};
  float near = 0.1f;
  float far = 500.0f;
  std::int32_t pitch_depth_bias = 512;
};

// The GL objects a renderer is made of.
struct GlResources {
  GlApi gl;
  window::SdlWindow window;
  void* context = nullptr;  // SDL_GLContext
  std::optional<ShaderProgram> model_program;
  std::optional<ShaderProgram> terrain_program;
  std::optional<ShaderProgram> water_program;
  std::optional<ShaderProgram> compatibility_program;
};

class GlRenderer final : public Renderer {
 public:
  // Takes over a window with a current context and its loaded entry points;
  // `width` × `height` is the size the window was made with.
  GlRenderer(GlResources resources, std::uint32_t width, std::uint32_t height);
  ~GlRenderer() override;
  GlRenderer(const GlRenderer&) = delete;
  GlRenderer& operator=(const GlRenderer&) = delete;

  std::string_view backend_name() const override;
  void begin_scene(bool scene_fog_allowed) override;
  void clear(float red, float green, float blue) override;
  void present() override;
  std::optional<CapturedFrame> capture_frame(bool from_back_buffer) override;
  void keep_presented_frames(bool keep) override;
  void set_frames_unseen(bool unseen) override;
  bool frames_unseen() const override;
  void clear_depth() override;
  void resize(std::uint32_t width, std::uint32_t height) override;
  void set_camera(const camera::Camera& camera) override;
  void set_projection_effect(std::optional<std::uint32_t> phase) override;
  void set_scene_projection_authority(const SceneProjectionAuthority& authority) override;
  SceneProjectionAuthority scene_projection_authority() const override;
  void set_fog(bool enabled, float near, float far, std::array<float, 3> color) override;
  void set_world_model_fog(const WorldModelFog& fog) override;
  WorldModelFog world_model_fog() const override;
  WorldModelFog retained_world_model_fog() const override;
  std::optional<FogPlanes> world_fog_planes() const override;
  void draw_terrain(const qel_formats::terrain::TerrainGrid& terrain, std::span<const std::uint8_t> color_table,
                    const TerrainFrames* frames, const TerrainLightWindow* light, std::uint32_t elapsed_us) override;
  void draw_water(const qel_formats::terrain::TerrainGrid& terrain, float sea_level, std::array<float, 3> color,
                  std::uint64_t wave_clock, const WaterFrames* frames) override;
  void invalidate_terrain_cache() override;
  void set_overlay_depth_policy(OverlayDepthPolicy policy) override;
  void draw_model_body(const ModelBodySubmission& body) override;
  void draw_model_billboards(const ModelBillboardSubmission& billboards) override;
  void draw_world_sprites(std::span<const WorldSprite> sprites) override;
  std::optional<TextureId> create_texture(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                          std::uint32_t height) override;
  std::optional<TextureId> create_indexed_model_texture(const IndexedModelTextureDescription& description) override;
  void destroy_texture(TextureId texture) override;
  void draw_sprite(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, std::int32_t x,
                   std::int32_t y) override;
  void draw_material_sprite(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                            std::int32_t x, std::int32_t y, std::uint8_t material_kind) override;
  void draw_material_sprite_quad(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                 const ScreenQuad& corners, std::uint8_t material_kind) override;
  void set_sprite_clip(std::optional<ClipRect> clip) override;
  void draw_additive_sprite_at_depth(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                     std::int32_t x, std::int32_t y, float depth, float near, float far) override;
  void draw_fullscreen(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) override;
  void draw_color_overlay(float red, float green, float blue, float alpha) override;
  std::pair<std::uint32_t, std::uint32_t> viewport_size() const override;
  UiSubmissionPolicy ui_submission_policy() const override;
  void set_ui_submission_policy(UiSubmissionPolicy policy) override;
  float authored_pixel_scale() const override;
  std::expected<void, std::string> set_display(const window::display::DisplayRequest& request) override;
  std::optional<std::int32_t> display_index() const override;
  window::WindowPlacement window_placement() const override;
  void set_scaling_mode(config::ImageScaling scaling, std::uint32_t authored_width,
                        std::uint32_t authored_height) override;

  // Turns the underwater wobble on with a phase, or off, in every program.
  void configure_projection_effect(std::optional<std::uint32_t> phase);

  // A 16 × 32 RGBA palette texture from its bytes.
  GLuint upload_persistent_texture(std::span<const std::uint8_t> palette);

  // Draws camera-facing quads one by one with the material rules of model
  // faces; `depth_mode` as a model depth policy's tag, `fixed_distance` in
  // hundredths of a world unit.
  void submit_sprite_quads(std::span<const SpriteQuad> quads, std::uint32_t depth_mode, std::int32_t fixed_distance);

  // What a model body is drawn with: the camera, the programs, the texture
  // table, the scene fog and the screen intrinsics of the edges.
  ModelDrawContext model_draw_context() const;

  // The common body of the screen sprites: an image onto four corners in the
  // logical viewport with a material kind.
  void draw_overlay_sprite_corners(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                   const std::array<std::array<float, 2>, 4>& corners, std::uint8_t material_kind);

  // The record.
  GlApi gl;
  window::SdlWindow window;
  void* context = nullptr;  // SDL_GLContext
  std::optional<ShaderProgram> model_program;
  std::optional<ShaderProgram> terrain_program;
  std::optional<ShaderProgram> water_program;
  std::optional<ShaderProgram> compatibility_program;
  std::unordered_map<TextureId, IndexedModelTextures> textures;

  PixelSize drawable_size;
  PixelSize authored_size;
  config::ImageScaling scaling = config::ImageScaling::Native;
  Viewport viewport;
  PixelSize logical_size;

  FogState fog;
  std::optional<std::uint32_t> projection_effect;
  CameraState camera;

  // Terrain and water meshes, their cache and the frame's light copy.
  TerrainState terrain;

  // Lists the model passes reuse from draw to draw.
  ModelDrawScratch model_scratch;
  BillboardScratch billboard_scratch;
  std::vector<SpriteQuad> sprite_quads;

  SceneProjectionAuthority stored_authority;
  OverlayDepthPolicy overlay_depth_policy = OverlayDepthPolicy::TerrainRecede;
  UiSubmissionPolicy stored_ui_policy = UiSubmissionPolicy::CenteredFit;

  // Frames handed to the window so far.
  std::uint64_t frames_shown = 0;

 private:
  bool keep_presented_ = false;
  // Nobody will look at the frames: unless one is kept, it is neither drawn
  // nor shown. The state the drawing leaves for later frames (the camera, the
  // fog, the programs' settings, the infection's clock) is kept as before.
  bool unseen_ = false;
  bool frame_drawn() const { return !unseen_ || keep_presented_; }
  // The frame the last present showed, when it was kept.
  std::optional<CapturedFrame> presented_;

  void apply_layout();
  void apply_gl_fog();
  // Pushes both matrices with an orthographic projection of (0, 0)–(width, height).
  void push_ortho(double width, double height);
  void pop_ortho();
  GLuint upload_texture(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, GLint filter,
                        bool clamp_to_edge);
  // What the terrain and water windows are computed from.
  SurfaceViewInputs surface_view() const;
  // Sets fog_enabled (by the backend's fog, or the given value), fog_near,
  // fog_far and fog_color in a program that is in use.
  void set_fog_uniforms(const ShaderProgram& program, std::optional<float> fog_enabled = std::nullopt);
  // Uses the compatibility program for textured or plain RGBA geometry whose
  // colours carry no fog.
  void use_compatibility_program(float texture_enabled, float fog_enabled);
  // Uses a palette program and binds its index and palette textures to units 0 and 1.
  void use_palette_program(const ShaderProgram& program, GLuint index_texture, GLuint palette_texture);
  // Ends `use_palette_program`: no program, unit 1 empty and off, unit 0 selected.
  void end_palette_program();
};

}  // namespace qel_render::gl_backend
