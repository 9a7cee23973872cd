#pragma once

// The world map shown between worlds: each world's tile at its place on the
// map, a frame (and, for worlds not yet cleared, a veil) over every world the
// player can see, markers, and routes between neighbouring worlds drawn as
// textured bands with square end caps. The campaign's per-world state words
// say what is shown; the pictures and places come from the data; which worlds
// neighbour which comes from a pair graph in system overlay 3's linkage.
//
// The route geometry is integer arithmetic: positions in logical pixels,
// directions as Q31 unit vectors, scale factors in 1/256 steps.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "qel_formats/linkage.hpp"
#include "qel_game/presentation/gameplay_hud.hpp"
#include "qel_render/renderer.hpp"

namespace qel_game::overlay_51_backdrop {

using gameplay_hud::DecodedGameplayHudSprite;
using gameplay_hud::HudPoint;

// The pair graph: 38 rows of 7 neighbour bytes; row r lists the neighbours of
// world row r + 1 (0: none).
inline constexpr std::size_t PAIR_GRAPH_ROWS = 38;
inline constexpr std::size_t PAIR_GRAPH_ROW_SIZE = 7;
using PairGraph = std::array<std::uint8_t, PAIR_GRAPH_ROWS * PAIR_GRAPH_ROW_SIZE>;
inline constexpr std::size_t PAIR_GRAPH_RECORD = 3;

// Record 3 of the linkage: its header (38, 7) and its 266-byte table; none
// when anything is missing or shaped otherwise.
std::optional<PairGraph> overlay_51_pair_graph_from_linkage(const qel_formats::linkage::LinkageTable& linkage);

// One row of the world table: the level number whose state word it reads,
// its tile character and its name string (0: no world).
struct WorldRow {
  std::uint8_t level = 0;
  char tile = 0;
  std::uint16_t name = 0;
  // The tile's picture: the character's code − 48 ('0' is 0, 'M' is 29).
  std::int32_t tile_id() const { return tile - '0'; }
};
inline constexpr std::size_t WORLD_ROWS = 36;
extern const std::array<WorldRow, WORLD_ROWS> WORLD_TABLE;

// One world's picture, placed by layout entry `entry` of overlay 51 (its tile
// id) scaled by the menu overlay's backdrop scale.
struct Overlay51BackdropTile {
  DecodedGameplayHudSprite sprite;
  std::size_t entry = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint16_t sprite_id = 0;
};

struct Overlay51Backdrop {
  std::vector<Overlay51BackdropTile> tiles;  // 30, in table order
  DecodedGameplayHudSprite frame;            // sprite 3765: over every shown world
  struct Marker {
    DecodedGameplayHudSprite sprite;  // sprite 532
    std::array<HudPoint, 2> points;   // offsets A and B: layout entries 31 and 32 of the menu overlay
  };
  std::optional<Marker> marker;
  std::optional<DecodedGameplayHudSprite> veil;   // sprite 583: over shown worlds not yet cleared
  std::optional<DecodedGameplayHudSprite> route;  // sprite 3764: a route's band
  std::optional<DecodedGameplayHudSprite> cap;    // sprite 3763: a route's end caps
  // Data values 0 and 1 of system overlay 2, in 1/256 logical pixels.
  std::array<std::int32_t, 2> route_scale{};
  HudPoint route_offset;  // layout entry 34 of the menu overlay
  std::optional<PairGraph> pair_graph;
};

// The campaign's world record as the map reads it.
struct CampaignView {
  bool current_valid = false;
  std::uint64_t current_world = 0;         // a world row index
  std::array<std::uint32_t, 37> states{};  // by level number
};

// State word bits.
namespace state_bit {
inline constexpr std::uint32_t CLEARED = 0x1;
inline constexpr std::uint32_t MARKER_A = 0x2;
inline constexpr std::uint32_t SEEN = 0x4;
inline constexpr std::uint32_t MARKER_B = 0x8;
inline constexpr std::uint32_t FIRST_ROUTE = 9;  // bits 9 to 15 open the routes to neighbours 1 to 7
}  // namespace state_bit

void draw_overlay_51_backdrop(qel_render::Renderer& renderer, float logical_width, float logical_height,
                              const Overlay51Backdrop& backdrop, const CampaignView& view, std::int32_t blink_time);

// A route between two world rows, opened from one end or both.
struct Route {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  bool back = false;     // opened from the `to` end
  bool forward = false;  // opened from the `from` end
  friend constexpr bool operator==(const Route&, const Route&) = default;
};
// The routes the state words open, in the order they are found.
std::vector<Route> overlay_51_routes(const PairGraph& graph, const CampaignView& view);

using Point = std::array<std::int32_t, 2>;  // logical pixels
using Corners = std::array<Point, 4>;
using FinePoint = std::array<std::int64_t, 2>;  // 1/o logical pixels

// A route drawable: its band and the caps of its opened ends, in logical pixels.
struct RouteQuad {
  std::optional<Corners> from_cap;
  std::optional<Corners> to_cap;
  Corners band{};
  friend constexpr bool operator==(const RouteQuad&, const RouteQuad&) = default;
};

// A route between the tiles `from` and `to`, with the frame's half size, the
// route scales and the route offset.
RouteQuad overlay_51_route_quad(const Overlay51BackdropTile& from, const Overlay51BackdropTile& to, const Route& route,
                                std::int32_t half_width, std::int32_t half_height, std::array<std::int32_t, 2> scale,
                                HudPoint offset);

// The direction of (a, b) as two Q31 values; small vectors come out a little
// short of unit length (the divisor is the root plus one).
std::array<std::int32_t, 2> overlay_51_normalize_delta(std::int32_t a, std::int32_t b);

// A square cap aligned with the route: (x, y) in 1/o logical pixels, the
// route's direction as Q15 values c and e, half-size 13 × g / 256 pixels.
Corners overlay_51_cap_corners(FinePoint point, std::int32_t c, std::int32_t e, std::int64_t o, std::int32_t gx,
                               std::int32_t gy);

}  // namespace qel_game::overlay_51_backdrop
