/*
 * Draws one frame of the front-end menus from a snapshot of the menu state, reading timers, cursor
 * and scroll without advancing them. The scene entry lays down the captured picture when the menu
 * lies over one, then chooses by state between the bare billboard and a view, which is either a
 * list or a ring of icons. Lists use the menu fonts when they are supplied and the built-in font
 * otherwise. Sizes and positions are worked out in layout units or viewport fractions and rounded
 * to pixels last. Each path that returns normally presents the frame exactly once.
 */
#include "qel_game/menu.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/terrain_render/terrain_render.hpp"
#include "qel_render/ui_mapping.hpp"

namespace qel_game::menu {

namespace fm = qel_formats::fixed_math;
using Rgb = std::array<std::uint8_t, 3>;

namespace {

constexpr Rgb YELLOW{255, 255, 0};
constexpr Rgb WHITE{255, 255, 255};
constexpr Rgb HINT{0, 200, 200};
constexpr Rgb ROW_SELECTABLE{60, 200, 60};
constexpr Rgb ROW_OTHER{24, 80, 24};
constexpr std::size_t CLEAR_COLOUR_ENTRY = 32;
constexpr std::int32_t PLAIN_ROW_SPACING = 30;
// The bar glyphs of the menu font.
constexpr char BAR_FILLED = 30;
constexpr char BAR_LEFT = 27;
constexpr char BAR_MIDDLE = 28;
constexpr char BAR_RIGHT = 29;
// Drawn at a fixed depth between the camera's planes.
constexpr float BILLBOARD_DEPTH = 30.72f;
constexpr float BILLBOARD_FAR = 200.0f;
constexpr float BILLBOARD_NEAR = 0.05f;

// Halves round away from zero: 2.5 becomes 3 and −2.5 becomes −3.
std::int32_t nearest(float v) { return fm::saturating_f32_to_i32(std::round(v)); }

// Clamps before the cast, so a huge unsigned size cannot turn negative in the centring arithmetic.
std::int32_t to_i32(std::uint32_t v) { return static_cast<std::int32_t>(std::min<std::uint32_t>(v, INT32_MAX)); }

// The main system overlay's colour 32, black when it has no such colour.
std::array<float, 3> menu_clear_colour(const resource_cache::ResourceCache& cache) {
  const auto* system = cache.newest_with_id(2);
  // The palette must hold more than 32 entries, because the entry is then indexed without a check.
  if (!system || !system->level.color_palettes || system->level.color_palettes->size() <= CLEAR_COLOUR_ENTRY) {
    return {0, 0, 0};
  }
  const auto& e = (*system->level.color_palettes)[CLEAR_COLOUR_ENTRY];
  return {e.red / 255.0f, e.green / 255.0f, e.blue / 255.0f};
}

void clear_to(qel_render::Renderer& renderer, std::array<float, 3> c) { renderer.clear(c[0], c[1], c[2]); }

// A text in the built-in font with its top-left corner at (x, y); centred on
// the viewport's width when `centred`.
void draw_text(qel_render::Renderer& renderer, std::string_view text, Rgb colour, std::int32_t x, std::int32_t y,
               bool centred) {
  const auto raster = menu_text::rasterize_text_colored(text, colour);
  if (raster.width == 0 || raster.height == 0) return;
  // Centring replaces x, so such callers pass 0. A text wider than the viewport starts at a
  // negative x: 700 pixels on 640 gives −30.
  if (centred) x = (to_i32(renderer.viewport_size().first) - to_i32(raster.width)) / 2;
  renderer.draw_sprite(raster.rgba, raster.width, raster.height, x, y);
}

void draw_branding(qel_render::Renderer& renderer, const MenuSceneInput& input) {
  // True for states 4 and 5, which therefore show no branding although the scene entry calls this
  // for them too; of the states without rows only 0 shows it.
  if ((input.state & 6) == 4) return;
  // Stands in for missing branding resources, since the drawing call takes a reference.
  static const menu_billboard::MenuResources none;
  const auto [w, h] = renderer.viewport_size();
  menu_billboard::draw_menu_branding(renderer, input.strings, input.branding ? *input.branding : none, w, h);
}

void draw_snapshot_billboard(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                             const MenuSceneInput& input) {
  // The billboard must be present; both callers stop fatally before this when it is not.
  const auto& b = *input.billboard;
  draw_billboard(renderer, cache, input.billboard_images, b.frame, b.phase, b.offset);
}

// Sliding offset of the ring rows while a menu opens or closes.
std::int32_t ring_offset(const MenuSceneInput& input, bool cursor_row) {
  // The timer is capped at its full value so that the remainder cannot go negative. While closing
  // or counting down, the offset grows as the timer falls: a remainder of 160 moves the cursor's
  // row by −10, towards the viewer, and the others by 80, away. While opening, all rows share half
  // the timer, which reaches 0 as it runs out.
  const auto t = static_cast<std::int32_t>(std::min(input.timer, transition::FULL_TIMER));
  const std::int32_t remaining = static_cast<std::int32_t>(transition::FULL_TIMER) - t;
  if (input.state == transition::CLOSING || input.state == transition::COUNTDOWN) {
    return cursor_row ? -(remaining / 16) : remaining / 2;
  }
  if (input.state == transition::OPENING) return t / 2;
  return 0;
}

void draw_ring_2d(qel_render::Renderer& renderer, const MenuSceneView& view, const MenuSceneInput& input) {
  renderer.clear(0.02f, 0.02f, 0.08f);
  const auto [w, h] = renderer.viewport_size();
  const bool countdown = input.state == transition::COUNTDOWN;
  if (!countdown) draw_text(renderer, GAME_TITLE, YELLOW, 0, to_i32(h) / 8, true);

  const std::size_t n = view.rows.size();
  // 200 spin units turn the ring by one row.
  const float spin = static_cast<float>(view.spin) / 200.0f;
  std::vector<std::pair<float, std::size_t>> order;
  for (std::size_t i = 0; i < n; ++i) {
    order.emplace_back(ring_placement(i, n, view.cursor, spin, w, h).depth_order, i);
  }
  // Far rows are drawn first so that nearer icons cover them; the stable sort keeps rows of equal
  // depth in menu order, which avoids flicker between frames.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const float fw = static_cast<float>(w);
  const float fh = static_cast<float>(h);
  for (const auto& [unused, i] : order) {
    // A snapshot image wins over the row's own icon. The stop is only for a row without an icon
    // when there are no snapshot images at all; a row beyond a non-empty list is just skipped.
    const Image* icon = i < input.ring_images.size() ? &input.ring_images[i] : nullptr;
    if (!icon && view.rows[i].icon) icon = &*view.rows[i].icon;
    if (input.ring_images.empty() && !view.rows[i].icon) qel_core::fatal_stop("frontend ring requires its render snapshot");
    if (!icon || icon->width == 0 || icon->height == 0) continue;
    const auto place = ring_placement(i, n, view.cursor, spin, w, h);
    // A row's distance for the slide: 2300 at the cursor without spin, up to 4700 on the far side.
    const float z = std::cos((static_cast<float>(i) - static_cast<float>(view.cursor) + spin) * 0.88203895f) * -1200.0f +
                    3500.0f;
    const float o = static_cast<float>(ring_offset(input, i == view.cursor));
    // Perspective factor of the slide: distance 2300 with offset 230 gives about 0.91, and a
    // negative offset enlarges. The lower bound of 1 keeps the divisor positive.
    const float p = z / std::max(z + o, 1.0f);
    const std::int32_t sw = nearest(static_cast<float>(icon->width) * place.scale * p);
    const std::int32_t sh = nearest(static_cast<float>(icon->height) * place.scale * p);
    if (sw <= 0 || sh <= 0) continue;
    auto pixels = menu_text::scale_rgba(icon->rgba, icon->width, icon->height, static_cast<std::uint32_t>(sw),
                                        static_cast<std::uint32_t>(sh));
    // Runs over all four bytes of a pixel, so alpha is scaled down together with the colours.
    for (auto& c : pixels) c = static_cast<std::uint8_t>(std::min(255.0f, static_cast<float>(c) * place.brightness));
    // Moves the icon's centre along the line to the vanishing point, at half the width and 0.45 of
    // the height, by the same factor as its size, so that position and scale stay in step.
    const float cx = fw / 2 + (place.x - fw / 2) * p;
    const float cy = 0.45f * fh + (place.y - 0.45f * fh) * p;
    renderer.draw_sprite(pixels, static_cast<std::uint32_t>(sw), static_cast<std::uint32_t>(sh),
                         nearest(cx - static_cast<float>(sw) / 2), nearest(cy - static_cast<float>(sh) / 2));
  }
  // A countdown shows the icons alone, without title, label, hint or branding.
  if (countdown) return;
  if (view.cursor < n) {
    draw_text(renderer, view.rows[view.cursor].label, WHITE, 0, nearest(0.45f * fh + 0.06f * fh + 50.0f), true);
  }
  draw_text(renderer, RING_HINT, HINT, 0, to_i32(h) - 60, true);
  draw_branding(renderer, input);
}

void draw_plain_rows(qel_render::Renderer& renderer, const MenuSceneView& view) {
  const auto h = to_i32(renderer.viewport_size().second);
  if (!view.title.empty()) draw_text(renderer, view.title, YELLOW, 0, h / 6, true);
  // The cap keeps the product below from overflowing. Four rows on a height of 480 start at (480 −
  // 120) / 2 = 180.
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(view.rows.size(), INT32_MAX / PLAIN_ROW_SPACING));
  std::int32_t y = (h - PLAIN_ROW_SPACING * n) / 2;
  for (std::size_t i = 0; i < view.rows.size(); ++i, y += PLAIN_ROW_SPACING) {
    const auto& row = view.rows[i];
    const std::string text = row.value ? row.label + ": " + *row.value : row.label;
    Rgb colour = ROW_OTHER;
    // The cursor's colour needs a row that is both selectable and highlighted; a row that cannot
    // be selected stays dark even under the cursor.
    if (row.selectable) colour = i == view.cursor && row.highlighted ? YELLOW : ROW_SELECTABLE;
    draw_text(renderer, text, colour, 0, y, true);
  }
}

// A layout point from the fonts, else from the overlays, else the default.
std::array<float, 2> layout_point(const resource_cache::ResourceCache& cache, const menu_text::MenuFonts* fonts,
                                  std::size_t index, std::array<float, 2> fallback) {
  if (fonts && index < fonts->layout_points.size()) return fonts->layout_points[index];
  if (const auto p = cache.system_layout_point(index)) {
    // The stored halves are read as signed 16-bit numbers, so 0xFFF6 means −10.
    return {static_cast<float>(static_cast<std::int16_t>(p->first)),
            static_cast<float>(static_cast<std::int16_t>(p->second))};
  }
  return fallback;
}

void draw_font_rows(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                    const MenuSceneView& view, const MenuSceneInput& input) {
  const auto& fonts = *input.fonts;
  const auto [w, h] = renderer.viewport_size();
  // All coordinates below are in the fonts' logical units; the mapping turns them into pixels.
  const auto mapping = qel_render::ui_mapping::UiMapping::create(
      w, h, static_cast<std::uint32_t>(fonts.logical_width), static_cast<std::uint32_t>(fonts.logical_height),
      renderer.ui_submission_policy());
  const auto all = gameplay_text_submission::ALL_CHARACTERS;
  if (!view.title.empty()) {
    menu_text::draw_menu_text_toned(renderer, fonts.second, view.title, 160, 40, true, all, mapping, false);
  }
  // With the default points, rows start at (67, 105), lie 14 apart, and values end at 67 + 185 =
  // 252.
  const auto origin = layout_point(cache, &fonts, 3, {67, 105});
  const float spacing = layout_point(cache, &fonts, 4, {0, 14})[1];
  const float value_right = origin[0] + layout_point(cache, &fonts, 7, {185, 0})[0];
  const float scroll = static_cast<float>(input.scroll_offset) / 200.0f;
  for (std::size_t i = 0; i < view.rows.size(); ++i) {
    // Rows partly scrolled out at the top are still drawn. With first visible row 2 and a scroll
    // offset of 100 (half a row), row 2 has slot 0.5 and y 113, and row 1 has slot −0.5 and y 99,
    // given the default points.
    const float slot = static_cast<float>(i) - static_cast<float>(view.first_visible) + scroll;
    if (slot <= -1.0f || slot >= static_cast<float>(view.window)) continue;
    const auto& row = view.rows[i];
    const bool lit = i == view.cursor && row.selectable && row.highlighted;
    const auto& font = lit ? fonts.second : fonts.first;
    const float y = origin[1] + 1 + slot * spacing;
    const bool toned = !row.highlighted;
    menu_text::draw_menu_text_toned(renderer, font, row.label, origin[0], y, false, all, mapping, toned);
    for (const auto& [point, text] : row.columns) {
      // A column whose point is found nowhere is left out; the zero fallback below would print it
      // over the label.
      if (!(point < fonts.layout_points.size()) && !cache.system_layout_point(point)) continue;
      const float x = origin[0] + layout_point(cache, &fonts, point, {0, 0})[0];
      menu_text::draw_menu_text_toned(renderer, font, text, x, y, false, all, mapping, toned);
    }
    // A level bar takes precedence over a textual value.
    const std::string value = row.level_bar ? level_bar_text(row.level, row.steps) : row.value.value_or("");
    if (!value.empty()) {
      // Right-aligned by the width in the font actually used, because the lit row has a different
      // one.
      const float x = value_right - font.measure_prefix(value, all);
      menu_text::draw_menu_text_toned(renderer, font, value, x, y, false, all, mapping, toned);
    }
  }
}

void draw_list(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache, const MenuSceneView& view,
               const MenuSceneInput& input) {
  // Over a captured picture the backdrop is already in the frame, and clearing here would erase
  // it.
  if (!input.over_captured) clear_to(renderer, menu_clear_colour(cache));
  if (!input.over_captured) {
    if (!input.billboard) qel_core::fatal_stop("frontend list snapshot");
    draw_snapshot_billboard(renderer, cache, input);
  }
  // Rows appear only once the menu is interactive; during the transitions a list shows its
  // backdrop alone.
  if (input.state == transition::INTERACTIVE) {
    if (input.fonts) {
      draw_font_rows(renderer, cache, view, input);
    } else {
      draw_plain_rows(renderer, view);
    }
  }
  if (!input.over_captured) draw_branding(renderer, input);
}

}  // namespace

