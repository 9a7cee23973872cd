/*
 * Puts an actor into its common dying state: a plan clears task slots and publishes one dying
 * task, and just before the task goes in, a fixed sequence of effects is sent to a sink. The
 * publication's flags choose the effects, and two of them draw from the shared random source. The
 * ground, flyer and shark sinks each write the effects their kind of actor knows and stop the
 * program on any other.
 */
#include "qel_game/families/common/common_dying.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/scheduler/task_states/common_dying_task_state.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::common_dying {

namespace {

void empty_slot(ActorTasks& owner, ActorTaskSlot slot) { owner.clear_slot_with_retirement(slot); }

// Lengthens the duration by a random part of up to 255 / 2560, just under a tenth. A duration of
// 100 with a top byte of 255 gives 100 + 25500 / 2560 = 109, as the division drops the fraction.
std::int32_t timer_duration_with_draw(std::int16_t duration, std::uint32_t draw) {
  // duration × (r >> 24) fits 32 bits for any 16-bit duration.
  return duration + (std::int32_t{duration} * static_cast<std::int32_t>(draw >> 24)) / 2560;
}

// The order is part of the result: the motion draw comes before the timer draw, and a draw is
// taken only when its flag is set, so changing either shifts the random numbers of all that
// follows.
void run_effects(world_fx::WorldFx& fx, DyingEffectSink& sink, const PreparedCommonDyingPublication& p) {
  const bool bracket = (p.bracket & 1) != 0;
  const bool motion = (p.motion_mode & 1) != 0;
  const bool attitude = (p.attitude & 1) != 0;
  const bool timer = (p.timer_start & 1) != 0;
  if (bracket) sink.apply(DyingEffect::Bracket, 1);
  if (motion) {
    sink.apply(DyingEffect::MotionHold, 0);
    const std::uint32_t r = fx.random.next();
    // Narrowed to 16 bits after the sum, so a base near the top wraps: 32700 + 100 becomes -32736.
    sink.apply(DyingEffect::MotionBase, static_cast<std::int16_t>(p.motion_base + static_cast<std::int32_t>(r >> 24)));
    sink.apply(DyingEffect::MotionReset, p.motion_reset_argument);
    sink.apply(DyingEffect::MotionCheck, 0);
  }
  if (attitude) {
    sink.apply(DyingEffect::AttitudeClear, 0);
    sink.apply(DyingEffect::AttitudeSet, 0xE000);
  }
  if (timer) {
    sink.apply(DyingEffect::TimerArm, 1);
    const std::uint32_t r = fx.random.next();
    sink.apply(DyingEffect::TimerStart, timer_duration_with_draw(p.timer_duration, r));
  }
  sink.apply(DyingEffect::VerticalVelocity, DYING_LIFT_RAW);
  if ((p.timer_arm & 1) != 0) sink.apply(DyingEffect::TimerArm, 1);
  if (bracket) sink.apply(DyingEffect::Bracket, 0);
  // Tests the whole value and not the low bit: a mode of 3 runs the motion steps above but does
  // not get this final hold.
  if (p.motion_mode == 1) sink.apply(DyingEffect::MotionHold, 1);
}

}  // namespace

PreparedCommonDyingPublication PreparedCommonDyingPublication::common_dying_task() {
  PreparedCommonDyingPublication p;
  p.state = ActorTaskRuntime::make<actor_task_dispatcher::ActorTaskRuntimeFamily::CommonDying>(CommonDyingTaskState{});
  return p;
}

// Clears the second and third slots first and publishes into the first slot last.
CommonDyingSetupPlan CommonDyingSetupPlan::ground(std::uint32_t entity_id) {
  constexpr std::uint32_t GROUND_DYING_WORD = 9000;
  return {{{
      {CommonDyingPlanEntry::EMPTY, static_cast<std::uint8_t>(ActorTaskSlot::Secondary), entity_id, GROUND_DYING_WORD},
      {CommonDyingPlanEntry::EMPTY, static_cast<std::uint8_t>(ActorTaskSlot::Tertiary), entity_id, GROUND_DYING_WORD},
      {CommonDyingPlanEntry::PUBLISH, static_cast<std::uint8_t>(ActorTaskSlot::Primary), entity_id, GROUND_DYING_WORD},
  }}};
}

