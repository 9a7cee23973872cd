/*
 * Turns a level's terrain objects and campaign records into routes, then spends the player's
 * trigger on one of them. rebuild collects the markers first, pairs each record that is not
 * skipped with a marker of its subtype, and swaps in the new routes only after every record has
 * passed. poll_route searches those routes for the one record index the caller asks about; a hit
 * writes to the caller's progress and clears the trigger. Failures travel as variant values that
 * debug_text can print.
 */
#include "qel_game/flow/campaign_transition/campaign_transition.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "qel_core/overloaded.hpp"
#include "qel_formats/bytes.hpp"
#include "qel_formats/fixed_math.hpp"

namespace qel_game::campaign_transition {

namespace {

namespace fm = qel_formats::fixed_math;
using qel_formats::bytes::load_u16;
using qel_formats::bytes::load_u32;

// These bounds tie kinds to subtypes: kind 22 less 21 is subtype 1, kind 26 is subtype 5. Widening
// them would also bring in subtypes that poll_route has no status bit for.
constexpr std::uint32_t FIRST_MARKER_KIND = 22;
constexpr std::uint32_t LAST_MARKER_KIND = 26;

}  // namespace

// Picks fields at fixed offsets and checks none of them; callers test skipped(), kind() and the
// destination themselves. Bytes 10, 11 and 16 to 28 are not read.
CampaignRecord CampaignRecord::read(const std::array<std::uint8_t, qel_formats::levels::CAMPAIGN_RECORD_SIZE>& bytes) {
  const std::span<const std::uint8_t> b(bytes);
  return CampaignRecord{
      .destination_world = load_u32(b, 0),
      .arrival = {load_u16(b, 4), load_u16(b, 6), load_u16(b, 8)},
      .flags = load_u32(b, 12),
      .subtype = bytes[29],
      .match = {bytes[30], bytes[31]},
  };
}

// std::visit needs a handler for each alternative, so a new error type will not compile until it
// is added here. Flags are printed in decimal.
std::string debug_text(const WarpCatalogError& error) {
  using namespace warp_catalog_error;
  return std::visit(qel_core::Overloaded{
                        [](const MissingDescriptor& e) {
                          return fmt::format("MissingDescriptor {{ cell: {}, attribute: {} }}", e.cell, e.attribute);
                        },
                        [](const InvalidDestinationLevel& e) {
                          return fmt::format(
                              "InvalidDestinationLevel {{ level_id: {}, destination_logical_level: {} }}", e.level_id,
                              e.destination_logical_level);
                        },
                        [](const UnsupportedRouteFlags& e) {
                          return fmt::format("UnsupportedRouteFlags {{ level_id: {}, record_index: {}, flags: {} }}",
                                             e.level_id, e.record_index, e.flags);
                        },
                        [](const MissingRouteMarker& e) {
                          return fmt::format("MissingRouteMarker {{ level_id: {}, record_index: {}, subtype: {} }}",
                                             e.level_id, e.record_index, e.subtype);
                        },
                    },
                    error);
}

std::expected<std::vector<WarpMarker>, WarpCatalogError> collect_authored_warp_markers(
    std::span<const qel_formats::terrain::TerrainCell> cells,
    std::span<const qel_formats::anim_frames::AnimFrameRecord> objects) {
  std::vector<WarpMarker> markers;
  // A grid that is not whole holds no objects past its end.
  const std::size_t cell_count = std::min(cells.size(), qel_formats::terrain::CELL_COUNT);
  for (std::size_t index = 0; index < cell_count; ++index) {
    const auto& cell = cells[index];
    const std::uint8_t object_index = cell[1];
    // Object index 0 means an empty cell, so entry 0 of the object table is never looked up.
    if (object_index == 0) continue;
    // The grid index holds x in its high byte and z in the low one: index 0x0305 is x 3, z 5.
    const auto x = static_cast<std::uint8_t>(index >> 8);
    const auto z = static_cast<std::uint8_t>(index & 0xff);
    // The error numbers the cell the other way round from the grid index: x 3, z 5 is reported as
    // 3 + 5 × 256 = 1283. The check covers objects of every kind, not just markers.
    if (object_index >= objects.size())
      return std::unexpected(
          warp_catalog_error::MissingDescriptor{static_cast<std::uint16_t>(x + z * 256u), object_index});
    const auto& object = objects[object_index];
    if (object.value < FIRST_MARKER_KIND || object.value > LAST_MARKER_KIND) continue;
    const std::uint8_t attribute = cell[2];
    // Attribute bits 3 and 4 choose one of four frames, so 0x18 takes frame 3. The height byte is
    // signed: 0xff is −1 and gives −32 + 512 = 480. The extremes, −3584 and 4576, fit in 16 bits,
    // as does the largest cell middle, 255 × 256 + 128 = 65408.
    markers.push_back(WarpMarker{
        .kind = object.value,
        .cell_x = x,
        .cell_z = z,
        .value = object.frames[(attribute >> 3) & 3],
        .raw_x = static_cast<std::uint16_t>(x * 256u + 128),
        .raw_y = fm::wrap_cast<std::int16_t>(static_cast<std::int8_t>(cell[0]) * 32 + 512),
        .raw_z = static_cast<std::uint16_t>(z * 256u + 128),
        .object_index = object_index,
        .attribute = attribute,
        .subtype = static_cast<std::uint8_t>(object.value - 21),
    });
  }
  return markers;
}

std::expected<void, WarpCatalogError> CampaignWarpRuntime::rebuild(
    std::uint32_t level_id,
    std::span<const std::array<std::uint8_t, qel_formats::levels::CAMPAIGN_RECORD_SIZE>> records,
    std::span<const qel_formats::terrain::TerrainCell> cells,
    std::span<const qel_formats::anim_frames::AnimFrameRecord> objects) {
  auto markers = collect_authored_warp_markers(cells, objects);
  if (!markers) return std::unexpected(markers.error());

  // Routes gather in a local list, so an early return for a bad record leaves the member list
  // untouched.
  std::vector<WarpRoute> built;
  for (std::size_t index = 0; index < records.size(); ++index) {
    const CampaignRecord record = CampaignRecord::read(records[index]);
    // Skipped records still count towards the index, which poll_route later compares with the one
    // its caller passes.
    if (record.skipped()) continue;
    if (record.kind() != CampaignRecord::ROUTE_KIND)
      return std::unexpected(warp_catalog_error::UnsupportedRouteFlags{level_id, index, record.kind()});
    // Subtypes run from 1 to 5; one above 127 names no marker at all.
    const auto marker = std::ranges::find_if(
        *markers, [&](const WarpMarker& m) { return record.subtype <= 127 && m.subtype == record.subtype; });
    // The marker is checked before the destination, so a record wrong in both reports
    // MissingRouteMarker. When several markers share a subtype, the route takes the cell of the
    // first in grid order.
    if (marker == markers->end())
      return std::unexpected(warp_catalog_error::MissingRouteMarker{level_id, index, record.subtype});
    if (!is_campaign_world(record.destination_world))
      return std::unexpected(warp_catalog_error::InvalidDestinationLevel{level_id, record.destination_world});
    built.push_back(WarpRoute{
        .arrival = record.arrival_point(),
        .level_id = level_id,
        .marker_kind = marker->kind,
        .destination_world = record.destination_world,
        .destination_level_id = record.destination_world + WORLD_LEVEL_OFFSET,
        .cell_x = marker->cell_x,
        .cell_z = marker->cell_z,
        .match = record.match,
        .subtype = record.subtype,
        .record_index = index,
    });
  }
  routes = std::move(built);
  // A trigger raised in the previous level must not be matched against the new routes.
  trigger = {};
  return {};
}

// Returning nothing leaves the trigger as it was, so another record index can be tried against it
// in the same tick.
std::optional<RouteOutcome> CampaignWarpRuntime::poll_route(CampaignProgress& progress, std::uint32_t tick,
                                                            std::uint64_t record_index) {
  // A trigger set at tick 100 is good for ticks 100 and 101. The addition wraps, so one set at
  // 0xffffffff is still good at tick 0.
  if (!trigger.pending || (tick != trigger.tick && tick != fm::wrap_add(trigger.tick, 1u))) return std::nullopt;
  // A route value of 2 accepts anything; other values must equal the trigger's value in the same
  // position.
  const auto matches = [this](std::size_t i, const WarpRoute& route) {
    return route.match[i] == CampaignRecord::ANY_MATCH || route.match[i] == trigger.match[i];
  };
  const auto route = std::ranges::find_if(routes, [&](const WarpRoute& r) {
    return r.record_index == record_index && r.subtype == trigger.subtype && matches(0, r) && matches(1, r);
  });
  if (route == routes.end()) return std::nullopt;
  // The trigger waits while the progress record is not in this route's world
  // (a world index past the status words counts as not in it).
  if (route->level_id < WORLD_LEVEL_OFFSET || !progress.valid ||
      progress.current_world != route->level_id - WORLD_LEVEL_OFFSET ||
      progress.current_world >= progress.world_status.size())
    return std::nullopt;

  // The checks above keep this index inside the 37 status words, and the level test there stops
  // the subtraction from wrapping below zero.
  std::uint32_t& status = progress.world_status[progress.current_world];
  // Records 0 to 6 set bits 9 to 15, so record 2 sets bit 11. A later record is still taken but
  // leaves no record bit.
  if (record_index < 7) status |= 1u << (CampaignProgress::RECORD_ROUTE_BIT + record_index);
  // Subtypes 1 to 5 set bits 4 to 8, just below the record bits: subtype 4 sets bit 7.
  if (route->subtype >= 1 && route->subtype <= 5)
    status |= 1u << (CampaignProgress::SUBTYPE_ROUTE_BIT + route->subtype);
  // Filled before the trigger is cleared, because it carries the trigger's value along.
  const RouteOutcome outcome{
      .arrival = route->arrival,
      .level_id = route->level_id,
      .marker_kind = route->marker_kind,
      .destination_world = route->destination_world,
      .destination_level_id = route->destination_level_id,
      .trigger_value = trigger.value,
      .match = route->match,
      .subtype = route->subtype,
  };
  // Clearing it makes a trigger good for one route only: the next poll finds nothing pending.
  trigger = {};
  return outcome;
}

}  // namespace qel_game::campaign_transition
