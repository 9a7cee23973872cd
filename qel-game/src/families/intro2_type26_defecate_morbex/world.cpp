/*
 * Runs the frame of a type-26 actor by handing the shared ground-actor tick a set of steps of its
 * own. The family entry calls the tick, the tick calls back into the steps, and the terrain step
 * plans, applies and writes a cell. All actors of the type share one steps object and its write
 * list, so their ticks must not overlap.
 */
#include "qel_game/families/intro2_type26_defecate_morbex/world.hpp"

#include <fmt/core.h>

#include "qel_core/verbose.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_type26_defecate_morbex/tertiary.hpp"

namespace qel_game::intro2_type26_defecate_morbex::world {

namespace {

namespace live = native_ground_actor::live;
using Block = native_ground_actor::NativeGroundActorBlock;

}  // namespace

live::GroundPrimaryResult Type26FrameSteps::primary(live::GroundPrimaryStep step, const live::GroundPrimaryCall& call) {
  live::GroundPrimaryResult answer = NativeGroundFrameSteps::primary(step, call);
  // An answer may itself be an error, so it is tested before its kind is read; errors pass through
  // unchanged.
  if (answer && answer->kind == live::GroundPrimaryAnswer::Kind::TrashFurnitureTarget) {
    return std::unexpected(Block::runtime("TrashFurniture constructor target Y"));
  }
  return answer;
}

live::GroundTertiaryResult Type26FrameSteps::infection_terrain(const live::GroundTertiaryCall& call) {
  entity::Entity* actor = call.manager.find_entity(call.entity_id);
  if (actor == nullptr) return std::unexpected(Block::allocation());
  const ModelExtents extents = intro2_type26_model_extent_raw_by_state(*actor, call.context.resource_cache);
  // This already advances the task's clock, so a frame refused below has still counted its time.
  const Intro2Type26TertiaryPlan plan =
      tick_intro2_type26_defecate_morbex_tertiary(*actor, extents, call.step_micros, call.world_fx);
  // Only the listed kinds block the frame. A new refusal kind must be added here, or the default
  // would let it through to the apply step.
  switch (plan.kind) {
    case TertiaryPlanKind::NotTertiaryGraph:
      return std::unexpected(Block::graph());
    case TertiaryPlanKind::NoExtent:
    case TertiaryPlanKind::StateBits:
    case TertiaryPlanKind::Unproduced:
    case TertiaryPlanKind::PhysicalBasis:
      return std::unexpected(Block::runtime("terrain callback inputs"));
    default:
      break;
  }
  // The list is shared between actors and frames; without this the previous actor's cell would be
  // written again.
  writes_.clear();
  apply_intro2_type26_tertiary_plan(call.world_fx, writes_, plan);
  for (const infection_listeners::InfectionCellWrite& write : writes_) {
    // Checked inside the loop, so a burst or an idle frame runs without a terrain writer.
    if (call.context.terrain_writer == nullptr) return std::unexpected(Block::runtime("terrain"));
    // An error blocks the frame with the writer's own text; false is a success that is merely not
    // logged.
    const std::expected<bool, std::string_view> written = call.context.terrain_writer->write_infection(write);
    if (!written) return std::unexpected(Block::runtime(written.error()));
    if (*written && qel_core::verbose()) {
      fmt::print(stderr, "Entity {}: infected terrain cell ({}, {})\n", call.entity_id, write.x_raw >> 8,
                 write.z_raw >> 8);
    }
  }
  // The terrain task's expiry is not acted on: the wander ends the behaviour.
  return false;
}

Type26FrameSteps& type26_frame_steps() {
  static Type26FrameSteps steps;
  return steps;
}

ground_family_tick::GroundFamilyTickStatus tick_intro2_type26_world(
    entity::EntityManager& manager, single_type_ground::SingleTypeOwner<26>& owner,
    specialized_actor_task_production::FamilyTickContext& context) {
  ground_family_tick::GroundFamilyTickStatus status =
      single_type_ground::shipped_single_type_entry<26>().operations().tick_in_place(manager, owner, context,
                                                                                     type26_frame_steps());
  // Must follow the tick, since it judges the finished status by whether a successor was adopted.
  ground_family_tick::drop_without_successor(status);
  return status;
}

const single_type_ground::SingleTypeOwnTickEntry<26>& shipped_intro2_type26_entry() {
  // One static object, so each call returns the same address and entries can be compared by
  // pointer.
  static const single_type_ground::SingleTypeOwnTickEntry<26> ENTRY(&tick_intro2_type26_world);
  return ENTRY;
}

}  // namespace qel_game::intro2_type26_defecate_morbex::world
