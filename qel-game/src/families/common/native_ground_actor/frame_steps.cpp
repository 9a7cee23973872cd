/*
 * Routes each step of a ground actor's frame to the module that carries it out and restates the
 * module's answer in the frame's result types. `primary` checks the mover profile once, then
 * switches on the step: most walking steps answer a reselect flag, while the furniture tick and
 * the beacon follower have richer answers of their own. The terrain infection, the carry step and
 * the capture root are forwarded with their arguments. The class has no data members, so one
 * instance serves all callers.
 */
#include "qel_game/families/common/native_ground_actor/frame_steps.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/native_ground_actor/defecate.hpp"
#include "qel_game/families/common/native_ground_actor/follow_beacons_mover.hpp"
#include "qel_game/families/common/native_ground_actor/guard_wander.hpp"
#include "qel_game/families/common/native_ground_actor/live_primary.hpp"
#include "qel_game/families/common/native_ground_actor/run_away.hpp"
#include "qel_game/families/common/native_ground_actor/search.hpp"
#include "qel_game/families/native_actor_capture/capture_root.hpp"
#include "qel_game/families/native_actor_capture/carry_tasks/carry_tasks.hpp"
#include "qel_game/families/trash_furniture/tick.hpp"

namespace qel_game::native_ground_actor::live {

namespace {

// The frame hands its steps an actor it has just confirmed.
entity::Entity& actor_of(const GroundPrimaryCall& call) {
  // The pointer the frame already found saves a lookup; the id is searched for only when that
  // pointer is null.
  entity::Entity* actor = call.actor != nullptr ? call.actor : call.manager.find_entity(call.entity_id);
  // An actor missing here breaks the frame's promise, so the program stops instead of answering a
  // block.
  if (actor == nullptr) qel_core::fatal_stop("a ground actor's primary step runs on a live actor");
  return *actor;
}

// The trash-furniture tick's answer in the frame's terms.
GroundPrimaryResult furniture_answer(const trash_furniture::TrashFurnitureTickResult& r) {
  using Error = trash_furniture::GroundTrashFurnitureError;
  // Success carries the tick's state as its raw byte; the frame gives it meaning.
  if (r) return GroundPrimaryAnswer::furniture(static_cast<std::uint8_t>(*r));
  // The tick's error is a variant. A ground block passes through unchanged as the error, but the
  // other alternatives come back as successful results whose `kind` names the failure, so a caller
  // must look at `kind` and not only at `has_value()`.
  if (const auto* block = std::get_if<NativeGroundActorBlock>(&r.error().value)) return std::unexpected(*block);
  if (std::holds_alternative<Error::TaskUnavailable>(r.error().value)) {
    return GroundPrimaryAnswer::failed(GroundPrimaryAnswer::Kind::TrashFurnitureGraph);
  }
  return GroundPrimaryAnswer::failed(GroundPrimaryAnswer::Kind::TrashFurnitureTarget);
}

GroundPrimaryResult tick_furniture(const GroundPrimaryCall& call) {
  // The axis is optional in the call and needed by this step alone; without it there is no search
  // range to read below.
  if (call.common_axis == nullptr) return std::unexpected(NativeGroundActorBlock::graph());
  const trash_furniture::TrashFurnitureTickContext context{
      .terrain = call.input.terrain,
      .static_objects = call.static_objects,
      .search_range = static_cast<std::int32_t>(call.common_axis->strict_axis_limit_raw),
      .mover = mover_input(call.input)};
  return furniture_answer(
      trash_furniture::tick_trash_furniture_with(*call.mover, actor_of(call), context, call.world_fx));
}

}  // namespace

GroundPrimaryResult NativeGroundFrameSteps::primary(GroundPrimaryStep step, const GroundPrimaryCall& call) {
  // This check stands ahead of the switch because every named step dereferences the mover,
  // `tick_furniture` included, which does not check it again.
  if (call.mover == nullptr) return std::unexpected(NativeGroundActorBlock::graph());
  const auto walked = [](const PrimaryStepResult& r) -> GroundPrimaryResult {
    if (!r) return std::unexpected(r.error());
    return GroundPrimaryAnswer::reselect_flag(*r);
  };
  // The chase, the flee and the beacon follower take the manager and the id, so `call.actor` plays
  // no part for them. The other steps go through `actor_of`, which stops the program when there is
  // no actor.
  switch (step) {
    case GroundPrimaryStep::SharedRetarget:
      return walked(tick_primary_with(*call.mover, actor_of(call), call.input, call.world_fx));
    case GroundPrimaryStep::GuardWander:
      return walked(guard::tick_wander_primary_with(*call.mover, actor_of(call), call.input, call.world_fx));
    case GroundPrimaryStep::Chase:
      return walked(search::tick_primary_with(*call.mover, call.manager, call.entity_id, call.input, call.world_fx));
    case GroundPrimaryStep::RunAway: {
      const run_away::RunAwayTickResult fled =
          run_away::tick_primary_with(*call.mover, call.manager, call.entity_id, call.input, call.world_fx);
      // The flee has an error type of its own, so it cannot go through `walked` and is first
      // translated into a ground block.
      if (!fled) return std::unexpected(run_away::ground_block_of(fled.error()));
      return GroundPrimaryAnswer::reselect_flag(*fled);
    }
    case GroundPrimaryStep::TrashFurniture:
      return tick_furniture(call);
    case GroundPrimaryStep::FollowBeacons:
      // The follower returns the frame's result type directly, since its answer can be the next
      // callback's identity or its own failure kind, which a bool could not hold.
      return tick_follow_beacons_with(*call.mover, call.manager, call.entity_id, call.environment, call.world_fx);
    case GroundPrimaryStep::DefecateWander:
      return walked(defecate::primary_with(*call.mover, actor_of(call), call.input, call.world_fx));
    // Each enumerator has a case above, so only a value outside the enum arrives here.
    default:
      return std::unexpected(NativeGroundActorBlock::graph());
  }
}

GroundTertiaryResult NativeGroundFrameSteps::infection_terrain(const GroundTertiaryCall& call) {
  return defecate::tertiary_with(call.manager_authenticates, call.manager, call.entity_id, call.context, call.world_fx,
                                 call.draw ? 1 : 0, call.step_micros);
}

bool NativeGroundFrameSteps::carrying_variant(const entity::Entity& actor) {
  return native_actor_capture::carry_tasks::carrying_variant(actor);
}

CarryStepResult NativeGroundFrameSteps::carry_step(entity::EntityManager& manager, std::uint32_t entity_id,
                                                   const CarryStepInput& input, world_fx::WorldFx& world_fx) {
  return native_actor_capture::carry_tasks::tick_primary(manager, entity_id, input, world_fx);
}

CaptureRootResult NativeGroundFrameSteps::capture_root(entity::EntityManager& manager, std::uint32_t entity_id,
                                                       bool force, const CaptureRootContext& context) {
  return native_actor_capture::frame_capture_root(manager, entity_id, force, context);
}

NativeGroundFrameSteps& shipped_frame_steps() {
  // Built on the first call and kept until the program ends; callers borrow the same object and
  // never own it.
  static NativeGroundFrameSteps steps;
  return steps;
}

}  // namespace qel_game::native_ground_actor::live
