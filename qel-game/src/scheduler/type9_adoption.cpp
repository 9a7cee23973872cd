// People adopted outside the family registrations: fresh level one's people
// with their selected initial productions, a person's current task, and the
// class-14 owner of a dying person.

#include <algorithm>
#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_attract_attention_production.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::specialized_actor_task_production {

namespace {

using entity::FreshLevel1Type9InitialProductionBranch;
using entity::FreshLevel1Type9InitialProductionOwner;
using Family = SpecializedActorTaskFamily;
using Error = OrdinaryType9SelectedLoadAdoptionError;

// Null when the type lies past the end of the store's table. Callers count that as a failed check,
// so a short table refuses the person instead of being read out of bounds.
const entity::EntityTypeRuntimeMetadata* type_metadata(const entity::EntityManager& store, std::uint32_t type) {
  return type < store.type_metadata.size() ? &store.type_metadata[type] : nullptr;
}

// Only a `Published` production is adopted. One left at another state, such as
// `InitializerFallbackPublished`, stays in the store's list and is not checked at all.
bool selected(const FreshLevel1Type9InitialProductionOwner& owner) {
  return owner.production == entity::FreshLevel1Type9ProductionState::Published;
}

// The checks that the retained owner still matches its person.
bool retained_owner_holds(const entity::EntityManager& store, const FreshLevel1Type9InitialProductionOwner& owner,
                          const OrdinaryType9Services& type9) {
  const entity::Entity* person = store.find_entity(owner.entity_id);
  if (person == nullptr || !type9.authenticates_retained_entity(owner, *person)) return false;
  // Run Away and Go-To-Job need no more than the family's check above. The other two are also
  // compared with the metadata of the person's type, so they fail when the type has none.
  switch (owner.branch) {
    case FreshLevel1Type9InitialProductionBranch::RunAway:
    case FreshLevel1Type9InitialProductionBranch::GoToJob:
      return true;
    case FreshLevel1Type9InitialProductionBranch::Wander: {
      const auto* metadata = type_metadata(store, person->entity_type);
      return metadata != nullptr && type9.selected_wander_holds(owner, *person, *metadata);
    }
    case FreshLevel1Type9InitialProductionBranch::AttractAttention: {
      const auto* metadata = type_metadata(store, person->entity_type);
      return metadata != nullptr && person->live == 1 && person->id == owner.entity_id &&
             type9.selected_attract_attention_graph_holds(owner, *person, *metadata);
    }
  }
  // Reached only by a branch value that none of the cases names; such an owner is refused.
  return false;
}

// Builds the idle owner shared by the four productions; only the family tag differs. The record
// takes its token and id from the lease, and its outer tail is settled before the record is moved
// into the owner.
template <Family F>
SpecializedActorTaskOwner production_owner(const ActorLease& lease) {
  OwnerRecord<F> record{};
  record.frame_token = lease.frame_token;
  record.entity_id = lease.entity_id;
  record.lease_word = 1;
  record.settle_outer_tail();
  return SpecializedActorTaskOwner::make<F>(std::move(record));
}

// The scheduler owner a selected initial production becomes under its lease.
SpecializedActorTaskOwner selected_production_owner(const FreshLevel1Type9InitialProductionOwner& owner,
                                                    const ActorLease& lease) {
  // Each branch checks that lease and production name the same person before it builds anything.
  // The caller pairs the two by list position, so a mismatch means the pairing broke, and that
  // stops the program instead of returning an error.
  switch (owner.branch) {
    case FreshLevel1Type9InitialProductionBranch::RunAway:
      if (lease.entity_id != owner.entity_id) {
        qel_core::fatal_stop("manager extraction authenticates selected Run Away adoption");
      }
      return production_owner<Family::OrdinaryType9RunAway>(lease);
    case FreshLevel1Type9InitialProductionBranch::AttractAttention: {
      if (lease.entity_id != owner.entity_id) {
        qel_core::fatal_stop("manager extraction authenticates selected Attract Attention adoption");
      }
      // With the owners of the graph the production published.
      SpecializedActorTaskOwner adopted = production_owner<Family::OrdinaryType9AttractAttention>(lease);
      // The pointer needs no null check: the owner was made with this very family one statement
      // earlier.
      adopted.get_if<Family::OrdinaryType9AttractAttention>()->held =
          ordinary_type9_attract_attention_production::fresh_level1_attract_attention_held(owner);
      return adopted;
    }
    case FreshLevel1Type9InitialProductionBranch::GoToJob:
      if (lease.entity_id != owner.entity_id) {
        qel_core::fatal_stop("manager extraction authenticates selected Go-To-Job adoption");
      }
      return production_owner<Family::OrdinaryType9GoToJob>(lease);
    // Wander leaves the switch and is built by the shared tail below, which repeats the same id
    // check.
    case FreshLevel1Type9InitialProductionBranch::Wander:
      break;
  }
  if (lease.entity_id != owner.entity_id) {
    qel_core::fatal_stop("manager extraction authenticates selected Wander adoption");
  }
  return production_owner<Family::OrdinaryType9Wander>(lease);
}

// A selected production together with its old position, which is what lets a rollback rebuild the
// list in its old order.
struct ExtractedOwner {
  std::size_t index = 0;  // in the retained list as it was taken out
  FreshLevel1Type9InitialProductionOwner owner;
};

// Puts the selected owners back where they were taken from.
void restore_fresh_level1_type9_selected_sidecars(entity::EntityManager& store,
                                                  std::span<const ExtractedOwner> extracted) {
  // Goes in ascending index order, so that each position exists again when its owner returns. From
  // [A, b, C] with A and C taken out, the store holds [b]; A goes back to 0, giving [A, b], and
  // then C to 2. A true result from the store means the owner could not be put back.
  for (const ExtractedOwner& e : extracted) {
    if (store.restore_fresh_level1_type9_initial_production(e.index, e.owner)) {
      qel_core::fatal_stop("load adoption rollback restores the just-drained unique Type-9 sidecar");
    }
  }
}

}  // namespace

