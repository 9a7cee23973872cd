/*
 * Draws the front-end menu from a snapshot of its state, timer and rows. render_menu_scene is the
 * way in: it opens the scene, picks the view, hands it to the list, the 3-D ring or the 2-D ring,
 * and presents. The 3-D ring is used only when models can be drawn and each row has one; otherwise
 * the rows are sprites. Text, icons and billboard go from logical to window pixels through a
 * UiMapping, and prop_camera places the props to match. State and timer drive the slide of an
 * opening or closing menu through ring_offset, transition_phase and transition_lift.
 */
#include "qel_game/presentation/menu.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "qel_core/fatal.hpp"
#include "qel_core/utf8.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/model_tree/tree_renderer.hpp"
#include "qel_game/presentation/terrain_render/terrain_render.hpp"
#include "qel_game/presentation/world_projection.hpp"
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
// The interface size when no fonts give one.
constexpr float DEFAULT_LOGICAL_WIDTH = 320.0f;
constexpr float DEFAULT_LOGICAL_HEIGHT = 240.0f;
// tan of half the front-end camera's vertical field of view.
constexpr float HALF_FOV_TAN = 0.47056428f;
constexpr std::uint8_t PROP_CHILD_BUDGET = 2;
// Where the props of a list screen stand, in world units.
constexpr std::array<float, 3> HEADER_PROP_AT{0.0f, -3.2f, -29.0f};
// Used twice with different signs: prop_in_view takes 2500 as a distance ahead, draw_prop gets it
// as z = -25.
constexpr std::int32_t OWN_PROP_DEPTH = 2500;  // hundredths
constexpr std::int32_t OWN_PROP_HEIGHT = -320;
// The 3-D ring's radii and depth, hundredths of a world unit.
constexpr std::int32_t RING_RADIUS_X = 800;
constexpr std::int32_t RING_RADIUS_Y = 320;
constexpr std::int32_t RING_DEPTH = 3500;
// Depth is 3500 less 1200 times the cosine of a row's angle, so the front row stands at 2300 and
// the one opposite at 4700.
constexpr std::int32_t RING_DEPTH_SWING = 1200;
// An icon on a row that is not highlighted keeps 96/255 of its colour.
constexpr std::uint32_t ICON_DIM = 96;

// Rounds halves away from zero, and the saturating conversion holds values outside the 32-bit
// range at its limits.
std::int32_t nearest(float v) { return fm::saturating_f32_to_i32(std::round(v)); }

// Sizes above INT32_MAX are held there instead of turning negative.
std::int32_t to_i32(std::uint32_t v) { return static_cast<std::int32_t>(std::min<std::uint32_t>(v, INT32_MAX)); }

// The main system overlay's colour 32, black when it has no such colour.
std::array<float, 3> menu_clear_colour(const resource_cache::ResourceCache& cache) {
  const auto* system = cache.newest_with_id(2);
  // The size must be greater than the index, so a palette of exactly 32 colours counts as having
  // none here.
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
  // Centring replaces the x passed in. In a viewport 640 wide a raster of 200 starts at 220, and
  // one of 700 starts at -30, losing as much on either side.
  if (centred) x = (to_i32(renderer.viewport_size().first) - to_i32(raster.width)) / 2;
  renderer.draw_sprite(raster.rgba, raster.width, raster.height, x, y);
}

void draw_branding(qel_render::Renderer& renderer, const MenuSceneInput& input) {
  // The mask leaves 4 for states 4 and 5, which therefore show no branding, while 6 and 7 do.
  if ((input.state & 6) == 4) return;
  static const menu_billboard::MenuResources none;
  const auto [w, h] = renderer.viewport_size();
  menu_billboard::draw_menu_branding(renderer, input.strings, input.branding ? *input.branding : none, w, h);
}

void draw_snapshot_billboard(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                             const MenuSceneInput& input) {
  // The caller must have made sure that a billboard is set, because it is used here without a
  // check.
  const auto& b = *input.billboard;
  draw_billboard(renderer, cache, input.billboard_images, b.frame, b.phase, b.offset);
}

// Sliding offset of the ring rows while a menu opens or closes.
std::int32_t ring_offset(const MenuSceneInput& input, bool cursor_row) {
  // The result is added to a row's depth. With 1600 of the timer gone while closing, the cursor
  // row comes 100 nearer and the others move 800 away. While opening, all rows share half the
  // timer, so they are in place when it reads 0.
  const auto t = static_cast<std::int32_t>(std::min(input.timer, transition::FULL_TIMER));
  const std::int32_t remaining = static_cast<std::int32_t>(transition::FULL_TIMER) - t;
  if (input.state == transition::CLOSING || input.state == transition::COUNTDOWN) {
    return cursor_row ? -(remaining / 16) : remaining / 2;
  }
  if (input.state == transition::OPENING) return t / 2;
  return 0;
}

// How far the menu has come while it opens or closes: the props' animation
// phase and the lift of the sliding prop's centre.
std::uint16_t transition_phase(const MenuSceneInput& input) {
  // The timer is limited first so that the subtraction cannot pass below zero. In states other
  // than opening, closing and countdown the phase is 0.
  const auto t = std::min(input.timer, transition::FULL_TIMER);
  if (input.state == transition::CLOSING || input.state == transition::COUNTDOWN) {
    return static_cast<std::uint16_t>(transition::FULL_TIMER - t);
  }
  if (input.state == transition::OPENING) return static_cast<std::uint16_t>(t);
  return 0;
}