// Builds the bar one glyph per step. Level 2 of 5 gives two filled glyphs, two middles and the
// right end; level 0 of 5 starts with the left end. A level above the step count fills the whole
// bar, and no steps give an empty text, which the font rows then do not draw.
std::string level_bar_text(std::uint32_t level, std::uint32_t steps) {
  std::string out;
  for (std::uint32_t i = 0; i < steps; ++i) {
    if (i < level) {
      out += BAR_FILLED;
    } else {
      out += i == 0 ? BAR_LEFT : (i + 1 == steps ? BAR_RIGHT : BAR_MIDDLE);
    }
  }
  return out;
}

// Puts a row on an ellipse with the cursor's row in front. Of four rows with the cursor on 1 and
// no spin, row 1 has angle 0, so it sits at half the width and 0.51 of the height in full size and
// brightness. Row 3 lies opposite at 0.39 of the height, reduced to 0.35 and 0.3. At width 640,
// row 2 is at x = 512. An empty ring counts as one row, to avoid dividing by zero.
RingPlacement ring_placement(std::size_t row, std::size_t rows, std::size_t cursor, float spin, std::uint32_t width,
                             std::uint32_t height) {
  const float step = 2.0f * std::numbers::pi_v<float> / static_cast<float>(std::max<std::size_t>(rows, 1));
  const float a = static_cast<float>(row) * step + step * (spin - static_cast<float>(cursor));
  const float d = (std::cos(a) + 1.0f) / 2.0f;
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  return {w / 2 + 0.3f * w * std::sin(a), 0.45f * h + 0.06f * h * std::cos(a), 0.35f + 0.65f * d, 0.3f + 0.7f * d,
          std::cos(a)};
}

