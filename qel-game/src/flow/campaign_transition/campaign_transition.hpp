#pragma once

// Campaign warps: the worlds 1 to 36 (level ids 13 to 48) lead into each other
// through routes. A world's terrain carries warp markers (objects of kinds 22 to
// 26); its level descriptor lists campaign records, of which the routes lead
// from a marker to a destination world and name where the player arrives there.
// The runtime holds the routes of the current level and matches them when the
// player's craft triggers a marker.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "qel_formats/anim_frames.hpp"
#include "qel_formats/levels.hpp"
#include "qel_formats/terrain.hpp"

namespace qel_game::campaign_transition {

inline constexpr std::uint32_t FIRST_CAMPAIGN_LEVEL = 13;
inline constexpr std::uint32_t LAST_CAMPAIGN_LEVEL = 48;
// A world's level id is its number plus this.
inline constexpr std::uint32_t WORLD_LEVEL_OFFSET = 12;
inline constexpr std::uint32_t CAMPAIGN_WORLDS = 36;
// One status word per world index 0 to 36 (index 0 stands before the first world).
inline constexpr std::size_t WORLD_STATUS_WORDS = 37;
// Routes and arrivals always face a quarter turn.
inline constexpr std::uint16_t ARRIVAL_HEADING = 0x4000;

constexpr bool is_campaign_world(std::uint32_t world) { return world >= 1 && world <= CAMPAIGN_WORLDS; }

// x in bits 0-15, y in 16-31, z in 32-47, the heading word in 48-63.
constexpr std::uint64_t pack_arrival(std::uint16_t x, std::uint16_t y, std::uint16_t z, std::uint16_t heading) {
  return std::uint64_t{x} | std::uint64_t{y} << 16 | std::uint64_t{z} << 32 | std::uint64_t{heading} << 48;
}

// How far the player has come in the campaign; saved games carry it.
struct CampaignProgress {
  // Bits of a world's status word.
  static constexpr std::uint32_t WORLD_COMPLETED = 1u << 0;
  static constexpr unsigned SUBTYPE_ROUTE_BIT = 3;  // + subtype 1 to 5: a route of that marker was taken
  static constexpr unsigned RECORD_ROUTE_BIT = 9;   // + record 0 to 6: that record's route was taken

  bool valid = false;
  std::uint32_t current_world = 0;  // the level id − 12
  std::array<std::uint32_t, WORLD_STATUS_WORDS> world_status{};
  std::uint8_t completed_worlds = 0;
  std::uint8_t bonus_count = 0;

  friend bool operator==(const CampaignProgress&, const CampaignProgress&) = default;
};

// The fields of a 32-byte campaign record of a level descriptor that the
// routes read.
struct CampaignRecord {
  static constexpr std::uint32_t NOT_A_ROUTE = 0x80;  // a record the campaign selector reads instead
  static constexpr std::uint32_t ROUTE_KIND = 16;
  static constexpr std::uint8_t ANY_MATCH = 2;

  std::uint32_t destination_world = 0;
  std::array<std::uint16_t, 3> arrival{};  // x, y, z
  std::uint32_t flags = 0;
  std::uint8_t subtype = 0;  // the marker subtype the route starts from
  std::array<std::uint8_t, 2> match{};

  static CampaignRecord read(const std::array<std::uint8_t, qel_formats::levels::CAMPAIGN_RECORD_SIZE>& bytes);

  bool skipped() const { return (flags & NOT_A_ROUTE) != 0; }
  std::uint32_t kind() const { return flags & 0x7f; }
  std::uint64_t arrival_point() const { return pack_arrival(arrival[0], arrival[1], arrival[2], ARRIVAL_HEADING); }
};

struct WarpMarker {
  std::uint32_t kind = 0;  // the object kind, 22 to 26
  std::uint8_t cell_x = 0;
  std::uint8_t cell_z = 0;
  std::uint16_t value = 0;  // the object's frame chosen by the cell's attribute bits 3 and 4
  std::uint16_t raw_x = 0;  // the middle of the cell
  std::int16_t raw_y = 0;   // the cell's height + 512
  std::uint16_t raw_z = 0;
  std::uint8_t object_index = 0;
  std::uint8_t attribute = 0;
  std::uint8_t subtype = 0;  // kind − 21: 1 to 5

