#pragma once

// The score table is the host's: every copy notices the hits and the death
// of its own player craft; a client reports them to the host, the host
// applies them and decides the winner. The periodic records (the score word
// or the table, the winner lines, the terrain runs and the name requests)
// go out every 100 ms.

#include <cstdint>

namespace qel_game::entity {
class EntityManager;
}
namespace qel_game::world_fx {
struct WorldFx;
}
namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::network::game {
class NetworkGame;
}

namespace qel_game::network_play {

inline constexpr std::uint32_t CREDIT_TIME_US = 750000;
inline constexpr std::uint32_t WINNER_LINE_TICKS = 150;

// Takes the frame's player hits; true when one of them was a kill.
bool score_player_hits(network::game::NetworkGame& game, entity::EntityManager& entities, world_fx::WorldFx& effects);

// The periodic records after the live list.
void send_periodic_records(network::game::NetworkGame& game, world_fx::WorldFx& effects,
                           resource_cache::ResourceCache& cache, std::uint32_t run_clock);

}  // namespace qel_game::network_play
