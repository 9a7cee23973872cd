// Outside changes to actors: a particle hit, a contact, a cargo attach, a
// capture or the Main-Base abort may change an actor only while its owner
// stands at a completed boundary, between two of its own ticks, with none of
// the actor's tasks inside its callback. These operations answer that
// question, take an owner out for the change, and remove owners that ended.

#include <algorithm>
#include <variant>

#include "qel_core/debug_form.hpp"
#include "qel_core/fatal.hpp"
#include "qel_core/one_of.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_visit_lease.hpp"
#include "qel_game/scheduler/delivered_type9_contact.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/scheduler/type9_list_mutation.hpp"

namespace qel_game::specialized_actor_task_production {

namespace {

using Family = SpecializedActorTaskFamily;

// Whether the owner's family is one of `families` (none never is).
bool family_in(std::optional<Family> family, std::initializer_list<Family> families) {
  return family && qel_core::one_of(*family, families);
}

// The completed visit of a person's selected owner, when the owner is one.
std::optional<ActorLease> selected_completed_visit(const SpecializedActorTaskOwner& owner,
                                                   const entity::EntityManager& store) {
  // An owner with no bare family, or with one that is not a selected family, has no completed
  // visit to show.
  if (!owner.bare_family() || !is_selected_type9(*owner.bare_family())) return std::nullopt;
  return std::visit(
      [&](const auto& record) -> std::optional<ActorLease> {
        // A record type takes part by having a `completed_visit_lease` member that accepts the
        // store. One without it still compiles and simply gives no visit, so a misspelt member
        // would go unnoticed here.
        if constexpr (requires { record.completed_visit_lease(store); }) {
          return record.completed_visit_lease(store);
        } else {
          return std::nullopt;
        }
      },
      owner.storage());
}

}  // namespace

// An empty answer from the record's own member is not final: three families answer through
// functions of their own and are asked after it. An owner holds one record, so at most one of the
// three applies. The cargo operations and the walking-owner check all rest on this answer.
std::optional<ActorLease> selected_root_completed_visit(const SpecializedActorTaskOwner& owner,
                                                        const entity::EntityManager& store) {
  if (auto marked = selected_completed_visit(owner, store)) return marked;
  if (const auto* wander = owner.get_if<Family::OrdinaryType9Wander>()) {
    return ordinary_type9_wander_production::completed_visit_lease(*wander, store);
  }
  if (const auto* running = owner.get_if<Family::OrdinaryType9RunAway>()) {
    return ordinary_type9_run_away_production::completed_visit_lease(*running, store);
  }
  if (const auto* job = owner.get_if<Family::OrdinaryType9GoToJob>()) {
    return ordinary_type9_go_to_job_production::completed_visit_lease(*job, store);
  }
  return std::nullopt;
}

namespace {

// An entity that is no longer in the store counts as not at rest, so callers need no lookup of
// their own before asking.
bool at_rest(const entity::EntityManager& store, std::uint32_t entity_id) {
  const entity::Entity* e = store.find_entity(entity_id);
  return e != nullptr && actor_tasks_at_rest(*e);
}

// The family's fresh owner of the live entity equals an owner of that family
// the scheduler holds for it, with the same allocation. It only reads, so a
// caller asking for one of several families may ask them in any order: the
// plain families go first, being the ones a flying actor mostly holds.
bool fresh_adoption_held(const OwnerList& owners, const entity::EntityManager& store, std::uint32_t entity_id,
                         Family family, const SpecializedActorTaskFamilyTable& families) {
  // Without the entity there is nothing to adopt, and without a table entry nobody can adopt it;
  // both mean no.
  const entity::Entity* e = store.find_entity(entity_id);
  const auto* entry = families.find(family);
  if (e == nullptr || entry == nullptr) return false;
  // Adoption builds the owner that the entity's present state calls for. When a held owner equals
  // it, the scheduler's record has not fallen behind the entity.
  const std::optional<SpecializedActorTaskOwner> fresh = entry->adopt(store, *e);
  // The adopted owner is checked for its family, since an owner of another family would say
  // nothing about the one asked for.
  if (!fresh || fresh->bare_family() != family) return false;
  // The family is compared before the whole owner, so the full comparison runs only on likely
  // matches.
  return owners.any_of(entity_id, [&](const SpecializedActorTaskOwner& o) {
    return o.bare_family() == family && o == *fresh;
  });
}

}  // namespace

// Only `CurrentTask` prints its lease word, frame token and entity. `Unavailable` leaves the
// switch and shares the last return with any value outside the enumerators.
std::string debug_text(const NativeType9MutationStart& start) {
  using Kind = NativeType9MutationStart::Kind;
  switch (start.kind) {
    case Kind::CurrentTask:
      return qel_core::DebugStruct("CurrentTask")
          .field("lease_word", start.lease_word)
          .field("frame_token", start.frame_token)
          .field("entity_id", start.entity_id)
          .finish();
    case Kind::CarriedReady:
      return "CarriedReady";
    case Kind::HitBoundary:
      return "HitBoundary";
    case Kind::Unavailable:
      break;
  }
  return "Unavailable";
}

// An actor with all slots empty is at rest. A slot whose task id has no wrapper is not: a dangling
// id refuses the change instead of passing for an empty slot. One task inside its callback is
// enough to refuse, however many others rest.
bool actor_tasks_at_rest(const entity::Entity& entity) {
  // A slot is at rest when it is empty or names a task the owner holds, alive,
  // with its state, and not inside its callback: a visit keeps the callback
  // mark from its begin to its finish, also after the visit gave the state back.
  return std::ranges::all_of(actor_task_owner::ACTOR_TASK_SLOTS, [&](actor_task_owner::ActorTaskSlot slot) {
    const std::optional<actor_task_owner::ActorTaskId> id = entity.actor_tasks.task_in_slot(slot);
    if (!id) return true;
    const auto* wrapper = entity.actor_tasks.wrappers().find(*id);
    return wrapper != nullptr && wrapper->flags.alive && !wrapper->flags.in_callback && wrapper->state.has_value();
  });
}

// An owner parked behind a contact prefix counts whatever families were asked for, while any other
// owner counts only when its family is asked for and its record is pending. An entity without
// owners gives false, so false does not mean that a completed owner exists.
bool SpecializedActorTaskScheduler::pending_in(std::uint32_t entity_id, std::initializer_list<Family> asked) const {
  return owners.any_of(entity_id, [&](const SpecializedActorTaskOwner& o) {
    return o.contact_prefix() != nullptr || (family_in(o.bare_family(), asked) && record_pending(o));
  });
}

bool SpecializedActorTaskScheduler::intro2_type57_has_pending_prefix(std::uint32_t entity_id) const {
  // The tumble has a family of its own here, and a pending record of either one holds the actor
  // back.
  return pending_in(entity_id, {Family::Intro2Type57Tumble, Family::Intro2Type57});
}
bool SpecializedActorTaskScheduler::intro2_type10_has_pending_prefix(std::uint32_t entity_id) const {
  return pending_in(entity_id, {Family::Intro2Type10Tumble, Family::Intro2Type10});
}
bool SpecializedActorTaskScheduler::shared_fish_has_pending_prefix(std::uint32_t entity_id) const {
  return pending_in(entity_id, {Family::SharedFish});
}
bool SpecializedActorTaskScheduler::type43_has_pending_prefix(std::uint32_t entity_id) const {
  return pending_in(entity_id, {Family::NativeType43});
}
bool SpecializedActorTaskScheduler::intro2_type13_has_pending_prefix(std::uint32_t entity_id) const {
  return pending_in(entity_id, {Family::Intro2Type13SearchAttack});
}
bool SpecializedActorTaskScheduler::intro2_gun_turret_has_pending_prefix(std::uint32_t entity_id) const {
  return pending_in(entity_id, {Family::Intro2GunTurret});
}

// Tells whether some owner of the asked families stands at its boundary. A pending owner is passed
// over, not taken as a refusal, so a second owner of the same entity can still answer yes.
bool SpecializedActorTaskScheduler::any_owner_at_boundary(const entity::EntityManager& store, std::uint32_t entity_id,
                                                          std::initializer_list<Family> asked,
                                                          const SpecializedActorTaskFamilyTable& families) const {
  return owners.any_of(entity_id, [&](const SpecializedActorTaskOwner& o) {
    // An owner with no family fails the first test, which is what makes reading the family on the
    // next line sound.
    if (!family_in(o.bare_family(), asked) || record_pending(o)) return false;
    const auto* entry = families.find(*o.bare_family());
    // A family that the table does not hold cannot vouch for its owner, so the owner counts as not
    // at its boundary.
    return entry != nullptr && entry->completed_boundary(o, store);
  });
}

bool SpecializedActorTaskScheduler::shared_fish_completed_owner(const entity::EntityManager& store,
                                                                std::uint32_t entity_id,
                                                                const SpecializedActorTaskFamilyTable& families) const {
  // A parked entity is refused before any boundary is asked, even when one of its owners would
  // stand at its own.
  return !is_parked(entity_id) && any_owner_at_boundary(store, entity_id, {Family::SharedFish}, families);
}

bool SpecializedActorTaskScheduler::intro2_type57_completed_owner(
    const entity::EntityManager& store, std::uint32_t entity_id,
    const SpecializedActorTaskFamilyTable& families) const {
  // The two conditions cover different sides: the first reads the task slots on the entity, the
  // second the owner the scheduler holds. The missing entity is caught by the first, before any
  // adoption is tried.
  return at_rest(store, entity_id) &&
         (fresh_adoption_held(owners, store, entity_id, Family::Intro2Type57, families) ||
          fresh_adoption_held(owners, store, entity_id, Family::Intro2Type57Tumble, families));
}

bool SpecializedActorTaskScheduler::intro2_type57_tumble_completed_owner(
    const entity::EntityManager& store, std::uint32_t entity_id,
    const SpecializedActorTaskFamilyTable& families) const {
  // This is the narrower question: a yes here is also a yes to the type-57 question above, but a
  // plain owner answers yes only there.
  return at_rest(store, entity_id) &&
         fresh_adoption_held(owners, store, entity_id, Family::Intro2Type57Tumble, families);
}

bool SpecializedActorTaskScheduler::intro2_type10_completed_owner(
    const entity::EntityManager& store, std::uint32_t entity_id,
    const SpecializedActorTaskFamilyTable& families) const {
  // Either the plain or the tumble owner will do, and the plain one is tried first; the second
  // adoption is built only when the first does not match.
  return at_rest(store, entity_id) &&
         (fresh_adoption_held(owners, store, entity_id, Family::Intro2Type10, families) ||
          fresh_adoption_held(owners, store, entity_id, Family::Intro2Type10Tumble, families));
}

bool SpecializedActorTaskScheduler::intro2_type10_tumble_completed_owner(
    const entity::EntityManager& store, std::uint32_t entity_id,
    const SpecializedActorTaskFamilyTable& families) const {
  return at_rest(store, entity_id) &&
         fresh_adoption_held(owners, store, entity_id, Family::Intro2Type10Tumble, families);
}

bool SpecializedActorTaskScheduler::intro2_flyer_completed_owner(
    const entity::EntityManager& store, std::uint32_t entity_id,
    const SpecializedActorTaskFamilyTable& families) const {
  // Here the entity need only exist. Whether its tasks allow the change is left to the family's
  // own boundary test, without the common check of the slots.
  return store.find_entity(entity_id) != nullptr &&
         any_owner_at_boundary(store, entity_id, {Family::Intro2FlyerScheduler}, families);
}

bool SpecializedActorTaskScheduler::intro2_gun_turret_completed_owner(
    const entity::EntityManager& store, std::uint32_t entity_id,
    const SpecializedActorTaskFamilyTable& families) const {
  return at_rest(store, entity_id) && fresh_adoption_held(owners, store, entity_id, Family::Intro2GunTurret, families);
}

bool SpecializedActorTaskScheduler::intro2_type13_completed_owner(
    const entity::EntityManager& store, std::uint32_t entity_id,
    const SpecializedActorTaskFamilyTable& families) const {
  // The family's boundary test is used in place of a fresh adoption, so the held owner need not
  // equal the one that adoption would build now. The slots are checked besides.
  return at_rest(store, entity_id) &&
         any_owner_at_boundary(store, entity_id, {Family::Intro2Type13SearchAttack}, families);
}

bool SpecializedActorTaskScheduler::type43_completed_owner(const entity::EntityManager& store, std::uint32_t entity_id,
                                                           const SpecializedActorTaskFamilyTable& families) const {
  return at_rest(store, entity_id) && any_owner_at_boundary(store, entity_id, {Family::NativeType43}, families);
}

// Needs no family table: the entity must be of type 47 or 71 with its tasks at rest, and one of
// the two scheduler families must hold an owner for it. The owner's family is looked at, not the
// contents of its record.
bool SpecializedActorTaskScheduler::type47_completed_scheduler_owner(const entity::EntityManager& store,
                                                                     std::uint32_t entity_id) const {
  const entity::Entity* e = store.find_entity(entity_id);
  if (e == nullptr || (e->entity_type != 47 && e->entity_type != 71) || !actor_tasks_at_rest(*e)) return false;
  return owners.any_of(entity_id, [&](const SpecializedActorTaskOwner& o) {
    return family_in(o.bare_family(), {Family::OrdinaryType47Scheduler, Family::Intro2Type47Scheduler});
  });
}

bool SpecializedActorTaskScheduler::ordinary_type9_completed_walking_owner(const entity::EntityManager& store,
                                                                           std::uint32_t entity_id) const {
  const entity::Entity* e = store.find_entity(entity_id);
  if (e == nullptr || e->entity_type != entity::entity_type::PERSON || !actor_tasks_at_rest(*e)) return false;
  return owners.any_of(entity_id, [&](const SpecializedActorTaskOwner& o) {
    // The visit must name this entity and carry the same frame token as the owner's lease. If the
    // visit was completed under token 8 and the owner now holds token 9, the visit belongs to an
    // earlier lease and does not count.
    const auto visit = selected_root_completed_visit(o, store);
    const auto lease = o.type9_actor_lease();
    return visit && lease && visit->entity_id == entity_id && visit->frame_token == lease->frame_token;
  });
}

bool SpecializedActorTaskScheduler::main_base_person_completed_owner(
    const entity::EntityManager& store, std::uint32_t entity_id,
    const SpecializedActorTaskFamilyTable& families) const {
  // Being parked overrules both questions below. The first of them refuses an entity that is not a
  // person, so owners of the other two families are found by the second.
  if (is_parked(entity_id)) return false;
  return ordinary_type9_completed_walking_owner(store, entity_id) ||
         any_owner_at_boundary(store, entity_id, {Family::NativeType86, Family::NativeType123}, families);
}

// Like the three below it, this only asks, despite its name: it marks nothing, so there is nothing
// to undo when the caller does not go on. The answer holds only until the owner next ticks or is
// changed.
bool SpecializedActorTaskScheduler::begin_intro2_type8_external_mutation(
    const entity::EntityManager& store, std::uint32_t entity_id,
    const SpecializedActorTaskFamilyTable& families) const {
  return any_owner_at_boundary(store, entity_id, {Family::Intro2Type8}, families);
}
bool SpecializedActorTaskScheduler::begin_native_type123_external_mutation(
    const entity::EntityManager& store, std::uint32_t entity_id,
    const SpecializedActorTaskFamilyTable& families) const {
  return any_owner_at_boundary(store, entity_id, {Family::NativeType123}, families);
}
bool SpecializedActorTaskScheduler::begin_native_type86_external_mutation(
    const entity::EntityManager& store, std::uint32_t entity_id,
    const SpecializedActorTaskFamilyTable& families) const {
  return any_owner_at_boundary(store, entity_id, {Family::NativeType86}, families);
}
bool SpecializedActorTaskScheduler::begin_cleansing_vehicle_external_mutation(
    const entity::EntityManager& store, std::uint32_t entity_id,
    const SpecializedActorTaskFamilyTable& families) const {
  return any_owner_at_boundary(store, entity_id, {Family::CleansingVehicle}, families);
}

// The question is asked again right before the removal, and false leaves the owners as they were.
// The removal goes by entity id, not by the family that was asked about.
bool SpecializedActorTaskScheduler::take_cleansing_vehicle_external_mutation(
    const entity::EntityManager& store, std::uint32_t entity_id, const SpecializedActorTaskFamilyTable& families) {
  if (!begin_cleansing_vehicle_external_mutation(store, entity_id, families)) return false;
  remove_entity_owners(owners, entity_id);
  return true;
}

std::optional<ActorLease> SpecializedActorTaskScheduler::prepare_type9_cargo_attach(const entity::EntityManager& store,
                                                                                    std::uint32_t entity_id) const {
  // Only the entity's first owner is asked, as in `take_type9_for_cargo`. The frame token of the
  // lease given here is what that call wants back.
  const SpecializedActorTaskOwner* first = find_owner(entity_id);
  return first != nullptr ? selected_root_completed_visit(*first, store) : std::nullopt;
}

bool SpecializedActorTaskScheduler::take_type9_for_cargo(const entity::EntityManager& store, std::uint64_t frame_token,
                                                         std::uint32_t entity_id) {
  const auto at = owner_index(entity_id);
  // The visit is looked up afresh instead of relying on the earlier answer, because the owner may
  // have ticked or gone since then. A caller that comes with token 5 when the visit now carries 6
  // gets false, and nothing is removed.
  const std::optional<ActorLease> lease = at ? selected_root_completed_visit(owners[*at], store) : std::nullopt;
  if (!lease || lease->entity_id != entity_id || lease->frame_token != frame_token) return false;
  // Only the owner at this place is erased, and the others keep their order.
  owners.erase(owners.begin() + static_cast<std::ptrdiff_t>(*at));
  return true;
}

// Reads only. `take_class0_actor_external_mutation` repeats the same test before it removes
// anything, so an earlier yes that no longer holds is not acted on.
bool SpecializedActorTaskScheduler::prepare_class0_actor_external_mutation(
    const entity::EntityManager& store, std::uint32_t entity_id,
    const SpecializedActorTaskFamilyTable& families) const {
  return fresh_adoption_held(owners, store, entity_id, Family::Class0Actor, families);
}

bool SpecializedActorTaskScheduler::take_class0_actor_external_mutation(
    const entity::EntityManager& store, std::uint32_t entity_id, const SpecializedActorTaskFamilyTable& families) {
  if (!prepare_class0_actor_external_mutation(store, entity_id, families)) return false;
  remove_entity_owners(owners, entity_id);
  return true;
}

bool SpecializedActorTaskScheduler::prepare_portable_radar_external_mutation(
    const entity::EntityManager& store, std::uint32_t entity_id,
    const SpecializedActorTaskFamilyTable& families) const {
  return fresh_adoption_held(owners, store, entity_id, Family::PortableRadar, families);
}

bool SpecializedActorTaskScheduler::take_portable_radar_external_mutation(
    const entity::EntityManager& store, std::uint32_t entity_id, const SpecializedActorTaskFamilyTable& families) {
  // A held owner that no longer matches the live entity makes this false with the list untouched,
  // so the caller must not go on with its change.
  if (!prepare_portable_radar_external_mutation(store, entity_id, families)) return false;
  remove_entity_owners(owners, entity_id);
  return true;
}

namespace {

// A person's selected owner handed to its family for a hit under `lease`:
// when the family accepts, the owner of the current task it gives takes the
// owner's place and the lease word comes back; else the owner stays.
std::optional<std::uint64_t> handed_over_for_hit(SpecializedActorTaskOwner& owner, const entity::EntityManager& store,
                                                 const SpecializedActorTaskFamilyOperations& entry,
                                                 const ActorLease& lease) {
  // The owner is moved into its family here, so until one of the two assignments below has run its
  // place holds a moved-from value.
  auto converted = entry.into_completed_native_hit(std::move(owner), store);
  if (!converted) {
    // A refusal brings the owner back inside the error. It must be moved into its place again, or
    // the scheduler would be left with an emptied owner.
    owner = std::move(converted.error());
    return std::nullopt;
  }
  // `lease` must not refer into the owner, which has been moved from by now; the caller passes its
  // own copy. Frame token and entity id carry over from it, so the person keeps its lease and only
  // the authority and the lease word are new.
  owner = SpecializedActorTaskOwner::from_current_type9(std::move(converted->authority), lease.frame_token,
                                                        lease.entity_id, converted->lease_word);
  return converted->lease_word;
}

// A person asked again before its owner's next tick: the owner stands as a
// hit left it, so when its family would hand over the authority it holds,
// the owner built of that authority equals this one but for the lease word,
// and only the lease word is set (`moved`: whether it was another). Checked
// builds rebuild a copy and compare.
std::optional<std::uint64_t> kept_for_hit(SpecializedActorTaskOwner& owner, const entity::EntityManager& store,
                                          const SpecializedActorTaskFamilyOperations& entry, const ActorLease& lease,
                                          bool& moved) {
  // Both early returns leave the owner and `moved` untouched, so the caller can still go on to the
  // full hand-over.
  if (!stands_as_current_type9(owner)) return std::nullopt;
  const std::optional<std::uint64_t> lease_word = entry.standing_native_hit(owner, store);
  if (!lease_word) return std::nullopt;
#ifndef NDEBUG
  // The copy is taken and handed over before the lease word is set, so it starts from the same
  // owner that the short way starts from.
  SpecializedActorTaskOwner rebuilt = owner;
  const std::optional<std::uint64_t> rebuilt_word = handed_over_for_hit(rebuilt, store, entry, lease);
#else
  (void)lease;
#endif
  // Of the owner, only this word changes. `moved` becomes false when the same word was already
  // there, which lets the caller report that nothing was changed.
  moved = set_current_type9_lease_word(owner, *lease_word);
#ifndef NDEBUG
  // The comparison comes after the word is set, because before that the two owners may rightly
  // differ in it.
  if (rebuilt_word != lease_word || !(rebuilt == owner)) {
    qel_core::fatal_stop("a person's kept owner is the owner a hit rebuilds");
  }
  // The word the family gives comes from the owner's transaction counter,
  // never from the lease word it replaces: asked again, the owner keeps it.
  if (moved && (!stands_as_current_type9(owner) || entry.standing_native_hit(owner, store) != lease_word)) {
    qel_core::fatal_stop("a person's owner keeps the lease word a hit gives it");
  }
#endif
  return lease_word;
}

// A person's change begins at its first owner, `first` (none when it has
// none). Every answer but a selected owner's hand-over only reads.
NativeType9MutationBegun begin_native_type9_direct(SpecializedActorTaskOwner* first,
                                                   const entity::EntityManager& store, std::uint32_t entity_id,
                                                   const SpecializedActorTaskFamilyTable& families) {
  using Kind = NativeType9MutationStart::Kind;
  // An answer that only read carries both flags as true: the owner was not changed, and the next
  // ask finds it as it is now.
  const auto read = [](Kind kind) { return NativeType9MutationBegun{NativeType9MutationStart::of(kind), true, true}; };
  const NativeType9MutationBegun unavailable = read(Kind::Unavailable);
  const entity::Entity* person = store.find_entity(entity_id);
  if (person == nullptr) return unavailable;
  const std::uint64_t current = store.actor_lease(entity_id);
  // The person's allocation is proved in one of two ways. A receipt, when there is one, must
  // authenticate, name this entity and carry the current lease. Without one, the class-14 family's
  // allocation check decides. A receipt that fails is not tried the other way.
  if (person->type9_native_receipt) {
    const auto& receipt = *person->type9_native_receipt;
    if (!families.type9().native_receipt_authenticates(receipt, *person) || receipt.entity_id != entity_id ||
        receipt.frame_token != current) {
      return unavailable;
    }
  } else {
    const auto* intro2 = families.find(Family::Intro2Type9Class14);
    if (intro2 == nullptr || !intro2->manager_allocation_authenticates(store, *person)) return unavailable;
  }

  if (first == nullptr) return unavailable;
  SpecializedActorTaskOwner& owner = *first;
  const auto family = owner.bare_family();
  const auto lease = owner.type9_actor_lease();
  // From here on the family and the lease can be read without another check.
  if (!family || !carries_type9_lease(*family) || !lease) return unavailable;
  // The person as the Main-Base abort observes it: live, under the owner's lease.
  if (person->live != 1 || lease->frame_token != current || lease->entity_id != entity_id) return unavailable;

  const auto* entry = families.find(*family);
  // A lambda, so that the boundary is asked only for the families that need it; the selected
  // families are judged by their hand-over instead.
  const auto at_boundary = [&] { return entry != nullptr && entry->completed_boundary(owner, store); };
  switch (*family) {
    case Family::OrdinaryType9Carried:
      // A carried person needs its task slots at rest besides its family's boundary. The class-14
      // families below are judged by the boundary alone.
      return read(at_boundary() && actor_tasks_at_rest(*person) ? Kind::CarriedReady : Kind::Unavailable);
    case Family::OrdinaryType9Class14:
    case Family::Intro2Type9Class14:
      return read(at_boundary() ? Kind::HitBoundary : Kind::Unavailable);
    default:
      break;
  }
  // A family that carries a lease but is neither handled above nor selected cannot be handed over.
  if (!is_selected_type9(*family) || entry == nullptr) return unavailable;

  bool moved = false;
  // The short way is tried first, since it leaves the owner in place. When it gives no word it has
  // changed nothing, so the owner is still whole for the hand-over.
  std::optional<std::uint64_t> lease_word = kept_for_hit(owner, store, *entry, *lease, moved);
  // A kept owner holds the lease word a hit gives from now on, however the
  // word was before; a hand-over, taken or refused, has had the owner out of
  // its place, and the next ask finds it otherwise.
  const bool settled = lease_word.has_value();
  if (!lease_word) {
    // Set before the outcome is known: even a refused hand-over moves the owner out and back, so
    // it may not be reported as untouched.
    moved = true;
    lease_word = handed_over_for_hit(owner, store, *entry, *lease);
  }
  if (!lease_word) return {NativeType9MutationStart::of(Kind::Unavailable), false, false};
  // A kept owner with the same word gives true and true, a kept owner with a new word gives false
  // and true, and an owner that was handed over gives false and false.
  return {{Kind::CurrentTask, *lease_word, lease->frame_token, entity_id}, !moved, settled};
}

}  // namespace

NativeType9MutationStart begin_native_type9_external_mutation(std::vector<SpecializedActorTaskOwner>& owners,
                                                              const entity::EntityManager& store,
                                                              std::uint32_t entity_id,
                                                              const SpecializedActorTaskFamilyTable& families) {
  using Kind = NativeType9MutationStart::Kind;
  const EntityOwners found = find_entity_owners(owners, entity_id);
  if (!found.first_delivered) {
    // With no delivered owner the entity's first owner is used directly, or null when it has none,
    // which gives `Unavailable`. The two flags are dropped, as callers of this form get only the
    // start.
    return begin_native_type9_direct(found.first ? &owners[*found.first] : nullptr, store, entity_id, families).start;
  }

  // A delivered person: its held owner goes through the change alone, and
  // whatever owner comes out is wrapped again at the wrapper's place.
  if (!delivered_type9_contact_authenticates(owners[*found.first], store)) {
    return NativeType9MutationStart::of(Kind::Unavailable);
  }
  return delivered_type9_contact::run_unwrapped(
      owners, *found.first_delivered, entity_id, [&](std::vector<SpecializedActorTaskOwner>& alone) {
        // The place is looked up again because the index found above belongs to the full list, not
        // to the one that holds the unwrapped owner alone.
        const std::optional<std::size_t> first = find_entity_owners(alone, entity_id).first;
        return begin_native_type9_direct(first ? &alone[*first] : nullptr, store, entity_id, families).start;
      });
}

NativeType9MutationStart begin_native_type9_external_mutation(OwnerList& owners, const entity::EntityManager& store,
                                                              std::uint32_t entity_id,
                                                              const SpecializedActorTaskFamilyTable& families) {
  // The whole set of the entity's owners is searched for a wrapper, since one behind the first
  // owner also calls for the unwrapping way.
  const bool delivered =
      owners.any_of(entity_id, [](const SpecializedActorTaskOwner& o) { return o.delivered_contact() != nullptr; });
  if (delivered) {
    // The cast picks the overload for the plain vector. Without it the call would choose this same
    // function again and never end.
    return begin_native_type9_external_mutation(static_cast<std::vector<SpecializedActorTaskOwner>&>(owners), store,
                                                entity_id, families);
  }
  return begin_native_type9_direct(owners.first_of(entity_id), store, entity_id, families).start;
}

NativeType9MutationBegun begin_native_type9_external_mutation_at(SpecializedActorTaskOwner* first,
                                                                 const entity::EntityManager& store,
                                                                 std::uint32_t entity_id,
                                                                 const SpecializedActorTaskFamilyTable& families) {
  // Takes the caller's owner as given and looks for neither an earlier owner nor a delivered
  // wrapper. In return the caller gets the two flags that the other forms drop.
  return begin_native_type9_direct(first, store, entity_id, families);
}

NativeType9MutationStart SpecializedActorTaskScheduler::begin_native_type9_external_mutation(
    const entity::EntityManager& store, std::uint32_t entity_id, const SpecializedActorTaskFamilyTable& families) {
  // The namespace must be written out, because inside the class the bare name finds this member
  // and hides the free functions.
  return specialized_actor_task_production::begin_native_type9_external_mutation(owners, store, entity_id, families);
}

bool SpecializedActorTaskScheduler::finish_native_type47_external_mutation(
    const entity::EntityManager& store, std::uint32_t entity_id, const SpecializedActorTaskFamilyTable& families) {
  const entity::Entity* actor = store.find_entity(entity_id);
  const auto* entry = families.find(Family::Intro2Type47Scheduler);
  // The actor's allocation is proved before any owner is looked at. On this return, as on every
  // other false, the held graphs are unchanged.
  if (actor == nullptr || entry == nullptr || !entry->manager_allocation_authenticates(store, *actor)) return false;
  const std::uint64_t current = store.actor_lease(entity_id);
  for (SpecializedActorTaskOwner& o : owners) {
    auto* record = o.get_if<Family::Intro2Type47Scheduler>();
    // Owners of another entity, of an earlier lease or with a pending record are skipped, not
    // taken as a refusal, so a fitting owner later in the list is still found.
    if (record == nullptr || record->entity_id != entity_id || record->frame_token != current || record_pending(o)) {
      continue;
    }
    // The owner takes in the graph the change left, when its boundary holds with that graph as its own.
    auto graph = intro2_type47::CompletedTaskGraph::capture(*actor);
    if (!graph) continue;
    // The new graph is tried on a copy of the owner, so the held record changes only after the
    // boundary has been found to hold with it. The graph is copied into the trial because the
    // original is moved into the record afterwards.
    SpecializedActorTaskOwner taken = o;
    taken.get_if<Family::Intro2Type47Scheduler>()->completed_graph = *graph;
    if (!entry->completed_boundary(taken, store)) continue;
    record->completed_graph = std::move(*graph);
    return true;
  }
  return false;
}

// The whole record is compared, not just the entity, so an owner that has since moved on to
// another state is kept. If none matches, nothing happens.
void SpecializedActorTaskScheduler::retire_intro2_type57_tumble(const Intro2Type57TumbleOwner& record) {
  owners.erase_if([&](const SpecializedActorTaskOwner& o) {
    const auto* held = o.get_if<Family::Intro2Type57Tumble>();
    return held != nullptr && *held == record;
  });
}

// Matches by the whole record, as for type 57, and leaves the actor's owners of other families
// alone.
void SpecializedActorTaskScheduler::retire_intro2_type10_tumble(const Intro2Type10TumbleOwner& record) {
  owners.erase_if([&](const SpecializedActorTaskOwner& o) {
    const auto* held = o.get_if<Family::Intro2Type10Tumble>();
    return held != nullptr && *held == record;
  });
}

// Unlike the operations that take an owner for a change, this asks about neither boundary nor
// rest: the removal depends on nothing but the id.
void SpecializedActorTaskScheduler::retire_swallowed_body(std::uint32_t entity_id) {
  remove_entity_owners(owners, entity_id);
}

std::optional<LevelOneFactoryArrivalOwner> SpecializedActorTaskScheduler::release_level_one_factory_arrival(
    std::uint32_t entity_id) {
  // Matches entity and family together, so an owner of another family for the same entity is
  // neither released nor erased.
  const auto at = std::ranges::find_if(owners, [&](const SpecializedActorTaskOwner& o) {
    return o.entity_id() == entity_id && o.bare_family() == Family::LevelOneFactoryArrival;
  });
  if (at == owners.end()) return std::nullopt;
  // The record is moved out before the erase, which destroys the owner it came from and
  // invalidates `at`. The caller then holds the only copy of the record that this owner had.
  std::optional<LevelOneFactoryArrivalOwner> released(std::move(*at->get_if<Family::LevelOneFactoryArrival>()));
  owners.erase(at);
  return released;
}

}  // namespace qel_game::specialized_actor_task_production
