#pragma once

// What a peer's frames ask this copy's world to show and take: its sounds,
// particles and bursts (never sent back out), the damage and jolts it dealt
// to bodies owned here, the statics it saw destroyed, the power-ups it took,
// and the notices of the frames' reading.

#include <cstdint>
#include <optional>
#include <string>

#include "qel_game/network/events.hpp"
#include "qel_game/network_play/world_advance.hpp"

namespace qel_game::network::game {
class NetworkGame;
}

namespace qel_game::network_play {

// What became of a peer's destroyed static on this copy's cell.
struct StaticNetworkDestruction {
  enum class Kind : std::uint8_t { Started, Duplicate, NoObject, Burned, UnsupportedKind, NullProgram };
  Kind kind = Kind::NoObject;
  std::uint32_t static_kind = 0;  // UnsupportedKind and NullProgram
  friend constexpr bool operator==(const StaticNetworkDestruction&, const StaticNetworkDestruction&) = default;
};
std::string debug_text(const StaticNetworkDestruction& outcome);

void apply_peer_sound(NetworkWorldFrame& frame, const network::events::event::PeerSound& sound);
void apply_peer_particle(const network::game::NetworkGame& game, NetworkWorldFrame& frame,
                         const network::events::event::PeerParticle& particle);
void apply_peer_burst(NetworkWorldFrame& frame, const network::events::event::PeerBurst& burst);
void apply_peer_damage(NetworkWorldFrame& frame, const network::events::event::PeerDamage& damage);
void apply_peer_impact(NetworkWorldFrame& frame, const network::events::event::PeerImpact& impact);
// Absent when no level terrain is loaded.
std::optional<StaticNetworkDestruction> apply_peer_static_destroyed(
    NetworkWorldFrame& frame, const network::events::event::PeerStaticDestroyed& destroyed);
void apply_power_up_removed(NetworkWorldFrame& frame, const network::events::event::PowerUpRemoved& removed);

}  // namespace qel_game::network_play
