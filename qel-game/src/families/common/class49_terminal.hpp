#pragma once

// The terminal of an exploding death: what the death leaves in the world
// after its blast. A portable radar that dies takes its coverage off the
// terrain radar.

#include <cstdint>
#include <expected>
#include <string_view>

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::class49_terminal {

inline constexpr std::string_view RADAR_COVERAGE = "radar coverage";

// Takes a deployed portable radar's coverage off the terrain radar: the disc
// of `radius` cells around the radar's cell (its raw position >> 8), each
// cell losing strength − min(d, radius) × strength / radius of its level, d
// the rounded-down distance in cells, never below 0 and never from its
// neighbour's level; the disc is redrawn and the radar's revision counted.
// Fails with "radar coverage", changing nothing, without a terrain radar, a
// whole 256 × 256 level terrain, an object table, or with a radius below 1.
std::expected<void, std::string_view> withdraw_radar_coverage(resource_cache::ResourceCache& cache,
                                                              std::uint64_t position_raw, std::int32_t radius,
                                                              std::uint8_t strength, world_fx::WorldFx& fx);

}  // namespace qel_game::class49_terminal
