/*
 * Adapts the furniture search, the trash-furniture task and the carry-task acquisition to the
 * function pointer signatures of GroundBehaviorNeighbours, and hands them out with the run-away
 * acquisition in one shared record.
 */
#include "qel_game/families/common/native_ground_actor/neighbours.hpp"

#include "qel_game/families/common/native_ground_actor/run_away.hpp"
#include "qel_game/families/native_actor_capture/carry_tasks/carry_tasks.hpp"
#include "qel_game/families/trash_furniture/find_furniture.hpp"
#include "qel_game/families/trash_furniture/publish.hpp"

namespace qel_game::native_ground_actor {

namespace {

// The cast turns the any-kind filter 0xFFFFFFFF into -1.
actor_task_dispatcher::ActorTaskRuntime plain_trash_furniture_task(std::uint32_t kind_filter) {
  return actor_task_dispatcher::ActorTaskRuntime::make<actor_task_dispatcher::ActorTaskRuntimeFamily::TrashFurniture>(
      trash_furniture::trash_furniture_task_state(static_cast<std::int32_t>(kind_filter), std::nullopt));
}

// The furniture search as the nearby queries ask it: bit 0 found, the cell's
// raw x in bits 16-31 and its raw z in bits 32-47.
std::uint64_t find_furniture_object(const TerrainObjectSearch& search) {
  const auto found = trash_furniture::find_furniture(search.cells, search.objects, search.position_raw, search.range,
                                                     search.kind_filter);
  if (!found) return 0;
  // The coordinates are widened before shifting, as z lands beyond 32 bits. A find at x 5, z 2
  // gives 0x200050001; bit 0 keeps a find at 0, 0 distinct from nothing found.
  return 1u | (std::uint64_t{found->x_raw} << 16) | (std::uint64_t{found->z_raw} << 32);
}

std::optional<CaptureTaskBlock> acquire_beacon(entity::EntityManager& manager, std::uint32_t actor_id,
                                               world_fx::WorldFx& world) {
  return native_actor_capture::carry_tasks::acquire(manager, actor_id, world);
}

}  // namespace

const GroundBehaviorNeighbours& shipped_ground_behavior_neighbours() {
  // The initialisers follow the field order of the struct.
  static const GroundBehaviorNeighbours shipped{&find_furniture_object, &plain_trash_furniture_task,
                                                &run_away::acquire_for_ground, &acquire_beacon};
  return shipped;
}

}  // namespace qel_game::native_ground_actor
