/*
 * Draws a map of worlds: a framed tile for each visible world, then the routes between them on
 * top. The drawing function reads each world's state bits through WORLD_TABLE, while
 * overlay_51_routes() merges the pair graph's links into a list and overlay_51_route_quad() turns
 * each route into corners for a band and its caps. The route geometry is whole-number arithmetic
 * in logical units; the window's scale and offset are applied last.
 */
#include "qel_game/presentation/overlay_51_backdrop.hpp"

#include <algorithm>
#include <cstdlib>

#include "qel_formats/bytes.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/presentation/menu_text.hpp"
#include "qel_render/ui_mapping.hpp"

namespace qel_game::overlay_51_backdrop {

namespace {

namespace fm = qel_formats::fixed_math;
using qel_render::ui_mapping::UiMapping;

constexpr std::int64_t CAP_HALF = 13;
constexpr std::int32_t NORMALIZE_LIMIT = 26754;

// Tiles and names run in step: tile character c goes with name 3733 + c - '0', so row 12 gets ';'
// and 3744, and row 14 gets '<' and 3745. The six 'M' rows all use level 0 and so share one state
// word. Row 0 stays unset; the drawing loop starts at 1.
constexpr std::array<WorldRow, WORLD_ROWS> make_world_table() {
  std::array<WorldRow, WORLD_ROWS> t{};
  const auto row = [&](std::size_t j, std::uint8_t level, char tile, std::uint16_t name) {
    t[j] = {level, tile, name};
  };
  for (std::size_t j = 1; j <= 12; ++j)
    row(j, static_cast<std::uint8_t>(j), static_cast<char>('0' + j - 1), static_cast<std::uint16_t>(3733 + j - 1));
  for (const std::size_t j : {13, 15, 16, 17, 29, 32}) row(j, 0, 'M', 3762);
  row(14, 14, '<', 3745);
  for (std::size_t j = 18; j <= 28; ++j)
    row(j, static_cast<std::uint8_t>(j), static_cast<char>('=' + j - 18), static_cast<std::uint16_t>(3746 + j - 18));
  row(30, 30, 'H', 3757);
  row(31, 31, 'I', 3758);
  for (std::size_t j = 33; j <= 35; ++j)
    row(j, static_cast<std::uint8_t>(j), static_cast<char>('J' + j - 33), static_cast<std::uint16_t>(3759 + j - 33));
  return t;
}

std::uint32_t state_of(const CampaignView& view, std::size_t row) { return view.states[WORLD_TABLE[row].level]; }

const Overlay51BackdropTile* tile_of(const Overlay51Backdrop& backdrop, std::size_t row) {
  const std::int32_t id = WORLD_TABLE[row].tile_id();
  if (id < 0) return nullptr;
  const auto found = std::ranges::find(backdrop.tiles, static_cast<std::size_t>(id), &Overlay51BackdropTile::entry);
  return found != backdrop.tiles.end() ? &*found : nullptr;
}

std::int32_t truncated(float v) { return fm::saturating_f32_to_i32(v); }

// A picture's window rectangle at logical (x, y) of logical size (w, h).
struct WindowRect {
  std::int32_t left = 0, top = 0;
  std::uint32_t width = 1, height = 1;
};
// Scales both edges and subtracts, so that neighbouring pictures meet without a gap. At scale 1.5,
// a picture at x = 1 of width 1 spans 1 to 3, and one at x = 2 spans 3 to 4. A size below 1
// becomes 1, so tiny scales still draw something.
WindowRect window_rect(const UiMapping& m, std::int32_t x, std::int32_t y, std::int64_t w, std::int64_t h) {
  const float s = m.scale;
  const auto edge = [&](std::int64_t v) { return truncated(static_cast<float>(v) * s); };
  const std::int64_t width = std::int64_t{edge(x + w)} - edge(x);
  const std::int64_t height = std::int64_t{edge(y + h)} - edge(y);
  return {fm::wrap_add(edge(x), m.offset_x), fm::wrap_add(edge(y), m.offset_y),
          width < 2 ? 1u : static_cast<std::uint32_t>(std::min<std::int64_t>(width, UINT32_MAX)),
          height < 2 ? 1u : static_cast<std::uint32_t>(std::min<std::int64_t>(height, UINT32_MAX))};
}

struct Scaled {
  std::vector<std::uint8_t> rgba;
  WindowRect size;
};
// Sizes the picture as if it stood at the origin, so one scaled copy serves every tile. Rounding
// can make it differ by a pixel from a rectangle computed in place.
Scaled scaled_to(const UiMapping& m, const DecodedGameplayHudSprite& picture, std::int64_t w, std::int64_t h) {
  const WindowRect size = window_rect(m, 0, 0, w, h);
  return {menu_text::scale_rgba(picture.rgba, picture.width, picture.height, size.width, size.height), size};
}

void draw_at(qel_render::Renderer& r, const UiMapping& m, const Scaled& picture, std::int32_t x, std::int32_t y,
             std::uint8_t blend) {
  const WindowRect at = window_rect(m, x, y, 0, 0);
  r.draw_material_sprite(picture.rgba, picture.size.width, picture.size.height, at.left, at.top, blend);
}

qel_render::ScreenQuad window_quad(const UiMapping& m, const Corners& corners) {
  qel_render::ScreenQuad quad{};
  for (std::size_t i = 0; i < 4; ++i) {
    quad[i] = {fm::wrap_add(truncated(static_cast<float>(corners[i][0]) * m.scale), m.offset_x),
               fm::wrap_add(truncated(static_cast<float>(corners[i][1]) * m.scale), m.offset_y)};
  }
  return quad;
}

void draw_picture_quad(qel_render::Renderer& r, const UiMapping& m, const DecodedGameplayHudSprite& picture,
                       const Corners& corners) {
  r.draw_material_sprite_quad(picture.rgba, picture.width, picture.height, window_quad(m, corners), picture.blend_mode);
}

// The 64-bit product p shifted right by 31 with its lowest bit replaced by its sign.
std::int64_t twice_high_half(std::int64_t p) { return (p >> 32) * 2 + (p < 0 ? 1 : 0); }

std::int32_t narrowed(std::int64_t v) { return fm::wrap_cast<std::int32_t>(v); }

// Goes from coordinates multiplied by o back to logical units, rounding towards zero; o must not
// be 0.
Point divided(FinePoint p, std::int64_t o) { return {narrowed(p[0] / o), narrowed(p[1] / o)}; }

}  // namespace

const std::array<WorldRow, WORLD_ROWS> WORLD_TABLE = make_world_table();

std::optional<PairGraph> overlay_51_pair_graph_from_linkage(const qel_formats::linkage::LinkageTable& linkage) {
  namespace bytes = qel_formats::bytes;
  if (linkage.records.size() <= PAIR_GRAPH_RECORD) return std::nullopt;
  const auto& record = linkage.records[PAIR_GRAPH_RECORD];
  const auto& data = linkage.data;
  if (!bytes::fits_len(data.size(), record.dimensions_ptr, 8)) return std::nullopt;
  if (bytes::load_u32(data.data() + record.dimensions_ptr) != PAIR_GRAPH_ROWS ||
      bytes::load_u32(data.data() + record.dimensions_ptr + 4) != PAIR_GRAPH_ROW_SIZE)
    return std::nullopt;
  PairGraph graph{};
  if (!bytes::fits_len(data.size(), record.payload_ptr, graph.size())) return std::nullopt;
  std::copy_n(data.begin() + record.payload_ptr, graph.size(), graph.begin());
  return graph;
}

// Returns the direction of (a, b) in fractions of 2^31. (3, 4) has length 5 and divisor 6, which
// gives 3 / 6 = 1073741824 and 4 / 6 = 1431655765. The added 1 keeps each result below 2^31, so it
// fits in 32 bits, and lets (0, 0) give zeros without a division by 0.
std::array<std::int32_t, 2> overlay_51_normalize_delta(std::int32_t a, std::int32_t b) {
  std::int64_t x = a, y = b;
  // Halving both parts together keeps their ratio, apart from rounding. The OR is never smaller
  // than either size, so both end up within the limit.
  while ((std::llabs(x) | std::llabs(y)) > NORMALIZE_LIMIT) {
    x >>= 1;
    y >>= 1;
  }
  const auto length = static_cast<std::int64_t>(fm::floor_sqrt(static_cast<std::uint64_t>(x * x + y * y)));
  const std::int64_t divisor = length + 1;
  const auto unit = [&](std::int64_t c) {
    if (std::llabs(c) < divisor) return static_cast<std::int32_t>(c * 2147483648LL / divisor);
    return narrowed((c ^ divisor) | 2147483647LL);
  };
  return {unit(x), unit(y)};
}

// Turns a square of 2 × 13 = 26 units about p, then stretches it by gx and gy, where 256 means 1.
// c and e act as sine and cosine in steps of 1/32768: with c = 0 and e near 32768 the square is
// unturned and its first corner lies at about (-13, -13) from p.
Corners overlay_51_cap_corners(FinePoint p, std::int32_t c, std::int32_t e, std::int64_t o, std::int32_t gx,
                               std::int32_t gy) {
  const std::int64_t m = (-CAP_HALF * o * e) >> 15;
  const std::int64_t r = (-CAP_HALF * o * c) >> 15;
  const std::int64_t w = (CAP_HALF * o * e) >> 15;
  const std::int64_t q = (CAP_HALF * o * c) >> 15;
  const auto corner = [&](std::int64_t dx, std::int64_t dy) {
    return divided({p[0] + ((dx * gx) >> 8), p[1] + ((dy * gy) >> 8)}, o);
  };
  return {corner(m - r, m + r), corner(w - r, m + q), corner(w - q, w + q), corner(m - q, w + r)};
}

RouteQuad overlay_51_route_quad(const Overlay51BackdropTile& from, const Overlay51BackdropTile& to, const Route& route,
                                std::int32_t hw, std::int32_t hh, std::array<std::int32_t, 2> scale, HudPoint offset) {
  const std::int64_t ex = scale[0], ey = scale[1];
  // rx and ry are the radii of an ellipse around each tile: half the frame plus a margin. For hw =
  // 40, hh = 30 and scales of 256 they are 42 and 31, and o = 1302 is the common denominator that
  // stands in for fractions. As o divides every point later, 0 must end here.
  const std::int64_t rx = hw + ((2 * ex) >> 8);
  const std::int64_t ry = hh + (ey >> 8);
  const std::int64_t o = rx * ry;
  if (o == 0) return {};
  // Multiplying x by ry and y by rx turns the ellipse into a circle of radius o, so one unit
  // direction gives the crossing point.
  const auto centre = [&](const Overlay51BackdropTile& t) {
    return FinePoint{(std::int64_t{t.x} + hw + offset.x) * ry, (std::int64_t{t.y} + hh + offset.y) * rx};
  };
  const FinePoint f = centre(from), t = centre(to);
  const auto u = overlay_51_normalize_delta(narrowed(t[0] - f[0]), narrowed(t[1] - f[1]));
  const std::int64_t a = ((std::int64_t{u[0] >> 16}) * o) >> 15;
  const std::int64_t b = ((std::int64_t{u[1] >> 16}) * o) >> 15;
  // The points where the route leaves and meets the tiles' ellipses.
  const FinePoint s{(f[0] + a) * rx, (f[1] + b) * ry};
  // Multiplying by rx and ry brings the points back to logical units times o. With the numbers
  // above and no offset, tiles side by side at x = 0 and 200 have centres at 40 and 240, and the
  // points come to about 82 and 198.
  const FinePoint end{(t[0] - a) * rx, (t[1] - b) * ry};
  // The direction is taken afresh, because the circle space used for u distorts angles when rx and
  // ry differ.
  const auto v = overlay_51_normalize_delta(narrowed(end[0] - s[0]), narrowed(end[1] - s[1]));
  const std::int32_t dx = v[0] >> 16, dy = v[1] >> 16;
  // k is 3 * o, so a cap's centre sits about 3 scaled units from the tile's crossing point,
  // towards the other tile. A capped band starts or ends at that centre.
  const std::int64_t k = (2 * o * 3) >> 1;
  const std::int64_t sx = (((dx * k) >> 15) * ex) >> 8;
  const std::int64_t sy = (((dy * k) >> 15) * ey) >> 8;
  const FinePoint from_cap{s[0] + sx, s[1] + sy};
  const FinePoint to_cap{end[0] - sx, end[1] - sy};
  const FinePoint band_start = route.back ? from_cap : s;
  const FinePoint band_end = route.forward ? to_cap : end;
  const auto w =
      overlay_51_normalize_delta(narrowed(band_end[0] - band_start[0]), narrowed(band_end[1] - band_start[1]));
  // Half the band's width is 8 scaled units at right angles to it, so the direction's y gives hx
  // and its x gives hy: a level route has hx = 0 and hy of about 8 * o, a band 16 high.
  const std::int64_t hx = (twice_high_half(std::int64_t{w[1]} * 8 * o) * ex) >> 8;
  const std::int64_t hy = (twice_high_half(std::int64_t{w[0]} * 8 * o) * ey) >> 8;

  RouteQuad quad;
  quad.band = {divided({band_start[0] - hx, band_start[1] + hy}, o), divided({band_end[0] - hx, band_end[1] + hy}, o),
               divided({band_end[0] + hx, band_end[1] - hy}, o), divided({band_start[0] + hx, band_start[1] - hy}, o)};
  const auto gx = static_cast<std::int32_t>(ex), gy = static_cast<std::int32_t>(ey);
  // The negated direction turns this cap half round compared with the one at the other end.
  if (route.back) quad.from_cap = overlay_51_cap_corners(from_cap, -dy, -dx, o, gx, gy);
  if (route.forward) quad.to_cap = overlay_51_cap_corners(to_cap, dy, dx, o, gx, gy);
  return quad;
}

std::vector<Route> overlay_51_routes(const PairGraph& graph, const CampaignView& view) {
  std::vector<Route> routes;
  for (std::uint32_t i = 1; i <= 35; ++i) {
    const std::uint32_t w = state_of(view, i);
    if ((w & (state_bit::CLEARED | state_bit::SEEN)) == 0) continue;
    for (std::uint32_t k = 0; k < PAIR_GRAPH_ROW_SIZE; ++k) {
      if ((w & (1u << (state_bit::FIRST_ROUTE + k))) == 0) continue;
      // Worlds count from 1 and graph rows from 0, hence i - 1. An entry outside 1 to 35 is
      // skipped, which also keeps the later table lookups in range.
      const std::uint32_t h = graph[(i - 1) * PAIR_GRAPH_ROW_SIZE + k];
      if (h < 1 || h > 35) continue;
      // Two worlds share one route however they are linked: if 1 leads to 2 and 2 to 1, there is
      // one route from 1 to 2, and the second link sets its back flag.
      if (auto it = std::ranges::find_if(routes, [&](const Route& r) { return r.from == i && r.to == h; });
          it != routes.end()) {
        it->forward = true;
      } else if (auto back = std::ranges::find_if(routes, [&](const Route& r) { return r.from == h && r.to == i; });
                 back != routes.end()) {
        back->back = true;
      } else {
        routes.push_back({i, h, false, true});
      }
    }
  }
  return routes;
}

void draw_overlay_51_backdrop(qel_render::Renderer& renderer, float logical_width, float logical_height,
                              const Overlay51Backdrop& backdrop, const CampaignView& view, std::int32_t blink_time) {
  const auto [vw, vh] = renderer.viewport_size();
  const UiMapping m =
      UiMapping::create(vw, vh, fm::saturating_cast<std::uint32_t>(logical_width),
                        fm::saturating_cast<std::uint32_t>(logical_height), renderer.ui_submission_policy());
  renderer.begin_scene(false);
  renderer.set_sprite_clip(std::nullopt);

  const auto& frame_picture = backdrop.frame;
  const Scaled frame = scaled_to(m, frame_picture, frame_picture.width, frame_picture.height);
  std::optional<Scaled> veil;
  // The veil is stretched to the frame's size, whatever its own, so that it covers the same area.
  if (backdrop.veil) veil = scaled_to(m, *backdrop.veil, frame_picture.width, frame_picture.height);
  std::optional<Scaled> marker;
  if (backdrop.marker) {
    const auto& p = backdrop.marker->sprite;
    marker = scaled_to(m, p, p.width, p.height);
  }
  // Hidden for times 0 to 99, shown for 100 to 199, and so on.
  const bool blink_shown = (blink_time / 100) % 2 != 0;

  for (std::size_t j = 1; j < WORLD_ROWS; ++j) {
    if (WORLD_TABLE[j].name == 0) continue;
    const std::uint32_t w = state_of(view, j);
    // Packs the drawing choices into one number: 2 for seen, 2 + 4 for cleared, 8 and 32 for the
    // markers, 16 for the current world. Only an unseen world starts odd and the additions are all
    // even, so parity still tells it apart below.
    std::uint32_t world_class = (w & state_bit::CLEARED) != 0 ? 6 : (w & state_bit::SEEN) != 0 ? 2 : 1;
    if ((w & state_bit::MARKER_A) != 0) world_class += 8;
    if ((w & state_bit::MARKER_B) != 0) world_class += 32;
    if (view.current_valid && view.current_world == j) world_class += 16;
    // The current world blinks whatever its state; the others show once seen.
    const bool shown = (world_class & 16) != 0 ? blink_shown : world_class % 2 == 0;
    if (!shown) continue;
    const Overlay51BackdropTile* tile = tile_of(backdrop, j);
    if (tile == nullptr) continue;
    const WindowRect rect = window_rect(m, tile->x, tile->y, tile->sprite.width, tile->sprite.height);
    const auto pixels =
        menu_text::scale_rgba(tile->sprite.rgba, tile->sprite.width, tile->sprite.height, rect.width, rect.height);
    renderer.draw_material_sprite(pixels, rect.width, rect.height, rect.left, rect.top, tile->sprite.blend_mode);
    draw_at(renderer, m, frame, tile->x, tile->y, frame_picture.blend_mode);
    if (veil && (world_class & 4) == 0) draw_at(renderer, m, *veil, tile->x, tile->y, backdrop.veil->blend_mode);
    if (marker) {
      const auto& sprite = backdrop.marker->sprite;
      const auto place = [&](const HudPoint& offset) {
        const auto centre = [](std::int64_t at, std::int64_t size, std::int64_t marker_size) {
          return (size >> 1) + at - (marker_size >> 1);
        };
        draw_at(renderer, m, *marker, narrowed(offset.x + centre(tile->x, tile->sprite.width, sprite.width)),
                narrowed(offset.y + centre(tile->y, tile->sprite.height, sprite.height)), sprite.blend_mode);
      };
      if ((world_class & 8) != 0) place(backdrop.marker->points[0]);
      // Without MARKER_B the class is at most 6 + 8 + 16 = 30, so this amounts to testing that
      // flag.
      if (world_class >= 32) place(backdrop.marker->points[1]);
    }
  }

  if (!backdrop.pair_graph || !backdrop.route || (backdrop.route_scale[0] == 0 && backdrop.route_scale[1] == 0)) return;
  const auto hw = static_cast<std::int32_t>(frame_picture.width / 2);
  const auto hh = static_cast<std::int32_t>(frame_picture.height / 2);
  for (const Route& route : overlay_51_routes(*backdrop.pair_graph, view)) {
    const Overlay51BackdropTile* from = tile_of(backdrop, route.from);
    const Overlay51BackdropTile* to = tile_of(backdrop, route.to);
    if (from == nullptr || to == nullptr) continue;
    const RouteQuad quad =
        overlay_51_route_quad(*from, *to, route, hw, hh, backdrop.route_scale, backdrop.route_offset);
    draw_picture_quad(renderer, m, *backdrop.route, quad.band);
    // Without a cap picture the band is still drawn, shortened as if the caps were there.
    if (!backdrop.cap) continue;
    if (quad.from_cap) draw_picture_quad(renderer, m, *backdrop.cap, *quad.from_cap);
    if (quad.to_cap) draw_picture_quad(renderer, m, *backdrop.cap, *quad.to_cap);
  }
}

}  // namespace qel_game::overlay_51_backdrop
