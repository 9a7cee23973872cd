#pragma once

#include "qel_game/scheduler/task_states/intro2_type10_tumble_task.hpp"

namespace qel_game {

// The task of a type-57 body tumbling out of the sky: the same clock and
// terminal as the type-10 family's fall, kept under type 57's own task family.
struct Intro2Type57TumbleTask : Intro2Type10TumbleTask {
  friend constexpr bool operator==(const Intro2Type57TumbleTask&, const Intro2Type57TumbleTask&) = default;
};

}  // namespace qel_game
