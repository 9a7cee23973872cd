/*
 * Builds the owner's transition request from a visit's outcome; a request without a result stands
 * for expiry, and a result is passed on even within the lifetime.
 */
#include "qel_game/families/common/shared_target_route.hpp"

namespace qel_game::shared_target_route {

std::optional<SharedTargetRouteTransitionRequest> shared_target_route_transition(
    ActorTaskVisit visit, ActorTaskLifetimeStatus status, std::optional<SharedTargetRouteCallbackResult> result) {
  if (!result && status == ActorTaskLifetimeStatus::WithinLifetime) return std::nullopt;
  return SharedTargetRouteTransitionRequest{visit.slot, visit.task_id, {result}, {status}};
}

}  // namespace qel_game::shared_target_route
