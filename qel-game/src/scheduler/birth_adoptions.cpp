/*
 * Gives the scheduler owners for entities, made from their birth records or published task graphs.
 * Births go through `adopt_births`, which collects candidates and checks each again before taking
 * its owner. The opening world's people follow the same two steps but are handed over by the
 * scheduler's own adoption call. Flyers, type-13 and type-47 entities are read in one pass and
 * their owners appended after it. Family-specific questions go to a `BirthAdoptionServices`, whose
 * shipped version forwards them to the family modules.
 */
#include "qel_game/scheduler/birth_adoptions.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_game/families/intro2_flyers/family.hpp"
#include "qel_game/families/intro2_type13/graphs.hpp"
#include "qel_game/families/intro2_type13/live.hpp"
#include "qel_game/families/intro2_type47/world.hpp"
#include "qel_game/families/intro2_type8/profile.hpp"
#include "qel_game/families/native_type86/profile.hpp"
#include "qel_game/families/native_type123/birth.hpp"
#include "qel_game/families/shared_type47/live.hpp"

namespace qel_game::specialized_actor_task_production {

namespace {

using Family = SpecializedActorTaskFamily;
using BirthFamily = BirthAdoptionServices::BirthFamily;
using actor_task_owner::ActorTaskSlot;

Family family_of(BirthFamily family) {
  switch (family) {
    case BirthFamily::NativeType123:
      return Family::NativeType123;
    case BirthFamily::NativeType86:
      return Family::NativeType86;
    case BirthFamily::Intro2Type8:
      break;
  }
  return Family::Intro2Type8;
}

// A birth record is current while it names the entity under the store's
// present frame token.
bool birth_current(const entity::EntityManager& store, const entity::Entity& e) {
  return e.pending_birth && e.pending_birth->entity_id == e.id &&
         e.pending_birth->frame_token == store.actor_lease(e.id);
}

// Returns how many owners were appended. A birth the family refuses is skipped and can be tried
// again on a later call while its record stays current.
std::uint64_t adopt_births(SpecializedActorTaskScheduler& scheduler, const entity::EntityManager& store,
                           BirthAdoptionServices& services, BirthFamily family, bool skip_network_bodies) {
  // Only an entity with a current birth can be adopted; the owner lookup, a
  // walk of the owners, is left for those few (this runs every frame).
  std::vector<std::uint32_t> ids;
  for (const entity::Entity& e : store.entities()) {
    if (skip_network_bodies && e.network_body) continue;
    if (birth_current(store, e) && !scheduler.has_owner(e.id)) ids.push_back(e.id);
  }
  std::uint64_t count = 0;
  // Ids, not pointers, are carried over from the first pass, so each entity is found anew and must
  // still have a current birth.
  for (const std::uint32_t id : ids) {
    const entity::Entity* e = store.find_entity(id);
    if (e == nullptr || !services.allocation_authenticates(family, store, *e) || !birth_current(store, *e)) continue;
    std::optional<SpecializedActorTaskOwner> owner = services.take_birth(family, *e);
    if (!owner) continue;
    // By now the family has accepted the birth, so an owner of another family or entity is a
    // broken contract, not a refusal; going on would let it drive the wrong entity.
    if (owner->bare_family() != family_of(family) || owner->entity_id() != id) {
      qel_core::fatal_stop("a birth's owner is of its family and drives the born entity");
    }
    scheduler.owners.push_back(std::move(*owner));
    ++count;
  }
  return count;
}

// Everything the opening world recorded at the person's birth still holds.
bool birth_unchanged(const entity::Entity& e) {
  // The record is dereferenced without a test, so the caller must have checked that it is there.
  const entity::Intro2Type9BirthRecord& record = *e.intro2_type9_birth;
  // Cleared on transfer, so a person already handed over fails here while it stays cleared.
  if (!record.transfer_pending) return false;
  const auto* context = e.behavior_context.known_value();
  // The context can be missing in two ways, not known or known to be absent, and either one
  // refuses.
  if (context == nullptr || !*context || record.behavior_context != **context) return false;
  const auto* selection = e.initial_behavior.known_value();
  if (selection == nullptr || !*selection || (*selection)->program == nullptr || e.behavior_program_flag != 0) {
    return false;
  }
  // The context is built afresh from the selected program and compared as well, so a program that
  // no longer leads to the recorded context is refused even when the entity's own context matched
  // above.
  if (entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*(*selection)->program) !=
      record.behavior_context) {
    return false;
  }
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    if (e.actor_tasks.task_in_slot(slot) != record.slot_tasks[static_cast<std::size_t>(slot)]) return false;
  }
  return e.transfer_hold_flag == 0;
}

}  // namespace

// One instance, built on the first call and shared through the adoptions' default argument. The
// class has no fields, so sharing it carries no state between calls.
BirthAdoptionServices& shipped_birth_adoption_services() {
  static ShippedBirthAdoptionServices shipped;
  return shipped;
}

void adopt_native_type123(SpecializedActorTaskScheduler& scheduler, const entity::EntityManager& store,
                          BirthAdoptionServices& services) {
  adopt_births(scheduler, store, services, BirthFamily::NativeType123, false);
}

