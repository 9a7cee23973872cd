// Level adoption: after a level's entities are built, the actors each family
// recognises get one owner of that family, appended in store order. Adoption
// reads the store and never replaces or removes an owner; an entity that
// already has an owner is left to it, so an actor two families would take goes
// to the first adoption run.

#include <algorithm>
#include <array>

#include "qel_core/fatal.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::specialized_actor_task_production {

namespace {

using Family = SpecializedActorTaskFamily;

// Two things can be absent here: the entity's context may not be known at all, or it may be known
// to be empty. Both give null, so callers need a single test. The pointer leads into the context
// the entity holds, so a record that must outlast the entity's present state has to copy it.
const entity_behavior::BehaviorContextRuntime* behavior_context(const entity::Entity& e) {
  const auto* known = e.behavior_context.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

// The entities that have an owner when an adoption begins. An adoption only
// reads the scheduler until it appends, so one sorted snapshot of the owners'
// entity ids answers every candidate's no-owner test exactly as a walk over
// the owners would, without walking them for each candidate.
class OwnedEntities {
 public:
  // Keeps a view of the scheduler's owners, not a copy. The owners must therefore neither grow nor
  // move while this object is still to be asked; each adoption collects its new owners in a
  // separate vector and appends them after the last question.
  explicit OwnedEntities(std::span<const SpecializedActorTaskOwner> owners) : owners_(owners) {}

  // The first call takes the snapshot and later calls only search it, so a pass that finds no
  // candidate never reads the owners' ids. Owners collected during the pass are not in it: the
  // answer is about the owners that stood before the adoption.
  bool contains(std::uint32_t entity_id) {
    if (!ids_) {
      ids_.emplace();
      ids_->reserve(owners_.size());
      for (const SpecializedActorTaskOwner& owner : owners_) ids_->push_back(owner.entity_id());
      // The binary search below is only valid on sorted ids, and owners stand in adoption order:
      // owners of entities 701, 100, 700 give the snapshot 100, 700, 701.
      std::ranges::sort(*ids_);
    }
    return std::ranges::binary_search(*ids_, entity_id);
  }

 private:
  std::span<const SpecializedActorTaskOwner> owners_;
  std::optional<std::vector<std::uint32_t>> ids_;  // built at the first candidate
};

// Stops fatally, before anything is appended, when a family's operations hand back an owner filed
// under another family. Callers run it ahead of the append, so the scheduler's owners are
// unchanged when it fires.
void expect_family(const SpecializedActorTaskOwner& owner, Family family) {
  if (owner.bare_family() != family) qel_core::fatal_stop("a family adopts owners of its own family only");
}

}  // namespace

// Gathers the family's new owners without touching the scheduler, in the order the store lists its
// entities. The result is empty when the table has no entry for the family, when it recognises no
// entity, or when every entity it recognises is already owned.
std::vector<SpecializedActorTaskOwner> SpecializedActorTaskScheduler::collect_store_adoptions(
    const entity::EntityManager& store, Family family, const SpecializedActorTaskFamilyTable& families) const {
  std::vector<SpecializedActorTaskOwner> adopted;
  const SpecializedActorTaskFamilyOperations* operations = families.find(family);
  if (operations == nullptr) return adopted;
  OwnedEntities owned(owners);
  for (const entity::Entity& e : store.entities()) {
    std::optional<SpecializedActorTaskOwner> owner = operations->adopt(store, e);
    if (!owner) continue;
    expect_family(*owner, family);
    // The test uses the id the new owner names, so the family has to be asked first, even about
    // entities that already have an owner. The family check above comes earlier still: an owner of
    // the wrong family stops the run even if it would have been skipped here.
    if (owned.contains(owner->entity_id())) continue;
    adopted.push_back(std::move(*owner));
  }
  return adopted;
}

// Takes the collected owners by value and moves them onto the end, keeping their order. Growing
// the vector can relocate every owner, so pointers, references and spans into it must not be held
// across this call.
void SpecializedActorTaskScheduler::append_adopted(std::vector<SpecializedActorTaskOwner> adopted) {
  if (adopted.empty()) return;
  const std::size_t needed = owners.size() + adopted.size();
  // Reserving only what is needed could reallocate on every one of the many small adoptions, so
  // capacity at least doubles when it has to grow. With 7 owners, capacity 8 and 3 to add, 10 are
  // needed and 16 are reserved; with 20 to add, 27 are needed and 27 reserved.
  if (owners.capacity() < needed) owners.reserve(std::max(needed, 2 * owners.capacity()));
  for (SpecializedActorTaskOwner& owner : adopted) owners.push_back(std::move(owner));
}

void SpecializedActorTaskScheduler::adopt_store_family(const entity::EntityManager& store, Family family,
                                                       const SpecializedActorTaskFamilyTable& families) {
  append_adopted(collect_store_adoptions(store, family, families));
}

// The ground-actor view of type 43 and type 94: the family authenticates the
// allocation; the scheduler builds the view from the live entity.
template <Family F>
void SpecializedActorTaskScheduler::adopt_ground_view(const entity::EntityManager& store,
                                                      std::span<const std::uint8_t> behavior_classes,
                                                      const SpecializedActorTaskFamilyTable& families) {
  // Unlike the plain store adoptions, the family's adopt is never called here; its entry is needed
  // only to authenticate the allocation, and without one nothing is adopted.
  const SpecializedActorTaskFamilyOperations* operations = families.find(F);
  if (operations == nullptr) return;
  std::vector<SpecializedActorTaskOwner> adopted;
  OwnedEntities owned(owners);
  for (const entity::Entity& e : store.entities()) {
    if (!operations->manager_allocation_authenticates(store, e)) continue;
    const entity_behavior::BehaviorContextRuntime* context = behavior_context(e);
    const entity_behavior::BehaviorProgram* program = context != nullptr ? context->descriptor.program() : nullptr;
    // An entity without a context or without a program has no class to compare and is passed over,
    // as is one whose class is not in the list. Past this line both pointers are non-null, which
    // the copies below rely on.
    if (program == nullptr || std::ranges::find(behavior_classes, program->class_id) == behavior_classes.end()) continue;
    if (owned.contains(e.id)) continue;

    OwnerRecord<F> view{};
    // The slot's enum value is its index in the record, so the task ids keep their places and a
    // slot without a task stays empty instead of closing up.
    for (const actor_task_owner::ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
      view.task_slots[static_cast<std::size_t>(slot)] = e.actor_tasks.task_in_slot(slot);
    }
    // Context, class and task ids are copied as they stand at adoption; changes made to the entity
    // later do not reach the record by themselves.
    view.behavior_context = *context;
    view.behavior_class = program->class_id;
    // The family's allocation check holds only while its record's token is the
    // store's current one, so the store's token serves both types.
    view.frame_token = store.actor_lease(e.id);
    view.entity_id = e.id;
    view.blocked_prefix = false;
    adopted.push_back(SpecializedActorTaskOwner::make<F>(std::move(view)));
  }
  append_adopted(std::move(adopted));
}

// Returns how many owners were appended, 0 if the table has no entry. Here the ownership test
// comes before the family is asked, so its adopt never sees an entity that already has an owner;
// the other adoptions ask first and discard afterwards.
std::uint64_t SpecializedActorTaskScheduler::adopt_intro2_type26(const entity::EntityManager& store,
                                                                 const SpecializedActorTaskFamilyTable& families) {
  const SpecializedActorTaskFamilyOperations* operations = families.find(Family::Intro2Type26);
  if (operations == nullptr) return 0;
  std::vector<SpecializedActorTaskOwner> adopted;
  OwnedEntities owned(owners);
  for (const entity::Entity& e : store.entities()) {
    if (owned.contains(e.id)) continue;
    std::optional<SpecializedActorTaskOwner> owner = operations->adopt(store, e);
    if (!owner) continue;
    expect_family(*owner, Family::Intro2Type26);
    adopted.push_back(std::move(*owner));
  }
  // The count is read before the vector is moved away, since its size afterwards says nothing
  // about what was adopted.
  const std::uint64_t count = adopted.size();
  append_adopted(std::move(adopted));
  return count;
}

// Works from a bare list of entities, not the store, and so asks the family through
// adopt_published, which needs no store. Entities that already have an owner are dropped after the
// family has answered, and the count covers only the owners really appended.
std::uint64_t SpecializedActorTaskScheduler::adopt_intro2_meteors(std::span<const entity::Entity> entities,
                                                                  const SpecializedActorTaskFamilyTable& families) {
  const SpecializedActorTaskFamilyOperations* operations = families.find(Family::Intro2Meteor);
  if (operations == nullptr) return 0;
  std::vector<SpecializedActorTaskOwner> adopted;
  OwnedEntities owned(owners);
  for (const entity::Entity& e : entities) {
    std::optional<SpecializedActorTaskOwner> owner = operations->adopt_published(e);
    if (!owner) continue;
    expect_family(*owner, Family::Intro2Meteor);
    if (owned.contains(owner->entity_id())) continue;
    adopted.push_back(std::move(*owner));
  }
  const std::uint64_t count = adopted.size();
  append_adopted(std::move(adopted));
  return count;
}

void SpecializedActorTaskScheduler::adopt_type43(const entity::EntityManager& store,
                                                 const SpecializedActorTaskFamilyTable& families) {
  static constexpr std::array<std::uint8_t, 1> CLASSES = {entity_behavior::behavior_class::SEARCH_AND_ATTACK_TARGET};
  adopt_ground_view<Family::NativeType43>(store, CLASSES, families);
}

// Accepts more behavior classes than type 43 does: an actor that captures people or follows
// beacons also gets a view here, while type 43 takes the searching class alone.
void SpecializedActorTaskScheduler::adopt_intro2_type94(const entity::EntityManager& store,
                                                        const SpecializedActorTaskFamilyTable& families) {
  static constexpr std::array<std::uint8_t, 3> CLASSES = {entity_behavior::behavior_class::SEARCH_AND_ATTACK_TARGET,
                                                          entity_behavior::behavior_class::CAPTURE_PEOPLE,
                                                          entity_behavior::behavior_class::FOLLOW_BEACONS};
  adopt_ground_view<Family::Intro2Type94>(store, CLASSES, families);
}

// Defines one public adoption as a call to adopt_store_family. The second argument replaces the
// token after Family::, so a name that is not an enumerator fails to compile. Families that need a
// behavior class, a count or another order of tests are written out above instead.
#define QEL_STORE_ADOPTION(operation, family)                                                                 \
  void SpecializedActorTaskScheduler::operation(const entity::EntityManager& store,                           \
                                                const SpecializedActorTaskFamilyTable& families) {            \
    adopt_store_family(store, Family::family, families);                                                      \
  }

// The order of these lines has no effect at run time. Which family gets an actor that two would
// take depends on the order in which callers run the adoptions.
QEL_STORE_ADOPTION(adopt_intro2_type53, Intro2Type53)
QEL_STORE_ADOPTION(adopt_type122, NativeType122)
QEL_STORE_ADOPTION(adopt_type18, NativeType18)
QEL_STORE_ADOPTION(adopt_type28, NativeType28)
QEL_STORE_ADOPTION(adopt_type76_family, NativeType76Family)
QEL_STORE_ADOPTION(adopt_type30, NativeType30)
QEL_STORE_ADOPTION(adopt_rolling_boulders, RollingBoulder)
QEL_STORE_ADOPTION(adopt_type40, NativeType40)
QEL_STORE_ADOPTION(adopt_type56, NativeType56)
QEL_STORE_ADOPTION(adopt_type38_family, NativeType38Family)
QEL_STORE_ADOPTION(adopt_type12_family, NativeType12Family)
QEL_STORE_ADOPTION(adopt_type31_family, NativeType31Family)
QEL_STORE_ADOPTION(adopt_shared_fish, SharedFish)
QEL_STORE_ADOPTION(adopt_cleansing_vehicle, CleansingVehicle)
QEL_STORE_ADOPTION(adopt_intro2_type16, Intro2Type16)
QEL_STORE_ADOPTION(adopt_intro2_type58, Intro2Type58)
QEL_STORE_ADOPTION(adopt_intro2_type66, Intro2Type66)
QEL_STORE_ADOPTION(adopt_class0_actors, Class0Actor)
QEL_STORE_ADOPTION(adopt_portable_radars, PortableRadar)
QEL_STORE_ADOPTION(adopt_main_base, MainBase)
QEL_STORE_ADOPTION(adopt_intro2_type10, Intro2Type10)
QEL_STORE_ADOPTION(adopt_intro2_type57, Intro2Type57)
QEL_STORE_ADOPTION(adopt_intro2_gun_turret, Intro2GunTurret)
QEL_STORE_ADOPTION(adopt_intro2_type17, Intro2Type17)

#undef QEL_STORE_ADOPTION

}  // namespace qel_game::specialized_actor_task_production
