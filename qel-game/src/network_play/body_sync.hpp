#pragma once

// The bodies this copy owns, as its peers see them: every entity that is no
// copy of a peer's body gets a handle of the local slot, is synced whenever
// its resend countdown runs out, and is announced gone when it leaves the
// world. The player craft also carries its model variables and shield.

#include <array>
#include <cstdint>

#include "qel_game/network_play/world_advance.hpp"

namespace qel_game::network_play {

struct CraftSyncValues {
  std::array<std::uint16_t, 7> model_variables{};
  std::uint32_t shield = 0;
};

CraftSyncValues craft_sync_values(const CraftReadings& craft, std::int32_t shield);

// Retires the local bodies that are gone (with a `Removed` record), cleans
// the peer-body map, and registers the new local bodies.
void register_local_bodies(network::game::NetworkGame& game, entity::EntityManager& entities);

// Syncs the local bodies that are due.
void sync_local_bodies(network::game::NetworkGame& game, entity::EntityManager& entities, world_fx::WorldFx& effects,
                       const CraftSyncValues& craft, std::uint32_t elapsed);

}  // namespace qel_game::network_play