  friend bool operator==(const WarpMarker&, const WarpMarker&) = default;
};

namespace warp_catalog_error {
struct MissingDescriptor {
  std::uint16_t cell = 0;      // x + z × 256
  std::uint8_t attribute = 0;  // the object index the cell names
};
struct InvalidDestinationLevel {
  std::uint32_t level_id = 0;
  std::uint32_t destination_logical_level = 0;
};
struct UnsupportedRouteFlags {
  std::uint32_t level_id = 0;
  std::uint64_t record_index = 0;
  std::uint32_t flags = 0;  // the record's kind
};
struct MissingRouteMarker {
  std::uint32_t level_id = 0;
  std::uint64_t record_index = 0;
  std::uint8_t subtype = 0;
};
}  // namespace warp_catalog_error

using WarpCatalogError =
    std::variant<warp_catalog_error::MissingDescriptor, warp_catalog_error::InvalidDestinationLevel,
                 warp_catalog_error::UnsupportedRouteFlags, warp_catalog_error::MissingRouteMarker>;

// The error with its variant name and fields, e.g.
// "MissingRouteMarker { level_id: 13, record_index: 2, subtype: 4 }".
std::string debug_text(const WarpCatalogError& error);

// The markers of a level's terrain, column by column (x, then z). A cell naming
// an object past the end of `objects` fails with MissingDescriptor.
std::expected<std::vector<WarpMarker>, WarpCatalogError> collect_authored_warp_markers(
    std::span<const qel_formats::terrain::TerrainCell> cells,
    std::span<const qel_formats::anim_frames::AnimFrameRecord> objects);

struct WarpRoute {
  std::uint64_t arrival = 0;
  std::uint32_t level_id = 0;
  std::uint32_t marker_kind = 0;
  std::uint32_t destination_world = 0;
  std::uint32_t destination_level_id = 0;
  std::uint8_t cell_x = 0;
  std::uint8_t cell_z = 0;
  std::array<std::uint8_t, 2> match{};
  std::uint8_t subtype = 0;
  std::uint64_t record_index = 0;

  friend bool operator==(const WarpRoute&, const WarpRoute&) = default;
};

// The player's craft touched a marker; the frame loop writes it.
struct WarpTrigger {
  bool pending = false;
  std::uint32_t tick = 0;  // 20 ms ticks
  std::uint16_t value = 0;
  std::array<std::uint8_t, 2> match{};  // the cell's attribute bits 3 and 4
  std::uint8_t subtype = 0;

  friend bool operator==(const WarpTrigger&, const WarpTrigger&) = default;
};

struct RouteOutcome {
  std::uint64_t arrival = 0;
  std::uint32_t level_id = 0;
  std::uint32_t marker_kind = 0;
  std::uint32_t destination_world = 0;
  std::uint32_t destination_level_id = 0;
  std::uint16_t trigger_value = 0;
  std::array<std::uint8_t, 2> match{};  // the route's
  std::uint8_t subtype = 0;

  friend bool operator==(const RouteOutcome&, const RouteOutcome&) = default;
};

struct CampaignWarpRuntime {
  std::vector<WarpRoute> routes;
  WarpTrigger trigger;

  // Builds the routes of a newly installed level. On failure the runtime
  // keeps its previous routes and trigger.
  std::expected<void, WarpCatalogError> rebuild(
      std::uint32_t level_id,
      std::span<const std::array<std::uint8_t, qel_formats::levels::CAMPAIGN_RECORD_SIZE>> records,
      std::span<const qel_formats::terrain::TerrainCell> cells,
      std::span<const qel_formats::anim_frames::AnimFrameRecord> objects);

  // The route of campaign record `record_index` that the pending trigger
  // takes, when it happened at `tick` or the tick before; the route is marked
  // in `progress` and the trigger consumed.
  std::optional<RouteOutcome> poll_route(CampaignProgress& progress, std::uint32_t tick, std::uint64_t record_index);
};

}  // namespace qel_game::campaign_transition
