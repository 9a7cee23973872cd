/*
 * Answers the view-detail refresh's questions about the scheduler's owners, each named by its
 * position in the owner list. Every index must therefore be below owner_count(), and it means the
 * same owner only while that list is unchanged. Plain facts are copied out of the owner, while
 * family-specific checks go through an entry looked up in the family table. Only the
 * pending-prefix answers are kept between calls; the rest are worked out anew each time.
 */
#include "qel_game/scheduler/view_detail_owners.hpp"

#include <algorithm>

namespace qel_game::specialized_actor_task_production {

namespace {

// The completed visit lease of a selected root task's owner record.
template <SpecializedActorTaskFamily F>
std::optional<ActorLease> completed_visit_lease(const SpecializedActorTaskOwner& owner, const entity::Entity* person,
                                                std::uint64_t current_token) {
  const auto* record = owner.get_if<F>();
  // An owner that holds another family's record gives a null pointer here, and so no lease.
  return record == nullptr ? std::nullopt : record->completed_visit_lease(person, current_token);
}

}  // namespace

entity_view_detail::ViewDetailOwner SchedulerViewDetailOwners::owner(std::size_t index) const {
  const SpecializedActorTaskOwner& o = scheduler_.owners[index];
  entity_view_detail::ViewDetailOwner view;
  view.family = o.family();
  view.delivered_contact_wrapper = o.delivered_contact() != nullptr;
  view.parked_contact_prefix = o.contact_prefix() != nullptr;
  view.entity_id = o.entity_id();
  return view;
}

bool SchedulerViewDetailOwners::class0_readopts_exactly(std::size_t index, const entity::EntityManager& store,
                                                        const entity::Entity& entity) const {
  const SpecializedActorTaskFamilyOperations* family = families_.find(SpecializedActorTaskFamily::Class0Actor);
  // The adoption is run again from the entity's present state and must equal the stored owner; the
  // null test comes first because a family may have no entry.
  return family != nullptr && family->adopt(store, entity) == scheduler_.owners[index];
}

bool SchedulerViewDetailOwners::intro2_meteor_adopts(std::size_t index, const entity::Entity& entity) const {
  const SpecializedActorTaskFamilyOperations* family = families_.find(SpecializedActorTaskFamily::Intro2Meteor);
  // A meteor's owner is its entity id and lease: the adoption reproduces both
  // exactly when it rebuilds the owner.
  return family != nullptr && family->adopt_published(entity) == scheduler_.owners[index];
}

bool SchedulerViewDetailOwners::completed_mutation_boundary(std::size_t index,
                                                            const entity::EntityManager& store) const {
  const SpecializedActorTaskOwner& o = scheduler_.owners[index];
  const SpecializedActorTaskFamilyOperations* family = families_.find(o.family());
  return family != nullptr && family->completed_boundary(o, store);
}

std::optional<std::uint64_t> SchedulerViewDetailOwners::type9_lease(std::size_t index,
                                                                    const entity::Entity* driven) const {
  const SpecializedActorTaskOwner& o = scheduler_.owners[index];
  // The token belongs to the owner's own entity id, not to the driven person, which may be null
  // and is passed on as it is.
  const std::uint64_t token = store_.actor_lease(o.entity_id());
  std::optional<ActorLease> lease;
  using F = SpecializedActorTaskFamily;
  // A selected root task gives its lease only once its visit has completed.
  switch (o.bare_family().value_or(F::OrdinaryType9Carried)) {
    case F::OrdinaryType9AttractAttention:
      lease = completed_visit_lease<F::OrdinaryType9AttractAttention>(o, driven, token);
      break;
    case F::OrdinaryType9GoToJob:
      lease = completed_visit_lease<F::OrdinaryType9GoToJob>(o, driven, token);
      break;
    case F::OrdinaryType9RunAway:
      lease = completed_visit_lease<F::OrdinaryType9RunAway>(o, driven, token);
      break;
    case F::OrdinaryType9Wander:
      lease = completed_visit_lease<F::OrdinaryType9Wander>(o, driven, token);
      break;
    default:
      // An owner with no bare family is read as OrdinaryType9Carried, which has no case above, so
      // it lands here too. This path uses neither the person nor the token.
      lease = o.type9_actor_lease();
  }
  if (!lease) return std::nullopt;
  return lease->frame_token;
}

bool SchedulerViewDetailOwners::native_ground_has_pending_prefix(std::uint32_t entity_id) const {
  // An empty list still counts as gathered, so the owners are scanned once per view object.
  // Prefixes that start or end later are not seen; use a new object after the owners change.
  if (!pending_prefix_ids_) {
    pending_prefix_ids_.emplace();
    for (const SpecializedActorTaskOwner& o : scheduler_.owners) {
      if (holds_native_ground_pending_prefix(o)) pending_prefix_ids_->push_back(o.entity_id());
    }
    // The binary search below needs this order. Duplicates do no harm: ids 9, 4, 9 become 4, 9, 9,
    // so 9 is found and 5 is not.
    std::ranges::sort(*pending_prefix_ids_);
  }
  return std::ranges::binary_search(*pending_prefix_ids_, entity_id);
}

}  // namespace qel_game::specialized_actor_task_production