float transition_lift(const MenuSceneInput& input) {
  if (input.state != transition::CLOSING && input.state != transition::COUNTDOWN) return 0.0f;
  // The shift gives one whole logical pixel for every 64 units of the timer gone: 640 units lift
  // by 10.
  return static_cast<float>((transition::FULL_TIMER - std::min(input.timer, transition::FULL_TIMER)) >> 6);
}

std::array<float, 2> logical_size(const menu_text::MenuFonts* fonts) {
  if (fonts) return {fonts->logical_width, fonts->logical_height};
  return {DEFAULT_LOGICAL_WIDTH, DEFAULT_LOGICAL_HEIGHT};
}

// A full turn is 65536 and a quarter turn is added, so angle 0 faces pi/2. The sum is made in 32
// bits, so 0xC000 gives a full 2 pi instead of wrapping to 0.
float prop_yaw(std::uint16_t angle) {
  return static_cast<float>(std::uint32_t{angle} + 0x4000u) * 2.0f * std::numbers::pi_v<float> / 65536.0f;
}

// A prop's root at `origin` (hundredths of a world unit, depth ahead of the
// eye) lies in the data's view, or the data have no projection to tell.
bool prop_in_view(const resource_cache::ResourceCache& cache, std::uint64_t model, std::array<std::int32_t, 3> origin) {
  const auto projection = world_projection::WorldProjection::from_cache(cache);
  if (!projection) return true;
  return world_model_root_in_view(cache, model, origin, world_projection::ViewFrustum{true, projection->values});
}

// draw_list_models and draw_ring_3d use the materials pointer without testing it, so they must
// stay behind this check.
bool models_drawable(const qel_render::Renderer& renderer, const MenuSceneInput& input) {
  return input.materials != nullptr && renderer.supports_models();
}

// The backdrop fades to the colour of palette entry 55 in the menus.
void draw_scene_backdrop(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                         const MenuSceneInput& input) {
  if (!input.backdrop || !input.materials) return;
  auto params = *input.backdrop;
  // This red stands only when the palette gives no entry; it has to be set before the lookup that
  // may replace it.
  params.fog.colour = {248.0f / 255.0f, 0.0f, 0.0f};
  if (const auto found = cache.global_palette_entry_with_source(BACKDROP_TINT_ENTRY); found && found->entry) {
    params.fog.colour = {found->entry->red / 255.0f, found->entry->green / 255.0f, found->entry->blue / 255.0f};
  }
  menu_billboard::draw_menu_backdrop(renderer, cache, *input.materials, params);
}

// Draws the ring as sprites from the back to the front. ring_placement gives place and size, and a
// factor from the row's depth shrinks and pulls in the rows while the menu opens or closes. In the
// countdown only the icons appear, without title, label, hint or branding.
void draw_ring_2d(qel_render::Renderer& renderer, const MenuSceneView& view, const MenuSceneInput& input) {
  renderer.clear(0.02f, 0.02f, 0.08f);
  const auto [w, h] = renderer.viewport_size();
  const bool countdown = input.state == transition::COUNTDOWN;
  if (!countdown) draw_text(renderer, GAME_TITLE, YELLOW, 0, to_i32(h) / 8, true);

  const std::size_t n = view.rows.size();
  // 200 units of spin are one row, so 100 turns the ring half a step.
  const float spin = static_cast<float>(view.spin) / 200.0f;
  std::vector<std::pair<float, std::size_t>> order;
  for (std::size_t i = 0; i < n; ++i) {
    order.emplace_back(ring_placement(i, n, view.cursor, spin, w, h).depth_order, i);
  }
  // Ascending order puts the front row last, so it covers those behind it. The stable sort keeps
  // rows of equal depth in row order, so their overlap does not flicker between frames.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const float fw = static_cast<float>(w);
  const float fh = static_cast<float>(h);
  for (const auto& [unused, i] : order) {
    // The snapshot's image comes before the row's own icon, which fills in when the snapshot has
    // too few images. Having no ring images at all and no icon on the row stops the program; any
    // other gap only skips the row.
    const Image* icon = i < input.ring_images.size() ? &input.ring_images[i] : nullptr;
    if (!icon && view.rows[i].icon) icon = &*view.rows[i].icon;
    if (input.ring_images.empty() && !view.rows[i].icon)
      qel_core::fatal_stop("frontend ring requires its render snapshot");
    if (!icon || icon->width == 0 || icon->height == 0) continue;
    const auto place = ring_placement(i, n, view.cursor, spin, w, h);
    // The angle per row is a fixed 0.882 radians here, whatever the number of rows. The cursor row
    // at rest gives 3500 - 1200 = 2300.
    const float z =
        std::cos((static_cast<float>(i) - static_cast<float>(view.cursor) + spin) * 0.88203895f) * -1200.0f + 3500.0f;
    const float o = static_cast<float>(ring_offset(input, i == view.cursor));
    // With no offset the factor is 1. At depth 2300 an offset of 2300 gives 0.5, hence half the
    // size. The lower limit of 1 keeps an offset that cancels the depth from dividing by zero.
    const float p = z / std::max(z + o, 1.0f);
    const std::int32_t sw = nearest(static_cast<float>(icon->width) * place.scale * p);
    const std::int32_t sh = nearest(static_cast<float>(icon->height) * place.scale * p);
    if (sw <= 0 || sh <= 0) continue;
    auto pixels = menu_text::scale_rgba(icon->rgba, icon->width, icon->height, static_cast<std::uint32_t>(sw),
                                        static_cast<std::uint32_t>(sh));
    // The loop runs over the alpha byte as well as the three colours, so the brightness scales all
    // four.
    for (auto& c : pixels) c = static_cast<std::uint8_t>(std::min(255.0f, static_cast<float>(c) * place.brightness));
    // The centre moves towards the middle of the ring, at half the width and 0.45 of the height,
    // by the same factor as the size. A row thus seems to recede rather than merely shrink.
    const float cx = fw / 2 + (place.x - fw / 2) * p;
    const float cy = 0.45f * fh + (place.y - 0.45f * fh) * p;
    renderer.draw_sprite(pixels, static_cast<std::uint32_t>(sw), static_cast<std::uint32_t>(sh),
                         nearest(cx - static_cast<float>(sw) / 2), nearest(cy - static_cast<float>(sh) / 2));
  }
  if (countdown) return;
  if (view.cursor < n) {
    draw_text(renderer, view.rows[view.cursor].label, WHITE, 0, nearest(0.45f * fh + 0.06f * fh + 50.0f), true);
  }
  draw_text(renderer, RING_HINT, HINT, 0, to_i32(h) - 60, true);
  draw_branding(renderer, input);
}

