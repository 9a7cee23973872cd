#pragma once

// The actor-task scheduler: one task owner per actor, their registration and
// adoption after a load, and the per-frame pass that ticks each actor through
// its family's table entry. It may include actors/, population/, hits/ and
// world_fx/, and the families through the table; never main/.

// The specialized actor-task scheduler: for every actor of a level that runs
// specialized behaviour, exactly one owner of the actor's family. The main
// loop keeps one scheduler for the whole run: empty at first, emptied whenever
// the level's entity store is dropped (and when a level's adoption fails),
// refilled by the adoptions after a level is built, and ticked once a frame.
//
// Actors are named by their entity id only; the scheduler never holds a
// reference into the entity store. Lookups take the first owner, in list
// order, that drives the id; `owners` finds it through its index by entity.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "qel_game/population/type60_exploding_ring_live.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/scheduler/owners/actor_lease.hpp"
#include "qel_game/scheduler/owners/ordinary_type9_current_task.hpp"
#include "qel_game/actors/possession/live.hpp"
#include "qel_game/scheduler/capture.hpp"
#include "qel_game/scheduler/family.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/scheduler/native_ground.hpp"
#include "qel_game/scheduler/owner.hpp"
#include "qel_game/scheduler/owner_list.hpp"

namespace qel_game::specialized_actor_task_production {

// An owner was refused because another family's owner (or a parked one)
// already drives the entity.
struct SpecializedActorTaskRegistrationConflict {
  std::uint32_t entity_id = 0;
  SpecializedActorTaskFamily existing = SpecializedActorTaskFamily::OrdinaryType9Carried;
  SpecializedActorTaskFamily attempted = SpecializedActorTaskFamily::OrdinaryType9Carried;
  friend constexpr bool operator==(const SpecializedActorTaskRegistrationConflict&,
                                   const SpecializedActorTaskRegistrationConflict&) = default;
};
std::string debug_text(const SpecializedActorTaskRegistrationConflict& conflict);

// A refused registration hands the attempted owner back whole.
template <class Rejected>
struct SpecializedActorTaskRegistrationFailure {
  Rejected rejected;
  SpecializedActorTaskRegistrationConflict conflict;
};

// Success: the owner it replaced, if any.
using SpecializedActorTaskRegistration =
    std::expected<std::optional<SpecializedActorTaskOwner>,
                  SpecializedActorTaskRegistrationFailure<SpecializedActorTaskOwner>>;

// Why the fresh level-one people could not be adopted.
struct OrdinaryType9SelectedLoadAdoptionError {
  enum class Kind : std::uint8_t {
    RegisteredEntityConflict,   // the scheduler already has an owner for this person
    OwnerAuthenticationFailed,  // the retained owner does not match its person, or the person is missing
    ActorUnavailable,           // the person or its construction receipt gives no current lease
  };
  Kind kind = Kind::OwnerAuthenticationFailed;
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const OrdinaryType9SelectedLoadAdoptionError&,
                                   const OrdinaryType9SelectedLoadAdoptionError&) = default;
};
std::string debug_text(const OrdinaryType9SelectedLoadAdoptionError& error);

// A person's lease as the Main-Base abort and the fresh adoption take it.
using MainBaseAbortActorLease = ActorLease;

static_assert(std::is_same_v<actor_task_owner::ActorTaskId, decltype(Class14ExplodingTaskLease::exploding_task_id)>);

// A class-14 owner registered after a checked death; the 32-bit state word of
// the class-14 owner it replaced, if it replaced one.
struct OrdinaryType9Class14Adoption {
  Class14ExplodingTaskLease lease;
  std::optional<std::uint32_t> replaced_phase_word;
  friend constexpr bool operator==(const OrdinaryType9Class14Adoption&, const OrdinaryType9Class14Adoption&) = default;
};

// What a person's particle hit asks of its owner: tag 0 asks for the owner of
// the task graph the hit gave it.
struct NativeType9HitGraphRequest {
  std::uint8_t tag = 0;
  std::uint64_t lease_word = 0;
  std::uint64_t frame_token = 0;
  std::uint32_t entity_id = 0;
};

// Whether the owner, parked or a native ground actor's with an outside change
// pending, makes native_ground_has_pending_prefix true for its entity.
bool holds_native_ground_pending_prefix(const SpecializedActorTaskOwner& owner);
// Whether the owner's own family record marks an outside change pending; a
// wrapper, or a record without that mark, has none.
bool record_pending(const SpecializedActorTaskOwner& owner);
// Marks an outside change pending on the owner's own family record, where
// the record has the mark; a wrapper, or a record without it, is left alone.
void set_record_pending(SpecializedActorTaskOwner& owner);

