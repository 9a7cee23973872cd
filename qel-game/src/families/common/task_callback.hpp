#pragma once

// What every task callback of the shared movement tasks has in common: the
// lifetime status the owner's visit establishes, the wrapped per-axis
// distance, and the owner's exact visit around a callback (count the time,
// mark the wrapper, run, write the state back, finish, and drop the outcome
// when the task was retired meanwhile).

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "qel_game/actors/actor_task_dispatcher.hpp"

namespace qel_game::task_callback {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_dispatcher::ActorTasks;
using actor_task_owner::ActorTaskId;
using actor_task_owner::ActorTaskSlot;
using actor_task_owner::ActorTaskVisit;

// The outcome of the lifetime test of the current visit.
enum class ActorTaskLifetimeStatus : std::uint8_t { WithinLifetime = 0, OwnerTransitionDue = 1 };

// Due once the clock has passed the limit (strictly); no limit is never due.
constexpr ActorTaskLifetimeStatus lifetime_status(std::uint32_t elapsed_ms, std::optional<std::uint32_t> limit_ms) {
  return limit_ms && elapsed_ms > *limit_ms ? ActorTaskLifetimeStatus::OwnerTransitionDue
                                            : ActorTaskLifetimeStatus::WithinLifetime;
}

// What the owner established before a callback ran: the lifetime test.
struct LifetimeCallbackPrefix {
  ActorTaskLifetimeStatus lifetime_status = ActorTaskLifetimeStatus::WithinLifetime;
  friend constexpr bool operator==(const LifetimeCallbackPrefix&, const LifetimeCallbackPrefix&) = default;
};

// Why a visit asks for a transition: a tagged callback result, stored as its
// identity, or the expired lifetime (none), stored as `LifetimeExpired`, the
// identity one below the task's lowest result.
template <class Result, std::uint32_t LifetimeExpired>
struct TaggedTransitionReason {
  std::optional<Result> tagged;
  constexpr std::uint32_t stored() const { return tagged ? static_cast<std::uint32_t>(*tagged) : LifetimeExpired; }
  friend constexpr bool operator==(const TaggedTransitionReason&, const TaggedTransitionReason&) = default;
};

// The magnitude of a 16-bit wrapped difference, 0 to 32768.
constexpr std::uint32_t wrapped_axis_distance(std::uint16_t a, std::uint16_t b) {
  const auto d = static_cast<std::int16_t>(static_cast<std::uint16_t>(a - b));
  return d < 0 ? static_cast<std::uint32_t>(-std::int32_t{d}) : static_cast<std::uint32_t>(d);
}

// Opens the visit of the task `id` of family F in `slot`: `open(state&)`
// runs on the task's state (the visit's clock) and the wrapper stays marked
// in its callback. Returns a copy of the state after `open`, or none when the
// task is not there to be visited or is of another family; then nothing
// changed. Nothing of the owner is held after the return, so the world may
// change (entities appended) while the callback runs on the copy.
template <ActorTaskRuntimeFamily F, class Open>
std::optional<ActorTaskRuntime::StateOf<F>> open_exact_task_visit(ActorTasks& owner, ActorTaskSlot slot, ActorTaskId id,
                                                                  Open&& open) {
  using State = ActorTaskRuntime::StateOf<F>;
  const auto* wrapper = owner.wrappers().find(id);
  if (wrapper == nullptr || !wrapper->state || wrapper->state->template get_if<F>() == nullptr) return std::nullopt;
  auto opened = owner.begin_exact_visit_with(slot, id, [&](ActorTaskRuntime& runtime) {
    State& state = *runtime.template get_if<F>();
    open(state);
    return state;
  });
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

// Puts the visited copy back while the task is still current and visited.
template <ActorTaskRuntimeFamily F>
void write_back_exact_task_state(ActorTasks& owner, ActorTaskSlot slot, ActorTaskId id,
                                 const ActorTaskRuntime::StateOf<F>& state) {
  ActorTaskRuntime* runtime = owner.exact_callback_state_mut(id, slot);
  if (runtime == nullptr) return;
  if (auto* current = runtime->template get_if<F>()) *current = state;
}

// What one exact visit gave.
template <class Outcome>
struct ExactVisit {
  bool visited = false;            // the task was there and was visited
  bool still_alive = false;        // it was not retired during its callback
  std::optional<Outcome> outcome;  // only when visited and still alive
};

// One whole visit: open (`open(state&)`), `callback(state&)` on the copy,
// write back, finish. `owner_of()` finds the actor's task owner again after
// the callback (null: the actor is gone and the outcome is dropped).
template <ActorTaskRuntimeFamily F, class OwnerOf, class Open, class Callback>
auto run_exact_task_visit(OwnerOf&& owner_of, ActorTaskSlot slot, ActorTaskId id, Open&& open, Callback&& callback) {
  using State = ActorTaskRuntime::StateOf<F>;
  using Outcome = std::invoke_result_t<Callback&, State&>;
  ExactVisit<Outcome> visit;
  ActorTasks* owner = owner_of();
  if (owner == nullptr) return visit;
  std::optional<State> state = open_exact_task_visit<F>(*owner, slot, id, open);
  if (!state) return visit;
  visit.visited = true;
  Outcome outcome = callback(*state);
  owner = owner_of();
  if (owner == nullptr) return visit;
  write_back_exact_task_state<F>(*owner, slot, id, *state);
  visit.still_alive = owner->finish_exact_visit(id);
  if (visit.still_alive) visit.outcome = std::move(outcome);
  return visit;
}

// Finishes an exact visit when a stop unwinds through the callback, so that
// the task is never left marked inside it. `owner_of()` finds the actor's
// task owner again (null: the actor is gone). Disarm it on the ordinary path.
template <class OwnerOf>
struct ExactVisitUnwindGuard {
  OwnerOf owner_of;
  ActorTaskId task_id = 0;
  bool armed = true;
  ExactVisitUnwindGuard(OwnerOf find_owner, ActorTaskId id) : owner_of(std::move(find_owner)), task_id(id) {}
  ExactVisitUnwindGuard(const ExactVisitUnwindGuard&) = delete;
  ExactVisitUnwindGuard& operator=(const ExactVisitUnwindGuard&) = delete;
  ~ExactVisitUnwindGuard() {
    if (!armed) return;
    if (ActorTasks* owner = owner_of()) owner->finish_exact_visit(task_id);
  }
};

}  // namespace qel_game::task_callback