// The list without fonts: it draws all rows in the built-in font, with no window and no scrolling.
void draw_plain_rows(qel_render::Renderer& renderer, const MenuSceneView& view) {
  const auto h = to_i32(renderer.viewport_size().second);
  if (!view.title.empty()) draw_text(renderer, view.title, YELLOW, 0, h / 6, true);
  // The count is limited so that spacing times rows fits in 32 bits. Five rows in a height of 480
  // start at (480 - 150) / 2 = 165.
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(view.rows.size(), INT32_MAX / PLAIN_ROW_SPACING));
  std::int32_t y = (h - PLAIN_ROW_SPACING * n) / 2;
  for (std::size_t i = 0; i < view.rows.size(); ++i, y += PLAIN_ROW_SPACING) {
    const auto& row = view.rows[i];
    const std::string text = row.value ? row.label + ": " + *row.value : row.label;
    Rgb colour = ROW_OTHER;
    // Yellow needs all three: the row is selectable, under the cursor and highlighted. A row that
    // cannot be selected stays dark even under the cursor.
    if (row.selectable) colour = i == view.cursor && row.highlighted ? YELLOW : ROW_SELECTABLE;
    draw_text(renderer, text, colour, 0, y, true);
  }
}

// A layout point from the fonts, else from the overlays, else the default.
std::array<float, 2> layout_point(const resource_cache::ResourceCache& cache, const menu_text::MenuFonts* fonts,
                                  std::size_t index, std::array<float, 2> fallback) {
  if (fonts && index < fonts->layout_points.size()) return fonts->layout_points[index];
  if (const auto p = cache.system_layout_point(index)) {
    // The stored words are signed 16-bit numbers, so 0xFFF6 must become -10 before it turns into a
    // float.
    return {static_cast<float>(static_cast<std::int16_t>(p->first)),
            static_cast<float>(static_cast<std::int16_t>(p->second))};
  }
  return fallback;
}

// How far the glyphs of both fonts reach above their baseline (the first)
// and below it (the second), in logical pixels.
std::array<float, 2> glyph_reach(const menu_text::MenuFonts& fonts) {
  std::array<float, 2> reach{0.0f, 0.0f};
  for (const auto* font : {&fonts.first, &fonts.second}) {
    for (const auto& glyph : font->glyphs) {
      if (!glyph) continue;
      // A glyph 14 high with a bottom offset of 3 reaches 10 above the baseline and 4 below it.
      // Both fonts count because the lit row uses the second one.
      reach[0] = std::max(reach[0], static_cast<float>(glyph->height) - glyph->bottom_offset - 1.0f);
      reach[1] = std::max(reach[1], glyph->bottom_offset + 1.0f);
    }
  }
  return reach;
}

// The band of the viewport the rows' window covers, across the full width.
qel_render::ClipRect rows_clip(const qel_render::Renderer& renderer, const menu_text::MenuFonts& fonts,
                               const menu_text::UiMapping& mapping, std::array<float, 2> origin, float spacing,
                               std::size_t window) {
  // Top is rounded down and bottom up, so no partly covered pixel is lost. With origin y 105,
  // spacing 14, a window of 8, reach 10 and 4, and scale 2 without offset, the band runs from 192
  // to 416. A window of 0 counts as one row.
  const auto [above, below] = glyph_reach(fonts);
  const float last_slot = static_cast<float>(std::max<std::size_t>(window, 1) - 1);
  const std::int32_t top =
      fm::wrap_add(fm::saturating_f32_to_i32(std::floor((origin[1] + 1.0f - above) * mapping.scale)), mapping.offset_y);
  const std::int32_t bottom = fm::wrap_add(
      fm::saturating_f32_to_i32(std::ceil((last_slot * spacing + origin[1] + 1.0f + below) * mapping.scale)),
      mapping.offset_y);
  // The difference is taken in 64 bits because two extreme 32-bit edges could overflow it; a
  // negative height becomes 0.
  const std::int64_t height = std::int64_t{bottom} - top;
  return {0, top, to_i32(renderer.viewport_size().first),
          static_cast<std::int32_t>(std::clamp<std::int64_t>(height, 0, INT32_MAX))};
}