void draw_billboard(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                    std::span<const Image> images, std::uint16_t frame, std::uint32_t phase, std::int16_t offset) {
  // Images are numbered from frame 1294: 1295 takes image 1, and lower frames take image 0. A
  // frame past the supplied images draws nothing.
  const std::size_t index = frame < 1294 ? 0 : std::size_t{frame} - 1294;
  if (index >= images.size() || images[index].width == 0 || images[index].height == 0) return;
  const auto& image = images[index];
  const auto [vw, vh] = renderer.viewport_size();
  const auto layout = menu_billboard::MenuBillboardLayout::from_cache(cache);
  if (!layout.present) return;
  const auto found = terrain_render::find_sprite(cache.layers(), frame);
  if (!found) return;
  // The authored sprite only supplies the proportions; the pixels drawn come from the snapshot
  // image.
  const auto authored = menu_text::decode_front_end_sprite(*found->atlas, *found->entry);
  if (!authored || authored->height == 0) return;

  // 16.16 zoom, in 64 bits because the product exceeds 32. Phase 0x10000 with offset 0 gives
  // 0x20500, about 2.02; a positive offset lowers it. The mask makes the phase wrap at 0x20000,
  // and phase 0 gives zoom 0, hence no picture.
  const std::int64_t zoom = ((std::int64_t{0x20500} - std::int64_t{offset} * 32) *
                             (static_cast<std::int64_t>(phase & 0x1FFFF) * 0x8000)) >> 31;
  const std::int64_t base_width = layout.frame_size & 0xFFFF;
  const std::int64_t y = std::int64_t{layout.baseline} - offset / (layout.logical_height < 480 ? 24 : 11);
  // Centres by the layout's frame width, not by the width drawn: 100 at zoom 0x20500 becomes 201,
  // so on a logical width of 640 the left edge is 320 − 100 = 220.
  const std::int64_t x = layout.logical_width / 2 - ((base_width * zoom) >> 16) / 2;
  // A quarter of the layout's height value, zoomed: 400 gives 100, then 201. The width follows
  // from the authored proportions, so a 64 by 32 sprite becomes 402 wide.
  const std::int64_t l = ((std::int64_t{layout.height_value} * 64 >> 8) * zoom) >> 16;
  const std::int64_t width = std::int64_t{authored->width} * l / authored->height;

  const auto mapping = qel_render::ui_mapping::UiMapping::create(
      vw, vh, static_cast<std::uint32_t>(layout.logical_width), static_cast<std::uint32_t>(layout.logical_height),
      renderer.ui_submission_policy());
  const std::int32_t pw = nearest(static_cast<float>(width) * mapping.scale);
  const std::int32_t ph = nearest(static_cast<float>(l) * mapping.scale);
  if (pw <= 0 || ph <= 0) return;
  const std::int32_t px = fm::wrap_add(nearest(static_cast<float>(x) * mapping.scale), mapping.offset_x);
  const std::int32_t py = fm::wrap_add(nearest(static_cast<float>(y) * mapping.scale), mapping.offset_y);
  const auto scaled = menu_text::scale_rgba(image.rgba, image.width, image.height, static_cast<std::uint32_t>(pw),
                                            static_cast<std::uint32_t>(ph));
  renderer.draw_additive_sprite_at_depth(scaled, static_cast<std::uint32_t>(pw), static_cast<std::uint32_t>(ph), px, py,
                                         BILLBOARD_DEPTH, BILLBOARD_FAR, BILLBOARD_NEAR);
}

