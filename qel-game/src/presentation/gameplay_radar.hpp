#pragma once

// The landscape as the HUD radar and the full-screen map show it: one shade
// byte per terrain cell, and a coverage level per cell that says how well the
// radar stations on the terrain see it. The cache keeps the current level's
// rasters (ResourceCache::initialize_level_terrain_radar builds them,
// advance_radar_sea_refresh re-shades them after the sea level changes).
//
// The radar panel shows the landscape around the craft with a blip for every
// actor it sees, through the projection tables of system overlay 3 (one
// quadrant, mirrored into the other three); north is up and the radar does not
// turn with the craft. The full-screen map shows the whole wrapping landscape
// with an icon for each actor. `GameplayRadar` holds what stays fixed for a
// level; both pictures are built on the processor every frame they show.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qel_formats/radar_projection.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/data/resource_cache/system_layout.hpp"

namespace qel_render {
class Renderer;
}
namespace qel_game::resource_cache {
class ResourceCache;
struct CacheLayer;
}  // namespace qel_game::resource_cache
namespace qel_game::entity {
class EntityManager;
}

namespace qel_game::gameplay_radar {

inline constexpr std::uint8_t SHADE_UNCOVERED = 32;
inline constexpr std::uint8_t SHADE_GRID_LINE = 33;
inline constexpr std::uint8_t SHADE_BRIGHT = 34;  // any computed shade above 33
inline constexpr std::uint8_t SHADE_RADAR_STATION = 24;
// An object whose value is this is a radar station.
inline constexpr std::uint32_t RADAR_SOURCE_VALUE = 8;

struct TerrainRadar {
  // Two four-bit levels a byte: cell (x, z) in byte (z × 256 + x) / 2, the low
  // nibble for even x.
  std::vector<std::uint8_t> coverage;
  // Shade of cell (x, z) at z × 256 + x: transposed against the terrain grid.
  std::vector<std::uint8_t> raster;
  std::int32_t coverage_radius = 0;
  std::uint8_t shade_base = 0;
  std::uint8_t shade_gain = 0;  // the shade multiplier minus one
  std::uint8_t coverage_peak = 0;
  bool sea_policy = false;  // cells under the sea shade without their own colour bits
  std::uint64_t generation = 0;

  std::uint8_t coverage_at(std::uint8_t x, std::uint8_t z) const {
    const std::uint8_t byte = coverage[(std::size_t{z} * 256 + x) / 2];
    return (x & 1) != 0 ? byte >> 4 : byte & 0x0f;
  }
  std::uint8_t shade_at(std::uint8_t x, std::uint8_t z) const { return raster[std::size_t{z} * 256 + x]; }
};

// What a cell's radar pixel is made of.
struct RadarCellLook {
  std::uint8_t attribute = 0;  // light level in bits 5-7, infected bit 4, burned bit 3, colour in bits 0-2
  std::int8_t height_step = 0;
  bool radar_station = false;  // the cell holds a radar station's object
};

// The pixel of cell (x, z): uncovered cells are SHADE_UNCOVERED, covered ones
// darken with the cell's light level against the radar's coverage there (one
// step of the world random generator decides the light level's odd bit),
// grid lines every 32 cells win over both, and nothing exceeds SHADE_BRIGHT.
std::uint8_t radar_pixel(const TerrainRadar& radar, std::uint8_t x, std::uint8_t z, const RadarCellLook& look,
                         std::int16_t sea_level, qel_formats::world_random::WorldRandom& random);

struct TerrainRadarError {
  enum class Kind : std::uint8_t { Uninitialized, ResourceUnavailable, InvalidConfig };
  Kind kind = Kind::Uninitialized;
  std::string label;  // what is missing or bad; empty for Uninitialized

  // `ResourceUnavailable("radar terrain")`, `Uninitialized`
  std::string to_string() const;