// Counts code points rather than bytes, since the typewriter reveals whole characters. Each step
// must be at least 1 for the loop to end.
std::size_t character_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size(); at += qel_core::next_code_point(text, at).length) ++n;
  return n;
}

// A row's icon, as tall as a row, its right edge on the value column.
void draw_row_icon(qel_render::Renderer& renderer, const Image& icon, const menu_text::UiMapping& mapping, float right,
                   float baseline, float spacing, bool highlighted) {
  // Written as a negated comparison so that a spacing that is not a number is refused along with
  // zero and negative ones.
  if (icon.width == 0 || icon.height == 0 || !(spacing > 0.0f)) return;
  // The width follows the image's proportions: an icon of 32x16 on rows 14 high becomes 28 wide.
  // Its lower edge lies one logical pixel below the baseline.
  const float width = static_cast<float>(icon.width) * spacing / static_cast<float>(icon.height);
  const float left = right - width;
  const float top = baseline + 1.0f - spacing;
  const auto ww = std::max(1, fm::saturating_f32_to_i32(width * mapping.scale));
  const auto wh = std::max(1, fm::saturating_f32_to_i32(spacing * mapping.scale));
  auto pixels = menu_text::scale_rgba(icon.rgba, icon.width, icon.height, static_cast<std::uint32_t>(ww),
                                      static_cast<std::uint32_t>(wh));
  if (!highlighted) {
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
      // Only the colours are dimmed and alpha is left alone. Multiplying before dividing keeps the
      // precision: 255 becomes 96.
      for (std::size_t c = 0; c < 3; ++c) pixels[i + c] = static_cast<std::uint8_t>(pixels[i + c] * ICON_DIM / 255);
    }
  }
  renderer.draw_sprite(pixels, static_cast<std::uint32_t>(ww), static_cast<std::uint32_t>(wh),
                       fm::wrap_add(fm::saturating_f32_to_i32(left * mapping.scale), mapping.offset_x),
                       fm::wrap_add(fm::saturating_f32_to_i32(top * mapping.scale), mapping.offset_y));
}

// Draws the rows inside the window, with the fonts, which must be set. Each row gets a slot that
// may be fractional while scrolling, and the clip cuts what passes the window's edges. Label,
// columns and value go through the same typewriter rule.
void draw_font_rows(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                    const MenuSceneView& view, const MenuSceneInput& input) {
  const auto& fonts = *input.fonts;
  const auto [w, h] = renderer.viewport_size();
  const auto mapping = qel_render::ui_mapping::UiMapping::create(w, h, static_cast<std::uint32_t>(fonts.logical_width),
                                                                 static_cast<std::uint32_t>(fonts.logical_height),
                                                                 renderer.ui_submission_policy());
  const auto all = gameplay_text_submission::ALL_CHARACTERS;
  // The title is drawn before the clip is set, because it stands above the band of the rows.
  if (!view.title.empty()) {
    menu_text::draw_menu_text_toned(renderer, fonts.second, view.title, 160, 40, true, all, mapping, false);
  }
  const auto origin = layout_point(cache, &fonts, 3, {67, 105});
  const float spacing = layout_point(cache, &fonts, 4, {0, 14})[1];
  // Point 7 is relative to the rows' origin: the fallbacks give 67 + 185 = 252 as the right edge
  // of values and icons.
  const float value_right = origin[0] + layout_point(cache, &fonts, 7, {185, 0})[0];
  const float scroll = static_cast<float>(input.scroll_offset) / 200.0f;
  renderer.set_sprite_clip(rows_clip(renderer, fonts, mapping, origin, spacing, view.window));
  for (std::size_t i = 0; i < view.rows.size(); ++i) {
    const float slot = static_cast<float>(i) - static_cast<float>(view.first_visible) + scroll;
    // A slot between -1 and 0 is still drawn, as part of that row shows at the top. With
    // first_visible 3 and a scroll of 0.5, row 2 has slot -0.5.
    if (slot <= -1.0f || slot >= static_cast<float>(view.window)) continue;
    const auto& row = view.rows[i];
    const bool lit = i == view.cursor && row.selectable && row.highlighted;
    const auto& font = lit ? fonts.second : fonts.first;
    const float y = origin[1] + 1 + slot * spacing;
    const bool toned = !row.highlighted;
    // Each row starts 100 clock units after the one above: at clock 350 row 3 has 50. Rows still
    // waiting get negative values, so the sum is signed. The row being typed follows its own value
    // instead.
    const std::int64_t reveal = input.typing_row == i
                                    ? std::int64_t{input.typing_value}
                                    : std::int64_t{input.reveal_clock} - 100 * static_cast<std::int64_t>(i);
    // The part of a text the typewriter has reached; none while nothing of it shows.
    const auto shown = [&](std::string_view text) -> std::optional<std::size_t> {
      // Without a running reveal the whole text is asked for. A count of zero becomes no value, so
      // nothing is drawn at all.
      if (!input.reveal_running) return all;
      const std::size_t n = revealed_characters(character_count(text), reveal);
      if (n == 0) return std::nullopt;
      return n;
    };
    const auto draw = [&](std::string_view text, float x) {
      if (const auto n = shown(text))
        menu_text::draw_menu_text_toned(renderer, font, text, x, y, false, *n, mapping, toned);
    };
    draw(row.label, origin[0]);
    for (const auto& [point, text] : row.columns) {
      // A column whose point neither the fonts nor the overlays know is left out; the fallback of
      // 0 would put it on top of the label.
      if (!(point < fonts.layout_points.size()) && !cache.system_layout_point(point)) continue;
      draw(text, origin[0] + layout_point(cache, &fonts, point, {0, 0})[0]);
    }
    // A level bar takes the place of the row's value when both are set.
    const std::string value = row.level_bar ? level_bar_text(row.level, row.steps) : row.value.value_or("");
    if (!value.empty()) {
      if (const auto n = shown(value)) {
        // The width measured is that of the part shown, so the right edge stays fixed while the
        // text grows to the left.
        menu_text::draw_menu_text_toned(renderer, font, value, value_right - font.measure_prefix(value, *n), y, false,
                                        *n, mapping, toned);
      }
    }
    // The icon ignores the typewriter and appears whole. It shares the right edge with the value.
    if (row.icon) draw_row_icon(renderer, *row.icon, mapping, value_right, y, spacing, row.highlighted);
  }
  // The clip must be lifted, or the branding that draw_list draws next would be cut to the rows'
  // band.
  renderer.set_sprite_clip(std::nullopt);
}

