#include "qel_game/families/common/native_ground_actor/neighbours.hpp"

#include "qel_game/families/common/native_ground_actor/run_away.hpp"

namespace qel_game::native_ground_actor {

namespace {

actor_task_dispatcher::ActorTaskRuntime plain_trash_furniture_task(std::uint32_t kind_filter) {
  // The search's own fields come with the trash-furniture behaviour.
  return actor_task_dispatcher::ActorTaskRuntime::make<actor_task_dispatcher::ActorTaskRuntimeFamily::TrashFurniture>(
      TrashFurnitureTaskState{.kind_filter = static_cast<std::int32_t>(kind_filter)});
}

std::optional<CaptureTaskBlock> carry_tasks_not_built(entity::EntityManager&, std::uint32_t, world_fx::WorldFx&) {
  return CaptureTaskBlock{"Graph", {}};
}

}  // namespace

const GroundBehaviorNeighbours& shipped_ground_behavior_neighbours() {
  static const GroundBehaviorNeighbours shipped{&find_no_terrain_object, &plain_trash_furniture_task,
                                                &run_away::acquire_for_ground, &carry_tasks_not_built};
  return shipped;
}

}  // namespace qel_game::native_ground_actor