// Why a weapon born during play got no owner.
struct NativeWeaponRegistrationBlock {
  enum class Kind : std::uint8_t {
    OwnerUnavailable,  // the weapon no longer matches its birth record
    Conflict,          // another owner drives its entity
  };
  Kind kind = Kind::OwnerUnavailable;
  SpecializedActorTaskRegistrationConflict conflict;  // Conflict only
  friend constexpr bool operator==(const NativeWeaponRegistrationBlock&,
                                   const NativeWeaponRegistrationBlock&) = default;
};
// `OwnerUnavailable`, `Conflict(SpecializedActorTaskRegistrationConflict { ... })`.
std::string debug_text(const NativeWeaponRegistrationBlock& block);

// Whether a weapon's birth record still matches its live weapon: the lease is
// the store's and the one its weapon record was stamped with, the record
// names the entity, the entity is a weapon of the record's kind and type, and
// its three task slots hold the recorded tasks.
bool native_entity_weapon_owner_authenticates(const NativeEntityWeaponOwner& owner, const entity::EntityManager& store);

using Type60ExplodingRingRegistration =
    std::expected<std::optional<Type60ExplodingRingProductionOwner>,
                  SpecializedActorTaskRegistrationFailure<Type60ExplodingRingProductionOwner>>;

// The checked registrations: success carries the replaced owner's record
// (none when appended), or nothing where the replaced owner is dropped.
template <SpecializedActorTaskFamily F>
using CheckedRegistration =
    std::expected<std::optional<OwnerRecord<F>>, SpecializedActorTaskRegistrationFailure<OwnerRecord<F>>>;
template <SpecializedActorTaskFamily F>
using DroppingRegistration = std::expected<void, SpecializedActorTaskRegistrationFailure<OwnerRecord<F>>>;

// `SpecializedActorTaskRegistrationFailure { rejected: <owner>, conflict: ... }`.
template <class Rejected>
std::string debug_text(const SpecializedActorTaskRegistrationFailure<Rejected>& failure) {
  std::string rejected;
  if constexpr (std::is_same_v<Rejected, SpecializedActorTaskOwner>) {
    rejected = debug_text(failure.rejected);
  } else {
    rejected = debug_text(SpecializedActorTaskOwner::make<family_of_record<Rejected>()>(failure.rejected));
  }
  return "SpecializedActorTaskRegistrationFailure { rejected: " + rejected +
         ", conflict: " + debug_text(failure.conflict) + " }";
}

// How an outside change to a person may begin.
struct NativeType9MutationStart {
  enum class Kind : std::uint8_t {
    CurrentTask,   // the selected owner was at its boundary and now runs the person's current task
    CarriedReady,  // the person is carried and its carried task is alive and at rest
    HitBoundary,   // a class-14 owner stands at its completed hit boundary
    Unavailable,   // any check failed
  };
  Kind kind = Kind::Unavailable;
  // CurrentTask only.
  std::uint64_t lease_word = 0;
  std::uint64_t frame_token = 0;
  std::uint32_t entity_id = 0;

  static NativeType9MutationStart of(Kind kind) { return {kind, 0, 0, 0}; }
  friend constexpr bool operator==(const NativeType9MutationStart&, const NativeType9MutationStart&) = default;
};
std::string debug_text(const NativeType9MutationStart& start);

// What radial or attached-particle damage asks for an actor it killed: the
// dying or terminal owner the actor now needs, or (NativeGroundDeferred) that
// its owners go.
namespace death_publication {
struct NativeGroundDeferred {
  std::uint64_t behavior_context = 0;
  std::uint64_t lease_word = 0;
  std::uint32_t entity_id = 0;
};
template <SpecializedActorTaskFamily F>
struct Installing {
  static constexpr SpecializedActorTaskFamily FAMILY = F;
  OwnerRecord<F> record;
};
// A person's exploding death: the lease of its exploding task.
template <SpecializedActorTaskFamily F>
struct Class14 {
  static constexpr SpecializedActorTaskFamily FAMILY = F;
  Class14ExplodingTaskLease lease;
};
}  // namespace death_publication

using DynamicRadialDeathPublication =
    std::variant<death_publication::NativeGroundDeferred,
                 death_publication::Installing<SpecializedActorTaskFamily::Intro2CommonDying>,  // Intro2Class12
                 death_publication::Installing<SpecializedActorTaskFamily::Intro2Type8>,
                 death_publication::Installing<SpecializedActorTaskFamily::NativeType123>,
                 death_publication::Installing<SpecializedActorTaskFamily::NativeType86>,
                 death_publication::Installing<SpecializedActorTaskFamily::Intro2Type66>,
                 death_publication::Installing<SpecializedActorTaskFamily::MainBase>,
                 death_publication::Installing<SpecializedActorTaskFamily::Intro2Type10Tumble>,
                 death_publication::Installing<SpecializedActorTaskFamily::Intro2Type57Tumble>,
                 death_publication::Installing<SpecializedActorTaskFamily::Type47CommonDying>,  // Type47Class12
                 death_publication::Class14<SpecializedActorTaskFamily::OrdinaryType9Class14>,  // Type9Class14
                 death_publication::Class14<SpecializedActorTaskFamily::Intro2Type9Class14>>;

