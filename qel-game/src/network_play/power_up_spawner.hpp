#pragma once

// The host's power-up source: once a second, while fewer than 32 power-ups
// lie in the world, one may appear at a random spot of the terrain at least
// 8 world units from every entity. It is an ordinary local body; the peers
// learn of it from its body syncs.

#include <array>
#include <cstdint>

#include "qel_formats/terrain.hpp"

namespace qel_game::entity {
class EntityManager;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::network_play {

inline constexpr std::uint32_t POWER_UP_TYPE = 61;
inline constexpr std::size_t MAX_NETWORK_POWER_UPS = 31;  // more than this and none is added
inline constexpr std::uint32_t POWER_UP_PERIOD_US = 1000000;
inline constexpr std::int32_t POWER_UP_ROOM_SQUARED = 0x400000;  // 8 world units, in raw units squared

struct PowerUpRow {
  std::uint8_t kind = 0;
  std::uint32_t least = 0;
  std::uint32_t greatest = 0;
};
inline constexpr std::array<PowerUpRow, 12> POWER_UP_ROWS = {{{53, 100000, 120000},
                                                              {57, 1, 1},
                                                              {51, 100000, 100000},
                                                              {51, 100000, 100000},
                                                              {12, 100, 300},
                                                              {13, 200, 400},
                                                              {14, 250, 850},
                                                              {5, 50, 200},
                                                              {17, 1, 5},
                                                              {3, 50, 150},
                                                              {4, 50, 150},
                                                              {19, 50, 150}}};

// One frame of the spawner; `timer` (µs) belongs to the caller and starts at 0.
void advance_power_up_spawner(entity::EntityManager& entities, world_fx::WorldFx& effects,
                              const qel_formats::terrain::TerrainGrid& terrain, std::uint32_t& timer,
                              std::uint32_t elapsed_us, std::uint32_t run_clock);

}  // namespace qel_game::network_play