void render_menu_scene(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                       const MenuSceneInput& input) {
  renderer.begin_scene(true);
  if (input.over_captured) {
    // Black remains when no picture was captured. Depth is cleared after the picture, so that it
    // cannot hide what is drawn later with a depth.
    renderer.clear(0, 0, 0);
    if (input.captured) renderer.draw_fullscreen(input.captured->rgba, input.captured->width, input.captured->height);
    renderer.clear_depth();
  }
  const std::uint8_t state = input.state;
  // These states have no rows: over a captured picture that picture is the whole frame, otherwise
  // the billboard is required.
  if (state == 0 || state == 4 || state == 5) {
    if (input.over_captured) {
      renderer.present();
      return;
    }
    if (!input.billboard) qel_core::fatal_stop("frontend scene requires its render snapshot");
    clear_to(renderer, menu_clear_colour(cache));
    draw_snapshot_billboard(renderer, cache, input);
    draw_branding(renderer, input);
    renderer.present();
    return;
  }
  // A closing menu shows the overlay view when one is given. With no view at all, the frame is
  // presented as it stands.
  const MenuSceneView* view = state == transition::CLOSING && input.overlay_view ? input.overlay_view : input.view;
  if (view) {
    if (view->list) {
      draw_list(renderer, cache, *view, input);
    } else {
      draw_ring_2d(renderer, *view, input);
    }
  }
  renderer.present();
}

}  // namespace qel_game::menu