// Where a live radial target stopped, as the radial damage reports it.
struct DynamicRadialLiveBlock {
  std::uint32_t target_id = 0;
  std::uint8_t phase = 0;
  bool target_prefix_committed = false;  // the target had already changed when it stopped
  std::uint8_t reason = 0;
  friend constexpr bool operator==(const DynamicRadialLiveBlock&, const DynamicRadialLiveBlock&) = default;
};

// What one radial damage did to live actors.
struct DynamicRadialLiveOutcome {
  std::uint64_t accepted_targets = 0;
  std::vector<std::uint32_t> completed_target_ids;
  std::vector<DynamicRadialDeathPublication> death_publications;
  std::optional<DynamicRadialLiveBlock> blocked;
};

// An explosion source's terminal death (the scheduler reads its entity id).
using Class49TerminalReceipt = class49_death::Class49TerminalReceipt;

// May an outside pass change the actor now? True only while its owner among
// `owners` stands at its completed boundary, or the actor needs none (a
// power-up nobody drives). The list changes only for a delivered person
// (its wrapper is taken off and put back around whatever owner the person
// keeps) and for a person whose selected owner moves on to its current task.
bool prepare_intro2_radial_actor_mutation(std::vector<SpecializedActorTaskOwner>& owners,
                                          const entity::EntityManager& store, std::uint32_t entity_id,
                                          const SpecializedActorTaskFamilyTable& families = shipped_family_table());
// The same over the scheduler's list, through its index.
bool prepare_intro2_radial_actor_mutation(OwnerList& owners, const entity::EntityManager& store,
                                          std::uint32_t entity_id,
                                          const SpecializedActorTaskFamilyTable& families = shipped_family_table());

// The list form of the scheduler's begin_native_type9_external_mutation.
NativeType9MutationStart begin_native_type9_external_mutation(
    std::vector<SpecializedActorTaskOwner>& owners, const entity::EntityManager& store, std::uint32_t entity_id,
    const SpecializedActorTaskFamilyTable& families = shipped_family_table());

// A person's class-14 owner as its exploding death under `lease` starts it.
SpecializedActorTaskOwner intro2_type9_class14_owner(const Class14ExplodingTaskLease& lease);
// An ordinary person's class-14 owner for the exploding task under `lease`.
SpecializedActorTaskOwner ordinary_type9_class14_owner(const Class14ExplodingTaskLease& lease);

// What one walk of an owner list finds about the owners of one entity, so
// that an operation that must look at all of them walks the list once.
struct EntityOwners {
  std::optional<std::size_t> first;            // the first owner that drives the entity
  std::optional<std::size_t> first_delivered;  // the first of them that is a delivered person's wrapper
  bool parked = false;                         // one of them is a contact prefix
};
EntityOwners find_entity_owners(std::span<const SpecializedActorTaskOwner> owners, std::uint32_t entity_id);
EntityOwners find_entity_owners(const OwnerList& owners, std::uint32_t entity_id);
// Removes every owner of the entity, in order; `from` may skip the owners a
// walk already found to drive other entities.
void remove_entity_owners(std::vector<SpecializedActorTaskOwner>& owners, std::uint32_t entity_id,
                          std::size_t from = 0);
void remove_entity_owners(OwnerList& owners, std::uint32_t entity_id, std::size_t from = 0);

// The two-list form of the death publications, for a pass that holds the
// owners it has still to tick (`current`) apart from those it has ticked
// (`next`): a new owner goes to `current` when its entity is among
// `remaining_ids`, else to `next`.
void register_radial_death_publications(std::vector<SpecializedActorTaskOwner>& current,
                                        std::vector<SpecializedActorTaskOwner>& next,
                                        std::span<const std::uint32_t> remaining_ids,
                                        std::span<const DynamicRadialDeathPublication> publications);

// Parks the owner of an explosion source whose exploding death begins, so
// that it is not ticked while its terminal runs: behind a contact prefix for
// the families that park, or as the gun turret's blocked-prefix owner in
// place. Anything else is left as it is.
void park_class49_terminal_owner(std::vector<SpecializedActorTaskOwner>& owners, const entity::EntityManager& store,
                                 std::uint32_t entity_id,
                                 const SpecializedActorTaskFamilyTable& families = shipped_family_table());

// The list form of the scheduler's park_native_contact_prefix.
bool park_native_contact_prefix(std::vector<SpecializedActorTaskOwner>& owners, const entity::EntityManager& store,
                                std::uint32_t entity_id);
bool park_native_contact_prefix(OwnerList& owners, const entity::EntityManager& store, std::uint32_t entity_id);

// Whether every occupied task slot of the entity names a task that is alive
// and not inside its callback.
bool actor_tasks_at_rest(const entity::Entity& entity);

