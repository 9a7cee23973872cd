#pragma once

// The software backend of `Renderer`: every frame is drawn on the processor
// into a 16-bit RGB565 back buffer at 4:3, the world's primitives go through
// the depth-sorting primitive queue and are rasterised when it is flushed, and
// the finished buffer is shown letterboxed or stretched on the window (never
// on a hidden one): through an SDL streaming texture, or, when SDL draws on
// the processor and the frame is scaled, written straight onto the window
// surface by a few helper threads. Called from the main thread only.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qel_render/band_pool.hpp"
#include "qel_render/native.hpp"
#include "qel_render/renderer.hpp"
#include "qel_render/software/model_primitives.hpp"
#include "qel_render/software/queue.hpp"
#include "qel_render/software/raster.hpp"
#include "qel_render/software/store.hpp"
#include "qel_render/software/terrain.hpp"
#include "qel_render/sw_model.hpp"
#include "qel_render/sw_painter.hpp"
#include "qel_render/sw_present.hpp"
#include "qel_render/terrain_light.hpp"
#include "qel_render/terrain_tiles.hpp"

struct SDL_Rect;
struct SDL_Renderer;
struct SDL_Texture;

namespace qel_render::sw_backend {

using software::FillSlot;
using software::OwnedMaterial;

// Where the frame goes in the window, and how large it is drawn.
struct RenderLayout {
  std::uint32_t render_width = 1;
  std::uint32_t render_height = 1;
  std::int32_t x = 0;  // presentation rectangle in the window
  std::int32_t y = 0;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  friend bool operator==(const RenderLayout&, const RenderLayout&) = default;
};

// The frame is 4:3 at the logical height; it fills the window when stretched
// (mode 2), else it keeps 4:3 centred between bars.
RenderLayout lay_out(std::uint32_t window_width, std::uint32_t window_height, std::uint32_t logical_height,
                     std::uint8_t scaling_mode);

// The rasteriser's handler stack value from the text of QEL_SOFTWARE_HANDLER_ESP:
// hexadecimal with an optional "0x" and "+", white space around it allowed;
// 0x19FDEC when absent or not a number.
std::uint32_t handler_stack_value(const char* text);

// The sprite clip from a rectangle of the logical viewport, clamped to a
// buffer of `width` x `height`.
software::ClipRect sprite_clip(const ClipRect& rect, std::uint32_t width, std::uint32_t height);

// Material flags of a sprite blend code: 1 additive, 2 translucent, else opaque.
std::uint16_t blend_flags(std::uint8_t blend);

// What the water of a frame keeps from the frame's terrain.
struct WaterInputs {
  std::optional<terrain_light::TerrainLightWindow> light;
  std::array<std::uint32_t, 8> light_words{};
  std::vector<std::uint64_t> tiles;  // the native terrain sprites
  std::uint32_t row_width = software::terrain::MAX_ROW_POINTS;
  std::uint32_t row_budget = 0;
  std::int32_t column_offset = 512;
};

class SoftwareRenderer final : public Renderer {
 public:
  // The renderer on `window`, made `width` x `height` (the window's size), or
  // the text of SDL's failure.
  static std::expected<std::unique_ptr<SoftwareRenderer>, std::string> create(window::SdlWindow window,
                                                                              std::uint32_t width,
                                                                              std::uint32_t height);
  ~SoftwareRenderer() override;
  SoftwareRenderer(const SoftwareRenderer&) = delete;
  SoftwareRenderer& operator=(const SoftwareRenderer&) = delete;

  std::string_view backend_name() const override;
  void begin_scene(bool world) override;
  void clear(float red, float green, float blue) override;
  void present() override;
  std::optional<CapturedFrame> capture_frame(bool from_back_buffer) override;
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
  void draw_model_body(const ModelBodySubmission& body) override;
  void draw_model_billboards(const ModelBillboardSubmission& billboards) override;
  void end_model_node() override;
  void draw_world_sprites(std::span<const WorldSprite> sprites) override;
  std::optional<TextureId> create_texture(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                          std::uint32_t height) override;
  std::optional<TextureId> create_indexed_model_texture(const IndexedModelTextureDescription& description) override;
  std::optional<TextureId> create_native_sprite(std::shared_ptr<const NativeSpriteSource> source) override;
  void draw_native_sprite_quad(TextureId texture, const ScreenQuad& corners) override;
  void set_native_world_viewport(const NativeWorldViewport& viewport) override;
  void destroy_texture(TextureId texture) override;
  void draw_sprite(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, std::int32_t x,
                   std::int32_t y) override;
  void draw_material_sprite(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                            std::int32_t x, std::int32_t y, std::uint8_t blend) override;
  void draw_material_sprite_quad(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                 const ScreenQuad& corners, std::uint8_t blend) override;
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
  // Unseen frames draw nothing: every drawing call returns at once, the back
  // buffer keeps what it last held. Never while frames are dumped.
  void set_frames_unseen(bool unseen) override;
  bool frames_unseen() const override { return unseen_; }

  // Rasterises everything queued, then frees the materials whose destruction
  // waited for it. Every immediate operation runs it first.
  void flush();
  // Closes what model drawing left open.
  void settle_models();
  // Lays the frame out again after the window, the scaling or the display changed.
  void update_render_viewport();
  // Flushes, then draws one `Sprite` or `TexturedQuad` record at once, within
  // the sprite clip; a temporary material lives only for the draw.
  void draw_now(FillSlot slot, std::span<std::uint8_t> record, std::optional<OwnedMaterial> temporary);
  // The camera and projection of a model submission, or nothing without a camera.
  std::optional<software::model::ModelScene> model_scene(std::uint8_t depth_scale_selector) const;
  // Opens the arrival-order group flat model bodies are queued in (mode 1 after
  // everything else, other modes at `key`); mode 0 closes it.
  void enter_ordered_run(std::uint32_t mode, std::int32_t key);

