#pragma once

// The level's recorded terrain changes as game records: the cells static
// burn programs started on, and the edits of single cells, which the host
// announces as facts and another peer sends to the host as requests.

#include <cstdint>

#include "qel_game/data/resource_cache.hpp"

namespace qel_game::network::game {
class NetworkGame;
}
namespace qel_game::static_damage {
class StaticDamageScheduler;
}

namespace qel_game::network_play {

// The record word of one journal entry: a `Cell` fact on the host, a
// `CellRequest` elsewhere.
std::uint32_t cell_record_word(const resource_cache::NetworkCellChange& change, bool host);

// Takes the burn scheduler's program starts and the cache's cell journal
// (both stay present and empty) and sends them.
void send_cell_changes(network::game::NetworkGame& game, resource_cache::ResourceCache& cache,
                       static_damage::StaticDamageScheduler& burns);

}  // namespace qel_game::network_play
