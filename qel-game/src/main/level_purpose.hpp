#pragma once

// The two questions every stage of a level's installation asks: is the level
// one of the campaign's worlds, and is the load one the campaign itself makes.

#include <cstdint>
#include <variant>

#include "qel_game/main/game_state.hpp"

namespace qel_game {

inline constexpr std::uint32_t FIRST_CAMPAIGN_WORLD = 13;
inline constexpr std::uint32_t CLOSING_SCENE_WORLD = 49;

// Levels 13 to 49: the first world up to the closing-scene world.
constexpr bool is_campaign_world(std::uint32_t level) {
  return level >= FIRST_CAMPAIGN_WORLD && level <= CLOSING_SCENE_WORLD;
}

// Every load except a slot preview and the opening story.
inline bool is_campaign_like(const LoadingPurpose& purpose) {
  return !std::holds_alternative<LoadingPurpose::PortableSlotPreview>(purpose.value) &&
         !std::holds_alternative<LoadingPurpose::OpeningStory>(purpose.value);
}

}  // namespace qel_game
