#pragma once

#include <cstdint>

#include "qel_game/actors/retail_runtime_value.hpp"
#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game {

// The Trash Furniture task: the furniture (or building) the actor walks to
// and wrecks. A `target` whose x and z are both 0 means none is chosen yet.
struct TrashFurnitureTaskState {
  // The kind filter that takes every object kind ("Trash Furniture"); the
  // buildings style searches kind 3 only.
  static constexpr std::int32_t ANY_KIND = -1;

  wander_near_location::WanderNearPrivateState target{};
  entity_collision_state::RetailRuntimeValue<std::int16_t> target_y{};
  bool target_y_is_approximation = false;
  std::int32_t kind_filter = ANY_KIND;
  std::uint32_t elapsed_ms = 0;
  friend bool operator==(const TrashFurnitureTaskState&, const TrashFurnitureTaskState&) = default;
};

}  // namespace qel_game
