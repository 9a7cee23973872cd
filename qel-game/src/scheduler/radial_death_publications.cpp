// Deaths caused outside the scheduler: radial damage and attached particles
// publish, for each actor they killed, the dying or terminal owner it now
// needs; an explosion source whose exploding death begins has its owner
// parked so that it is not ticked while the terminal runs.

#include <algorithm>
#include <variant>

#include "qel_core/overloaded.hpp"
#include "qel_game/families/shared_fish/shared_fish.hpp"
#include "qel_game/scheduler/delivered_type9_contact.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::specialized_actor_task_production {

namespace {

using Family = SpecializedActorTaskFamily;

// `replacement` wrapped like the delivered person's wrapper it replaces
// among `owners`, which `found` describes.
SpecializedActorTaskOwner preserve_delivered(std::span<const SpecializedActorTaskOwner> owners,
                                             const EntityOwners& found, SpecializedActorTaskOwner replacement) {
  // Without a delivered wrapper in this list the replacement passes through unchanged, which lets
  // the cursor form below chain this call over two lists.
  if (!found.first_delivered) return replacement;
  // The span is cut to begin at the wrapper because the actor may have a plain owner earlier in
  // the list. A wrapper of token 70, for example, gives a class-14 owner of token 70 back wrapped.
  return delivered_type9_contact::preserve_retirement(owners.subspan(*found.first_delivered), std::move(replacement));
}

// A person's class-14 owner as its exploding death starts it.
SpecializedActorTaskOwner class14_owner(const death_publication::Class14<Family::OrdinaryType9Class14>& p) {
  // Just the three lease values are copied; the rest of the record keeps its default member
  // values.
  MainBaseType9ExplodingProductionOwner record;
  record.frame_token = p.lease.frame_token;
  record.entity_id = p.lease.entity_id;
  record.exploding_task_id = p.lease.exploding_task_id;
  return SpecializedActorTaskOwner::make<Family::OrdinaryType9Class14>(record);
}
SpecializedActorTaskOwner class14_owner(const death_publication::Class14<Family::Intro2Type9Class14>& p) {
  return intro2_type9_class14_owner(p.lease);
}

// The owner a publication asks for; none for NativeGroundDeferred.
std::optional<SpecializedActorTaskOwner> published_owner(const DynamicRadialDeathPublication& publication) {
  // The non-template lambda is the better match for NativeGroundDeferred, so the generic one sees
  // just the alternatives that yield an owner. A new alternative needs either a record with a
  // FAMILY constant or a class14_owner overload, or this will not compile.
  return std::visit(qel_core::Overloaded{[](const death_publication::NativeGroundDeferred&)
                                             -> std::optional<SpecializedActorTaskOwner> { return std::nullopt; },
                                         [](const auto& p) -> std::optional<SpecializedActorTaskOwner> {
                                           using P = std::remove_cvref_t<decltype(p)>;
                                           if constexpr (requires { p.record; }) {
                                             return SpecializedActorTaskOwner::make<P::FAMILY>(p.record);
                                           } else {
                                             return class14_owner(p);
                                           }
                                         }},
                    publication);
}

// Gives an id even for the alternative that has no owner, because removal needs it. The split by
// shape is the one in published_owner, so the two functions must change together.
std::uint32_t published_entity(const DynamicRadialDeathPublication& publication) {
  return std::visit(qel_core::Overloaded{[](const death_publication::NativeGroundDeferred& p) { return p.entity_id; },
                                         [](const auto& p) -> std::uint32_t {
                                           if constexpr (requires { p.record; }) {
                                             return p.record.entity_id;
                                           } else {
                                             return p.lease.entity_id;
                                           }
                                         }},
                    publication);
}

}  // namespace

// Each lease value is written twice, to the field itself and to its observed twin, so the two sets
// start equal.
SpecializedActorTaskOwner intro2_type9_class14_owner(const Class14ExplodingTaskLease& lease) {
  Intro2Type9Class14Owner record;
  record.frame_token = record.observed_frame_token = lease.frame_token;
  record.entity_id = record.observed_entity_id = lease.entity_id;
  record.exploding_task_id = record.observed_exploding_task_id = lease.exploding_task_id;
  return SpecializedActorTaskOwner::make<Family::Intro2Type9Class14>(record);
}

// Works on the scheduler's single list in slice order, so a later publication for the same actor
// acts on what an earlier one left.
void SpecializedActorTaskScheduler::register_radial_death_publications(
    std::span<const DynamicRadialDeathPublication> publications) {
  for (const DynamicRadialDeathPublication& publication : publications) {
    if (auto owner = published_owner(publication)) {
      install_class14_form(std::move(*owner));
    } else {
      // A deferred death also takes away a parked prefix, whereas an installing publication for a
      // parked actor is dropped.
      remove_entity_owners(owners, published_entity(publication));
    }
  }
}