// The list screen's props: the header prop above the rows and the screen's
// own prop below them, both sliding while the menu opens or closes.
void draw_list_models(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                      const MenuSceneView& view, const MenuSceneInput& input) {
  const auto [lw, lh] = logical_size(input.fonts);
  // The backdrop is seen by the plain front-end camera, so this comes before the props set cameras
  // of their own. Over a captured picture there is no backdrop, which would hide that picture.
  renderer.set_camera(prop_camera(renderer, lw, lh, std::nullopt));
  if (!input.over_captured) draw_scene_backdrop(renderer, cache, input);
  auto& materials = *input.materials;
  const std::uint16_t phase = transition_phase(input);
  if (view.header_prop && cache.global_model(HEADER_PROP_MODEL) != nullptr) {
    // Without a layout point the prop is centred at 106/240 of the logical height, which is 212
    // when that is 480.
    const float y = layout_point(cache, input.fonts, 5, {0, 106.0f / 240.0f * lh})[1];
    const auto camera = prop_camera(renderer, lw, lh, y);
    renderer.set_camera(camera);
    draw_prop(renderer, cache, materials, camera, HEADER_PROP_MODEL, HEADER_PROP_AT, std::numbers::pi_v<float>,
              input.frame_time, phase);
  }
  if (view.own_prop && cache.global_model(*view.own_prop) != nullptr) {
    // The fallback is 170/240 of the logical height, 340 for 480. The lift is added in logical
    // pixels, so closing changes the prop's place on the screen as well as its depth.
    const float y = layout_point(cache, input.fonts, 6, {0, 170.0f / 240.0f * lh})[1] + transition_lift(input);
    const std::int32_t depth = OWN_PROP_DEPTH + ring_offset(input, false);
    // The test takes hundredths with the depth counted ahead; the draw below takes world units
    // with the depth negative. Both must name the same place, or the prop vanishes while still in
    // sight.
    if (prop_in_view(cache, *view.own_prop, {0, OWN_PROP_HEIGHT, depth})) {
      const auto camera = prop_camera(renderer, lw, lh, y);
      renderer.set_camera(camera);
      draw_prop(renderer, cache, materials, camera, *view.own_prop,
                {0.0f, static_cast<float>(OWN_PROP_HEIGHT) / 100.0f, -static_cast<float>(depth) / 100.0f},
                prop_yaw(view.prop_angle), input.frame_time, phase);
    }
  }
}

// Works from back to front: colour, props, billboard, rows, branding. Over a captured picture only
// the props and rows are drawn, so the billboard is demanded only in the other case.
void draw_list(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache, const MenuSceneView& view,
               const MenuSceneInput& input) {
  if (!input.over_captured) clear_to(renderer, menu_clear_colour(cache));
  if (models_drawable(renderer, input)) draw_list_models(renderer, cache, view, input);
  if (!input.over_captured) {
    if (!input.billboard) qel_core::fatal_stop("frontend list snapshot");
    draw_snapshot_billboard(renderer, cache, input);
  }
  // The rows appear only once the menu is interactive; while it opens or closes only the props
  // show the movement.
  if (input.state == transition::INTERACTIVE) {
    if (input.fonts) {
      draw_font_rows(renderer, cache, view, input);
    } else {
      draw_plain_rows(renderer, view);
    }
  }
  if (!input.over_captured) draw_branding(renderer, input);
}

