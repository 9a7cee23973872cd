#pragma once

// The steps a ground creature's behaviour reaches in subsystems built after
// it: the terrain object search, the trash-furniture task's state, the
// run-away acquisition and the captors' carry-task acquisition. One record
// of plain function pointers, so that a test can answer for any of them;
// the shipped record runs the run-away acquisition and answers what an
// unbuilt step must: nothing found, and `Graph` for an acquisition that
// cannot run yet.

#include <cstdint>
#include <optional>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/native_ground_actor/candidates.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_ground_actor {

struct GroundBehaviorNeighbours {
  TerrainObjectFinder find_terrain_object = &find_no_terrain_object;
  // The Primary task of a trash-furniture class with its kind filter (3 the
  // buildings, 0xFFFFFFFF any kind).
  actor_task_dispatcher::ActorTaskRuntime (*trash_furniture_task)(std::uint32_t kind_filter) = nullptr;
  // The run-away acquisition: none when done.
  std::optional<NativeGroundActorBlock> (*run_away_acquire)(entity::EntityManager& manager, std::uint32_t actor_id,
                                                            const EntityTypeRuntimeMetadata& metadata,
                                                            world_fx::WorldFx& world) = nullptr;
  // The captors' carry-task acquisition: none when nothing was reported.
  std::optional<CaptureTaskBlock> (*carry_tasks_acquire)(entity::EntityManager& manager, std::uint32_t actor_id,
                                                         world_fx::WorldFx& world) = nullptr;
};

// The record the shipped program runs with.
const GroundBehaviorNeighbours& shipped_ground_behavior_neighbours();

}  // namespace qel_game::native_ground_actor