  friend bool operator==(const TerrainRadarError&, const TerrainRadarError&) = default;
};

// --- the radar and the map ------------------------------------------------------

// Whether an actor of entity type `type` on cell (x, z) stays off the radar
// and the map this frame. On a cell no radar station covers an actor shows one
// frame in four, by a draw of the world's generator; the player's craft
// always shows.
bool hidden_while_uncovered(const TerrainRadar& terrain, std::uint8_t x, std::uint8_t z, std::uint32_t type,
                            qel_formats::world_random::WorldRandom& random);

// The logical screen of a radar display tier (0 to 3); none for another tier.
std::optional<std::pair<std::uint32_t, std::uint32_t>> radar_tier_size(std::uint32_t tier);

// Where the radar and the map go, from system overlay 3's layout: data values
// 0 and 1 (the raster size), 6 to 9 (the map rectangle) and point 10 (the
// radar panel).
struct GameplayRadarLayout {
  static constexpr std::uint32_t SYSTEM_OVERLAY = 3;

  std::uint32_t raster_width = 0;
  std::uint32_t raster_height = 0;
  std::int32_t map_left = 0;
  std::int32_t map_top = 0;
  std::uint32_t map_width = 0;
  std::uint32_t map_height = 0;
  std::int32_t panel_x = 0;
  std::int32_t panel_y = 0;
  std::uint32_t tier_width = 0;
  std::uint32_t tier_height = 0;

  // None when a value or the point is missing, the map's corner is negative,
  // its size below 2, the raster empty or the tier not 1 to 3.
  template <resource_cache::system_layout::SystemLayoutSource Source>
  static std::optional<GameplayRadarLayout> from_cache(const Source& source, std::uint32_t tier);
  // The same for any radar tier, 0 (320 × 240) to 3.
  template <resource_cache::system_layout::SystemLayoutSource Source>
  static std::optional<GameplayRadarLayout> from_source(const Source& source, std::uint32_t radar_tier);

  friend bool operator==(const GameplayRadarLayout&, const GameplayRadarLayout&) = default;
};

// An RGBA picture, rows top down.
struct RgbaPicture {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const RgbaPicture&, const RgbaPicture&) = default;
};

struct DecodedMapIcon {
  std::vector<std::uint8_t> rgba;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Where a type's map-icon sprite id lies in its entity-type record.
inline constexpr std::size_t MAP_ICON_SPRITE_OFFSET = 0x8e;

// The map icon of every entity type that has one, by type number.
std::map<std::uint32_t, DecodedMapIcon> decode_map_icons(const resource_cache::ResourceCache& cache);

// The radar's colours, RGB565, read from the global palette around the
// level's radar colour base b.
struct RadarColours {
  std::array<std::uint16_t, 16> shade{};    // b + 32 to b + 47
  std::array<std::uint16_t, 35> terrain{};  // b + 0 to b + 31, then entries 31, 34 and 33
  std::array<std::uint16_t, 7> blip{};      // b + 24, 25, 26, 28, 29, 30, 31
};

// 8-bit red, green, blue of an RGB565 colour, each channel's top bits
// repeated below it.
std::array<std::uint8_t, 3> rgb565_channels(std::uint16_t c);

// The map pictures of one terrain-radar revision.
struct MapPictures {
  RgbaPicture nearest;
  RgbaPicture smooth;
  std::uint64_t revision = 0;
};

// Opening the map: its pictures appear at the third frame and smooth from the
// fourth; the icons then blink, hidden one 100 ms phase in three.
struct MapAnimation {
  std::uint32_t timer_us = 0;
  std::uint8_t stage = 0;
  std::uint8_t icon_phase = 0;
  bool open = false;

  void open_map();
  void close_map() { open = false; }
  // One more frame of `frame_us` while the map is open.
  void advance(std::uint32_t frame_us);
  // The map is drawn with its pictures and icons.
  bool showing() const { return open && stage > 2; }

  friend bool operator==(const MapAnimation&, const MapAnimation&) = default;
};

// One frame of the radar panel: the raster and where it goes.
struct GameplayRadarFrame {
  std::vector<std::uint8_t> rgba;  // width × height × 4, rows top down
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t panel_x = 0;
  std::int32_t panel_y = 0;
  std::uint32_t tier_width = 0;
  std::uint32_t tier_height = 0;
};

// Why a layout cannot replace the radar's: the raster size differs (the
// projection tables fix it), or the layout itself is not valid.
struct RadarLayoutRefusal {
  bool raster_size_differs = false;
};

struct GameplayRadar {
  qel_formats::radar_projection::RadarProjectionTables tables;
  std::optional<MapPictures> pictures;
  MapAnimation animation;
  std::map<std::uint32_t, DecodedMapIcon> icons;
  std::int32_t map_left = 0;
  std::int32_t map_top = 0;
  std::uint32_t map_width = 2;
  std::uint32_t map_height = 2;
  std::int32_t panel_x = 0;
  std::int32_t panel_y = 0;
  std::uint32_t tier_width = 0;
  std::uint32_t tier_height = 0;
  RadarColours colours;

