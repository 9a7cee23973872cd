#pragma once

// The exploding task a dying worker or person runs for its last second: its
// other tasks retired, its animation reset, and a one-second shared retarget
// at a crawl in its Primary slot.

#include <expected>
#include <string_view>

#include "qel_game/actors/entity.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type8 {

// Publishes the exploding task on `dying`; `sub_a_descriptor` says whether
// its type's Sub-A descriptor is present. The text of a refusal ("Sub-I",
// "Sub-A", "Sub-A descriptor") is the caller family's to wrap.
std::expected<void, std::string_view> publish_exploding_task(entity::Entity& dying, bool sub_a_descriptor,
                                                             world_fx::WorldFx& world_fx);
// Whether `publish_exploding_task` would succeed on `dying` (it reads only).
std::expected<void, std::string_view> exploding_task_ready(const entity::Entity& dying, bool sub_a_descriptor);

}  // namespace qel_game::intro2_type8
