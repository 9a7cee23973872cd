#pragma once

// The single entry through which a person's task owner is dispatched for one
// scheduler callback. It first refuses the call when a slot the walk would
// reach holds a task of a family that its own owner visits elsewhere
// (`DedicatedExactVisitRequired`, the owner untouched); otherwise it runs the
// fresh phased slot visitor once and hands its result on unchanged.

#include <cstdint>
#include <optional>

#include "qel_game/families/common/actor_task_dispatcher/visitor.hpp"

namespace qel_game::actor_task_dispatcher {

// The first task in the visit order of `start` whose family the dispatcher
// does not run. Slots that are empty, whose id has no wrapper, or whose
// wrapper holds no state are passed over (the visitor stops on the last two).
struct RefusedActorTaskVisit {
  ActorTaskVisit visit{};
  ActorTaskRuntimeFamily family = ActorTaskRuntimeFamily::None;
  friend constexpr bool operator==(const RefusedActorTaskVisit&, const RefusedActorTaskVisit&) = default;
};
std::optional<RefusedActorTaskVisit> refused_actor_task_visit(const ActorTasks& owner, ActorTaskSlot start);

// The entry's refusal as the dispatch's failure.
template <class E>
ActorTaskDispatcherError<E> dedicated_exact_visit_required(const RefusedActorTaskVisit& refused) {
  ActorTaskDispatcherError<E> error;
  error.kind = ActorTaskDispatcherErrorKind::DedicatedExactVisitRequired;
  error.visit = refused.visit;
  error.family = refused.family;
  return error;
}

template <ActorTaskDispatcherAdapter A>
ActorTaskDispatchResultOf<A> tick_actor_task_dispatcher_from_slot(ActorTasks& owner, std::uint32_t elapsed_micros,
                                                                  std::uint32_t auxiliary_word, ActorTaskSlot start,
                                                                  A& adapter) {
  if (const auto refused = refused_actor_task_visit(owner, start))
    return std::unexpected(dedicated_exact_visit_required<typename A::AdapterError>(*refused));
  const ActorTaskCallbackTiming timing{elapsed_micros, auxiliary_word};
  return visit_slots_fresh_phased_with_from(owner, start, adapter, elapsed_micros, timing);
}

}  // namespace qel_game::actor_task_dispatcher
