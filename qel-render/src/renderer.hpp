#pragma once

// The one drawing interface of the system. Every drawing path (world, opening
// cinematic, menus, HUD, loading cards, network HUD, diagnostics) talks to a
// renderer only through `Renderer`; the OpenGL backend and the software backend
// implement it. This header stays free of SDL and GL so that game code can draw.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qel_render/camera.hpp"
#include "qel_render/config/enums.hpp"
#include "qel_render/window.hpp"

namespace qel_formats::terrain {
struct TerrainGrid;
}

namespace qel_render::window::display {
struct DisplayRequest;
}

namespace qel_render {

namespace terrain_tiles {
struct TerrainFrames;
struct WaterFrames;
}  // namespace terrain_tiles
namespace terrain_light {
struct TerrainLightWindow;
}

// Inputs of the world passes, defined by the modules that draw them; model
// bodies, billboards and world sprites in "qel_render/model_submission.hpp".
using terrain_light::TerrainLightWindow;
using terrain_tiles::TerrainFrames;
using terrain_tiles::WaterFrames;
struct ModelBodySubmission;
struct ModelBillboardSubmission;
struct WorldSprite;
struct NativeSpriteSource;
struct NativeWorldViewport;

// A texture made by a renderer; valid only in the renderer that made it.
using TextureId = std::uint32_t;

// How faces raised onto the ground win the depth test against the terrain.
enum class OverlayDepthPolicy : std::uint8_t { DecalOffset = 0, TerrainRecede = 1, OverlayAlways = 2 };

// Where an authored 2-D interface sits in the viewport (see `ui_mapping`).
enum class UiSubmissionPolicy : std::uint8_t {
  BottomLeft = 0,
  BottomRight = 1,
  TopLeft = 2,
  CenteredScaled = 3,
  TopRight = 4,
  CenteredFit = 5,
};

// Fog carried with model submissions; distances in world units × 256.
struct WorldModelFog {
  std::uint32_t enabled = 0;  // 1 is on, anything else off
  std::int32_t near_raw = 0;
  std::int32_t far_raw = 0;
  std::array<float, 3> color{};
  bool on() const { return enabled == 1; }
  friend bool operator==(const WorldModelFog&, const WorldModelFog&) = default;
};

// Fog start and end in world units.
struct FogPlanes {
  float near = 0.0f;
  float far = 0.0f;
  friend bool operator==(const FogPlanes&, const FogPlanes&) = default;
};

// Which projection governs the scene's model submissions. The model-tree
// presentation fills it; renderers store it and hand it back unchanged.
// Tag 2 and tag 4 mean "project with the camera"; the low byte of `word` is the
// flag of those tags.
struct SceneProjectionAuthority {
  std::uint32_t tag = 2;
  std::uint32_t word = 0;
  std::array<std::uint64_t, 3> payload{};

  std::uint8_t flag() const { return static_cast<std::uint8_t>(word & 0xffu); }
  friend bool operator==(const SceneProjectionAuthority&, const SceneProjectionAuthority&) = default;
};

// Four corners in the logical viewport: top-left, top-right, bottom-right and
// bottom-left of the image.
using ScreenQuad = std::array<std::array<std::int32_t, 2>, 4>;

// A rectangle of the logical viewport.
struct ClipRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const ClipRect&, const ClipRect&) = default;
};

// Input of `create_indexed_model_texture`: the RGBA image, the palette index
// of every pixel (0 to 15), the palette (16 RGBA entries a row, at least 32
// rows) and whether index 0 is transparent.
struct IndexedModelTextureDescription {
  std::span<const std::uint8_t> rgba;
  std::span<const std::uint8_t> indices;
  std::span<const std::uint8_t> palette;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool mask_zero = false;
};

// Why a snapshot could not be written.
struct PngWriteError {
  enum class Kind : std::uint8_t { Io, Encoder };
  Kind kind = Kind::Io;
  std::string message;
};

// A frame read back from a renderer: RGBA, rows from the top, no padding.
struct CapturedFrame {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  // Writes an 8-bit RGB PNG (alpha dropped). The file may be left incomplete
  // when writing fails.
  std::expected<void, PngWriteError> write_png(const std::filesystem::path& path) const;
};