// Every row of the ring is a prop whose model the data hold.
bool ring_is_3d(const qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                const MenuSceneView& view, const MenuSceneInput& input) {
  // The test for no rows is needed because all_of holds for an empty range, and draw_ring_3d
  // divides by the number of rows.
  return models_drawable(renderer, input) && !view.rows.empty() &&
         std::ranges::all_of(view.rows, [&](const MenuSceneRow& r) { return r.prop && cache.global_model(r.model); });
}

// Draws each row as a prop on an ellipse that is tilted in depth, with the cursor row lowest and
// nearest at no spin. It needs at least one row and a materials cache, as ring_is_3d ensures.
void draw_ring_3d(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache, const MenuSceneView& view,
                  const MenuSceneInput& input) {
  clear_to(renderer, menu_clear_colour(cache));
  // Here the branding comes before the props, while the list and the 2-D ring draw it last.
  draw_branding(renderer, input);
  const auto [lw, lh] = logical_size(input.fonts);
  const float centre = layout_point(cache, input.fonts, 0, {0, 155.0f / 240.0f * lh})[1];
  const auto camera = prop_camera(renderer, lw, lh, centre);
  renderer.set_camera(camera);
  draw_scene_backdrop(renderer, cache, input);

  const auto n = static_cast<std::int64_t>(view.rows.size());
  // This is the angle of one spin unit, rounded down. Four rows give 65535 / 800 = 81, so
  // neighbours stand 81 * 200 = 16200 apart, slightly less than a quarter turn of 16384.
  const std::int64_t step = 65535 / (200 * n);
  const std::uint16_t phase = transition_phase(input);
  const float yaw = prop_yaw(view.prop_angle);
  for (std::size_t i = 0; i < view.rows.size(); ++i) {
    const bool cursor = i == view.cursor;
    // The mask wraps negative angles into a full turn: the row before the cursor, at -16200,
    // becomes 49336.
    const auto theta = static_cast<std::uint16_t>(
        (step *
         (std::int64_t{view.spin} + 200 * (static_cast<std::int64_t>(i) - static_cast<std::int64_t>(view.cursor)))) &
        0xFFFF);
    const float sine = static_cast<float>(fm::sin16(theta)) / 32768.0f;
    const float cosine = static_cast<float>(fm::cos16(theta)) / 32768.0f;
    const float x = static_cast<float>(RING_RADIUS_X) * sine;
    // With no spin the cursor row has cosine 1, hence y = -320 and a depth of 2300. A row half a
    // turn away would be at y = 320 and 4700.
    const float y = -static_cast<float>(RING_RADIUS_Y) * cosine;
    const float z =
        static_cast<float>(RING_DEPTH + ring_offset(input, cursor)) - static_cast<float>(RING_DEPTH_SWING) * cosine;
    const std::uint64_t model = view.rows[i].model;
    // The view test works in whole hundredths, so the position is rounded for it, while the draw
    // keeps the fractions.
    if (!prop_in_view(cache, model, {nearest(x), nearest(y), nearest(z)})) continue;
    // The cursor row rises on a camera of its own while the menu closes.
    const bool lifted = cursor && transition_lift(input) != 0.0f;
    const auto seen_from = lifted ? prop_camera(renderer, lw, lh, centre + transition_lift(input)) : camera;
    if (lifted) renderer.set_camera(seen_from);
    draw_prop(renderer, cache, *input.materials, seen_from, model, {x / 100.0f, y / 100.0f, -z / 100.0f}, yaw,
              input.frame_time, phase);
    // The shared camera has to come back, or the rows after the cursor would be lifted too.
    if (lifted) renderer.set_camera(camera);
  }

  // Unlike the list, the ring does without a billboard when the snapshot has none.
  if (input.billboard) draw_snapshot_billboard(renderer, cache, input);
  if (input.state != transition::INTERACTIVE) return;
  // A cursor outside the rows goes unnoticed in the loop above, where it matches no row, but here
  // its label is about to be read.
  if (view.cursor >= view.rows.size()) qel_core::fatal_stop("menu cursor row lies in the view");
  const auto& label = view.rows[view.cursor].label;
  if (!input.fonts) {
    // Without fonts the label stands at 11/12 of the window's height: 440 in a window of 480.
    draw_text(renderer, label, YELLOW, 0, nearest(static_cast<float>(renderer.viewport_size().second) * 11.0f / 12.0f),
              true);
    return;
  }
  const auto [w, h] = renderer.viewport_size();
  const auto mapping = qel_render::ui_mapping::UiMapping::create(
      w, h, static_cast<std::uint32_t>(lw), static_cast<std::uint32_t>(lh), renderer.ui_submission_policy());
  // The fallback is centred and 60 logical pixels above the bottom edge, (320, 420) for a size of
  // 640x480.
  const auto at = layout_point(cache, input.fonts, 12, {lw / 2.0f, lh - 60.0f});
  menu_text::draw_menu_text_toned(renderer, input.fonts->second, label, at[0], at[1], true,
                                  gameplay_text_submission::ALL_CHARACTERS, mapping, false);
}

}  // namespace

// Builds one glyph per step, with filled ones replacing the frame from the left. Level 2 of 5
// gives two filled, two middle and the right end. A level above the steps fills the bar, no steps
// give an empty text, and a single unfilled step is the left end.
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