void adopt_native_type86(SpecializedActorTaskScheduler& scheduler, const entity::EntityManager& store,
                         BirthAdoptionServices& services) {
  adopt_births(scheduler, store, services, BirthFamily::NativeType86, true);
}

std::uint64_t adopt_intro2_type8(SpecializedActorTaskScheduler& scheduler, const entity::EntityManager& store,
                                 BirthAdoptionServices& services) {
  return adopt_births(scheduler, store, services, BirthFamily::Intro2Type8, true);
}

// Unlike the other adoptions this one needs a mutable store: it clears the person's transfer flag
// and passes the store on to the scheduler.
void adopt_intro2_type9(SpecializedActorTaskScheduler& scheduler, entity::EntityManager& store,
                        BirthAdoptionServices& services, const SpecializedActorTaskFamilyTable& families) {
  std::vector<std::uint32_t> ids;
  for (const entity::Entity& e : store.entities()) {
    if (services.intro2_type9_allocation_authenticates(store, e) && !scheduler.has_owner(e.id)) {
      ids.push_back(e.id);
    }
  }
  for (const std::uint32_t id : ids) {
    entity::Entity* e = store.find_entity(id);
    if (e == nullptr || !services.intro2_type9_allocation_authenticates(store, *e) || !e->intro2_type9_birth) continue;
    if (!birth_unchanged(*e)) continue;
    std::optional<OrdinaryType9CurrentTaskAuthority> authority = services.from_completed_native_visit(*e);
    if (!authority) continue;
    // Cleared only once the authority is in hand, so the refusals above leave the person waiting
    // for a later call.
    e->intro2_type9_birth->transfer_pending = false;
    // A result that tests true means failure here. The birth has just been checked, so a failure
    // is treated as a broken rule and not as one more refusal.
    if (scheduler.adopt_type9_current_task(store, std::move(*authority), families)) {
      qel_core::fatal_stop("authenticated native birth retains its graph during transfer");
    }
  }
}

bool ShippedBirthAdoptionServices::allocation_authenticates(BirthFamily family, const entity::EntityManager& store,
                                                            const entity::Entity& entity) {
  if (family == BirthFamily::NativeType123) {
    return native_type123::native_type123_manager_allocation_authenticates(store, entity.id);
  }
  if (family == BirthFamily::Intro2Type8) {
    // The runtime must be tested before its token is read. The token has to equal the entity's
    // present lease, so an allocation made under another token is refused.
    return intro2_type8::intro2_type8_allocation_authenticates(entity) && entity.intro2_type8_runtime &&
           entity.intro2_type8_runtime->allocation.frame_token == store.actor_lease(entity.id);
  }
  return family == BirthFamily::NativeType86 && native_type86::native_type86_allocation_authenticates(entity) &&
         entity.type86_runtime && entity.type86_runtime->allocation.frame_token == store.actor_lease(entity.id);
}

std::optional<SpecializedActorTaskOwner> ShippedBirthAdoptionServices::take_birth(BirthFamily family,
                                                                                const entity::Entity& entity) {
  if (family == BirthFamily::NativeType123) {
    // The runtime's own flag must still mark the birth as pending. Types 123 and 86 are tested for
    // it in this function; for type 8 the answer rests on its `birth_owner`.
    if (!entity.type123_runtime || !entity.type123_runtime->birth_pending) return std::nullopt;
    auto owner = native_type123::birth_owner(entity);
    if (!owner) return std::nullopt;
    return SpecializedActorTaskOwner::make<Family::NativeType123>(std::move(*owner));
  }
  if (family == BirthFamily::Intro2Type8) {
    auto owner = intro2_type8::birth_owner(entity);
    if (!owner) return std::nullopt;
    return SpecializedActorTaskOwner::make<Family::Intro2Type8>(std::move(*owner));
  }
  if (family != BirthFamily::NativeType86 || !entity.type86_runtime || !entity.type86_runtime->birth_pending) {
    return std::nullopt;
  }
  // The owner itself keeps the person from being adopted twice.
  auto owner = native_type86::birth_owner(entity);
  if (!owner) return std::nullopt;
  return SpecializedActorTaskOwner::make<Family::NativeType86>(std::move(*owner));
}

std::optional<Intro2FlyerSchedulerOwner> ShippedBirthAdoptionServices::adopt_published_flyer(
    const entity::Entity& entity) {
  return intro2_flyers::adopt_published_flyer_owner(entity);
}

bool ShippedBirthAdoptionServices::type13_manager_allocation_authenticates(const entity::EntityManager& store,
                                                                           std::uint32_t id) {
  return intro2_type13::type13_manager_allocation_authenticates(store, id);
}

bool ShippedBirthAdoptionServices::intro2_type47_cohort_runtime_authenticates(const entity::Entity& entity) {
  return shared_type47::intro2_type47_cohort_runtime_authenticates(entity);
}

bool ShippedBirthAdoptionServices::native_type47_construction_authenticates(
    const shared_type47::NativeType47Construction& record, const entity::Entity& entity) {
  return shared_type47::entity_authenticates(record, entity);
}

