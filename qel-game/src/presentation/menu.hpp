#pragma once

// One whole frame of the menus: the front-end scene, the option ring, the list
// screens and the plain-text rows drawn when no menu fonts are loaded. It reads
// the view the menu shell built and never changes it.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qel_game/presentation/menu_billboard.hpp"
#include "qel_game/presentation/menu_text.hpp"
#include "qel_game/model_tree/model_color.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_render/camera.hpp"
#include "qel_render/renderer.hpp"

namespace qel_game::menu {

// The shell's transition states.
namespace transition {
inline constexpr std::uint8_t FRONT_END = 0;
inline constexpr std::uint8_t CLOSING = 1;
inline constexpr std::uint8_t OPENING = 2;
inline constexpr std::uint8_t COUNTDOWN = 3;
inline constexpr std::uint8_t INTERACTIVE = 6;
inline constexpr std::uint32_t FULL_TIMER = 0x7000;
}  // namespace transition

inline constexpr std::string_view GAME_TITLE = "Kalto";
inline constexpr std::string_view RING_HINT = "Left/Right: Select  Enter: Confirm";
// The prop shown above the rows of a list screen that asks for it.
inline constexpr std::uint64_t HEADER_PROP_MODEL = 73;
// The palette entry the backdrop fades to in the menus.
inline constexpr std::uint64_t BACKDROP_TINT_ENTRY = 55;

struct Image {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct MenuSceneRow {
  std::string label;
  std::optional<std::string> value;
  bool level_bar = false;
  std::uint32_t level = 0;
  std::uint32_t steps = 0;
  std::vector<std::pair<std::size_t, std::string>> columns;  // layout point index, text
  bool prop = false;
  std::uint64_t model = 0;
  std::optional<Image> icon;
  bool selectable = false;
  bool highlighted = false;
};

struct MenuSceneView {
  std::vector<MenuSceneRow> rows;
  std::string title;
  std::size_t cursor = 0;
  bool list = true;
  bool header_prop = false;
  std::optional<std::uint64_t> own_prop;
  std::uint16_t prop_angle = 0;
  std::int32_t spin = 0;  // 1/200 row steps
  std::size_t first_visible = 0;
  std::size_t window = 5;
};

// The host character's billboard this frame.
struct BillboardSnapshot {
  std::uint16_t frame = 0;
  std::uint32_t phase = 0;
  std::int16_t offset = 0;
};

struct MenuSceneInput {
  std::uint8_t state = transition::INTERACTIVE;
  std::uint32_t timer = 0;
  const MenuSceneView* view = nullptr;
  const MenuSceneView* overlay_view = nullptr;
  std::int32_t scroll_offset = 0;  // 1/200 row
  const menu_text::MenuFonts* fonts = nullptr;
  std::optional<BillboardSnapshot> billboard;
  std::span<const Image> billboard_images;
  std::span<const Image> ring_images;
  const menu_billboard::MenuResources* branding = nullptr;
  std::span<const std::string_view> strings;
  bool over_captured = false;
  const Image* captured = nullptr;
  // The material cache models are drawn with; without one no model is drawn.
  model_color::ModelMaterialCache* materials = nullptr;
  // The backdrop as the shell keeps it; none draws no backdrop.
  std::optional<menu_billboard::MenuBackdropParams> backdrop;
  std::uint32_t frame_time = 0;  // the time word the props' programs read
  // The typewriter reveal of the rows: while it runs, row i shows as much of
  // its text as `reveal_clock` - 100 i allows; the row being typed goes by
  // `typing_value` instead.
  bool reveal_running = false;
  std::int32_t reveal_clock = 0;
  std::optional<std::size_t> typing_row;
  std::int32_t typing_value = 0;
};

// The level bar of a setting row in the menu font's bar glyphs.
std::string level_bar_text(std::uint32_t level, std::uint32_t steps);

// Where a ring row sits and how it is drawn on the 2-D ring.
struct RingPlacement {
  float x = 0, y = 0, scale = 0, brightness = 0, depth_order = 0;
};
RingPlacement ring_placement(std::size_t row, std::size_t rows, std::size_t cursor, float spin, std::uint32_t width,
                             std::uint32_t height);

// The front-end camera with its centre of projection at logical height
// `centre_y` (none: the middle) of a `logical_width` × `logical_height`
// interface; on a scaled interface the centre goes where the interface
// mapping puts that point, and the field of view keeps the interface's scale.
qel_render::camera::Camera prop_camera(const qel_render::Renderer& renderer, float logical_width, float logical_height,
                                       std::optional<float> centre_y);

// One prop model at `position` (world units) turned by `yaw` radians about the
// vertical axis, seen from `camera`. Its program reads the frame time and the
// animation phase as its first two variables.
void draw_prop(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
               model_color::ModelMaterialCache& materials, const qel_render::camera::Camera& camera,
               std::uint64_t model, const std::array<float, 3>& position, float yaw, std::uint32_t frame_time,
               std::uint16_t phase);

// How many of `characters` characters the typewriter shows at reveal value `r`.
std::size_t revealed_characters(std::size_t characters, std::int64_t r);

void draw_billboard(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                    std::span<const Image> images, std::uint16_t frame, std::uint32_t phase, std::int16_t offset);

void render_menu_scene(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                       const MenuSceneInput& input);

}  // namespace qel_game::menu