// Spin is counted in rows here, and a row at the cursor with no spin has angle 0. It stands at
// half the width and 0.51 of the height with both factors at 1. Half a turn away it is at 0.39 of
// the height with factors 0.35 and 0.3. Taking at least one row avoids a division by zero.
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

// Returns the front-end camera with its centre of projection moved to the logical height given, so
// a prop can be placed like a piece of text. Without a height the camera is returned unmoved.
qel_render::camera::Camera prop_camera(const qel_render::Renderer& renderer, float logical_width, float logical_height,
                                       std::optional<float> centre_y) {
  const auto [w, h] = renderer.viewport_size();
  auto camera = menu_billboard::front_end_camera(w, h);
  if (!centre_y) return camera;
  if (renderer.ui_submission_policy() != qel_render::UiSubmissionPolicy::CenteredScaled) {
    // Maps the logical height onto -1 to 1: 240 of 480 gives 0, and 340 gives about 0.42.
    camera.projection_offset = {0.0f, 2.0f * *centre_y / logical_height - 1.0f};
    return camera;
  }
  // Under this policy the interface covers only part of the window, so the centre goes through the
  // same scale and offsets as the text; otherwise props and rows would drift apart.
  const auto mapping = qel_render::ui_mapping::UiMapping::create(
      w, h, static_cast<std::uint32_t>(fm::saturating_f32_to_i32(logical_width)),
      static_cast<std::uint32_t>(fm::saturating_f32_to_i32(logical_height)), renderer.ui_submission_policy());
  const float x = static_cast<float>(
      fm::wrap_add(fm::saturating_f32_to_i32(std::trunc(logical_width / 2.0f * mapping.scale)), mapping.offset_x));
  const float y = static_cast<float>(
      fm::wrap_add(fm::saturating_f32_to_i32(std::trunc(*centre_y * mapping.scale)), mapping.offset_y));
  const float fw = static_cast<float>(std::max<std::uint32_t>(w, 1));
  const float fh = static_cast<float>(std::max<std::uint32_t>(h, 1));
  camera.projection_offset = {2.0f * x / fw - 1.0f, 2.0f * y / fh - 1.0f};
  // The usual angle belongs to the scaled interface, so a taller window needs a wider one. At 480
  // logical pixels, scale 1 and a window of 600, the tangent grows by 1.25. The limit of 1 guards
  // the division.
  camera.fov_y =
      2.0f * std::atan(HALF_FOV_TAN * static_cast<float>(h) / std::max(logical_height * mapping.scale, 1.0f));
  return camera;
}

void draw_prop(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
               model_color::ModelMaterialCache& materials, const qel_render::camera::Camera& camera,
               std::uint64_t model, const std::array<float, 3>& position, float yaw, std::uint32_t frame_time,
               std::uint16_t phase) {
  // Used for the viewing direction: at yaw and pitch 0 it is (0, 0, -1), which is why props ahead
  // of the eye have a negative z.
  const float cp = std::cos(camera.pitch);
  auto tree = model_tree::ModelTreeRenderer::new_viewed_overlay(
      renderer, cache, materials, camera.position,
      {std::sin(camera.yaw) * cp, std::sin(camera.pitch), -std::cos(camera.yaw) * cp});
  // The props' jitter draws from a generator of their own, the same every
  // frame at the same time.
  qel_formats::world_random::WorldRandom random{frame_time};
  // The tree keeps pointers to this object, so it has to live until the draw call below has
  // finished.
  model_tree::WorldRandomDraws draws(random);
  tree.process_random =
      model_tree::ModelTreeProcessRandom::create(&draws, &draws, {camera.yaw, camera.pitch, camera.mirror});
  model_tree::PhaseValues variables{};
  // The 32-bit time is split into two 16-bit variables for the model data: 70000 becomes 4464 and
  // 1. The transition phase follows as the third.
  variables[0] = static_cast<std::uint16_t>(frame_time & 0xFFFF);
  variables[1] = static_cast<std::uint16_t>(frame_time >> 16);
  variables[2] = phase;
  tree.draw_linked_with_transform(model, qel_render::camera::orientation_from_ypr(yaw, 0.0f, 0.0f), position,
                                  PROP_CHILD_BUDGET, variables, nullptr);
}

// Tells how many characters show at reveal value r, as a share of 32768. Ten characters at r = 164
// give 11 * 16400 / 32768, so 5. The extra character in the product lets the last one appear
// although the share stays below 1. Negative values show nothing.
std::size_t revealed_characters(std::size_t characters, std::int64_t r) {
  // Limiting r before the multiplication keeps the product within 64 bits for any input.
  const std::int64_t reached = std::clamp<std::int64_t>(r, -(std::int64_t{1} << 40), std::int64_t{1} << 40) * 100;
  const auto fraction = static_cast<std::uint64_t>(std::clamp<std::int64_t>(reached, 0, 32767));
  return static_cast<std::size_t>((static_cast<std::uint64_t>(characters) + 1) * fraction / 32768);
}