// Form for a pass under way, with the owners split between two lists. An actor may have owners in
// both, so both are searched before either is changed.
void register_radial_death_publications(std::vector<SpecializedActorTaskOwner>& current,
                                        std::vector<SpecializedActorTaskOwner>& next,
                                        std::span<const std::uint32_t> remaining_ids,
                                        std::span<const DynamicRadialDeathPublication> publications) {
  for (const DynamicRadialDeathPublication& publication : publications) {
    const std::uint32_t id = published_entity(publication);
    std::optional<SpecializedActorTaskOwner> owner = published_owner(publication);
    // This comes before the parked test below, so a parked owner does not hold the removal back.
    if (!owner) {
      remove_entity_owners(current, id);
      remove_entity_owners(next, id);
      continue;
    }
    const EntityOwners in_current = find_entity_owners(current, id);
    const EntityOwners in_next = find_entity_owners(next, id);
    // Must be worked out while the old owners still stand, since the wrapper is read from them.
    // The owner goes through current first and the result through next, so a wrapper in either
    // list counts.
    SpecializedActorTaskOwner kept =
        preserve_delivered(next, in_next, preserve_delivered(current, in_current, std::move(*owner)));
    // A parked owner in either list drops the publication and leaves both lists as they are, the
    // actor's plain owners included.
    if (in_current.parked || in_next.parked) continue;
    // The indices found above still hold, as neither list has changed since the search.
    if (in_current.first) remove_entity_owners(current, id, *in_current.first);
    if (in_next.first) remove_entity_owners(next, id, *in_next.first);
    // The remaining ids decide the list, not where the old owner stood. With 5 and 6 remaining, a
    // new owner for 5 goes to the end of current and one for 4 to the end of next.
    const bool ahead = std::ranges::find(remaining_ids, id) != remaining_ids.end();
    (ahead ? current : next).push_back(std::move(kept));
  }
}

namespace {

constexpr std::uint32_t TYPE10_PARKED_TYPES[] = {80, 126, 81};

// A family with no entry in the table counts as a failed check, so the rows below need no null
// tests.
bool authenticates_as(const SpecializedActorTaskFamilyTable& families, Family family,
                      const entity::EntityManager& store, const entity::Entity& e) {
  const auto* entry = families.find(family);
  return entry != nullptr && entry->manager_allocation_authenticates(store, e);
}

// The explosion sources whose owners wait behind a contact prefix while
// their exploding death runs. The families' own state is reached through
// their allocation checks.
bool parks_behind_prefix(const entity::EntityManager& store, const entity::Entity& e,
                         const SpecializedActorTaskFamilyTable& families) {
  // Used by the rows for types 43 and 35, 83 and 13. The other rows ignore it, so testing it once
  // at the top would change them.
  const bool live = e.live == 1;
  if (e.entity_weapon || shared_fish::carries_fish_record(e) || authenticates_as(families, Family::CleansingVehicle, store, e)) return true;
  if (std::ranges::find(TYPE10_PARKED_TYPES, e.entity_type) != std::end(TYPE10_PARKED_TYPES) &&
      authenticates_as(families, Family::Intro2Type10, store, e)) {
    return true;
  }
  // The type is required besides the family check: an actor of type 16 with an Intro2Type16 owner
  // is not parked by this row.
  if (e.entity_type == 128 && authenticates_as(families, Family::Intro2Type16, store, e)) return true;
  if (live && (e.entity_type == 43 || e.entity_type == 35) &&
      authenticates_as(families, Family::NativeType43, store, e)) {
    return true;
  }
  if (authenticates_as(families, Family::NativeType38Family, store, e)) return true;
  if (live && e.entity_type == 83 && e.portable_radar) return true;
  if (authenticates_as(families, Family::RollingBoulder, store, e)) return true;
  if (live && e.entity_type == 13 && authenticates_as(families, Family::Intro2Type13SearchAttack, store, e)) {
    return true;
  }
  return authenticates_as(families, Family::Class0Actor, store, e);
}

}  // namespace

void park_class49_terminal_owner(std::vector<SpecializedActorTaskOwner>& owners, const entity::EntityManager& store,
                                 std::uint32_t entity_id, const SpecializedActorTaskFamilyTable& families) {
  const entity::Entity* e = store.find_entity(entity_id);
  if (e != nullptr && parks_behind_prefix(store, *e, families)) {
    // The return comes even when the park refuses, as for an owner under an old token; that owner
    // stays as it was and the turret step is not tried.
    park_native_contact_prefix(owners, store, entity_id);
    return;
  }
  // Reached also for an id absent from the store. With no turret family, or no blocked prefix for
  // this id, the owners stay unchanged.
  const auto* turret = families.find(Family::Intro2GunTurret);
  if (turret == nullptr) return;
  std::optional<SpecializedActorTaskOwner> blocked = turret->adopt_blocked_prefix(store, entity_id);
  if (!blocked) return;
  const auto at =
      std::ranges::find_if(owners, [&](const SpecializedActorTaskOwner& o) { return o.entity_id() == entity_id; });
  // Overwrites the first owner with this id where it stands, so the list keeps its order and
  // length. If the id has no owner, the prefix is discarded, not appended.
  if (at != owners.end()) *at = std::move(*blocked);
}

}  // namespace qel_game::specialized_actor_task_production
