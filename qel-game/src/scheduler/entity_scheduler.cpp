/*
 * Turns an entity's scheduler timers and the elapsed microseconds into a plan for the frame:
 * blocked, waiting or callback. Planning leaves the entity unchanged; the timers move on once the
 * plan is stored. The random form advances the generator, so planning a frame twice would shift
 * later draws.
 */
#include "qel_game/scheduler/entity_scheduler.hpp"

namespace qel_game::entity_scheduler {

namespace {

constexpr std::uint32_t STEP_CERTAIN = 125000;
constexpr std::uint32_t SECONDARY_PERIOD = 250000;

struct Timing {
  std::uint32_t clock, step_timer, secondary_timer;
};

// Callers may read the value of the early-callback bit only after this has returned a timing,
// which shows that the bit is known.
std::optional<Timing> unblocked(const entity::Entity& e) {
  if ((e.state_flags.known_mask & entity::state_bit::NO_EARLY_CALLBACKS) == 0) return std::nullopt;
  const std::uint32_t* clock = e.scheduler_clock.known_value();
  const std::uint32_t* step = e.scheduler_step_timer.known_value();
  const std::uint32_t* secondary = e.scheduler_secondary_timer.known_value();
  if (clock == nullptr || step == nullptr || secondary == nullptr || e.scheduler_mode.tag != 0) return std::nullopt;
  return Timing{*clock, *step, *secondary};
}

// A random threshold in [0, limit): the upper 16 bits of the next state as a
// fraction of `limit`.
std::uint32_t draw_threshold(qel_formats::world_random::WorldRandom& random, std::uint32_t limit) {
  // The product needs 64 bits: 0xFFFF * 250000 is about 16.4 billion. Shifted down it gives
  // 249996, so the result stays below `limit`.
  const std::uint64_t r = random.next() >> 16;
  return static_cast<std::uint32_t>((r * limit) >> 16);
}

// A unit step changes the credited time and the clock but not the carry: 130000 accumulated moves
// the clock by 1 and still carries 5000.
SchedulerPrefixPlan callback(const entity::Entity& e, const Timing& t, std::uint32_t accumulated, std::uint32_t carry,
                             std::uint32_t secondary) {
  const std::uint32_t step = e.scheduler_mode.unit_step != 0 ? 1 : accumulated;
  return {SchedulerPrefixKind::Callback, step, t.clock + step, carry, secondary};
}

}  // namespace

SchedulerPrefixPlan plan_common_scheduler_prefix(const entity::Entity& entity, std::uint32_t elapsed_micros,
                                                 qel_formats::world_random::WorldRandom& random) {
  const auto timing = unblocked(entity);
  if (!timing) return {};
  const bool no_early = (entity.state_flags.value & entity::state_bit::NO_EARLY_CALLBACKS) != 0;

  // The secondary timer resets at random before its period is out.
  const std::uint32_t e = timing->secondary_timer + elapsed_micros;
  // Zero also stands when the period is reached or early callbacks are off, both without a draw.
  std::uint32_t secondary = 0;
  // This draw must stay ahead of the step draw, or the two thresholds would swap their random
  // values.
  if (e < SECONDARY_PERIOD && !no_early) secondary = e < draw_threshold(random, SECONDARY_PERIOD) ? e : 0;

  std::uint32_t a = timing->step_timer + elapsed_micros;
  // Exactly 125000 falls through and still draws, unless early callbacks are off. The threshold is
  // at most 124998, so the callback follows anyway.
  if (a >= STEP_CERTAIN + 1) return callback(entity, *timing, STEP_CERTAIN, a - STEP_CERTAIN, secondary);
  // The flag is tested first so that the short circuit skips the draw.
  if (no_early || a >= draw_threshold(random, STEP_CERTAIN)) return callback(entity, *timing, a, 0, secondary);
  return {SchedulerPrefixKind::Waiting, entity.scheduler_mode.unit_step, timing->clock, a, secondary};
}

SchedulerPrefixPlan plan_common_scheduler_prefix_without_random(const entity::Entity& entity,
                                                                std::uint32_t elapsed_micros) {
  const auto timing = unblocked(entity);
  if (!timing) return {};
  const std::uint32_t a = timing->step_timer + elapsed_micros;
  if (a >= STEP_CERTAIN + 1) return callback(entity, *timing, STEP_CERTAIN, a - STEP_CERTAIN, 0);
  return callback(entity, *timing, a, 0, 0);
}

void store_scheduler_prefix_plan(entity::Entity& entity, const SchedulerPrefixPlan& plan) {
  // A blocked plan holds zeros, which would otherwise overwrite the timers as known values.
  if (plan.kind == SchedulerPrefixKind::Blocked) return;
  entity.scheduler_clock = entity::RetailRuntimeValue<std::uint32_t>::known(plan.clock);
  entity.scheduler_step_timer = entity::RetailRuntimeValue<std::uint32_t>::known(plan.step_timer);
  entity.scheduler_secondary_timer = entity::RetailRuntimeValue<std::uint32_t>::known(plan.secondary_timer);
}

}  // namespace qel_game::entity_scheduler
