#pragma once

// The front end's pictures that belong to no world: the full-frame picture
// sequence, the animated billboard, the menu backdrop's animation words, the
// branding along the bottom edge and the menu icons.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "qel_formats/sprites.hpp"
#include "qel_game/flow/game_state/orvan_card.hpp"
#include "qel_game/model_tree/model_color.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_render/camera.hpp"
#include "qel_render/renderer.hpp"

namespace qel_game::menu_billboard {

// The pictures the full-frame sequence shows at steps 1 to 8.
inline constexpr std::array<std::uint16_t, 8> FULL_FRAME_SPRITES{551, 552, 552, 552, 553, 554, 555, 556};
inline constexpr std::size_t FULL_FRAME_PALETTE_ENTRIES = 704;
// The sprite whose size places the billboard.
inline constexpr std::uint64_t BILLBOARD_FRAME_SPRITE = 420;
// Shown in the middle of the branding when the data has no credit string.
inline constexpr std::string_view BUILT_IN_CREDIT_LINE = "QEL  synthetic front-end credits";
static_assert(BUILT_IN_CREDIT_LINE.size() == 32);
inline constexpr std::size_t CREDIT_STRING = 32;

// Blend mode of a sprite record: additive (1), translucent (2) or opaque (0).
std::uint8_t sprite_blend_mode(std::uint16_t flags);

// An RGB555 word as RGB565.
constexpr std::uint16_t rgb565_from_rgb555(std::uint16_t c) {
  return static_cast<std::uint16_t>((c & 0x001Fu) | ((c & 0x03E0u) << 1) | ((c & 0x7C00u) << 1));
}

struct FullFrameSpriteCommand {
  std::vector<std::uint8_t> rgba;
  std::vector<std::uint8_t> indices;
  std::shared_ptr<const std::vector<std::uint16_t>> palette;  // RGB565
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t transparent_key = 0;
  std::uint8_t blend_mode = 0;
  std::uint8_t flags = 0;
  std::uint16_t sprite_id = 0;
  std::uint8_t step = 0;
  std::uint32_t viewport_width = 0;
  std::uint32_t viewport_height = 0;
};

std::optional<FullFrameSpriteCommand> full_frame_sprite_command_for_frame(const qel_render::Renderer& renderer,
                                                                          const resource_cache::ResourceCache& cache,
                                                                          std::uint16_t sprite_id, std::uint8_t step,
                                                                          bool verbose = false);
// One frame of the sequence: the command for `step` (1 to 8), which then moves
// on; a missing picture keeps the step so the sequence waits for it.
std::optional<FullFrameSpriteCommand> prepare_full_frame_sprite_command(const qel_render::Renderer& renderer,
                                                                        const resource_cache::ResourceCache& cache,
                                                                        std::uint8_t& step, bool verbose = false);
void draw_prepared_full_frame_sprite_command(qel_render::Renderer& renderer, const FullFrameSpriteCommand& command);

struct BillboardStep {
  std::uint16_t front_end_sprite;
  std::uint16_t cinematic_sprite;
  std::uint32_t duration_micros;
};
inline constexpr std::array<BillboardStep, 9> BILLBOARD_STEPS{{{1295, 421, 0},
                                                               {1299, 425, 120000},
                                                               {1298, 424, 80000},
                                                               {1297, 423, 80000},
                                                               {1296, 422, 80000},
                                                               {1295, 421, 80000},
                                                               {1294, 420, 180000},
                                                               {1295, 421, 140000},
                                                               {1294, 420, 180000}}};

struct FrontendBillboardFrame {
  float zoom_before = 0.0f;
  float scale = 0.0f;
  float zoom_after = 0.0f;
  std::uint16_t sprite_id = 0;
  bool wrapped = false;
};

struct CinematicBillboardFrame {
  std::uint16_t sprite_id = 0;
  bool wrapped = false;
};

struct BillboardAnim {
  std::uint8_t step = 0;
  std::uint32_t accumulated_micros = 0;
  std::int32_t zoom = 0;
  std::int32_t scale = 0;

  CinematicBillboardFrame prepare_cinematic_frame(std::uint32_t elapsed_micros);
  FrontendBillboardFrame prepare_frontend_render_frame(std::uint32_t elapsed_micros, bool grow, bool hold);
  // The zoom alone, as a front-end frame moves it: growing while `grow`, else
  // shrinking back towards the resting size.
  void zoom_frontend(std::uint32_t elapsed_micros, bool grow);

