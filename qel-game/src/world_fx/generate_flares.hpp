#pragma once

// Where the flares of a flare-dropping actor come down: a random point near
// the actor, on the water or on ground whose surface response is 7.

#include <array>
#include <cstdint>
#include <optional>

#include "qel_formats/terrain.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::generate_flares {

struct FlareSurface {
  std::array<std::uint8_t, 8> ground_selectors{};  // the level's ground-response selector per terrain type
  std::uint32_t wave_clock = 0;
  bool waves = false;  // the surface follows the sea waves
};

// A site near `position` (x in the low 32 bits, z in the high 32) drawn from
// the world random generator, packed as a raw position with its surface
// height; nothing when the drawn point is neither under the sea level nor on
// ground of selector 7.
std::optional<std::uint64_t> flare_site(world_fx::WorldFx& fx, std::uint64_t position,
                                        const qel_formats::terrain::TerrainGrid& terrain, const FlareSurface& surface);

}  // namespace qel_game::generate_flares
