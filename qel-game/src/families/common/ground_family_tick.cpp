#include "qel_game/families/common/ground_family_tick.hpp"

#include "qel_game/scheduler/intro2_radial.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::ground_family_tick {

specialized_actor_task_production::native_ground::NativeGroundTerminal terminal_of(
    const nga::NativeGroundTerminalSlot& slot) {
  namespace ng = specialized_actor_task_production::native_ground;
  if (const Intro2CommonDyingOwner* dying = slot.dying_owner()) return *dying;
  return ng::PlainEnd{slot.entity_id()};
}

std::optional<nga::NativeGroundFrameContext> frame_context_of(
    const specialized_actor_task_production::FamilyTickContext& context, nga::GroundCustodyKind custody) {
  if (context.world_fx == nullptr || context.resource_cache == nullptr) return std::nullopt;
  // A turret's task is lent the world it stands in (never for a death).
  nga::NativeGroundLentWorld lent{};
  if (custody == nga::GroundCustodyKind::TurretCustody) lent.tag = nga::NativeGroundLentWorld::WITHOUT_PLAYING;
  // A native ground actor's death takes the pass's custody for the children
  // its split leaves.
  nga::NativeGroundTaskCustody* native_custody = nullptr;
  if (custody == nga::GroundCustodyKind::NativeGroundCustody) native_custody = context.custody;
  // A captor lets go of its person through the pass's capture custody.
  specialized_actor_task_production::CaptureTaskCustody* capture_custody = nullptr;
  if (custody == nga::GroundCustodyKind::CaptureCustody) capture_custody = context.custody;
  return nga::NativeGroundFrameContext{.resource_cache = *context.resource_cache,
                                       .lent_world = lent,
                                       .custody = custody,
                                       .native_custody = native_custody,
                                       .capture_custody = capture_custody,
                                       .world_fx = *context.world_fx,
                                       .elapsed_micros = context.frame_micros,
                                       .game_tick = context.tick,
                                       .terrain_writer = context.infection_writer,
                                       .level = context.level};
}

}  // namespace qel_game::ground_family_tick
