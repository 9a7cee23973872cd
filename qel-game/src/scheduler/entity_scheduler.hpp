#pragma once

// The timing step with which actor families decide, frame by frame, whether an
// actor's callback runs: certain once 125,000 µs have accumulated, and before
// that early at random, drawn from the world random generator. The draws happen
// in the order the entities are ticked, so a plan draws exactly what the first
// release drew: nothing when blocked, at most twice otherwise.

#include <cstdint>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"

namespace qel_game::entity_scheduler {

enum class SchedulerPrefixKind : std::uint32_t { Waiting = 0, Callback = 1, Blocked = 2 };

struct SchedulerPrefixPlan {
  SchedulerPrefixKind kind = SchedulerPrefixKind::Blocked;
  // Waiting: the unit-step flag as read. Callback: the microseconds credited
  // to this callback (callback_elapsed_micros).
  std::uint32_t step = 0;
  std::uint32_t clock = 0;            // the callback clock after this frame
  std::uint32_t step_timer = 0;       // waiting: the accumulated time; callback: the carried overflow
  std::uint32_t secondary_timer = 0;  // after this frame

  friend constexpr bool operator==(const SchedulerPrefixPlan&, const SchedulerPrefixPlan&) = default;
};

// Plans this frame's timing from the entity's scheduler fields. Blocked (and
// nothing drawn) unless the timers are known, the mode's tag is 0 and state
// bit 25 is known.
SchedulerPrefixPlan plan_common_scheduler_prefix(const entity::Entity& entity, std::uint32_t elapsed_micros,
                                                 qel_formats::world_random::WorldRandom& random);

// The form for paths that must not draw: no secondary timer, and every
// unblocked frame is a callback.
SchedulerPrefixPlan plan_common_scheduler_prefix_without_random(const entity::Entity& entity,
                                                                std::uint32_t elapsed_micros);

// Stores a waiting or callback plan's timers back as known values; a blocked
// plan changes nothing.
void store_scheduler_prefix_plan(entity::Entity& entity, const SchedulerPrefixPlan& plan);

}  // namespace qel_game::entity_scheduler
