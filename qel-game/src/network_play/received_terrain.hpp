#pragma once

// The host's terrain as it reaches this copy: its runs of cell classes and
// its single cell changes, and on the host the cell changes its clients ask
// for. Every change goes through the terrain operations of local play, so
// that the radar, the static models and the burn programs follow. What the
// host itself changed is not journaled again here, lest it travel back.

#include <cstddef>
#include <optional>
#include <cstdint>

#include "qel_game/network/events.hpp"
#include "qel_game/network_play/world_advance.hpp"

namespace qel_game::network_play {

// The operations of a client's cell request.
namespace cell_request {
inline constexpr std::uint8_t INFECT = 0;
inline constexpr std::uint8_t CURE = 1;
inline constexpr std::uint8_t BURN = 2;
inline constexpr std::uint8_t UNBURN = 3;
inline constexpr std::uint8_t SET_OBJECT = 4;
}  // namespace cell_request

// The cells whose terrain byte says burned or infected; none without a level.
std::optional<std::size_t> marked_cell_count(resource_cache::ResourceCache& cache);

void apply_peer_terrain_runs(NetworkWorldFrame& frame, const network::events::event::PeerTerrainRuns& runs);
void apply_peer_cell(NetworkWorldFrame& frame, const network::events::event::PeerCell& cell);
void apply_peer_cell_request(NetworkWorldFrame& frame, const network::events::event::PeerCellRequest& request);

}  // namespace qel_game::network_play