void draw_billboard(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                    std::span<const Image> images, std::uint16_t frame, std::uint32_t phase, std::int16_t offset) {
  // Frames up to 1294 share image 0, and 1296 takes image 2. Testing first keeps the unsigned
  // subtraction from wrapping.
  const std::size_t index = frame < 1294 ? 0 : std::size_t{frame} - 1294;
  if (index >= images.size() || images[index].width == 0 || images[index].height == 0) return;
  const auto& image = images[index];
  const auto [vw, vh] = renderer.viewport_size();
  const auto layout = menu_billboard::MenuBillboardLayout::from_cache(cache);
  if (!layout.present) return;
  const auto found = terrain_render::find_sprite(cache.layers(), frame);
  if (!found) return;
  // The sprite in the data gives only the proportions for the size; the pixels drawn come from the
  // image passed in, which may have another resolution.
  const auto authored = menu_text::decode_front_end_sprite(*found->atlas, *found->entry);
  if (!authored || authored->height == 0) return;

  // A fixed-point factor with 16 fractional bits. Phase 0x10000 without offset gives 0x20500,
  // about 2.02. The mask makes the phase repeat every 0x20000, and a positive offset lowers the
  // factor.
  const std::int64_t zoom =
      ((std::int64_t{0x20500} - std::int64_t{offset} * 32) * (static_cast<std::int64_t>(phase & 0x1FFFF) * 0x8000)) >>
      31;
  const std::int64_t base_width = layout.frame_size & 0xFFFF;
  // The offset raises the billboard by a step that depends on the layout's height: 240 gives 10
  // logical pixels below a height of 480, and 21 from there on.
  const std::int64_t y = std::int64_t{layout.baseline} - offset / (layout.logical_height < 480 ? 24 : 11);
  // Centring goes by the layout's frame width: 100 at factor 2 in a logical width of 640 starts at
  // 320 - 100 = 220.
  const std::int64_t x = layout.logical_width / 2 - ((base_width * zoom) >> 16) / 2;
  // A quarter of the layout's height value, then zoomed: 400 at factor 2 gives 200. The width
  // follows from the sprite's proportions, so one of 64x32 becomes 400 wide.
  const std::int64_t l = ((std::int64_t{layout.height_value} * 64 >> 8) * zoom) >> 16;
  const std::int64_t width = std::int64_t{authored->width} * l / authored->height;

  const auto mapping = qel_render::ui_mapping::UiMapping::create(
      vw, vh, static_cast<std::uint32_t>(layout.logical_width), static_cast<std::uint32_t>(layout.logical_height),
      renderer.ui_submission_policy());
  const std::int32_t pw = nearest(static_cast<float>(width) * mapping.scale);
  const std::int32_t ph = nearest(static_cast<float>(l) * mapping.scale);
  // Phase 0 gives factor 0 and thus no size, so the billboard is not drawn at that moment.
  if (pw <= 0 || ph <= 0) return;
  const std::int32_t px = fm::wrap_add(nearest(static_cast<float>(x) * mapping.scale), mapping.offset_x);
  const std::int32_t py = fm::wrap_add(nearest(static_cast<float>(y) * mapping.scale), mapping.offset_y);
  const auto scaled = menu_text::scale_rgba(image.rgba, image.width, image.height, static_cast<std::uint32_t>(pw),
                                            static_cast<std::uint32_t>(ph));
  renderer.draw_additive_sprite_at_depth(scaled, static_cast<std::uint32_t>(pw), static_cast<std::uint32_t>(ph), px, py,
                                         BILLBOARD_DEPTH, BILLBOARD_FAR, BILLBOARD_NEAR);
}

// Draws and presents one frame. Paths that return early present it themselves, and a frame without
// a view is still presented.
void render_menu_scene(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                       const MenuSceneInput& input) {
  renderer.begin_scene(true);
  if (input.over_captured) {
    renderer.clear(0, 0, 0);
    if (input.captured) renderer.draw_fullscreen(input.captured->rgba, input.captured->width, input.captured->height);
    // Clearing the depth after the captured picture lets the props drawn next start from an empty
    // depth buffer.
    renderer.clear_depth();
  }
  const std::uint8_t state = input.state;
  // These states show no rows, only backdrop, billboard and branding, and draw_branding leaves out
  // the last in states 4 and 5. Over a captured picture, the picture alone is the frame.
  if (state == 0 || state == 4 || state == 5) {
    if (input.over_captured) {
      renderer.present();
      return;
    }
    if (!input.billboard) qel_core::fatal_stop("frontend scene requires its render snapshot");
    clear_to(renderer, menu_clear_colour(cache));
    const auto [lw, lh] = logical_size(input.fonts);
    renderer.set_camera(prop_camera(renderer, lw, lh, std::nullopt));
    if (models_drawable(renderer, input)) draw_scene_backdrop(renderer, cache, input);
    draw_snapshot_billboard(renderer, cache, input);
    draw_branding(renderer, input);
    renderer.present();
    return;
  }
  // While closing, the overlay view takes precedence when there is one; in other states it is
  // ignored.
  const MenuSceneView* view = state == transition::CLOSING && input.overlay_view ? input.overlay_view : input.view;
  if (view) {
    if (view->list) {
      draw_list(renderer, cache, *view, input);
    } else if (ring_is_3d(renderer, cache, *view, input)) {
      draw_ring_3d(renderer, cache, *view, input);
    } else {
      draw_ring_2d(renderer, *view, input);
    }
  }
  renderer.present();
}

}  // namespace qel_game::menu
