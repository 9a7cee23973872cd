#pragma once

// The proximity mine: it spins while it falls, arms when it comes within
// reach of the ground (or of the sea above it), and then hovers with its fuse
// watching.

#include <array>
#include <cstdint>
#include <expected>

#include "qel_game/actors/entity.hpp"
#include "qel_game/scheduler/native_weapon_outcome.hpp"

namespace qel_game::native_entity_weapons {

// How close above the ground or sea a falling mine arms, in raw units.
inline constexpr std::int32_t MINE_ARMING_HEIGHT = 300;
// The first-release address of the mine's falling style, the one it arms from.
inline constexpr std::uint32_t MINE_FALLING_STYLE = 0x4C8548;
inline constexpr std::uint32_t MINE_BEHAVIOR_CLASS = 34;

// One frame of a falling mine: the attitude and spin words turn, and the
// answer is whether it is now within reach of max(ground, sea).
bool step_falling_mine(std::array<std::uint16_t, 2>& attitude, std::array<std::uint16_t, 2>& spin, std::int16_t y,
                       std::int16_t ground, std::int16_t sea, std::uint32_t elapsed_micros);

// One frame of an armed mine's attitude and spin: the attitude settles, the
// spin turns on and tilts toward a quarter turn.
void settle_armed_mine(std::array<std::uint16_t, 2>& attitude, std::array<std::uint16_t, 2>& spin,
                       std::uint32_t elapsed_micros);

// Arms a landed mine: its falling style becomes the armed one (behaviour 1 of
// its program), its fuse starts (state 0) and its Primary task becomes the
// armed mine. A mine not in its falling style stays as it was.
std::expected<void, specialized_actor_task_production::EntityWeaponBlock> arm_mine(entity::Entity& mine);

// The mine's spin words, kept in the two halves of its weapon record's word.
std::array<std::uint16_t, 2> mine_spin_words(const entity::EntityWeaponRecord& record);
void set_mine_spin_words(entity::EntityWeaponRecord& record, const std::array<std::uint16_t, 2>& spin);

}  // namespace qel_game::native_entity_weapons