// True when `rgba` holds a whole width × height RGBA image. Images that do not
// are drawn or made into nothing: a short slice is never read past its end.
bool is_whole_image(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

class Renderer {
 public:
  virtual ~Renderer() = default;

  // 1. "OpenGL 2.1" or "Software".
  virtual std::string_view backend_name() const = 0;
  // 2. Starts a scene; `scene_fog_allowed` lets the stored fog apply to it.
  virtual void begin_scene(bool scene_fog_allowed) = 0;
  // 3. Clears colour and depth of the viewport; outside it the window goes black.
  virtual void clear(float red, float green, float blue) = 0;
  // 4. Shows the finished frame.
  virtual void present() = 0;
  // 5. Reads the viewport back, or nothing when the backend cannot.
  virtual std::optional<CapturedFrame> capture_frame(bool from_back_buffer) = 0;
  // While on, each present keeps a copy of the frame it shows, which
  // `capture_frame(false)` then reads: a shown frame cannot always be read
  // back from the window (a hidden window, or a driver that does not keep the
  // front buffer). Costs a read-back per present, so only for frames wanted.
  virtual void keep_presented_frames(bool keep) { static_cast<void>(keep); }
  // While on, nobody will ever look at the frames (a hidden run that saves no
  // picture of them): a backend may leave their pixels unmade. Everything
  // else it is asked (sizes, projection, fog, textures) answers as before.
  virtual void set_frames_unseen(bool unseen) { static_cast<void>(unseen); }
  virtual bool frames_unseen() const { return false; }
  // 6. Clears the depth buffer only, before models are drawn over a 2-D image.
  virtual void clear_depth() {}
  // 7. The window's drawable size changed (pixels).
  virtual void resize(std::uint32_t width, std::uint32_t height) = 0;
  // 8.
  virtual void set_camera(const camera::Camera& camera) = 0;
  // 9. Underwater wobble on with the phase, or off.
  virtual void set_projection_effect(std::optional<std::uint32_t> phase) = 0;
  // 10, 11.
  virtual void set_scene_projection_authority(const SceneProjectionAuthority& authority) = 0;
  virtual SceneProjectionAuthority scene_projection_authority() const = 0;
  // 12. Linear scene fog in world units; forgets the world-model fog.
  virtual void set_fog(bool enabled, float near, float far, std::array<float, 3> color) = 0;
  // 13. Fog from a world-model fog value, which is retained.
  virtual void set_world_model_fog(const WorldModelFog& fog) = 0;
  // 14. The retained value when the scene allows fog, else a value that is off.
  virtual WorldModelFog world_model_fog() const = 0;
  // 15. The retained value, always.
  virtual WorldModelFog retained_world_model_fog() const = 0;
  // 16. Fog start and end when the scene allows fog and fog is on.
  virtual std::optional<FogPlanes> world_fog_planes() const = 0;
  // 17. The landscape; `elapsed_us` is the frame's time step (at most 125,000).
  virtual void draw_terrain(const qel_formats::terrain::TerrainGrid& terrain, std::span<const std::uint8_t> color_table,
                            const TerrainFrames* frames, const TerrainLightWindow* light, std::uint32_t elapsed_us) = 0;
  // 18. The translucent sea surface.
  virtual void draw_water(const qel_formats::terrain::TerrainGrid& terrain, float sea_level, std::array<float, 3> color,
                          std::uint64_t wave_clock, const WaterFrames* frames) = 0;
  // 19. Drops cached terrain geometry after the terrain heights changed.
  virtual void invalidate_terrain_cache() {}
  // 20.
  virtual void set_overlay_depth_policy(OverlayDepthPolicy) {}
  // 21 to 24: model bodies, billboards, the end of a model node, world sprites.
  virtual void draw_model_body(const ModelBodySubmission& body) = 0;
  virtual void draw_model_billboards(const ModelBillboardSubmission& billboards) = 0;
  virtual void end_model_node() {}
  virtual void draw_world_sprites(std::span<const WorldSprite> sprites) = 0;
  // 25.
  virtual bool supports_models() const { return true; }
  // 26. A texture from an RGBA image, or nothing.
  virtual std::optional<TextureId> create_texture(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                  std::uint32_t height) = 0;
  // 27. As `create_texture`, sampled without filtering.
  virtual std::optional<TextureId> create_texture_nearest(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                          std::uint32_t height) {
    return create_texture(rgba, width, height);
  }
  // 28.
  virtual std::optional<TextureId> create_indexed_model_texture(const IndexedModelTextureDescription& description) = 0;
  // 29 to 31: the first release's native sprites and world viewport, which only
  // the software backend draws.
  virtual std::optional<TextureId> create_native_sprite(std::shared_ptr<const NativeSpriteSource> source) {
    source.reset();
    return std::nullopt;
  }
  virtual void draw_native_sprite_quad(TextureId, const ScreenQuad&) {}
  virtual void set_native_world_viewport(const NativeWorldViewport&) {}
  // 32.
  virtual void destroy_texture(TextureId texture) = 0;
  // 33. An image at a logical position with normal alpha blending.
  virtual void draw_sprite(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                           std::int32_t x, std::int32_t y) = 0;
  // 34. As `draw_sprite` with a material (blend) kind.
  virtual void draw_material_sprite(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                    std::int32_t x, std::int32_t y, std::uint8_t material_kind) = 0;
  // 35. An image onto a quadrilateral.
  virtual void draw_material_sprite_quad(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                         const ScreenQuad& corners, std::uint8_t material_kind) = 0;
  // 36. Clips the following 2-D drawing to the rectangle, or stops clipping.
  virtual void set_sprite_clip(std::optional<ClipRect> clip) = 0;
  // 37. Additive, depth-tested at a view depth between `near` and `far`.
  virtual void draw_additive_sprite_at_depth(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                             std::uint32_t height, std::int32_t x, std::int32_t y, float depth,
                                             float near, float far) = 0;
  // 38. An image over the whole viewport (films, loading cards).
  virtual void draw_fullscreen(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) = 0;
  // 39. A flat colour blended over the viewport; nothing below alpha 0.001.
  virtual void draw_color_overlay(float red, float green, float blue, float alpha) = 0;
  // 40. The logical viewport in which 2-D positions are given.
  virtual std::pair<std::uint32_t, std::uint32_t> viewport_size() const = 0;
  // 41, 42.
  virtual UiSubmissionPolicy ui_submission_policy() const = 0;
  virtual void set_ui_submission_policy(UiSubmissionPolicy policy) = 0;
  // 43. Authored art pixels to window pixels.
  virtual float authored_pixel_scale() const = 0;
  // 44. Applies a display request to the window and lays the viewport out again.
  virtual std::expected<void, std::string> set_display(const window::display::DisplayRequest& request) = 0;
  // 45. The display that shows the window.
  virtual std::optional<std::int32_t> display_index() const = 0;
  // 46. Where the window is, for making it again elsewhere.
  virtual window::WindowPlacement window_placement() const = 0;
  // 47. How the authored image is fitted to the window.
  virtual void set_scaling_mode(config::ImageScaling scaling, std::uint32_t authored_width,
                                std::uint32_t authored_height) = 0;
};

}  // namespace qel_render
