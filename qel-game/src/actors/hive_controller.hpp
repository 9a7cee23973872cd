#pragma once

// The checks a live hive's component must pass before the scheduler runs it.

#include "qel_game/actors/entity.hpp"

namespace qel_game::hive_controller {

// True when the hive (type 67) still runs the Alien Hive's program in its
// initial style with the live hive's tick in its primary slot, its mouth is
// not closing, and `component` is given, anchored where the mouth is.
bool live_component_authenticates(const entity::Entity& hive, const entity::HiveComponent* component);
// The same with the hive's own component.
bool live_component_authenticates(const entity::Entity& hive);

}  // namespace qel_game::hive_controller