  // What the drawing passes and tests read.
  std::span<const std::uint16_t> back_buffer() const { return pixels_; }
  const RenderLayout& layout() const { return layout_; }
  const std::optional<software::ClipRect>& current_sprite_clip() const { return sprite_clip_; }
  const software::SoftwareRaster& raster() const { return raster_; }
  const software::MaterialStore& materials() const { return store_; }
  const sw_model::DerivedMaterials& derived_materials() const { return derived_; }
  // For tests: every primitive later flushes draw, in drawing order.
  void trace_dispatch(std::vector<software::TracedRecord>* trace) { queue_.trace_dispatch(trace); }

 private:
  SoftwareRenderer(window::SdlWindow window, SDL_Renderer* canvas, std::uint32_t width, std::uint32_t height);

  software::FrameTarget target();
  software::ClipRect whole_buffer() const;
  void write_frame_dump();
  // The two ways of showing the frame at `destination` (see `present`); the
  // window surface one is false when it could not show the frame.
  void present_rgb565(const SDL_Rect& destination);
  bool present_to_window_surface(const SDL_Rect& destination);
  // The RGB565 streaming texture at the back buffer's size, made when it is not.
  bool texture_ready();
  // The material of an immediate image: palette-indexed when the image has few
  // enough colours, else 16-bit.
  static OwnedMaterial image_material(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                      std::uint16_t flags);
  void draw_quad_now(const ScreenQuad& corners, std::uint32_t material, std::optional<OwnedMaterial> temporary);
  // The first queue error of each kind of pass is reported once in the renderer's life.
  enum class QueueReport : std::uint8_t { Models, Sprites, Ground, Water };
  void report_queue_error(software::QueueError error, QueueReport report);
  void close_ordered_run();
  void settle_painter();
  software::terrain::GroundScene ground_scene(const qel_formats::terrain::TerrainGrid& grid,
                                              const WaterInputs& inputs) const;
  void draw_native_world_sprite(const software::model::ModelScene& scene, const WorldSprite& sprite,
                                software::QueueResult& result);
  void draw_floating_world_sprite(const software::model::ModelScene& scene, const WorldSprite& sprite,
                                  software::QueueResult& result);

  // Presentation.
  window::SdlWindow window_;
  SDL_Renderer* canvas_ = nullptr;
  std::uint32_t default_format_ = 0;
  // SDL draws on the processor, onto the window surface, and stretches an
  // RGB565 texture onto a window of another format one pixel at a time:
  // stretched frames are written onto the window surface here.
  bool software_canvas_ = false;
  SDL_Texture* texture_ = nullptr;
  std::uint32_t texture_width_ = 0;
  std::uint32_t texture_height_ = 0;
  // The window-format table, made for the window's format when first needed
  // (nothing for a format it cannot be made for).
  std::optional<sw_present::WindowColours> window_colours_;
  std::uint32_t window_colours_format_ = 0;  // SDL_PIXELFORMAT_UNKNOWN
  // The threads that share the rows of a stretched frame, started with the
  // first one.
  std::optional<band_pool::BandPool> show_pool_;

  // The back buffer: rows top-down, `width x 2` bytes apart.
  std::vector<std::uint16_t> pixels_;
  std::uint32_t width_ = 1;
  std::uint32_t height_ = 1;

  software::PrimitiveQueue queue_;
  software::MaterialStore store_;
  software::SoftwareRaster raster_;
  software::NoWordImages word_images_;
  // Handles whose materials a queued primitive still names: freed after the next flush.
  std::vector<TextureId> pending_destructions_;
  sw_model::DerivedMaterials derived_;
  sw_painter::PainterStack painter_;
  sw_model::PrepareScratch prepare_scratch_;
  software::model::PreparedNode flat_node_;
  software::model::PreparedBillboards billboards_scratch_;
  terrain_tiles::InfectionTerrainAnimation infection_;
  std::optional<WaterInputs> water_inputs_;

  std::optional<std::filesystem::path> dump_folder_;
  std::uint32_t dump_counter_ = 0;

  std::uint32_t projection_effect_kind_ = 0;
  std::uint32_t projection_effect_value_ = 0;
  WorldModelFog world_model_fog_{};
  bool camera_present_ = false;
  std::array<float, 2> lens_offset_{};
  float lens_fov_y_ = 0.0f;
  camera::Vec3 camera_position_{};
  // Rows right, up and backward.
  std::array<float, 9> view_rotation_{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  bool ordered_run_open_ = false;
  std::int32_t ordered_run_key_ = 0;
  SceneProjectionAuthority authority_{};
  std::optional<NativeWorldViewport> native_viewport_;

  RenderLayout layout_;
  std::uint32_t window_width_ = 1;
  std::uint32_t window_height_ = 1;
  std::uint32_t logical_width_ = 1;
  std::uint32_t logical_height_ = 1;
  std::optional<software::ClipRect> sprite_clip_;

  bool queue_has_content_ = false;
  bool unseen_ = false;
  bool world_scene_ = false;
  bool model_warning_given_ = false;
  bool terrain_warning_given_ = false;
  bool water_warning_given_ = false;
  std::uint8_t scaling_mode_ = 0;
  UiSubmissionPolicy ui_policy_ = UiSubmissionPolicy::CenteredFit;
};

}  // namespace qel_render::sw_backend
