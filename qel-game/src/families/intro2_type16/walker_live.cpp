/*
 * Holds the steps that the walking families plug into their frame: the secondary step picked by
 * the behaviour's class, the capture pursuit on the family's mover, and the gun's tertiary step.
 * Each step looks up the actor by id or hands the id on, and what differs between families comes
 * in as a row, a profile or a function pointer. Failures come back as a frame block for the frame
 * to report. The steps that use the world effects dereference that pointer unchecked, so it must
 * be set before they run; the frame refuses a null one before its timing plan.
 */
#include "qel_game/families/intro2_type16/walker_live.hpp"

#include "qel_game/families/common/ground_capture_hooks.hpp"
#include "qel_game/families/common/native_ground_actor/profiles.hpp"
#include "qel_game/families/intro2_type16/walker_steps.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type16::walker_live {

namespace {
constexpr std::uint32_t FOLLOW_BEACONS_CLASS = 33;
}  // namespace

std::optional<actor_task_dispatcher::ActorTaskRuntimeFamily> slot_family(const entity::Entity& e,
                                                                         actor_task_owner::ActorTaskSlot slot) {
  // An empty slot, an id without a wrapper and a wrapper without a state all give nullopt, so
  // callers treat the three alike as no task.
  const auto id = e.actor_tasks.task_in_slot(slot);
  const auto* wrapper = id ? e.actor_tasks.wrappers().find(*id) : nullptr;
  if (wrapper == nullptr || !wrapper->state) return std::nullopt;
  return wrapper->state->family();
}

std::optional<std::uint32_t> behavior_class(const entity::Entity& e) {
  const entity_behavior::BehaviorContextRuntime* behavior = native_ground_actor::behavior_context_of(e);
  // The program counts only while a style is active. Without one the class is nullopt even if the
  // descriptor still has a program, and the secondary step then ends in a graph block.
  const entity_behavior::BehaviorProgram* program =
      behavior != nullptr && behavior->active_style.audited() != nullptr ? behavior->descriptor.program() : nullptr;
  if (program == nullptr) return std::nullopt;
  return program->class_id;
}

WalkerResult search_secondary(const walker_search::WalkerSearchRow& search, entity::EntityManager& manager,
                              std::uint32_t id, WalkerTickContext& context) {
  // Only the error is passed on; whether a target was taken is dropped, since a search that finds
  // nobody is an ordinary frame.
  if (auto acquired = walker_search::acquire(search, manager, id, *context.world_fx); !acquired) {
    return std::unexpected(acquired.error());
  }
  return {};
}

mover::WalkerStepResult pursue_person(const mover::WalkerMoverRow& row, entity::EntityManager& manager, std::uint32_t id,
                                      const mover::WalkerFrameContext& frame,
                                      qel_formats::world_random::WorldRandom& random) {
  // Adapts the family's mover to the pursuit's callback. It captures the frame and the random
  // source by reference, so it must not outlive this call.
  const auto move = [&](entity::Entity& actor, wander_near_location::WanderNearPrivateState& route,
                        const mover::TrackedTargetSnapshot& person) {
    return mover::run_walker_mover(row, actor, frame, random, route, person);
  };
  return ground_capture_hooks::tick_capture_pursuit<WalkerFrameBlock>(
      manager, id, frame.elapsed_micros, frame.mover_flag ? 1u : 0u, false, move,
      {.allocation = WalkerFrameBlock::allocation(),
       .graph = WalkerFrameBlock::graph(),
       .target_state = WalkerFrameBlock::runtime("capture pursuit target state"),
       .common_axis = WalkerFrameBlock::runtime("capture pursuit common axis")});
}

WalkerResult capture_secondary(intro2_capture_pursuit::Intro2CaptureProfile profile, entity::EntityManager& manager,
                               std::uint32_t id, WalkerTickContext& context) {
  const native_ground_actor::behavior::StepResult failed =
      ground_capture_hooks::acquire_capture_with(manager, id, context.tick, *context.world_fx, profile);
  // The result reads the other way round from an expected: a value here is the failure, and an
  // empty one means the step went through.
  if (failed) return std::unexpected(walker_block_of(*failed, std::nullopt));
  return {};
}

WalkerResult follower_secondary(const walker_search::WalkerSearchRow& search, entity::EntityManager& manager,
                                std::uint32_t id, const mover::WalkerFrameContext& frame, WalkerTickContext& context,
                                std::optional<intro2_capture_pursuit::Intro2CaptureProfile> capture) {
  const entity::Entity* e = manager.find_entity(id);
  if (e == nullptr) return std::unexpected(WalkerFrameBlock::allocation());
  // This comes before the class is read, so an actor with no secondary task passes whatever its
  // behaviour is.
  if (!slot_family(*e, actor_task_owner::ActorTaskSlot::Secondary)) return {};
  const std::optional<std::uint32_t> chosen = behavior_class(*e);
  if (chosen == SEARCH_CLASS) return search_secondary(search, manager, id, context);
  // Without a capture profile, class 9 falls through to the next test and is refused there because
  // 9 is not 33. A missing class equals none of the constants and ends the same way.
  if (chosen == CAPTURE_CLASS && capture) return capture_secondary(*capture, manager, id, context);
  if (chosen != FOLLOW_BEACONS_CLASS) return std::unexpected(WalkerFrameBlock::graph());
  return walker_steps::acquire_beacon(manager, id, frame, context.world_fx->random);
}

std::expected<bool, WalkerFrameBlock> follower_tertiary(AimTick aim,
                                                        entity::EntityManager& manager, std::uint32_t id,
                                                        const mover::WalkerFrameContext& frame,
                                                        WalkerTickContext& context) {
  const entity::Entity* e = manager.find_entity(id);
  if (e == nullptr) return std::unexpected(WalkerFrameBlock::allocation());
  const auto family = slot_family(*e, actor_task_owner::ActorTaskSlot::Tertiary);
  if (!family) return false;
  if (*family != actor_task_dispatcher::ActorTaskRuntimeFamily::AimAndFire) {
    return std::unexpected(WalkerFrameBlock::graph());
  }
  // The gun's hold argument is the mover flag, which the frame sets when the actor's in-view bit
  // is clear.
  const auto aimed = aim(frame.mover_flag, manager, *context.world_fx, id, frame.elapsed_micros, frame.metadata);
  if (!aimed) return std::unexpected(WalkerFrameBlock{frame_block::Aim{aimed.error()}});
  // The gun's callback identity decides: 0x4BE155 gives true and a new behaviour, 0x4BE154 gives
  // false and the present one stays.
  return walker_steps::aim_reselects(aimed->callback_identity);
}

WalkerResult follower_tertiary_reselecting(AimTick aim, Reselect reselect, entity::EntityManager& manager,
                                           std::uint32_t id, const mover::WalkerFrameContext& frame,
                                           WalkerTickContext& context) {
  const auto aimed = follower_tertiary(aim, manager, id, frame, context);
  if (!aimed) return std::unexpected(aimed.error());
  // Reached only after the gun's step succeeded, so a refused aim never replaces the behaviour.
  if (*aimed) return reselect(manager, id, context);
  return {};
}

std::optional<WalkerFrameBlock> absent_sub_j(const entity::Entity& e) {
  const auto* sub_j = e.sub_j_runtime.known_value();
  // Only a known, filled slot is refused. When the field's value is not known the pointer is null
  // and the actor passes, just as with a known empty slot.
  if (sub_j != nullptr && *sub_j) return WalkerFrameBlock::runtime("absent Sub-J");
  return std::nullopt;
}

}  // namespace qel_game::intro2_type16::walker_live