// Answers only whether a graph can be captured and discards it; the guard adoption captures it
// again to keep it.
bool ShippedBirthAdoptionServices::capture_completed_task_graph(const entity::Entity& entity) {
  return intro2_type47::CompletedTaskGraph::capture(entity).has_value();
}

bool ShippedBirthAdoptionServices::type47_known_graph(const entity::Entity& entity) {
  return shared_type47::type47_live_graph_is_initial_guard(entity) ||
         shared_type47::type47_live_graph_is_initial_wander(entity);
}

std::optional<std::uint32_t> ShippedBirthAdoptionServices::adopt_published_type13(const entity::Entity& entity) {
  auto owner = intro2_type13::adopt_published(entity);
  if (!owner) return std::nullopt;
  return owner->entity_id;
}

// Whether a flyer is taken rests on the service's answer alone: the scheduler is not asked for an
// existing owner.
std::uint64_t adopt_intro2_flyers(SpecializedActorTaskScheduler& scheduler, std::span<const entity::Entity> entities,
                                  BirthAdoptionServices& services) {
  std::vector<SpecializedActorTaskOwner> adopted;
  for (const entity::Entity& e : entities) {
    std::optional<Intro2FlyerSchedulerOwner> owner = services.adopt_published_flyer(e);
    if (!owner) continue;
    // Accepting a flyer without this runtime breaks the service's contract. The stop comes before
    // any of the gathered owners reaches the scheduler.
    if (!e.flyer_body) qel_core::fatal_stop("an adopted flyer carries its flyer runtime");
    adopted.push_back(SpecializedActorTaskOwner::make<Family::Intro2FlyerScheduler>(*owner));
  }
  for (SpecializedActorTaskOwner& owner : adopted) scheduler.owners.push_back(std::move(owner));
  return adopted.size();
}

std::uint64_t adopt_intro2_type13_search_attack(SpecializedActorTaskScheduler& scheduler,
                                                const entity::EntityManager& store, BirthAdoptionServices& services) {
  // Owners are gathered here and appended after the loop, so `has_owner` answers for the scheduler
  // as it stood at the call.
  std::vector<SpecializedActorTaskOwner> adopted;
  for (const entity::Entity& e : store.entities()) {
    if (e.entity_type != 13 || scheduler.has_owner(e.id)) continue;
    if (!services.type13_manager_allocation_authenticates(store, e.id)) continue;
    const std::optional<std::uint32_t> named = services.adopt_published_type13(e);
    // The owner is built for the id the graph names, not for `e.id`, so that entity must be in the
    // store before its lease is read.
    if (!named || store.find_entity(*named) == nullptr) continue;
    adopted.push_back(SpecializedActorTaskOwner::make<Family::Intro2Type13SearchAttack>(
        Intro2Type13WorldOwner{store.actor_lease(*named), *named, Intro2Type13WorldOwner::ADOPTED, *named,
                               std::nullopt, std::nullopt}));
  }
  for (SpecializedActorTaskOwner& owner : adopted) scheduler.owners.push_back(std::move(owner));
  return adopted.size();
}

std::uint64_t adopt_intro2_type47_guards(SpecializedActorTaskScheduler& scheduler, const entity::EntityManager& store,
                                         BirthAdoptionServices& services) {
  std::vector<SpecializedActorTaskOwner> adopted;
  for (const entity::Entity& e : store.entities()) {
    if (scheduler.has_owner(e.id)) continue;
    // Without a construction record the cohort check stands in for it. With one, the record must
    // match the entity's id and present lease: a record stamped 12 on an entity whose lease is now
    // 15 is refused.
    if (!e.native_type47_construction) {
      if (!services.intro2_type47_cohort_runtime_authenticates(e)) continue;
    } else {
      const shared_type47::NativeType47Construction& record = *e.native_type47_construction;
      if (!services.native_type47_construction_authenticates(record, e) || record.entity_id != e.id ||
          record.allocation_stamp != store.actor_lease(e.id)) {
        continue;
      }
    }
    // Both kinds of entity reach this line; one with a construction record has not been asked the
    // cohort question until now.
    if (!services.intro2_type47_cohort_runtime_authenticates(e) || !services.type47_known_graph(e)) continue;
    if (!services.capture_completed_task_graph(e)) continue;
    Intro2Type47WorldOwner owner{.frame_token = store.actor_lease(e.id), .entity_id = e.id};
    // The graph kept is captured from the entity here, not taken from the service. If the service
    // said yes but this capture gives none, the owner is still adopted, with `completed_graph`
    // left at its default.
    if (auto graph = intro2_type47::CompletedTaskGraph::capture(e)) owner.completed_graph = std::move(*graph);
    adopted.push_back(SpecializedActorTaskOwner::make<Family::Intro2Type47Scheduler>(std::move(owner)));
  }
  for (SpecializedActorTaskOwner& owner : adopted) scheduler.owners.push_back(std::move(owner));
  return adopted.size();
}

}  // namespace qel_game::specialized_actor_task_production
