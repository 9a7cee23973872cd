// Contact prefixes: while a particle hit, a contact, a scene effect, a weapon
// contact or radial damage acts on an actor, its owner is parked so that the
// pass does not tick it and nobody registers another owner for the actor.

#include "qel_game/specialized_actor_task_production/specialized_actor_task_production.hpp"

namespace qel_game::specialized_actor_task_production {

bool SpecializedActorTaskScheduler::park_native_contact_prefix(const entity::EntityManager& store,
                                                               std::uint32_t entity_id) {
  if (store.find_entity(entity_id) == nullptr || owners.empty()) return false;
  const std::uint64_t token = store.actor_lease(entity_id);
  const auto at = owner_index(entity_id);
  if (!at) return false;

  SpecializedActorTaskOwner& owner = owners[*at];
  const std::optional<ActorLease> lease = owner.parking_lease();
  if (!lease || lease->entity_id != entity_id || lease->frame_token != token) return false;
  if (owner.contact_prefix() != nullptr) return true;

  owner = SpecializedActorTaskOwner::native_contact_prefix(std::move(owner), token, entity_id);
  return true;
}

}  // namespace qel_game::specialized_actor_task_production
