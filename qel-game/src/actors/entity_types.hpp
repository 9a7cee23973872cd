#pragma once

// Entity type numbers that the store and several families tell apart.

#include <algorithm>
#include <array>
#include <cstdint>

namespace qel_game::entity::entity_type {

inline constexpr std::uint32_t PERSON = 9;
inline constexpr std::uint32_t PLAYER_CRAFT = 46;
// A peer's player craft arrives in this world as this type.
inline constexpr std::uint32_t PEER_CRAFT = 51;
inline constexpr std::uint32_t POWER_UP = 61;
inline constexpr std::uint32_t HIVE = 67;
inline constexpr std::uint32_t MATERIALISER = 93;

// The types whose network bodies take the peer craft's route when hit.
inline constexpr std::array<std::uint32_t, 7> PEER_CRAFT_ROUTE_TYPES = {14, 15, 39, 41, PEER_CRAFT, 87, 108};

constexpr bool takes_peer_craft_route(std::uint32_t type) {
  return std::ranges::find(PEER_CRAFT_ROUTE_TYPES, type) != PEER_CRAFT_ROUTE_TYPES.end();
}

}  // namespace qel_game::entity::entity_type
