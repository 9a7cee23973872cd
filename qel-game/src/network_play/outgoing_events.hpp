#pragma once

// The frame's local happenings that the peers must see, as game records: the
// world effects' network-send list, the entities removed from the world and
// the power-up drops network play does not carry.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "qel_game/world_fx/effect_records.hpp"

namespace qel_game::network::game {
class NetworkGame;
}

namespace qel_game::network_play {

// The send list's entries, in order.
void send_local_events(network::game::NetworkGame& game, std::span<const world_fx::NetworkSend> sends);
// A `Removed` record for every id with a handle; the list is emptied.
void send_removed(network::game::NetworkGame& game, std::vector<std::uint32_t>& removed_ids);
void report_held_drops(std::vector<std::string>& drops);

}  // namespace qel_game::network_play
