/*
 * Turns the menu shell's state into the input that the menu scene draws from. Each shell view
 * becomes a scene view row by row, and a frame object holds the current view, any outgoing one and
 * the input that points at them. The billboard's pictures are decoded from the resource cache by a
 * separate function, and its zoom is converted to the draw's scale by another.
 */
#include "qel_game/main/frontend_scene.hpp"

#include <algorithm>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/presentation/terrain_render/terrain_render.hpp"

namespace qel_game::frontend_scene {

namespace {

namespace fm = qel_formats::fixed_math;

constexpr std::uint16_t FIRST_BILLBOARD_FRAME = 1294;
constexpr std::uint16_t LAST_BILLBOARD_FRAME = 1299;
constexpr std::array<std::uint8_t, 3> RING_LABEL_COLOUR{255, 255, 255};
constexpr std::uint32_t ZOOM_PHASE_PER_UNIT = 16;

// Copies one menu item into a scene row. The prop string is passed on only as present or absent,
// and an empty swatch leaves the icon unset, which is how scene_view knows to make a label picture
// for a ring row.
menu::MenuSceneRow scene_row(const game_state::MenuItem& item) {
  menu::MenuSceneRow row;
  row.label = item.label;
  row.value = item.value;
  row.level_bar = item.has_gauge != 0;
  row.level = item.gauge;
  row.steps = item.gauge_max;
  for (const auto& [point, text] : item.columns) row.columns.emplace_back(static_cast<std::size_t>(point), text);
  row.prop = item.prop_string.has_value();
  if (!item.swatch.empty()) row.icon = menu::Image{item.swatch, item.swatch_width, item.swatch_height};
  row.selectable = item.selectable != 0;
  row.highlighted = item.enabled != 0;
  return row;
}

}  // namespace

// The result has six entries, whatever the cache holds, and entry i belongs to frame 1294 + i.
std::vector<menu::Image> billboard_images(const resource_cache::ResourceCache& cache) {
  std::vector<menu::Image> images;
  for (std::uint16_t id = FIRST_BILLBOARD_FRAME; id <= LAST_BILLBOARD_FRAME; ++id) {
    menu::Image image;
    if (const auto found = terrain_render::find_sprite(cache.layers(), id)) {
      if (auto decoded = menu_text::decode_front_end_sprite(*found->atlas, *found->entry)) {
        image = {std::move(decoded->rgba), decoded->width, decoded->height};
      }
    }
    // A sprite that is not found or does not decode still adds its empty image; skipping it would
    // shift the later frames onto the wrong entries.
    images.push_back(std::move(image));
  }
  return images;
}

menu::Image label_picture(std::string_view label) {
  // An empty label is drawn as one space, so the text routine is not handed an empty string.
  auto raster = menu_text::rasterize_text_colored(label.empty() ? std::string_view(" ") : label, RING_LABEL_COLOUR);
  return {std::move(raster.rgba), raster.width, raster.height};
}

menu::MenuSceneView scene_view(const game_state::MenuState& view, std::uint64_t first_visible) {
  menu::MenuSceneView out;
  for (const auto& item : view.items) out.rows.push_back(scene_row(item));
  out.title = view.title;
  out.cursor = static_cast<std::size_t>(view.selected);
  out.list = view.scrollable != 0;
  out.spin = view.cursor_slide;
  out.first_visible = static_cast<std::size_t>(first_visible);
  out.window = static_cast<std::size_t>(view.visible_rows);
  // Only the ring needs a picture for each row. An icon that came from a swatch is kept, and list
  // rows without one stay without.
  if (!out.list) {
    for (auto& row : out.rows) {
      if (!row.icon) row.icon = label_picture(row.label);
    }
  }
  return out;
}

// The current view is built first, in the initializer list. The fonts and branding are passed on
// as pointers, so what they point to must outlive the frame.
SceneFrame::SceneFrame(const game_state::MenuShell& shell, const SceneResources& resources,
                       std::optional<menu::BillboardSnapshot> billboard)
    : view_(scene_view(shell.view, shell.scroll_top)) {
  // This has to be filled before the overlay pointer below is taken. The outgoing view is shown
  // from its first row, as the scroll position goes with the current view.
  if (shell.outgoing_view) outgoing_ = scene_view(*shell.outgoing_view, 0);
  input_.state = static_cast<std::uint8_t>(shell.phase);
  // A negative timer becomes 0; cast directly, -5 would turn into a huge unsigned count.
  input_.timer = static_cast<std::uint32_t>(std::max(shell.phase_timer, 0));
  input_.view = &view_;
  input_.overlay_view = outgoing_ ? &*outgoing_ : nullptr;
  input_.scroll_offset = shell.scroll_slide;
  input_.fonts = resources.fonts;
  input_.billboard = billboard;
  input_.billboard_images = resources.billboard_images;
  input_.branding = resources.branding;
  input_.strings = resources.strings;
}

// A zoom of 4096.0 becomes 4096 × 16 = 0x10000. The float is converted with saturation and a
// negative result raised to 0 before the unsigned cast, so it cannot turn into a huge phase.
menu::BillboardSnapshot billboard_snapshot(const menu_billboard::FrontendBillboardFrame& frame) {
  menu::BillboardSnapshot snapshot;
  snapshot.frame = frame.sprite_id;
  // The animation's zoom counts 4096 for the billboard's own size; the draw's
  // zoom phase counts 0x10000.
  snapshot.phase =
      static_cast<std::uint32_t>(std::max(fm::saturating_f32_to_i32(frame.zoom_after), 0)) * ZOOM_PHASE_PER_UNIT;
  return snapshot;
}

}  // namespace qel_game::frontend_scene
