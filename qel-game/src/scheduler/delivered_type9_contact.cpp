/*
 * Checks a delivered person's wrapper against the store, and carries the wrapper over when the
 * person's owner is replaced. Both compare the entity id together with the frame token. The
 * carry-over looks only at the previous owners, so its result still has to pass the check against
 * the store.
 */
#include "qel_game/scheduler/delivered_type9_contact.hpp"

#include <algorithm>

namespace qel_game::specialized_actor_task_production {

bool delivered_type9_contact_authenticates(const SpecializedActorTaskOwner& owner, const entity::EntityManager& store) {
  const DeliveredType9Contact* delivered = owner.delivered_contact();
  if (delivered == nullptr) return false;
  if (std::ranges::find(store.actor_terminal_queue, delivered->entity_id) == store.actor_terminal_queue.end()) {
    return false;
  }
  const entity::Entity* person = store.find_entity(delivered->entity_id);
  if (person == nullptr || store.actor_lease(delivered->entity_id) != delivered->frame_token) return false;
  // The bit must be set and also known; a set bit outside the known mask does not count as a mark.
  constexpr std::uint32_t MARKED = entity::state_bit::DESTRUCTION_PENDING;
  if (person->entity_type != entity::entity_type::PERSON || (person->state_flags.value & MARKED) == 0 ||
      (person->state_flags.known_mask & MARKED) == 0) {
    return false;
  }
  // An owner that yields no type-9 lease fails here, before the comparison dereferences it.
  const auto lease = delivered->held->type9_actor_lease();
  if (!lease || *lease != ActorLease{delivered->frame_token, delivered->entity_id}) return false;
  return delivered->held->delivered_contact() == nullptr;
}

namespace delivered_type9_contact {

SpecializedActorTaskOwner preserve_retirement(std::span<const SpecializedActorTaskOwner> previous,
                                              SpecializedActorTaskOwner replacement) {
  const std::uint32_t id = replacement.entity_id();
  const std::optional<ActorLease> lease = replacement.type9_actor_lease();
  for (const SpecializedActorTaskOwner& owner : previous) {
    const DeliveredType9Contact* delivered = owner.delivered_contact();
    if (delivered == nullptr || delivered->entity_id != id) continue;
    // A wrapper of the same entity under another token does not end the search.
    if (lease && *lease == ActorLease{delivered->frame_token, delivered->entity_id}) {
      // Moving out of `replacement` is sound inside the loop because the return follows at once.
      return SpecializedActorTaskOwner::delivered_type9_contact(std::move(replacement), delivered->frame_token,
                                                                delivered->entity_id);
    }
  }
  return replacement;
}

}  // namespace delivered_type9_contact

}  // namespace qel_game::specialized_actor_task_production