  // The radar of the current level, for a radar tier 0 to 3; none when system
  // overlay 3 has no usable projection tables or layout, its raster size
  // differs from the tables', or the level's colours are missing.
  static std::optional<GameplayRadar> from_cache(const resource_cache::ResourceCache& cache, std::uint32_t tier);

  static std::expected<GameplayRadarLayout, RadarLayoutRefusal> prepare_layout_refresh(
      std::uint32_t raster_width, std::uint32_t raster_height, const GameplayRadarLayout& layout);
  // Takes the map rectangle, the panel and the tier size of a prepared layout;
  // the map pictures go when the map's size changes.
  void refresh_layout(const GameplayRadarLayout& layout);

  // This frame's radar picture around the player, or none without a player.
  // Actors on cells the radar stations do not cover show one frame in four,
  // drawn from the world's random generator.
  std::optional<GameplayRadarFrame> hud_frame(const TerrainRadar& terrain, const entity::EntityManager& manager,
                                              std::uint32_t tick, qel_formats::world_random::WorldRandom& random) const;
  // A frame of the radar that nobody sees: no picture, but the same draws
  // from the world's random generator as `hud_frame`, so that the world goes
  // on as if it had been drawn.
  void unseen_frame(const TerrainRadar& terrain, const entity::EntityManager& manager,
                    qel_formats::world_random::WorldRandom& random) const;

  // The map pictures of the terrain radar's current revision, built when
  // missing or stale.
  const MapPictures& map_pictures(const TerrainRadar& terrain);
};

// The radar panel's picture at the tier's place on the window.
void draw_gameplay_radar(qel_render::Renderer& renderer, const GameplayRadarFrame& frame);

// The whole landscape as a w × h picture (both at least 2), the far north on
// top, sampling every cell's colour at the nearest cell or blended between
// the four around each sample.
RgbaPicture build_fullscreen_map(std::span<const std::uint8_t> colour_indices,
                                 std::span<const std::uint16_t, 35> terrain_colours, std::uint32_t width,
                                 std::uint32_t height, bool smooth);

// --- template definitions -------------------------------------------------------

template <resource_cache::system_layout::SystemLayoutSource Source>
std::optional<GameplayRadarLayout> GameplayRadarLayout::from_source(const Source& source, std::uint32_t radar_tier) {
  const auto size = radar_tier_size(radar_tier);
  if (!size) return std::nullopt;
  std::array<std::optional<std::uint32_t>, 6> values;
  constexpr std::size_t INDICES[] = {0, 1, 6, 7, 8, 9};
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = source.system_data_value(SYSTEM_OVERLAY, INDICES[i]);
  const auto point = source.system_layout_point(10);
  for (const auto& v : values)
    if (!v) return std::nullopt;
  if (!point) return std::nullopt;
  const auto left = static_cast<std::int32_t>(*values[2]);
  const auto top = static_cast<std::int32_t>(*values[3]);
  if (left < 0 || top < 0 || *values[4] < 2 || *values[5] < 2 || *values[0] == 0 || *values[1] == 0)
    return std::nullopt;
  GameplayRadarLayout l;
  l.raster_width = *values[0];
  l.raster_height = *values[1];
  l.map_left = left;
  l.map_top = top;
  l.map_width = *values[4];
  l.map_height = *values[5];
  l.panel_x = static_cast<std::int16_t>(point->first);
  l.panel_y = static_cast<std::int16_t>(point->second);
  l.tier_width = size->first;
  l.tier_height = size->second;
  return l;
}

template <resource_cache::system_layout::SystemLayoutSource Source>
std::optional<GameplayRadarLayout> GameplayRadarLayout::from_cache(const Source& source, std::uint32_t tier) {
  if (tier < 1) return std::nullopt;
  return from_source(source, tier);
}

}  // namespace qel_game::gameplay_radar
