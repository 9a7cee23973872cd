/*
 * Lets the view-detail refresh read the scheduler's owners by index, translating each into the
 * refresh's own terms. Nothing is copied ahead of time: each call looks at the live owner list, so
 * an index holds only while that list is unchanged. A wrapped owner shows the family it holds
 * together with a flag for its wrapper, and its lease follows a different rule from that of a bare
 * owner.
 */
#include "qel_game/specialized_actor_task_production/view_detail_owners.hpp"

namespace qel_game::specialized_actor_task_production {

namespace {

using entity_view_detail::ViewDetailFamily;

// The completed visit lease of a selected root task's owner record.
template <SpecializedActorTaskFamily F>
std::optional<ActorLease> completed_visit_lease(const SpecializedActorTaskOwner& owner,
                                                const entity::EntityManager& store) {
  // A null record, when the owner does not hold family F's own record, counts as having no lease.
  const auto* record = owner.get_if<F>();
  return record == nullptr ? std::nullopt : record->completed_visit_lease(store);
}

}  // namespace

// The pairs are spelled out rather than cast, so the two enums need not share an order. A new
// scheduler family reads as Other until it gets a case here, and the FamiliesByName test needs the
// same pair.
ViewDetailFamily view_detail_family(SpecializedActorTaskFamily family) {
  using F = SpecializedActorTaskFamily;
  switch (family) {
    case F::Class0Actor:
      return ViewDetailFamily::Class0Actor;
    case F::Intro2Meteor:
      return ViewDetailFamily::Intro2Meteor;
    case F::SharedFish:
      return ViewDetailFamily::SharedFish;
    case F::CleansingVehicle:
      return ViewDetailFamily::CleansingVehicle;
    case F::Type17CommonDying:
      return ViewDetailFamily::Type17CommonDying;
    case F::OrdinaryType9Carried:
      return ViewDetailFamily::OrdinaryType9Carried;
    case F::MainBaseType9Exploding:
      return ViewDetailFamily::MainBaseType9Exploding;
    case F::OrdinaryType9AttractAttention:
      return ViewDetailFamily::OrdinaryType9AttractAttention;
    case F::OrdinaryType9Class14:
      return ViewDetailFamily::OrdinaryType9Class14;
    case F::OrdinaryType9GoToJob:
      return ViewDetailFamily::OrdinaryType9GoToJob;
    case F::OrdinaryType9RunAway:
      return ViewDetailFamily::OrdinaryType9RunAway;
    case F::OrdinaryType9Wander:
      return ViewDetailFamily::OrdinaryType9Wander;
    case F::Intro2Type9Class14:
      return ViewDetailFamily::Intro2Type9Class14;
    case F::Intro2Type13SearchAttack:
      return ViewDetailFamily::Intro2Type13SearchAttack;
    case F::Intro2Type16:
      return ViewDetailFamily::Intro2Type16;
    case F::Intro2Type58:
      return ViewDetailFamily::Intro2Type58;
    case F::Intro2Type94:
      return ViewDetailFamily::Intro2Type94;
    case F::Intro2Type66:
      return ViewDetailFamily::Intro2Type66;
    case F::MainBase:
      return ViewDetailFamily::MainBase;
    case F::Intro2GunTurret:
      return ViewDetailFamily::Intro2GunTurret;
    default:
      return ViewDetailFamily::Other;
  }
}

entity_view_detail::ViewDetailOwner SchedulerViewDetailOwners::owner(std::size_t index) const {
  // The index must be below owner_count(); it is not checked here.
  const SpecializedActorTaskOwner& o = scheduler_.owners[index];
  entity_view_detail::ViewDetailOwner view;
  view.family = view_detail_family(o.family());
  view.delivered_contact_wrapper = o.delivered_contact() != nullptr;
  view.parked_contact_prefix = o.contact_prefix() != nullptr;
  view.entity_id = o.entity_id();
  return view;
}

// Gives the lease token of the person an owner drives, or none. The switch looks at the bare
// family, and an owner without one falls back to OrdinaryType9Carried, which has no case and so
// lands in the default branch. A delivered contact holding an OrdinaryType9RunAway owner thus
// gives its stored lease even though the visit is not completed, while the same owner unwrapped
// would give none.
std::optional<std::uint64_t> SchedulerViewDetailOwners::type9_lease(std::size_t index) const {
  const SpecializedActorTaskOwner& o = scheduler_.owners[index];
  std::optional<ActorLease> lease;
  using F = SpecializedActorTaskFamily;
  // A selected root task gives its lease only once its visit has completed.
  switch (o.bare_family().value_or(F::OrdinaryType9Carried)) {
    case F::OrdinaryType9AttractAttention:
      lease = completed_visit_lease<F::OrdinaryType9AttractAttention>(o, store_);
      break;
    case F::OrdinaryType9GoToJob:
      lease = completed_visit_lease<F::OrdinaryType9GoToJob>(o, store_);
      break;
    case F::OrdinaryType9RunAway:
      lease = completed_visit_lease<F::OrdinaryType9RunAway>(o, store_);
      break;
    case F::OrdinaryType9Wander:
      lease = completed_visit_lease<F::OrdinaryType9Wander>(o, store_);
      break;
    default:
      // Also the path for families that are not people: a NativeType18 owner ends up with no lease
      // here.
      lease = o.type9_actor_lease();
  }
  if (!lease) return std::nullopt;
  return lease->frame_token;
}

}  // namespace qel_game::specialized_actor_task_production