// Some owner of the entity among `owners`, of a family in `asked`, that its
// family finds at its completed boundary (radial_custody.cpp).
bool owner_at_completed_boundary(std::span<const SpecializedActorTaskOwner> owners, const entity::EntityManager& store,
                                 std::uint32_t entity_id, std::initializer_list<SpecializedActorTaskFamily> asked,
                                 const SpecializedActorTaskFamilyTable& families);

class SpecializedActorTaskScheduler {
 public:
  OwnerList owners;
  // The Main Base ticks' progression records; the main loop takes them whole once a frame.
  std::vector<PendingProgressionEvent> pending_progression_events;
  // Hive diagnostic lines already printed, for the whole run.
  std::vector<std::string> reported_hive_diagnostics;
  std::optional<possession::live::Released> released_possession;
  std::optional<possession::live::Possession> possession;
  // Set to stop the main loop's walk over a frame's entity weapons.
  std::uint8_t weapon_pass_stop = 0;
  // What the families' ticks work in, kept from pass to pass; lent to every
  // tick through its context.
  FamilyTickStorage tick_storage;

  // The position of the first owner that drives `entity_id`, wrappers included.
  std::optional<std::size_t> owner_index(std::uint32_t entity_id) const;
  const SpecializedActorTaskOwner* find_owner(std::uint32_t entity_id) const;
  bool has_owner(std::uint32_t entity_id) const { return owners.holds(entity_id); }

  // Registers `owner`: appended when no owner drives its entity; replacing, in
  // place, an owner of the same family (a delivered contact holding that
  // family included); refused with a conflict, and handed back, when the
  // entity's owner is of another family or parked. Never stops the program.
  SpecializedActorTaskRegistration register_owner(SpecializedActorTaskOwner owner);

  // Parks the entity's owner behind a contact prefix, in place, while a hit
  // or contact acts on the actor (contact_prefix.cpp). True when it is now, or
  // already was, parked; false, changing nothing, for an entity not in the
  // store, no owner, an owner of a family that cannot be parked, or an owner
  // whose lease is not the store's current one.
  bool park_native_contact_prefix(const entity::EntityManager& store, std::uint32_t entity_id);

  // A parked owner drives the entity, or an owner of a native ground family
  // (the ground actors, the type-76, -38, -12 and -31 families, type 30 and
  // the rolling boulders; not type 43) has taken in an outside change it
  // has not finished with (contact_prefix.cpp).
  bool native_ground_has_pending_prefix(std::uint32_t entity_id) const;

  // A complete, independent copy of the scheduler, for the Main-Base abort
  // transaction and the frozen world presentation (abort_fork.cpp): every
  // owner forked in order, every other field copied (the kept tick storage
  // starts empty).
  SpecializedActorTaskScheduler fork_for_main_base_abort_transaction(
      const SpecializedActorTaskFamilyTable& families = shipped_family_table()) const;

  // Writes each hive diagnostic line to standard error unless an equal line
  // was written before in this run (hive.cpp).
  void record_hive_diagnostics(std::span<const std::string> lines);

  // Births during play (birth_registration.cpp).

  // Registers the owner of a ring just built: appended, or in place of the
  // ring family's owner of that entity (handed back); refused with the
  // conflict, and the owner handed back, when another family's owner or a
  // parked one drives the entity.
  Type60ExplodingRingRegistration register_type60_exploding_ring(
      const entity::type60_exploding_ring_live::Type60ExplodingRingTaskLease& lease);
  // The same for a ring owner record already built (a ring the Main-Base
  // abort took and gives back).
  Type60ExplodingRingRegistration register_type60_exploding_ring_record(Type60ExplodingRingProductionOwner record);
  // Takes the store's pending weapon births (the list is left empty) and
  // registers each, in order, as a weapon owner. A birth that no longer
  // authenticates or that conflicts is lost and reported on standard error;
  // the blocks are returned in order, with the entity ids.
  std::vector<std::pair<std::uint32_t, NativeWeaponRegistrationBlock>> register_pending_entity_weapon_births(
      entity::EntityManager& store);

  // Drops every owner and the possession records. The progression events,
  // the hive diagnostics already printed and the weapon-pass flag stay.
  void clear_after_manager_reset();

  // People's owners (type9_owners.cpp).

