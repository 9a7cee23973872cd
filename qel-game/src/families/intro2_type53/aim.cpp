/*
 * Runs one frame of a type-53 actor's aim as an open, judge, close sequence on its Tertiary task.
 * Opening the visit adds the frame's milliseconds to the task's clock, decide() judges the target,
 * and the visit is finished before any verdict or block goes back. The verdict and the clock
 * together give the answer's identity. A block means that some state needed for the decision was
 * unknown or out of order, which is kept apart from a lost target.
 */
#include "qel_game/families/intro2_type53/aim.hpp"

#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/native_aim_and_fire_step.hpp"
#include "qel_game/families/common/native_ground_actor/search.hpp"
#include "qel_game/families/common/single_type_ground.hpp"
#include "qel_game/families/common/task_callback.hpp"

namespace qel_game::intro2_type53::aim {

namespace {

namespace nga = native_ground_actor;
namespace afs = native_aim_and_fire_step;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using nga::NativeGroundActorBlock;

constexpr std::uint32_t DYING_BIT = 0x4000;

// What the aim decides of its target before the clock has its say.
std::expected<std::uint32_t, NativeGroundActorBlock> decide(const entity::EntityManager& manager, std::uint32_t actor_id,
                                                            std::uint32_t target_id, std::uint32_t first_cue,
                                                            std::uint32_t second_cue) {
  const entity::Entity* target = nullptr;
  for (const entity::Entity& e : manager.entities()) {
    if (e.id == target_id && e.live == 1) {
      target = &e;
      break;
    }
  }
  // A missing target is an answer, not a block. It comes before the actor, cue and emitter checks,
  // so a lost target ends the aim even where those would refuse.
  if (target == nullptr) return afs::AIM_INVALID_TARGET;
  const entity::RetailStateWord& state = target->state_flags;
  // A state bit counts only if known_mask covers it; an unknown dying bit blocks rather than
  // passing for a living target.
  if ((state.known_mask & DYING_BIT) == 0) return std::unexpected(NativeGroundActorBlock::runtime("Aim target dying bit"));
  if ((state.value & DYING_BIT) != 0) return afs::AIM_INVALID_TARGET;
  // A zero word means a lost target only when all 32 bits are known. With known_mask 0x4000 and
  // value 0 the target is known not to be dying, but another bit might be set, so the aim blocks.
  if (state.value == 0) {
    if (state.known_mask == 0xFFFF'FFFFu) return afs::AIM_INVALID_TARGET;
    return std::unexpected(NativeGroundActorBlock::runtime("Aim target state"));
  }
  if (manager.find_entity(actor_id) == nullptr) return std::unexpected(NativeGroundActorBlock::allocation());
  if (first_cue != 0 || second_cue != 0) return std::unexpected(NativeGroundActorBlock::runtime("Type53 authored Aim cue"));
  // Type 53 has no shot emitter: its record must say so.
  if (manager.type_metadata.size() <= TYPE53) return std::unexpected(NativeGroundActorBlock::runtime("Type53 absent Sub-E"));
  const auto* emitter = std::as_const(manager.type_metadata)[TYPE53].projectile_emitter.known_value();
  // Null means the emitter field is unknown, an engaged value means there is an emitter; only a
  // field known to be empty passes.
  if (emitter == nullptr || emitter->has_value()) {
    return std::unexpected(NativeGroundActorBlock::runtime("Type53 absent Sub-E"));
  }
  return afs::AIM_KEEP_AIMING;
}

}  // namespace

std::expected<AimAnswer, NativeGroundActorBlock> tick_aim_answer(entity::EntityManager& manager, std::uint32_t entity_id,
                                                                 std::uint32_t step_micros, bool hold) {
  entity::Entity* actor = manager.find_entity(entity_id);
  if (actor == nullptr) return std::unexpected(NativeGroundActorBlock::allocation());
  const std::optional<actor_task_owner::ActorTaskId> task_id = actor->actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
  if (!nga::search::pursuing_graph_authenticates<single_type_ground::SingleTypeProfile<TYPE53>>(*actor) || !task_id) return std::unexpected(NativeGroundActorBlock::graph());
  const auto* wrapper = actor->actor_tasks.wrappers().find(*task_id);
  // A task already in a callback is refused, so a visit cannot be opened inside another.
  if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback || !wrapper->state) {
    return std::unexpected(NativeGroundActorBlock::graph());
  }
  const auto* held = actor->actor_task_state(ActorTaskSlot::Tertiary);
  if (held == nullptr || held->get_if<ActorTaskRuntimeFamily::AimAndFire>() == nullptr) {
    qel_core::fatal_stop("internal error: entered unreachable code");
  }
  // Whole milliseconds only: a step of 16,667 microseconds adds 16, so a clock starting at 0
  // reaches 4,992 after 312 frames and passes the 5,000 limit on the 313th, at 5,008.
  const std::uint32_t step_ms = step_micros / 1000;
  const std::optional<AimAndFireTaskState> opened =
      task_callback::open_exact_task_visit<ActorTaskRuntimeFamily::AimAndFire>(
          actor->actor_tasks, ActorTaskSlot::Tertiary, *task_id,
          [step_ms](AimAndFireTaskState& state) { state.elapsed_ms += step_ms; });
  if (!opened) return std::unexpected(NativeGroundActorBlock::graph());
  const std::uint32_t total_ms = opened->elapsed_ms;

  // A held frame keeps this default and never looks at the target, so a target lost meanwhile is
  // noticed on the first frame without hold. The lifetime can still run out under hold.
  std::expected<std::uint32_t, NativeGroundActorBlock> decision = afs::AIM_KEEP_AIMING;
  if (!hold) {
    const AimAndFirePrivateState& aim = opened->private_state;
    decision = decide(manager, entity_id, aim.mover_prefix.tracked_entity_handle,
                      static_cast<std::uint32_t>(aim.optional_sound_id_raw),
                      static_cast<std::uint32_t>(aim.sound_period_us_raw));
  }
  actor = manager.find_entity(entity_id);
  if (actor == nullptr) return std::unexpected(NativeGroundActorBlock::allocation());
  // The visit is finished before a block from decide() is returned, so a blocked frame does not
  // leave the task open. The result tells whether the task outlived the visit.
  const bool survived = actor->actor_tasks.finish_exact_visit(*task_id);
  if (!decision) return std::unexpected(decision.error());
  // A lost target wins over an expired clock. The limit itself still aims: 5,000 keeps on, 5,001
  // is over.
  const std::uint32_t identity = *decision == afs::AIM_INVALID_TARGET ? afs::AIM_INVALID_TARGET
                                 : total_ms > AIM_LIFETIME_MS         ? afs::AIM_LIFETIME_EXPIRED
                                                                      : afs::AIM_KEEP_AIMING;
  return AimAnswer{identity, survived && identity != afs::AIM_KEEP_AIMING};
}

std::expected<bool, NativeGroundActorBlock> tick_aim(entity::EntityManager& manager, std::uint32_t entity_id,
                                                     std::uint32_t step_micros, bool hold) {
  const std::expected<AimAnswer, NativeGroundActorBlock> answer = tick_aim_answer(manager, entity_id, step_micros, hold);
  if (!answer) return std::unexpected(answer.error());
  return answer->reselect;
}

}  // namespace qel_game::intro2_type53::aim
