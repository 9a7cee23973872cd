#pragma once

// The copies of peer bodies between their syncs: they move on along their
// last known velocity, expire when their owner stops sending, and the peers
// hear every 100 ms which of their bodies still live here.

#include <cstdint>

namespace qel_game::entity {
class EntityManager;
}
namespace qel_game::network::game {
class NetworkGame;
}

namespace qel_game::network_play {

inline constexpr std::uint32_t LIVE_STATE_BIT = 1u << 25;

// Forgets the map entries whose entity is gone, freeing their handles.
void clean_peer_bodies(network::game::NetworkGame& game, const entity::EntityManager& entities);
// The sorted handles of the copies that live, as one `LiveList` record.
void send_live_list(network::game::NetworkGame& game, const entity::EntityManager& entities);
// Rest countdowns, motion and expiry of every copy.
void advance_peer_bodies(network::game::NetworkGame& game, entity::EntityManager& entities, std::uint32_t elapsed);

}  // namespace qel_game::network_play
