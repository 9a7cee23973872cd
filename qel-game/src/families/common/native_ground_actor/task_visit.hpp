#pragma once

// The visit a ground actor's frame opens on one of its tasks when the step
// reads and writes nothing of the task owner but that task's own state: the
// state is visited where it lies, and the visit is left open (the task marked
// in its callback) as `begin_exact_visit_with` leaves it, so that the step
// ends it with `finish_exact_visit`. The owner afterwards is the one
// `begin_exact_visit_with` leaves; only the whole state is not moved out and
// back, which a frame would otherwise pay for on every task it steps.

#include <utility>

#include "qel_game/actors/actor_task_owner.hpp"

namespace qel_game::native_ground_actor {

// `owner.begin_exact_visit_with(slot, id, visit)` for a `visit` that touches
// nothing but the state it is handed (a visit that reaches the owner would
// find the state in its slot, and publishing into or clearing a slot of the
// owner inside it stops the program).
template <class T, class Visit>
auto begin_visit_of_own_state(actor_task_owner::ActorTaskOwner<T>& owner, actor_task_owner::ActorTaskSlot slot,
                              actor_task_owner::ActorTaskId id, Visit&& visit) {
  auto result = owner.visit_exact_in_place_with(slot, id, std::forward<Visit>(visit));
  if (result) owner.open_callback_window(id);
  return result;
}

}  // namespace qel_game::native_ground_actor
