#pragma once

// A delivered person keeps its owner, wrapped, until the frame in which its
// deferred destruction runs; every replacement of that owner in between keeps
// the wrapper.

#include <span>

#include "qel_game/entity_manager.hpp"
#include "qel_game/specialized_actor_task_production/owner.hpp"

namespace qel_game::specialized_actor_task_production {

// Whether `owner` is a delivered person's wrapper that still holds: the person
// is queued for deferred destruction under the wrapper's token, is a person
// marked for destruction, and the held owner (not itself a wrapper of this
// kind) is the person's under the same lease.
bool delivered_type9_contact_authenticates(const SpecializedActorTaskOwner& owner, const entity::EntityManager& store);

namespace delivered_type9_contact {

// `replacement` wrapped like the delivered contact among `previous` that it
// replaces (same entity, and the replacement's type-9 lease under the
// wrapper's id and token); otherwise `replacement` unchanged.
SpecializedActorTaskOwner preserve_retirement(std::span<const SpecializedActorTaskOwner> previous,
                                              SpecializedActorTaskOwner replacement);

}  // namespace delivered_type9_contact

}  // namespace qel_game::specialized_actor_task_production