// Adopts all selected productions or none. Checks come first and owners are appended last, so
// every error return leaves the scheduler's owners as they were. On success the value is the
// number adopted, which may be 0.
std::expected<std::uint64_t, OrdinaryType9SelectedLoadAdoptionError>
SpecializedActorTaskScheduler::adopt_fresh_level1_type9_selected(entity::EntityManager& store,
                                                                 const SpecializedActorTaskFamilyTable& families) {
  // This pass only reads, so a failure here can return at once with nothing to roll back.
  for (const FreshLevel1Type9InitialProductionOwner& owner : store.initial_people_records) {
    if (selected(owner) && !retained_owner_holds(store, owner, families.type9())) {
      return std::unexpected(Error{Error::Kind::OwnerAuthenticationFailed, owner.entity_id});
    }
  }

  // From here on the selected productions are out of the store, and every error return has to go
  // through `fail`, which puts them back.
  std::vector<FreshLevel1Type9InitialProductionOwner> retained = std::exchange(store.initial_people_records, {});
  std::vector<ExtractedOwner> extracted;
  for (std::size_t i = 0; i < retained.size(); ++i) {
    if (selected(retained[i])) {
      extracted.push_back({i, retained[i]});
    } else {
      store.initial_people_records.push_back(retained[i]);
    }
  }
  const auto fail = [&](Error::Kind kind, std::uint32_t id) {
    restore_fresh_level1_type9_selected_sidecars(store, extracted);
    return std::unexpected(Error{kind, id});
  };

  // Looks for owners the scheduler already holds. One conflict rejects the whole batch, including
  // people who have none.
  for (const ExtractedOwner& e : extracted) {
    if (has_owner(e.owner.entity_id)) return fail(Error::Kind::RegisteredEntityConflict, e.owner.entity_id);
  }

  std::vector<ActorLease> leases;
  // Collects one lease per extracted owner in the same order, so that `leases[k]` belongs to
  // `extracted[k]` below.
  for (const ExtractedOwner& e : extracted) {
    const entity::Entity* person = store.find_entity(e.owner.entity_id);
    const entity::OrdinaryType9NativeReceipt* receipt =
        person != nullptr && person->type9_native_receipt ? &*person->type9_native_receipt : nullptr;
    // The receipt must name this person and carry the token the store gives out for them now; one
    // made under an earlier store differs in its token and is refused.
    if (receipt == nullptr || !families.type9().native_receipt_authenticates(*receipt, *person) ||
        receipt->entity_id != person->id || receipt->frame_token != store.actor_lease(person->id)) {
      return fail(Error::Kind::ActorUnavailable, e.owner.entity_id);
    }
    leases.push_back({receipt->frame_token, person->id});
  }

  owners.reserve(owners.size() + extracted.size());
  // No error is returned past this point: every production has its lease, and the owners join the
  // end of the list in retained order.
  for (std::size_t k = 0; k < extracted.size(); ++k) {
    owners.push_back(selected_production_owner(extracted[k].owner, leases[k]));
  }
  return extracted.size();
}

