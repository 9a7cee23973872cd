#pragma once

// The gunner's state-word bits its hit and death steps read: a bit counts
// only where the mask word knows it.

#include <cstdint>

#include "qel_game/actors/entity.hpp"

namespace qel_game::ordinary_type47::state_bits {

inline constexpr std::uint32_t REMOTE = 0x80000000;
inline constexpr std::uint32_t DYING = 0x4000;

// Every bit of `bits` is known.
inline bool known(const entity::Entity& e, std::uint32_t bits) { return (e.state_flags.known_mask & bits) == bits; }
// Some bit of `bits` is set in the value word.
inline bool set(const entity::Entity& e, std::uint32_t bits) { return (e.state_flags.value & bits) != 0; }

}  // namespace qel_game::ordinary_type47::state_bits
