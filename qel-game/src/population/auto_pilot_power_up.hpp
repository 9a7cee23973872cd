#pragma once

// Power-ups (entity type 61) of network play: dropped by the network power-up
// spawner at random places and by a dying player craft, outside the level's
// own spawn records.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "qel_formats/terrain.hpp"
#include "qel_game/population/family_services.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::entity {
class EntityManager;
}

namespace qel_game::entity::auto_pilot_power_up {

inline constexpr std::string_view CONSTRUCTOR_INPUTS = "Type61 network constructor inputs";
inline constexpr std::string_view CONSTRUCTION_IDENTITY = "Type61 network construction identity";

// Appends a power-up holding `power_up_word` at `position_raw` (x, y, z in
// bits 0-47) and returns its id. Refused, with nothing appended, when the store
// cannot build power-ups (no exact level-one power-up record, native
// allocation off, next id 0); a body that fails its identity check or its
// publication is dropped after the allocation counter has moved. `tick` sets
// the wave surface.
std::expected<std::uint32_t, std::string> append_network_power_up(
    EntityManager& manager, std::uint64_t position_raw, std::uint32_t power_up_word,
    const qel_formats::terrain::TerrainGrid& terrain, std::uint16_t tick, world_fx::WorldFx& world_fx,
    LevelFamilyServices& families = shipped_family_services());

// Whether `append_network_power_up` would pass its input checks. A position
// whose terrain cell lies outside `cells` is a broken condition.
bool auto_pilot_power_up_constructor_ready(const EntityManager& manager, std::uint64_t position_raw,
                                           std::span<const qel_formats::terrain::TerrainCell> cells,
                                           LevelFamilyServices& families = shipped_family_services());

}  // namespace qel_game::entity::auto_pilot_power_up