void CommonDyingSetupPlan::apply(ActorTasks& owner, world_fx::WorldFx& fx, DyingEffectSink& sink,
                                 PreparedCommonDyingPublication& prepared) const {
  // END is tested before the slot, so an end entry may carry any slot number; for the others the
  // range is checked before the cast.
  for (const CommonDyingPlanEntry& entry : entries) {
    if (entry.action == CommonDyingPlanEntry::END) return;
    if (entry.slot > 2) qel_core::fatal_stop("common-dying plan names a task slot beyond the third");
    const auto slot = static_cast<ActorTaskSlot>(entry.slot);
    if (entry.action == CommonDyingPlanEntry::EMPTY) {
      empty_slot(owner, slot);
      continue;
    }
    if (entry.action != CommonDyingPlanEntry::PUBLISH) qel_core::fatal_stop("common-dying plan entry has no action");
    if (!prepared.state) qel_core::fatal_stop("common-dying publication was already taken");
    ActorTaskRuntime state = std::move(*prepared.state);
    // Moving out of an optional leaves it engaged, so it is reset by hand; otherwise a second
    // publish entry would pass the check above with an emptied task.
    prepared.state.reset();
    run_effects(fx, sink, prepared);
    // Inserts the new wrapper first and retires the slot's old task after it.
    owner.replace_prepared_with_retirement(slot, std::move(state));
  }
}

// Knows only the bracket, the timer and the vertical velocity, so a publication with motion or
// attitude set must not be sent here.
void GroundDyingEffects::apply(DyingEffect effect, std::int32_t argument) {
  switch (effect) {
    case DyingEffect::Bracket:
      *bracket_ = static_cast<std::uint8_t>(argument);
      return;
    case DyingEffect::TimerArm:
      timer_->armed = static_cast<std::uint32_t>(argument);
      return;
    case DyingEffect::TimerStart:
      timer_->phase = 0;
      timer_->duration = argument;
      return;
    case DyingEffect::VerticalVelocity:
      (*velocity_)[1] = static_cast<std::int16_t>(argument);
      return;
    default:
      qel_core::fatal_stop(std::string(GROUND_CONSTRUCTOR_STOP));
  }
}

void FlyerDyingEffects::apply(DyingEffect effect, std::int32_t argument) {
  switch (effect) {
    case DyingEffect::MotionHold:
      if (argument == 0) return;
      // The closing hold arrives after the reset, which would otherwise wipe this value.
      if (argument == 1) {
        motion_->settle = 256;
        return;
      }
      break;
    case DyingEffect::MotionCheck:
      if (argument == 0) return;
      break;
    case DyingEffect::MotionBase:
      // Only kept for now, because the reset that follows clears the whole motion record and then
      // puts the base back.
      kept_base_ = argument;
      return;
    case DyingEffect::MotionReset:
      *motion_ = {};
      motion_->base = kept_base_.value_or(0);
      motion_->reset_argument = argument;
      return;
    case DyingEffect::VerticalVelocity:
      (*velocity_)[1] = static_cast<std::int16_t>(argument);
      return;
    default:
      break;
  }
  qel_core::fatal_stop(std::string(FLYER_CONSTRUCTOR_STOP));
}

// Takes the attitude pair and the vertical velocity; a bracket, motion or timer flag in the
// publication ends in the stop.
void SharkDyingEffects::apply(DyingEffect effect, std::int32_t argument) {
  switch (effect) {
    case DyingEffect::AttitudeClear:
      *cleared_ = 0;
      return;
    case DyingEffect::AttitudeSet:
      *set_ = static_cast<std::uint16_t>(argument);
      return;
    case DyingEffect::VerticalVelocity:
      (*velocity_)[1] = static_cast<std::int16_t>(argument);
      return;
    default:
      qel_core::fatal_stop(std::string(SHARK_CONSTRUCTOR_STOP));
  }
}

}  // namespace qel_game::common_dying
