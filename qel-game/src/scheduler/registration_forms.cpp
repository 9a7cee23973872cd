// Registration from outside the per-frame pass: particle hits, contacts,
// captures, cargo, deaths, the Main-Base abort and the network world hand the
// scheduler an actor's new owner through its family's register operation.

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_game/scheduler/delivered_type9_contact.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::specialized_actor_task_production {

namespace {

// Types for which retire_shared_fish tries a fresh adoption before it removes the owner: a fish of
// type 25 can be readopted, one of type 19 is just removed.
constexpr std::uint32_t SHARED_FISH_READOPTED_TYPES[] = {21, 25, 37};

// Narrows a checked registration to success or refusal. A refusal moves through with its rejected
// record and conflict, while a replaced record is destroyed here, so the caller cannot tell a
// replacement from an append.
template <class Record>
std::expected<void, SpecializedActorTaskRegistrationFailure<Record>> drop_replaced(
    std::expected<std::optional<Record>, SpecializedActorTaskRegistrationFailure<Record>> registration) {
  if (!registration) return std::unexpected(std::move(registration.error()));
  return {};
}

}  // namespace

// Asks every owner of the entity, because a parked one may stand behind a bare one: with a bare
// owner at position 0 and a parked one at position 2 the answer is still true. An entity without
// owners is not parked.
bool SpecializedActorTaskScheduler::is_parked(std::uint32_t entity_id) const {
  return owners.any_of(entity_id, [](const SpecializedActorTaskOwner& o) { return o.contact_prefix() != nullptr; });
}

// Takes over unconditionally: all earlier owners of the entity go, a parked one included, and the
// new owner lands at the end. With owners listed for entities 7, 5, 7, installing for 7 leaves 5,
// 7.
void SpecializedActorTaskScheduler::install_owner(SpecializedActorTaskOwner owner) {
  owners.install(std::move(owner));
}

// The same takeover as install_owner, except that a parked owner blocks it. The new owner is then
// discarded and the void result does not tell the caller.
void SpecializedActorTaskScheduler::install_unless_parked(SpecializedActorTaskOwner owner) {
  if (is_parked(owner.entity_id())) return;
  owners.install(std::move(owner));
}

// Keeps the list position instead of moving the entity to the end. The first owner is overwritten
// whatever its family, and later owners of the same entity stay: with entities 4, 7, 9, 7 the new
// owner takes position 1 and the last 7 remains.
void SpecializedActorTaskScheduler::replace_unless_parked(SpecializedActorTaskOwner owner) {
  if (is_parked(owner.entity_id())) return;
  if (SpecializedActorTaskOwner* first = owners.first_of(owner.entity_id())) {
    *first = std::move(owner);
  } else {
    // Nothing to overwrite, so the entity joins at the end of the list.
    owners.push_back(std::move(owner));
  }
}

// A person keeps its delivered-contact wrapper through its change to the
// class-14 family.
void SpecializedActorTaskScheduler::install_class14_form(SpecializedActorTaskOwner owner) {
  // One walk answers both questions asked below. The position it reports holds only while the list
  // is unchanged, so the wrapper has to be consulted before the install.
  const EntityOwners found = find_entity_owners(owners, owner.entity_id());
  // Parked is tested ahead of delivered: an entity with both kinds of owner keeps its list as it
  // is and the new owner is dropped.
  if (found.parked) return;
  if (found.first_delivered) {
    // No wrapper of the entity stands before the first one the walk found.
    owner = delivered_type9_contact::preserve_retirement(std::span(owners).subspan(*found.first_delivered),
                                                         std::move(owner));
  }
  // The install removes the old wrapper along with the entity's other owners, so a wrapper
  // survives only as part of the new owner. A wrapper with token 70 is carried over to a class-14
  // owner with token 70, while one with token 71 goes in bare.
  owners.install(std::move(owner));
}

namespace {
// Texts for fatal_stop when a record of one family went in and another family came back. An
// ordinary refusal does not use them, it is returned as an error. The two pairs differ in wording
// alone; the carried pair serves register_type9_carried.
constexpr const char* FORM_D_ATTEMPTED =
    "internal error: entered unreachable code: registration failure preserves its attempted family";
constexpr const char* FORM_D_REPLACED =
    "internal error: entered unreachable code: same-family replacement preserves its family";
constexpr const char* CARRIED_ATTEMPTED =
    "internal error: entered unreachable code: failed registration preserves its attempted carried receipt";
constexpr const char* CARRIED_REPLACED =
    "internal error: entered unreachable code: same-family registration preserves its carried receipt";
}  // namespace

// Typed layer over register_owner: wraps the record, lets register_owner decide, and unwraps
// whatever owner comes back. The caller sees an empty optional after an append, the previous
// record after a replacement in place, or a failure that returns the rejected record, so a refused
// record is not lost.
template <SpecializedActorTaskFamily F>
CheckedRegistration<F> SpecializedActorTaskScheduler::register_checked(OwnerRecord<F> record,
                                                                       const char* attempted_message,
                                                                       const char* replaced_message) {
  SpecializedActorTaskRegistration registration = register_owner(SpecializedActorTaskOwner::make<F>(std::move(record)));
  if (!registration) {
    auto& failure = registration.error();
    OwnerRecord<F>* rejected = failure.rejected.template get_if<F>();
    // The rejected owner is the one built from F above, so a null here means a broken invariant
    // rather than a refusal. The dereference that follows relies on fatal_stop not returning.
    if (rejected == nullptr) qel_core::fatal_stop(attempted_message);
    return std::unexpected(
        SpecializedActorTaskRegistrationFailure<OwnerRecord<F>>{std::move(*rejected), failure.conflict});
  }
  // Two layers must be told apart: the outer expected says the owner was accepted, the inner
  // optional says whether it displaced one.
  if (!*registration) return std::optional<OwnerRecord<F>>{};
  OwnerRecord<F>* previous = (*registration)->template get_if<F>();
  // register_owner replaces an owner only when both families agree, so the displaced owner is
  // expected to hold a record of F as well.
  if (previous == nullptr) qel_core::fatal_stop(replaced_message);
  return std::optional<OwnerRecord<F>>(std::move(*previous));
}

// Also the way back in for retire_shared_fish: replacing in place lets a readopted fish keep its
// place in the list.
void SpecializedActorTaskScheduler::register_shared_fish(OwnerRecord<SpecializedActorTaskFamily::SharedFish> record) {
  replace_unless_parked(SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::SharedFish>(std::move(record)));
}

// A parked entity keeps its parked owner and this record is dropped. An unparked one loses all its
// earlier owners, whatever their families.
void SpecializedActorTaskScheduler::register_intro2_type17(
    OwnerRecord<SpecializedActorTaskFamily::Intro2Type17> record) {
  install_unless_parked(SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::Intro2Type17>(std::move(record)));
}

// Refused when the entity's first owner is parked or belongs to another family. No owner is
// cleared beforehand, unlike in register_type47_common_dying, so a caller has to handle the
// refusal.
DroppingRegistration<SpecializedActorTaskFamily::Type17CommonDying>
SpecializedActorTaskScheduler::register_type17_common_dying(
    OwnerRecord<SpecializedActorTaskFamily::Type17CommonDying> record) {
  return drop_replaced(register_checked<SpecializedActorTaskFamily::Type17CommonDying>(
      std::move(record), FORM_D_ATTEMPTED, FORM_D_REPLACED));
}

// Differs from the type-17 dying form in that an owner of another family is removed instead of
// causing a refusal; a parked owner still wins, without a report.
void SpecializedActorTaskScheduler::register_intro2_common_dying(
    OwnerRecord<SpecializedActorTaskFamily::Intro2CommonDying> record) {
  install_unless_parked(
      SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::Intro2CommonDying>(std::move(record)));
}

// Does not ask is_parked, and neither do the type-57 tumble and flyer forms below: a parked
// wrapper is removed together with the owner it holds.
void SpecializedActorTaskScheduler::register_intro2_type10_tumble(
    OwnerRecord<SpecializedActorTaskFamily::Intro2Type10Tumble> record) {
  install_owner(SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::Intro2Type10Tumble>(std::move(record)));
}

void SpecializedActorTaskScheduler::register_intro2_type57_tumble(
    OwnerRecord<SpecializedActorTaskFamily::Intro2Type57Tumble> record) {
  install_owner(SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::Intro2Type57Tumble>(std::move(record)));
}

void SpecializedActorTaskScheduler::register_intro2_flyer(
    OwnerRecord<SpecializedActorTaskFamily::Intro2FlyerScheduler> record) {
  install_owner(SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::Intro2FlyerScheduler>(std::move(record)));
}

// Registering twice for one entity leaves a single owner, the later one, at the end of the list.
void SpecializedActorTaskScheduler::register_main_base(OwnerRecord<SpecializedActorTaskFamily::MainBase> record) {
  install_owner(SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::MainBase>(std::move(record)));
}

void SpecializedActorTaskScheduler::register_intro2_type8(OwnerRecord<SpecializedActorTaskFamily::Intro2Type8> record) {
  install_unless_parked(SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::Intro2Type8>(std::move(record)));
}

void SpecializedActorTaskScheduler::register_native_type123(
    OwnerRecord<SpecializedActorTaskFamily::NativeType123> record) {
  install_unless_parked(SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::NativeType123>(std::move(record)));
}

void SpecializedActorTaskScheduler::register_native_type86(
    OwnerRecord<SpecializedActorTaskFamily::NativeType86> record) {
  install_unless_parked(SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::NativeType86>(std::move(record)));
}

// Takes over a parked entity, unlike the type-8, type-123 and type-86 forms above. Switching it to
// install_unless_parked would let a parked owner silently block the new one.
void SpecializedActorTaskScheduler::register_intro2_type66(
    OwnerRecord<SpecializedActorTaskFamily::Intro2Type66> record) {
  install_owner(SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::Intro2Type66>(std::move(record)));
}

void SpecializedActorTaskScheduler::register_type43(OwnerRecord<SpecializedActorTaskFamily::NativeType43> record) {
  install_unless_parked(SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::NativeType43>(std::move(record)));
}

// The caller receives the replaced record as well as any refusal. If entity 7 is owned by
// Intro2Type8, the list stays as it is and the conflict names Intro2Type8 as existing and this
// family as attempted.
CheckedRegistration<SpecializedActorTaskFamily::MainBaseType9Exploding>
SpecializedActorTaskScheduler::register_main_base_type9_exploding(
    OwnerRecord<SpecializedActorTaskFamily::MainBaseType9Exploding> record) {
  return register_checked<SpecializedActorTaskFamily::MainBaseType9Exploding>(std::move(record), FORM_D_ATTEMPTED,
                                                                              FORM_D_REPLACED);
}

// Clears the two type-47 scheduler families first, because register_owner compares against the
// entity's first owner and would refuse the dying record over either of them.
DroppingRegistration<SpecializedActorTaskFamily::Type47CommonDying>
SpecializedActorTaskScheduler::register_type47_common_dying(
    OwnerRecord<SpecializedActorTaskFamily::Type47CommonDying> record) {
  // The id is copied into the predicate, which leaves the record whole for the move below. Owners
  // of other families are not touched here.
  owners.erase_if([id = record.entity_id](const SpecializedActorTaskOwner& o) {
    const auto family = o.bare_family();
    return o.entity_id() == id && (family == SpecializedActorTaskFamily::OrdinaryType47Scheduler ||
                                   family == SpecializedActorTaskFamily::Intro2Type47Scheduler);
  });
  // An owner that survived the removal can still cause a refusal, for example one of a third
  // family. The scheduler owners removed above are not put back in that case.
  return drop_replaced(register_checked<SpecializedActorTaskFamily::Type47CommonDying>(
      std::move(record), FORM_D_ATTEMPTED, FORM_D_REPLACED));
}

void SpecializedActorTaskScheduler::register_class0_actor(OwnerRecord<SpecializedActorTaskFamily::Class0Actor> record) {
  install_owner(SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::Class0Actor>(std::move(record)));
}

// A parked owner refuses this form even when the family it holds is the same one, since
// register_owner tests for the prefix separately from the family.
CheckedRegistration<SpecializedActorTaskFamily::MainBaseType66Production>
SpecializedActorTaskScheduler::register_main_base_type66_production(
    OwnerRecord<SpecializedActorTaskFamily::MainBaseType66Production> record) {
  return register_checked<SpecializedActorTaskFamily::MainBaseType66Production>(std::move(record), FORM_D_ATTEMPTED,
                                                                                FORM_D_REPLACED);
}

CheckedRegistration<SpecializedActorTaskFamily::MainBaseType54SeaLevel>
SpecializedActorTaskScheduler::register_main_base_type54_sea_level(
    OwnerRecord<SpecializedActorTaskFamily::MainBaseType54SeaLevel> record) {
  return register_checked<SpecializedActorTaskFamily::MainBaseType54SeaLevel>(std::move(record), FORM_D_ATTEMPTED,
                                                                              FORM_D_REPLACED);
}

void SpecializedActorTaskScheduler::register_cleansing_vehicle(
    OwnerRecord<SpecializedActorTaskFamily::CleansingVehicle> record) {
  install_unless_parked(
      SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::CleansingVehicle>(std::move(record)));
}

void SpecializedActorTaskScheduler::register_portable_radar(
    OwnerRecord<SpecializedActorTaskFamily::PortableRadar> record) {
  install_owner(SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::PortableRadar>(std::move(record)));
}

// Replaces in place: with entity 3 before entity 7, a new carried record for 7 stays behind 3, and
// the old record for 7 goes back to the caller.
CheckedRegistration<SpecializedActorTaskFamily::OrdinaryType9Carried>
SpecializedActorTaskScheduler::register_type9_carried(
    OwnerRecord<SpecializedActorTaskFamily::OrdinaryType9Carried> record) {
  return register_checked<SpecializedActorTaskFamily::OrdinaryType9Carried>(std::move(record), CARRIED_ATTEMPTED,
                                                                            CARRIED_REPLACED);
}

// Goes through install_class14_form rather than a plain install, so that a delivered-contact
// wrapper with a matching token is kept around the new owner.
void SpecializedActorTaskScheduler::register_intro2_type9_class14(
    OwnerRecord<SpecializedActorTaskFamily::Intro2Type9Class14> record) {
  install_class14_form(
      SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::Intro2Type9Class14>(std::move(record)));
}

void SpecializedActorTaskScheduler::register_type76_family(
    OwnerRecord<SpecializedActorTaskFamily::NativeType76Family> record) {
  install_unless_parked(
      SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::NativeType76Family>(std::move(record)));
}

void SpecializedActorTaskScheduler::register_type28(OwnerRecord<SpecializedActorTaskFamily::NativeType28> record) {
  install_unless_parked(SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::NativeType28>(std::move(record)));
}

void SpecializedActorTaskScheduler::register_type18(OwnerRecord<SpecializedActorTaskFamily::NativeType18> record) {
  install_unless_parked(SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::NativeType18>(std::move(record)));
}

void SpecializedActorTaskScheduler::register_type122(OwnerRecord<SpecializedActorTaskFamily::NativeType122> record) {
  install_unless_parked(SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::NativeType122>(std::move(record)));
}

void SpecializedActorTaskScheduler::register_intro2_type58(
    OwnerRecord<SpecializedActorTaskFamily::Intro2Type58> record) {
  install_unless_parked(SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::Intro2Type58>(std::move(record)));
}

void SpecializedActorTaskScheduler::register_intro2_type53(
    OwnerRecord<SpecializedActorTaskFamily::Intro2Type53> record) {
  install_unless_parked(SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::Intro2Type53>(std::move(record)));
}

void SpecializedActorTaskScheduler::register_type31_family(
    OwnerRecord<SpecializedActorTaskFamily::NativeType31Family> record) {
  install_unless_parked(
      SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::NativeType31Family>(std::move(record)));
}

void SpecializedActorTaskScheduler::register_type30(OwnerRecord<SpecializedActorTaskFamily::NativeType30> record) {
  install_unless_parked(SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::NativeType30>(std::move(record)));
}

// Unconditional, although the forms on both sides of it give way to a parked owner.
void SpecializedActorTaskScheduler::register_intro2_type26(
    OwnerRecord<SpecializedActorTaskFamily::Intro2Type26> record) {
  install_owner(SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::Intro2Type26>(std::move(record)));
}

void SpecializedActorTaskScheduler::register_intro2_type94(
    OwnerRecord<SpecializedActorTaskFamily::Intro2Type94> record) {
  install_unless_parked(SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::Intro2Type94>(std::move(record)));
}

void SpecializedActorTaskScheduler::register_intro2_type16(
    OwnerRecord<SpecializedActorTaskFamily::Intro2Type16> record) {
  install_owner(SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::Intro2Type16>(std::move(record)));
}

void SpecializedActorTaskScheduler::register_rolling_boulder(
    OwnerRecord<SpecializedActorTaskFamily::RollingBoulder> record) {
  install_owner(SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::RollingBoulder>(std::move(record)));
}

void SpecializedActorTaskScheduler::register_intro2_gun_turret(
    OwnerRecord<SpecializedActorTaskFamily::Intro2GunTurret> record) {
  install_owner(SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::Intro2GunTurret>(std::move(record)));
}

void SpecializedActorTaskScheduler::register_type12_family(
    OwnerRecord<SpecializedActorTaskFamily::NativeType12Family> record) {
  install_unless_parked(
      SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::NativeType12Family>(std::move(record)));
}

void SpecializedActorTaskScheduler::register_type38_family(
    OwnerRecord<SpecializedActorTaskFamily::NativeType38Family> record) {
  install_unless_parked(
      SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::NativeType38Family>(std::move(record)));
}

// Unconditional: with a bare and a parked owner for entity 7, both are removed and this record
// becomes the entity's sole owner.
void SpecializedActorTaskScheduler::register_intro2_type10(
    OwnerRecord<SpecializedActorTaskFamily::Intro2Type10> record) {
  install_owner(SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::Intro2Type10>(std::move(record)));
}

void SpecializedActorTaskScheduler::register_intro2_type13_search_attack(
    OwnerRecord<SpecializedActorTaskFamily::Intro2Type13SearchAttack> record) {
  install_owner(
      SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::Intro2Type13SearchAttack>(std::move(record)));
}

void SpecializedActorTaskScheduler::register_intro2_type57(
    OwnerRecord<SpecializedActorTaskFamily::Intro2Type57> record) {
  install_owner(SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::Intro2Type57>(std::move(record)));
}

// Ends a fish's current ownership either by replacing it with a freshly adopted record or by
// removing it. Each condition that fails on the way to the adoption falls through to the removal,
// so an absent entity, a missing family entry, another type and a declined adoption all end the
// same way.
void SpecializedActorTaskScheduler::retire_shared_fish(const entity::EntityManager& store, std::uint32_t entity_id,
                                                       const SpecializedActorTaskFamilyTable& families) {
  const entity::Entity* fish = store.find_entity(entity_id);
  const auto* family = families.find(SpecializedActorTaskFamily::SharedFish);
  // Both null tests come before the type search, which reads through the fish pointer.
  if (fish != nullptr && family != nullptr &&
      std::ranges::find(SHARED_FISH_READOPTED_TYPES, fish->entity_type) != std::end(SHARED_FISH_READOPTED_TYPES)) {
    if (auto adopted = family->adopt(store, *fish)) {
      // An adoption that yields some other family is not registered; its result is discarded and
      // the removal below runs.
      if (auto* record = adopted->get_if<SpecializedActorTaskFamily::SharedFish>()) {
        register_shared_fish(std::move(*record));
        // Returning here is essential: the removal below matches the same entity and family and
        // would take out the owner just registered.
        return;
      }
    }
  }
  // Matches the family as well as the entity, so an owner of another family stays: entity 3 with a
  // SharedFish and an Intro2Type57 owner keeps the latter.
  owners.erase_if([entity_id](const SpecializedActorTaskOwner& o) {
    return o.entity_id() == entity_id && o.bare_family() == SpecializedActorTaskFamily::SharedFish;
  });
}

}  // namespace qel_game::specialized_actor_task_production
