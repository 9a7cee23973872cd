#pragma once

// Setting a ground actor to wreck furniture: the checks that its type and
// runtime can drive the Trash Furniture task, then the new task in its
// Primary slot (its other tasks retired, a fresh drive speed drawn). The
// search itself waits for the task's first tick.

#include <cstdint>
#include <optional>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/scheduler/task_states/trash_furniture_task_state.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::trash_furniture {

enum class TrashFurniturePublishStatus : std::uint8_t {
  MetadataUnavailable = 0,       // the type has no runtime metadata
  UnsupportedTopology = 1,       // no Sub-A, or a Sub-F or Sub-G component
  SubADescriptorUnresolved = 2,
  SubADescriptorAbsent = 3,
  SubARuntimeUnavailable = 4,    // the actor's drive is unresolved or absent
  SubHRuntimeUnavailable = 5,    // the type has Sub-H, the actor no chain
  Published = 6,
};

// The kind filters of the two wrecking styles.
inline constexpr std::int32_t TRASH_BUILDINGS_KIND = 3;
inline constexpr std::int32_t TRASH_ANY_KIND = -1;

// A new task's state: no target yet, heading on (direction 1); with an
// approximate height, the target height known from the start.
TrashFurnitureTaskState trash_furniture_task_state(std::int32_t kind_filter, std::optional<std::int16_t> approximate_y);

// `approximate`: start with the actor's own height as the target height, so
// that the task can walk before it has found anything (one birth path of
// types 30 and 33). Any status but `Published` changed nothing.
TrashFurniturePublishStatus publish_trash_furniture(entity::Entity& actor,
                                                    const entity_collision_state::EntityTypeRuntimeMetadata* metadata,
                                                    std::int32_t kind_filter, bool approximate,
                                                    qel_formats::world_random::WorldRandom& random);
TrashFurniturePublishStatus publish_trash_furniture(entity::Entity& actor,
                                                    const entity_collision_state::EntityTypeRuntimeMetadata* metadata,
                                                    std::int32_t kind_filter, bool approximate,
                                                    world_fx::WorldFx& world_fx);
TrashFurniturePublishStatus publish_trash_furniture(entity::Entity& actor,
                                                    const entity_collision_state::EntityTypeRuntimeMetadata* metadata,
                                                    std::int32_t kind_filter, world_fx::WorldFx& world_fx);
// The bare generator state, stepped in place.
TrashFurniturePublishStatus publish_trash_furniture(entity::Entity& actor,
                                                    const entity_collision_state::EntityTypeRuntimeMetadata* metadata,
                                                    std::int32_t kind_filter, bool approximate,
                                                    std::uint32_t& random_state);

}  // namespace qel_game::trash_furniture
