#pragma once

// A power-up's kind is drawn when it is published: one row of its type's
// weighted behaviour table, picked with the world random generator, whose
// behaviour program then initializes the power-up.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/actors/entity_initializer.hpp"

namespace qel_game::native_type61 {

inline constexpr std::string_view SELECTOR = "Type61 selector";
inline constexpr std::string_view EMPTY_SELECTOR = "Type61 empty selector";

// The surface bits a publication carries over from the power-up's birth place.
inline constexpr std::uint32_t SURFACE_BITS = 0x600000;

// The chosen row's index. The generator steps once whenever the rows pass
// their checks (more than 8 rows, or a kind outside 1, 2 and 5 to 13, fail
// before it): only rows of kind 1 carry weight, and the roll is taken over at
// most 0x7FFF of it.
std::expected<std::size_t, std::string> choose_power_up_row(std::span<const entity_behavior::BehaviorChoice> rows,
                                                            qel_formats::world_random::WorldRandom& random);

// Draws the power-up's row and initializes it from the row's program: its
// initial behaviour, behaviour context and state word, whose surface bits
// are those of `flags`. Nothing is changed on an error.
std::expected<void, std::string> publish_power_up(entity::Entity& power_up,
                                                  std::span<const entity_behavior::BehaviorChoice> rows,
                                                  const entity_initializer::EntityInitializerInput& initializer,
                                                  std::uint32_t flags, qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::native_type61
