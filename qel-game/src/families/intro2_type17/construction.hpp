#pragma once

// The checks a type-17 birth makes of what its construction built, before it
// writes anything: where the opening scene's two actors must stand, which
// spawn flag bits a level's actor may carry, and the Sub-A speed its birth
// draws.

#include <cstdint>
#include <optional>
#include <string_view>

#include "qel_formats/world_random.hpp"

namespace qel_game::intro2_type17::construction {

// The spawn flag bits a level's type-17 actor may carry (bits 21 and 22).
inline constexpr std::uint32_t CONSTRUCTOR_SURFACE_BITS = 0x600000;
inline constexpr std::string_view CONSTRUCTOR_SURFACE_BITS_TEXT = "constructor surface bits";

// The raw (z << 16 | x) word the opening scene's actor of spawn index 4 or 30
// stands at; none for another index.
std::optional<std::uint32_t> intro2_spawn_position_word(std::uint64_t spawn_index);
// Whether the opening scene's actor of `spawn_index` stands where its spawn
// puts it (raw x and z, their low 16 bits).
bool intro2_spawn_position_holds(std::uint64_t spawn_index, std::uint32_t raw_x, std::uint32_t raw_z);
// The opening scene's birth seed of spawn index 4 or 30 (4, 23).
std::optional<std::uint8_t> intro2_birth_seed(std::uint64_t spawn_index);

// Whether a spawn flag word carries only the constructor surface bits.
constexpr bool surface_bits_hold(std::uint32_t spawn_flags) { return (spawn_flags & ~CONSTRUCTOR_SURFACE_BITS) == 0; }

// A birth's Sub-A target speed: one step of the generator, then
// base + base × (state >> 24) / 2560 (truncating).
std::int32_t draw_target_speed(std::int16_t base, qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::intro2_type17::construction
