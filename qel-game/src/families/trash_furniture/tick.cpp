/*
 * Runs one visit of the furniture task in the Primary slot. Opening the visit advances the clock
 * and yields a copy of the state; target choice and one mover frame work on that copy, and closing
 * the visit stores it back. A failure after the opening still goes through the closing step, so
 * the clock and a newly found target outlast a refused walk.
 */
#include "qel_game/families/trash_furniture/tick.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/actors/actor_task_dispatcher.hpp"
#include "qel_game/families/trash_furniture/find_furniture.hpp"

namespace qel_game::trash_furniture {

namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
constexpr auto TRASH_FAMILY = ActorTaskRuntimeFamily::TrashFurniture;
using Error = GroundTrashFurnitureError;

// Only x and z count: a task that has just an approximate height still has no target. Zero in both
// words stands for none.
bool target_present(const TrashFurnitureTaskState& task) {
  return task.target.target_position_raw[0] != 0 || task.target.target_position_raw[2] != 0;
}

// Keeps the target, or looks for one; false when this tick's search found nothing.
bool choose_target(TrashFurnitureTaskState& task, const entity::Entity& actor,
                   const TrashFurnitureTickContext& context, qel_formats::world_random::WorldRandom& random) {
  // The draw is made only when a target is held. Swapping the operands would use up a draw on a
  // first search and shift every later random result.
  if (target_present(task) && random.next() >= TRASH_FURNITURE_KEEP_DRAW) return true;
  const std::optional<FurnitureCell> found = find_furniture(context.terrain.cells, context.static_objects,
                                                            actor.position_raw(), context.search_range,
                                                            task.kind_filter);
  // The old target and height stay, so the actor can go on walking toward them this frame.
  if (!found) return false;
  const std::int16_t height = context.terrain.bilinear_height_raw(found->x_raw, found->z_raw);
  // The words are 16 bits wide, so a coordinate from 0x8000 up is stored as a negative with the
  // same bits: 0x9000 becomes -0x7000. The height above is looked up before this narrowing.
  task.target.target_position_raw = {static_cast<std::int16_t>(found->x_raw), height,
                                     static_cast<std::int16_t>(found->z_raw)};
  task.target_y = entity_collision_state::RetailRuntimeValue<std::int16_t>::known(height);
  task.target_y_is_approximation = false;
  return true;
}

TrashFurnitureTickResult walk(const native_ground_actor::mover::GroundMoverProfile& profile, entity::Entity& actor,
                              const TrashFurnitureTickContext& context, world_fx::WorldFx& world_fx,
                              TrashFurnitureTaskState& working) {
  const bool found = choose_target(working, actor, context, world_fx.random);
  // Tested after the search, because a find settles the height. Without a find or an approximation
  // there is nothing to walk toward.
  if (working.target_y.is_unresolved()) return std::unexpected(Error{Error::TargetYUnresolved{}});
  const native_ground_actor::mover::GroundMoverResult moved =
      native_ground_actor::mover::run_with(profile, actor, world_fx, context.mover, working.target, {});
  if (!moved) return std::unexpected(Error{moved.error()});
  // Reported only after the walk, and ahead of expiry: a failed search at 2020 ms gives
  // NoFurniture, not Expired.
  if (!found) return TrashFurnitureTick::NoFurniture;
  return working.elapsed_ms >= TRASH_FURNITURE_EXPIRY_MS ? TrashFurnitureTick::Expired : TrashFurnitureTick::Continue;
}

// The working state back into the task, if it still holds one, and the end of the visit.
TrashFurnitureTickResult end_visit(entity::Entity& actor, actor_task_owner::ActorTaskId id,
                                   const TrashFurnitureTaskState& working, TrashFurnitureTickResult result) {
  if (auto* state = actor.actor_tasks.exact_callback_state_mut(id, ActorTaskSlot::Primary)) {
    if (auto* held = state->get_if<TRASH_FAMILY>()) *held = working;
  }
  const bool alive = actor.actor_tasks.finish_exact_visit(id);
  // Retirement replaces only a successful outcome; an error is passed on even if the task is gone.
  if (!alive && result) return TrashFurnitureTick::Retired;
  return result;
}

}  // namespace

TrashFurnitureTickResult tick_trash_furniture_with(const native_ground_actor::mover::GroundMoverProfile& profile,
                                                   entity::Entity& actor, const TrashFurnitureTickContext& context,
                                                   world_fx::WorldFx& world_fx) {
  const std::optional<actor_task_owner::ActorTaskId> id = actor.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  if (!id) return std::unexpected(Error{Error::TaskUnavailable{}});
  const auto* wrapper = actor.actor_tasks.wrappers().find(*id);
  // The family is settled before the visit opens, so the callback below can dereference get_if
  // without a check.
  if (wrapper == nullptr || !wrapper->state || wrapper->state->get_if<TRASH_FAMILY>() == nullptr) {
    return std::unexpected(Error{Error::TaskUnavailable{}});
  }
  const std::uint32_t step_micros = context.mover.elapsed_micros;
  auto opened = actor.actor_tasks.begin_exact_visit_with(
      ActorTaskSlot::Primary, *id, [&](actor_task_dispatcher::ActorTaskRuntime& runtime) {
        TrashFurnitureTaskState& task = *runtime.get_if<TRASH_FAMILY>();
        // Advanced in the stored task itself, before anything can refuse the walk: 20000
        // microseconds add 20 ms even when the tick ends in an error.
        actor_task_owner::advance_task_clock(task.elapsed_ms, step_micros);
        return task;
      });
  // Opening fails when the task is already in its callback; its clock is then left alone.
  if (!opened) return std::unexpected(Error{Error::TaskUnavailable{}});
  TrashFurnitureTaskState working = *opened;
  // A placeholder until walk returns. After a fatal stop it is handed to end_visit, whose answer
  // is dropped there.
  TrashFurnitureTickResult result = std::unexpected(Error{Error::TaskUnavailable{}});
  try {
    result = walk(profile, actor, context, world_fx, working);
  } catch (const qel_core::FatalStop&) {
    // The task keeps what the frame got to before the stop goes on.
    (void)end_visit(actor, *id, working, result);
    throw;
  }
  return end_visit(actor, *id, working, std::move(result));
}

}  // namespace qel_game::trash_furniture