  // Installs the owner of the task graph a particle hit gave a person, in
  // place of the person's owner. Empty when replaced; else the authority,
  // handed back untouched.
  std::optional<OrdinaryType9CurrentTaskAuthority> replace_native_type9_hit_graph(
      const entity::EntityManager& store, OrdinaryType9CurrentTaskAuthority authority,
      const NativeType9HitGraphRequest& request,
      const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  // Consumes the completed Wander visits of the people the player craft
  // touches, all or none. Empty when all were accepted; else the first id
  // that was not (nothing consumed then).
  std::optional<std::uint32_t> consume_type9_player_contact_visits(
      const entity::EntityManager& store, std::span<const std::uint32_t> ids,
      const SpecializedActorTaskFamilyTable& families = shipped_family_table());

  // Fresh person and class-14 adoption (type9_adoption.cpp).

  // Turns the fresh level-one people's selected initial productions into
  // owners, all or none: on failure the store's retained productions stand as
  // before and no owner is added. Success: how many were adopted.
  std::expected<std::uint64_t, OrdinaryType9SelectedLoadAdoptionError> adopt_fresh_level1_type9_selected(
      entity::EntityManager& store, const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  // Installs the owner of a person's current task. Empty when installed; else
  // the authority, handed back unchanged.
  std::optional<OrdinaryType9CurrentTaskAuthority> adopt_type9_current_task(
      const entity::EntityManager& store, OrdinaryType9CurrentTaskAuthority authority,
      const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  // A person's class-14 owner after its checked death, in place of its bare
  // root-task owner.
  std::expected<OrdinaryType9Class14Adoption, SpecializedActorTaskRegistrationConflict>
  adopt_ordinary_type9_class14_after_checked_death(const Class14ExplodingTaskLease& lease);
  // Appends a class-14 owner, unchecked, when a lease is given.
  void adopt_class14_after_selected_consume(const std::optional<Class14ExplodingTaskLease>& lease);

  // Level adoption (level_adoption.cpp). Each walks the store in store order,
  // asks its family's entry for an owner of each entity, skips entities that
  // already have an owner, and appends the rest in walk order. A family
  // without an entry adopts nothing.
  std::uint64_t adopt_intro2_type26(const entity::EntityManager& store,
                                    const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  void adopt_intro2_type53(const entity::EntityManager& store,
                           const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  void adopt_type122(const entity::EntityManager& store,
                     const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  void adopt_type18(const entity::EntityManager& store,
                    const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  void adopt_type28(const entity::EntityManager& store,
                    const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  void adopt_type76_family(const entity::EntityManager& store,
                           const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  void adopt_type30(const entity::EntityManager& store,
                    const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  void adopt_rolling_boulders(const entity::EntityManager& store,
                              const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  void adopt_type40(const entity::EntityManager& store,
                    const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  void adopt_type56(const entity::EntityManager& store,
                    const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  // Builds the ground-actor view itself for the type-43 actors its family
  // authenticates (behaviour context present, descriptor of class 7).
  void adopt_type43(const entity::EntityManager& store,
                    const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  void adopt_type38_family(const entity::EntityManager& store,
                           const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  void adopt_type12_family(const entity::EntityManager& store,
                           const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  void adopt_type31_family(const entity::EntityManager& store,
                           const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  void adopt_shared_fish(const entity::EntityManager& store,
                         const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  void adopt_cleansing_vehicle(const entity::EntityManager& store,
                               const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  void adopt_intro2_type16(const entity::EntityManager& store,
                           const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  void adopt_intro2_type58(const entity::EntityManager& store,
                           const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  // As adopt_type43, for type 94 (descriptor of class 7, 9 or 33).
  void adopt_intro2_type94(const entity::EntityManager& store,
                           const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  void adopt_intro2_type66(const entity::EntityManager& store,
                           const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  // Also run by the cargo restore, before the load-time adoptions.
  void adopt_class0_actors(const entity::EntityManager& store,
                           const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  void adopt_portable_radars(const entity::EntityManager& store,
                             const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  void adopt_main_base(const entity::EntityManager& store,
                       const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  void adopt_intro2_type10(const entity::EntityManager& store,
                           const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  void adopt_intro2_type57(const entity::EntityManager& store,
                           const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  void adopt_intro2_gun_turret(const entity::EntityManager& store,
                               const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  void adopt_intro2_type17(const entity::EntityManager& store,
                           const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  // Over the entities alone, from their published graphs.
  std::uint64_t adopt_intro2_meteors(std::span<const entity::Entity> entities,
                                     const SpecializedActorTaskFamilyTable& families = shipped_family_table());

  // Registration from outside the pass (registration_forms.cpp). The
  // unchecked forms never fail: an install removes every owner the entity had
  // (a parked one included) and appends the new one; the forms that respect
  // a parked owner discard the new one silently while the entity is parked;
  // the shared fish replaces its entity's first owner in place. The checked
  // forms refuse, and hand the record back, when another family's owner or a
  // parked one drives the entity.
  void register_shared_fish(OwnerRecord<SpecializedActorTaskFamily::SharedFish> record);
  void register_intro2_type17(OwnerRecord<SpecializedActorTaskFamily::Intro2Type17> record);
  DroppingRegistration<SpecializedActorTaskFamily::Type17CommonDying> register_type17_common_dying(
      OwnerRecord<SpecializedActorTaskFamily::Type17CommonDying> record);
  void register_intro2_common_dying(OwnerRecord<SpecializedActorTaskFamily::Intro2CommonDying> record);
  void register_intro2_type10_tumble(OwnerRecord<SpecializedActorTaskFamily::Intro2Type10Tumble> record);
  void register_intro2_type57_tumble(OwnerRecord<SpecializedActorTaskFamily::Intro2Type57Tumble> record);
  void register_intro2_flyer(OwnerRecord<SpecializedActorTaskFamily::Intro2FlyerScheduler> record);
  void register_main_base(OwnerRecord<SpecializedActorTaskFamily::MainBase> record);
  void register_intro2_type8(OwnerRecord<SpecializedActorTaskFamily::Intro2Type8> record);
  void register_native_type123(OwnerRecord<SpecializedActorTaskFamily::NativeType123> record);
  void register_native_type86(OwnerRecord<SpecializedActorTaskFamily::NativeType86> record);
  void register_intro2_type66(OwnerRecord<SpecializedActorTaskFamily::Intro2Type66> record);
  void register_type43(OwnerRecord<SpecializedActorTaskFamily::NativeType43> record);
  CheckedRegistration<SpecializedActorTaskFamily::MainBaseType9Exploding> register_main_base_type9_exploding(
      OwnerRecord<SpecializedActorTaskFamily::MainBaseType9Exploding> record);
  DroppingRegistration<SpecializedActorTaskFamily::Type47CommonDying> register_type47_common_dying(
      OwnerRecord<SpecializedActorTaskFamily::Type47CommonDying> record);
  void register_class0_actor(OwnerRecord<SpecializedActorTaskFamily::Class0Actor> record);
  CheckedRegistration<SpecializedActorTaskFamily::MainBaseType66Production> register_main_base_type66_production(
      OwnerRecord<SpecializedActorTaskFamily::MainBaseType66Production> record);
  CheckedRegistration<SpecializedActorTaskFamily::MainBaseType54SeaLevel> register_main_base_type54_sea_level(
      OwnerRecord<SpecializedActorTaskFamily::MainBaseType54SeaLevel> record);
  void register_cleansing_vehicle(OwnerRecord<SpecializedActorTaskFamily::CleansingVehicle> record);
  void register_portable_radar(OwnerRecord<SpecializedActorTaskFamily::PortableRadar> record);
  CheckedRegistration<SpecializedActorTaskFamily::OrdinaryType9Carried> register_type9_carried(
      OwnerRecord<SpecializedActorTaskFamily::OrdinaryType9Carried> record);
  void register_intro2_type9_class14(OwnerRecord<SpecializedActorTaskFamily::Intro2Type9Class14> record);
  void register_type76_family(OwnerRecord<SpecializedActorTaskFamily::NativeType76Family> record);
  void register_type28(OwnerRecord<SpecializedActorTaskFamily::NativeType28> record);
  void register_type18(OwnerRecord<SpecializedActorTaskFamily::NativeType18> record);
  void register_type122(OwnerRecord<SpecializedActorTaskFamily::NativeType122> record);
  void register_intro2_type58(OwnerRecord<SpecializedActorTaskFamily::Intro2Type58> record);
  void register_intro2_type53(OwnerRecord<SpecializedActorTaskFamily::Intro2Type53> record);
  void register_type31_family(OwnerRecord<SpecializedActorTaskFamily::NativeType31Family> record);
  void register_type30(OwnerRecord<SpecializedActorTaskFamily::NativeType30> record);
  void register_intro2_type26(OwnerRecord<SpecializedActorTaskFamily::Intro2Type26> record);
  void register_intro2_type94(OwnerRecord<SpecializedActorTaskFamily::Intro2Type94> record);
  void register_intro2_type16(OwnerRecord<SpecializedActorTaskFamily::Intro2Type16> record);
  void register_rolling_boulder(OwnerRecord<SpecializedActorTaskFamily::RollingBoulder> record);
  void register_intro2_gun_turret(OwnerRecord<SpecializedActorTaskFamily::Intro2GunTurret> record);
  void register_type12_family(OwnerRecord<SpecializedActorTaskFamily::NativeType12Family> record);
  void register_type38_family(OwnerRecord<SpecializedActorTaskFamily::NativeType38Family> record);
  void register_intro2_type10(OwnerRecord<SpecializedActorTaskFamily::Intro2Type10> record);
  void register_intro2_type13_search_attack(OwnerRecord<SpecializedActorTaskFamily::Intro2Type13SearchAttack> record);
  void register_intro2_type57(OwnerRecord<SpecializedActorTaskFamily::Intro2Type57> record);
  // Re-adopts a shared fish that is still one (types 21, 25 and 37), in
  // place; otherwise removes the entity's shared-fish owners.
  void retire_shared_fish(const entity::EntityManager& store, std::uint32_t entity_id,
                          const SpecializedActorTaskFamilyTable& families = shipped_family_table());

  // Death publications (radial_death_publications.cpp): each, in order,
  // installs its owner in place of the entity's owners, unless the entity is
  // parked; NativeGroundDeferred removes the entity's owners, parked or not.
  void register_radial_death_publications(std::span<const DynamicRadialDeathPublication> publications);

  // Completed-boundary queries (outside_mutations.cpp). They only read.
  bool is_parked(std::uint32_t entity_id) const;
  bool intro2_type57_has_pending_prefix(std::uint32_t entity_id) const;
  bool intro2_type10_has_pending_prefix(std::uint32_t entity_id) const;
  bool shared_fish_has_pending_prefix(std::uint32_t entity_id) const;
  bool type43_has_pending_prefix(std::uint32_t entity_id) const;
  bool intro2_type13_has_pending_prefix(std::uint32_t entity_id) const;
  bool intro2_gun_turret_has_pending_prefix(std::uint32_t entity_id) const;

  bool shared_fish_completed_owner(const entity::EntityManager& store, std::uint32_t entity_id,
                                   const SpecializedActorTaskFamilyTable& families = shipped_family_table()) const;
  bool intro2_type57_completed_owner(const entity::EntityManager& store, std::uint32_t entity_id,
                                     const SpecializedActorTaskFamilyTable& families = shipped_family_table()) const;
  bool intro2_type57_tumble_completed_owner(
      const entity::EntityManager& store, std::uint32_t entity_id,
      const SpecializedActorTaskFamilyTable& families = shipped_family_table()) const;
  bool intro2_type10_completed_owner(const entity::EntityManager& store, std::uint32_t entity_id,
                                     const SpecializedActorTaskFamilyTable& families = shipped_family_table()) const;
  bool intro2_type10_tumble_completed_owner(
      const entity::EntityManager& store, std::uint32_t entity_id,
      const SpecializedActorTaskFamilyTable& families = shipped_family_table()) const;
  bool intro2_flyer_completed_owner(const entity::EntityManager& store, std::uint32_t entity_id,
                                    const SpecializedActorTaskFamilyTable& families = shipped_family_table()) const;
  bool intro2_gun_turret_completed_owner(
      const entity::EntityManager& store, std::uint32_t entity_id,
      const SpecializedActorTaskFamilyTable& families = shipped_family_table()) const;
  bool intro2_type13_completed_owner(const entity::EntityManager& store, std::uint32_t entity_id,
                                     const SpecializedActorTaskFamilyTable& families = shipped_family_table()) const;
  bool type43_completed_owner(const entity::EntityManager& store, std::uint32_t entity_id,
                              const SpecializedActorTaskFamilyTable& families = shipped_family_table()) const;
  bool type47_completed_scheduler_owner(const entity::EntityManager& store, std::uint32_t entity_id) const;
  bool ordinary_type9_completed_walking_owner(const entity::EntityManager& store, std::uint32_t entity_id) const;
  bool main_base_person_completed_owner(const entity::EntityManager& store, std::uint32_t entity_id,
                                        const SpecializedActorTaskFamilyTable& families = shipped_family_table()) const;

  bool begin_intro2_type8_external_mutation(
      const entity::EntityManager& store, std::uint32_t entity_id,
      const SpecializedActorTaskFamilyTable& families = shipped_family_table()) const;
  bool begin_native_type123_external_mutation(
      const entity::EntityManager& store, std::uint32_t entity_id,
      const SpecializedActorTaskFamilyTable& families = shipped_family_table()) const;
  bool begin_native_type86_external_mutation(
      const entity::EntityManager& store, std::uint32_t entity_id,
      const SpecializedActorTaskFamilyTable& families = shipped_family_table()) const;
  bool begin_cleansing_vehicle_external_mutation(
      const entity::EntityManager& store, std::uint32_t entity_id,
      const SpecializedActorTaskFamilyTable& families = shipped_family_table()) const;

  // Taking an owner out for an outside change: the prepare tests only read;
  // the takes remove the entity's owners when their test passes.
  std::optional<ActorLease> prepare_type9_cargo_attach(const entity::EntityManager& store,
                                                       std::uint32_t entity_id) const;
  bool take_type9_for_cargo(const entity::EntityManager& store, std::uint64_t frame_token, std::uint32_t entity_id);
  bool prepare_class0_actor_external_mutation(
      const entity::EntityManager& store, std::uint32_t entity_id,
      const SpecializedActorTaskFamilyTable& families = shipped_family_table()) const;
  bool take_class0_actor_external_mutation(const entity::EntityManager& store, std::uint32_t entity_id,
                                           const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  bool prepare_portable_radar_external_mutation(
      const entity::EntityManager& store, std::uint32_t entity_id,
      const SpecializedActorTaskFamilyTable& families = shipped_family_table()) const;
  bool take_portable_radar_external_mutation(const entity::EntityManager& store, std::uint32_t entity_id,
                                             const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  // A cleansing vehicle's owners leave when one of them stands at its
  // completed-mutation boundary; its carrier's commit registers it anew.
  bool take_cleansing_vehicle_external_mutation(
      const entity::EntityManager& store, std::uint32_t entity_id,
      const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  // Puts a person through the start of an outside change; see
  // NativeType9MutationStart. A delivered person's wrapper is kept around
  // whatever owner it ends up holding.
  NativeType9MutationStart begin_native_type9_external_mutation(
      const entity::EntityManager& store, std::uint32_t entity_id,
      const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  // Whether a type-47 actor's scheduler owner, back at its resting phase,
  // takes in the actor's completed task graph.
  bool finish_native_type47_external_mutation(const entity::EntityManager& store, std::uint32_t entity_id,
                                              const SpecializedActorTaskFamilyTable& families = shipped_family_table());

  // Custody of outside changes (radial_custody.cpp, capture.cpp,
  // native_ground.cpp); radial_custody.hpp wraps them as the custody
  // interfaces.
  bool prepare_native_actor_mutation(const entity::EntityManager& store, std::uint32_t entity_id,
                                     const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  // Installs the outcome's death publications; when it stopped on a target
  // it had already changed, marks that target's owners as pending.
  void retain_dynamic_result(const DynamicRadialLiveOutcome& outcome);
  void park_class49_terminal(const entity::EntityManager& store, std::uint32_t entity_id,
                             const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  // Removes the dead source's owners; appends the ring's owner when its
  // death left an exploding ring.
  void finish_class49_terminal(const Class49TerminalReceipt& receipt,
                               std::optional<Type60ExplodingRingProductionOwner> ring);
  bool capture_child_mutation_ready(const entity::EntityManager& store, std::uint32_t child_id,
                                    const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  CaptureCustodyResult mutate_capture_child(entity::EntityManager& store, const CaptureChildMutation& mutation,
                                            CaptorCallback& captor,
                                            const SpecializedActorTaskFamilyTable& families = shipped_family_table());
  // The cargo side made the actor cargo (attached): its owners go.
  void finish_native_actor_attachment(std::uint32_t entity_id, bool attached);
  native_ground::SplitChildRegistration register_split_type56_child(
      OwnerRecord<SpecializedActorTaskFamily::NativeType56> state);
  native_ground::SplitChildRegistration register_split_type31_family_child(
      OwnerRecord<SpecializedActorTaskFamily::NativeType31Family> state);
  native_ground::SplitChildRegistration register_split_rolling_boulder_child(
      OwnerRecord<SpecializedActorTaskFamily::RollingBoulder> state);
  // A continuing death registers its dying owner (unless the actor is
  // parked); a plain end removes the actor's owners.
  void register_native_ground_terminal(native_ground::NativeGroundTerminal terminal);

  // Owners that have ended.
  void retire_intro2_type57_tumble(const Intro2Type57TumbleOwner& record);
  void retire_intro2_type10_tumble(const Intro2Type10TumbleOwner& record);
  void retire_swallowed_body(std::uint32_t entity_id);
  std::optional<LevelOneFactoryArrivalOwner> release_level_one_factory_arrival(std::uint32_t entity_id);

 private:
  void install_owner(SpecializedActorTaskOwner owner);
  void install_unless_parked(SpecializedActorTaskOwner owner);
  void replace_unless_parked(SpecializedActorTaskOwner owner);
  void install_class14_form(SpecializedActorTaskOwner owner);
  // Registers through register_owner; the messages are the fatal stops for a
  // refused owner that is not the one attempted and a replaced owner of
  // another family.
  template <SpecializedActorTaskFamily F>
  CheckedRegistration<F> register_checked(OwnerRecord<F> record, const char* attempted_message,
                                          const char* replaced_message);
  bool any_owner_at_boundary(const entity::EntityManager& store, std::uint32_t entity_id,
                             std::initializer_list<SpecializedActorTaskFamily> families_asked,
                             const SpecializedActorTaskFamilyTable& families) const;
  bool pending_in(std::uint32_t entity_id, std::initializer_list<SpecializedActorTaskFamily> families_asked) const;

  std::vector<SpecializedActorTaskOwner> collect_store_adoptions(const entity::EntityManager& store,
                                                                 SpecializedActorTaskFamily family,
                                                                 const SpecializedActorTaskFamilyTable& families) const;
  void append_adopted(std::vector<SpecializedActorTaskOwner> adopted);
  void adopt_store_family(const entity::EntityManager& store, SpecializedActorTaskFamily family,
                          const SpecializedActorTaskFamilyTable& families);
  template <SpecializedActorTaskFamily F>
  void adopt_ground_view(const entity::EntityManager& store, std::span<const std::uint8_t> behavior_classes,
                         const SpecializedActorTaskFamilyTable& families);
};

}  // namespace qel_game::specialized_actor_task_production
