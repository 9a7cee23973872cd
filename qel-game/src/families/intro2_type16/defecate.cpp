/*
 * Runs the Tertiary-slot step of a type-16 family walker by checking the actor and the context,
 * then handing over to the shared ground-actor routine. The checks come first, so a refusal made
 * here leaves the actor unchanged. Refusals from the shared routine are translated into the
 * walker's own block type.
 */
#include "qel_game/families/intro2_type16/defecate.hpp"

#include "qel_game/families/common/native_ground_actor/defecate.hpp"
#include "qel_game/families/intro2_type16/native.hpp"

namespace qel_game::intro2_type16::defecate {

namespace {

namespace ngd = native_ground_actor::defecate;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;

bool type16_manager_check(const entity::EntityManager& manager, std::uint32_t id) {
  return type16_manager_allocation_authenticates(manager, id).first;
}

// The task in the Tertiary slot carries a duration.
bool has_duration(const entity::Entity& actor) {
  // Any gap on the way, such as an empty slot, a missing wrapper, no state or a task of another
  // family, counts as no duration. Only a terrain task with a nonzero lifetime_ms answers true.
  const auto task = actor.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
  const auto* wrapper = task ? actor.actor_tasks.wrappers().find(*task) : nullptr;
  if (wrapper == nullptr || !wrapper->state) return false;
  const auto* terrain = wrapper->state->get_if<ActorTaskRuntimeFamily::DefecateMorbexTerrain>();
  return terrain != nullptr && terrain->lifetime_ms != 0;
}

}  // namespace

WalkerResult tick_intro2_type16_defecate(entity::EntityManager& manager, std::uint32_t id,
                                         WalkerTickContext& context, bool mover_flag, std::uint32_t elapsed_micros) {
  const entity::Entity* actor = manager.find_entity(id);
  if (actor == nullptr) return std::unexpected(WalkerFrameBlock::allocation());
  // Allocation is kept for an id that finds no actor; one that is present but fails
  // authentication, or whose task has a duration, is reported as Graph.
  if (!intro2_type16_allocation_authenticates(*actor) || has_duration(*actor)) {
    return std::unexpected(WalkerFrameBlock::graph());
  }
  // Both pointers are turned into references just below, so they must be checked before the frame
  // is built.
  if (context.resource_cache == nullptr || context.world_fx == nullptr) {
    return std::unexpected(WalkerFrameBlock::runtime("terrain"));
  }
  const native_ground_actor::NativeGroundFrameContext frame{.resource_cache = *context.resource_cache,
                                                            .world_fx = *context.world_fx,
                                                            .elapsed_micros = context.frame_micros,
                                                            .game_tick = context.tick,
                                                            .terrain_writer = context.infection_writer};
  // Two times travel separately: the frame carries the context's frame_micros, while this step's
  // own elapsed_micros goes in as the last argument.
  const auto emitted = ngd::tertiary_with(type16_manager_check, manager, id, frame, *context.world_fx,
                                          mover_flag ? 1 : 0, elapsed_micros);
  if (!emitted) {
    return std::unexpected(walker_block_of(emitted.error(), std::nullopt));
  }
  return {};
}

}  // namespace qel_game::intro2_type16::defecate
