#pragma once

// What the hive's death needs to know before a live hive turns into a dying one.

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/actors/entity_behavior.hpp"

namespace qel_game::hive_death {

// True only for a hive (type 67) whose four model words are all present with
// the recorded copies equal to the live and dying models, whose model pair
// (2 × state bit 13 + state bit 14) is 2 or 3, and whose style is the
// catalogued Alien Hive initial style.
bool hive_dying_initializer_ready(std::uint32_t entity_type,
                                  const std::array<std::optional<std::uint16_t>, 4>& model_words,
                                  std::uint32_t model_pair, const entity_behavior::BehaviorStyle& style);

}  // namespace qel_game::hive_death