// Hands the authority back when it is refused, so the caller still has it; an empty result means
// the scheduler has taken it over.
std::optional<OrdinaryType9CurrentTaskAuthority> SpecializedActorTaskScheduler::adopt_type9_current_task(
    const entity::EntityManager& store, OrdinaryType9CurrentTaskAuthority authority,
    const SpecializedActorTaskFamilyTable& families) {
  // Copied out first, because the authority is moved from in the same call that still needs the
  // id.
  const std::uint32_t id = authority.entity_id;
  const entity::Entity* person = store.find_entity(id);
  if (person == nullptr || has_owner(id) || !families.type9().authenticates_graph(authority, *person)) {
    return authority;
  }
  owners.push_back(SpecializedActorTaskOwner::from_current_type9(std::move(authority), store.actor_lease(id), id, 1));
  return std::nullopt;
}

SpecializedActorTaskOwner ordinary_type9_class14_owner(const Class14ExplodingTaskLease& lease) {
  return SpecializedActorTaskOwner::make<Family::OrdinaryType9Class14>(
      {.frame_token = lease.frame_token, .entity_id = lease.entity_id, .exploding_task_id = lease.exploding_task_id});
}

std::expected<OrdinaryType9Class14Adoption, SpecializedActorTaskRegistrationConflict>
SpecializedActorTaskScheduler::adopt_ordinary_type9_class14_after_checked_death(
    const Class14ExplodingTaskLease& lease) {
  // Drops the person's bare owners of the selected type-9 families, which would otherwise conflict
  // with the class-14 owner. An owner wrapped in a delivered contact has no bare family, so it
  // stays and registration reports it.
  owners.erase_if([&](const SpecializedActorTaskOwner& o) {
    const auto family = o.bare_family();
    return o.entity_id() == lease.entity_id && family && is_selected_type9(*family);
  });
  auto registered = register_owner(ordinary_type9_class14_owner(lease));
  if (!registered) return std::unexpected(registered.error().conflict);

  OrdinaryType9Class14Adoption adoption{lease, std::nullopt};
  // Registration returns the owner it replaced, if there was one. A delivered contact is unwrapped
  // first, and the phase word is reported only if the replaced owner was itself class 14.
  if (const auto& previous = *registered) {
    const SpecializedActorTaskOwner* held = &*previous;
    if (const auto* delivered = held->delivered_contact()) held = &*delivered->held;
    if (const auto* record = held->get_if<Family::OrdinaryType9Class14>())
      adoption.replaced_phase_word = record->phase_word;
  }
  return adoption;
}

// Appends without a conflict check, so an owner already held for the same entity stays beside the
// new one. Without a lease nothing happens.
void SpecializedActorTaskScheduler::adopt_class14_after_selected_consume(
    const std::optional<Class14ExplodingTaskLease>& lease) {
  if (lease) owners.push_back(ordinary_type9_class14_owner(*lease));
}

}  // namespace qel_game::specialized_actor_task_production
