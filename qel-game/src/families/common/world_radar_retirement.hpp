#pragma once

// When a world is torn down, every deployed Portable Radar takes its coverage
// back out of the terrain radar the resource cache keeps, so that the next
// world's radar shows no coverage of actors that are gone, and its tasks are
// retired.

#include <cstdint>
#include <optional>
#include <string>

namespace qel_game::entity {
class EntityManager;
}
namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::world_radar_retirement {

inline constexpr std::uint32_t PORTABLE_RADAR_TYPE = 83;
inline constexpr std::uint16_t PORTABLE_RADAR_MODEL = 79;
inline constexpr std::uint16_t COVERAGE_APPLIED = 0xFFFF;

// Takes back the coverage of every Portable Radar in `store` (none: nothing
// happens) and retires its tasks. The first radar that cannot be retired
// stops the retirement with a line on standard error; the radars after it
// keep their coverage and tasks. Gives the block's text, none when all went.
std::optional<std::string> retire_world_radars(entity::EntityManager* store, resource_cache::ResourceCache& cache,
                                               world_fx::WorldFx& fx);

}  // namespace qel_game::world_radar_retirement