 private:
  // Adds the time and takes at most one step; true when step 8 ended.
  bool advance(std::uint32_t elapsed_micros);
};

struct MenuBillboardLayout {
  bool present = false;
  std::int32_t logical_width = 0;
  std::int32_t logical_height = 0;
  std::int32_t height_value = 0;
  std::uint32_t frame_size = 0;  // sprite 420: width in the low half, height in the high half
  std::uint16_t baseline = 0;

  static MenuBillboardLayout from_cache(const resource_cache::ResourceCache& cache);
};

void draw_intro_billboard(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                          std::uint16_t sprite_id);

// The twelve animation words the backdrop model reads, from the time, the
// strength percentage and the five morph values.
std::array<std::uint32_t, 12> menu_backdrop_words(std::int32_t time, std::int32_t strength,
                                                  const std::array<std::uint16_t, 5>& morph);

// The camera every front-end model is seen through: at the origin, looking
// down -z, with the centre of projection in the middle of the viewport.
inline constexpr float FRONT_END_FOV_Y = 0.87964594f;
inline constexpr float FRONT_END_NEAR = 0.05f;
inline constexpr float FRONT_END_FAR = 200.0f;
qel_render::camera::Camera front_end_camera(std::uint32_t viewport_width, std::uint32_t viewport_height);

// The model behind the menus and Orvan's hand-off.
inline constexpr std::uint64_t BACKDROP_MODEL = 1;

// How the backdrop fades with distance: the kind is the far rule of the draw
// (4: a limit in hundredths of a world unit), the range raw view depths.
struct MenuBackdropFog {
  std::uint8_t kind = 0;
  std::int32_t near_raw = 0;
  std::int32_t far_raw = 0;
  std::array<float, 3> colour{};
};

struct MenuBackdropParams {
  MenuBackdropFog fog;
  std::int32_t time = 0;
  float distance = 0.0f;      // hundredths of a world unit in front of the eye
  float height = 0.0f;        // hundredths of a world unit
  std::int32_t strength = 0;  // percent
  std::array<std::uint16_t, 5> morph{};
  std::uint8_t shown = 0;  // drawn only when 1
  std::uint8_t lit = 0;    // 0 draws it as one translucent scene
};

// The backdrop model in painter order before the camera, animated by the
// twelve words. Needs the renderer's model support, which the callers check.
void draw_menu_backdrop(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                        model_color::ModelMaterialCache& materials, const MenuBackdropParams& params);

using game_state::OrvanHandoff;

inline constexpr MenuBackdropFog HANDOFF_FOG{4, 7680, 10240, {}};
inline constexpr std::int16_t HANDOFF_MIN_DISTANCE = 2048;
inline constexpr std::int32_t HANDOFF_HEIGHT_LIFT = 64;

// The fog colour of the hand-off: the global palette entry the newest level
// description names for its sky; black without one.
std::array<float, 3> handoff_fog_colour(const resource_cache::ResourceCache& cache);

// Orvan's morph drawn over the gameplay frame, in a scene of its own.
void draw_orvan_handoff_overlay(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                                model_color::ModelMaterialCache& materials, const OrvanHandoff& handoff,
                                std::int32_t time);

struct BrandingPicture {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct DecodedIcon {
  std::vector<std::uint8_t> rgba;
  std::array<std::uint16_t, 4> size_and_origin{};  // width, height, origin x, origin y
};

struct MenuResources {
  std::vector<DecodedIcon> icons;
  std::optional<BrandingPicture> centre;
  std::optional<BrandingPicture> left;
  std::optional<BrandingPicture> right;
  float branding_scale = 1.0f;

  // Records `first` to 14 of the atlas, by record index; records that do not decode are left out.
  static std::vector<DecodedIcon> decode_range(const qel_formats::sprites::SpriteAtlas& atlas, std::size_t first);
};

// The branding along the bottom edge of a `viewport_width` × `viewport_height` window.
void draw_menu_branding(qel_render::Renderer& renderer, std::span<const std::string_view> strings,
                        const MenuResources& resources, std::uint32_t viewport_width, std::uint32_t viewport_height);

}  // namespace qel_game::menu_billboard
