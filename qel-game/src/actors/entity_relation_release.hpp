#pragma once

// The state word of an entity after one of its relations (carrying, capture,
// cargo) is released.

#include <cstdint>

#include "qel_game/actors/entity_collision_state.hpp"

namespace qel_game::entity_relation_release {

// A release always makes 0x800, 0x1000 and 0x20000000 known, clears 0x1000 and
// 0x20000000 and sets 0x800; the release policy word then clears or sets
// further bits (policy bit 0 → 0x10000, 7 → 0x8000, 8 → 0x800, 9 → 0x20000,
// 12 → 0x40000 cleared; 15 → 0x80000, 17 → 0x8000000 set).
entity_collision_state::RetailStateWord relation_release_state_word_after(std::uint32_t value, std::uint32_t known_mask,
                                                                          std::uint32_t release_policy);

}  // namespace qel_game::entity_relation_release
