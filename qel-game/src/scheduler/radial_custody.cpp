// Whether an outside pass may change an actor now, and the custodies that
// carry radial damage, captures, split children and explosion-source deaths
// to the owners.

#include "qel_game/scheduler/radial_custody.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "qel_core/fatal.hpp"
#include "qel_core/one_of.hpp"
#include "qel_game/families/native_entity_weapons/identity.hpp"
#include "qel_game/scheduler/delivered_type9_contact.hpp"
#include "qel_game/scheduler/type9_list_mutation.hpp"

namespace qel_game::specialized_actor_task_production {

namespace {

using Family = SpecializedActorTaskFamily;

constexpr std::array<std::uint32_t, 6> FLYER_TYPES = {14, 15, 39, 41, 87, 108};

// How a family state's row decides.
enum class RowTest : std::uint8_t {
  Reference,          // an unmarked owner equal to a fresh adoption, the entity at rest
  RestThenAdopted,    // at rest, then any examined owner equal to its family's fresh adoption
  Boundary,           // any owner passing its family's completed boundary
  Adopted,            // any examined owner equal to its family's fresh adoption, at rest or not
  TerminalOrAdopted,  // a finished terminal hit (or boulder split) answers at once; else as Adopted
  Type47,             // the type-47 allocation, at rest, then a dying owner or a completed task graph
};

struct FamilyStateRow {
  Family state;  // the family whose state the entity carries
  RowTest test;
  std::initializer_list<Family> examined;
};

// In the order the entity's states are looked for; the first present decides.
const std::array<FamilyStateRow, 30> FAMILY_STATE_ROWS = {{
    {Family::Intro2Type16, RowTest::Reference, {Family::Intro2Type16}},
    {Family::Intro2Type57, RowTest::RestThenAdopted, {Family::Intro2Type57Tumble, Family::Intro2Type57}},
    {Family::Intro2Type53, RowTest::Reference, {Family::Intro2Type53}},
    {Family::NativeType122, RowTest::Reference, {Family::NativeType122}},
    {Family::NativeType18, RowTest::Reference, {Family::NativeType18}},
    {Family::NativeType28, RowTest::Reference, {Family::NativeType28}},
    {Family::NativeType76Family, RowTest::Reference, {Family::NativeType76Family}},
    {Family::NativeType30, RowTest::Reference, {Family::NativeType30}},
    {Family::RollingBoulder, RowTest::TerminalOrAdopted, {Family::RollingBoulder}},
    {Family::PortableRadar, RowTest::TerminalOrAdopted, {Family::PortableRadar}},
    {Family::NativeType40, RowTest::Boundary, {Family::NativeType40}},
    {Family::NativeType56, RowTest::Boundary, {Family::NativeType56}},
    {Family::NativeType38Family, RowTest::Reference, {Family::NativeType38Family}},
    {Family::NativeType12Family, RowTest::Reference, {Family::NativeType12Family}},
    {Family::NativeType69, RowTest::Adopted, {Family::NativeType69}},
    {Family::NativeType31Family, RowTest::Boundary, {Family::NativeType31Family}},
    {Family::NativeType43, RowTest::RestThenAdopted, {Family::NativeType43}},
    {Family::Intro2Type58, RowTest::Reference, {Family::Intro2Type58}},
    {Family::SharedFish, RowTest::Boundary, {Family::SharedFish}},
    {Family::CleansingVehicle, RowTest::Boundary, {Family::CleansingVehicle}},
    {Family::Intro2Type94, RowTest::Reference, {Family::Intro2Type94}},
    {Family::Intro2Type47Scheduler, RowTest::Type47, {Family::Intro2CommonDying, Family::Intro2Type47Scheduler}},
    {Family::Intro2Type8, RowTest::Boundary, {Family::Intro2Type8}},
    {Family::NativeType123, RowTest::Boundary, {Family::NativeType123}},
    {Family::NativeType86, RowTest::Boundary, {Family::NativeType86}},
    {Family::Intro2Type17, RowTest::RestThenAdopted, {Family::Intro2Type17, Family::Intro2CommonDying}},
    {Family::Intro2GunTurret, RowTest::RestThenAdopted, {Family::Intro2GunTurret}},
    {Family::Intro2Type10,
     RowTest::RestThenAdopted,
     {Family::Intro2Type10, Family::Intro2Type57, Family::Intro2Type10Tumble, Family::Intro2Type57Tumble}},
    {Family::Intro2Type66, RowTest::Adopted, {Family::Intro2Type66}},
    {Family::MainBase, RowTest::Adopted, {Family::MainBase}},
}};

// The owners of one entity in a plain list, from the first one that drives
// it (none before it does).
struct ListedOwners {
  std::span<const SpecializedActorTaskOwner> owners;
  std::uint32_t entity_id = 0;
  template <class Test>
  bool any(Test&& test) const {
    return std::ranges::any_of(
        owners, [&](const SpecializedActorTaskOwner& o) { return o.entity_id() == entity_id && test(o); });
  }
};

// The owners of one entity in the scheduler's list, as one walk through its
// index found them: the first few kept in order, the index walked again for
// an entity that has more.
struct IndexedOwners {
  static constexpr std::size_t KEPT = 4;
  const OwnerList& owners;
  std::uint32_t entity_id = 0;
  std::array<const SpecializedActorTaskOwner*, KEPT> kept{};
  std::size_t count = 0;  // how many the walk found

  void found(const SpecializedActorTaskOwner& owner) {
    if (count < KEPT) kept[count] = &owner;
    ++count;
  }
  template <class Test>
  bool any(Test&& test) const {
    if (count > KEPT) return owners.any_of(entity_id, test);
    const bool any = std::any_of(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(count),
                                 [&](const SpecializedActorTaskOwner* o) { return test(*o); });
#ifndef NDEBUG
    if (any != owners.any_of(entity_id, test)) {
      qel_core::fatal_stop("the owners a readiness walk kept are the entity's owners");
    }
#endif
    return any;
  }
};

bool at_completed_boundary(const SpecializedActorTaskOwner& o, const entity::EntityManager& store,
                           std::uint32_t entity_id, std::initializer_list<SpecializedActorTaskFamily> asked,
                           const SpecializedActorTaskFamilyTable& families) {
  if (o.entity_id() != entity_id) return false;
  const auto family = o.bare_family();
  if (!family || !qel_core::one_of(*family, asked)) return false;
  const auto* entry = families.find(*family);
  return entry != nullptr && entry->completed_boundary(o, store);
}

// One readiness question: the actor, its store, and its owners (ListedOwners
// or IndexedOwners).
template <class Owners>
class Readiness {
 public:
  Readiness(Owners owners, const entity::EntityManager& store, const entity::Entity& entity,
            const SpecializedActorTaskFamilyTable& families)
      : owners_(owners), store_(store), entity_(entity), families_(families) {}

  bool at_rest() const { return actor_tasks_at_rest(entity_); }

  // Some owner of the actor passes `test`, in list order.
  template <class Test>
  bool any_owner(Test&& test) const {
    return owners_.any(test);
  }

  // An unmarked owner of a family in `examined` equal to its family's adoption
  // of the live entity, run afresh for the question.
  bool adopted(const SpecializedActorTaskOwner& owner, std::initializer_list<Family> examined) const {
    const auto family = owner.bare_family();
    if (!family || !qel_core::one_of(*family, examined) || record_pending(owner)) return false;
    const std::optional<SpecializedActorTaskOwner>* fresh = adoption(*family);
    return fresh != nullptr && fresh->has_value() && **fresh == owner;
  }
  bool any_adopted(std::initializer_list<Family> examined) const {
    return any_owner([&](const SpecializedActorTaskOwner& o) { return adopted(o, examined); });
  }
  bool any_at_boundary(std::initializer_list<Family> examined) const {
    return any_owner([&](const SpecializedActorTaskOwner& o) {
      return at_completed_boundary(o, store_, entity_.id, examined, families_);
    });
  }
  bool allocation_authenticates(Family family) const {
    const auto* entry = families_.find(family);
    return entry != nullptr && entry->manager_allocation_authenticates(store_, entity_);
  }
  const RadialReadinessServices& services() const { return families_.radial_readiness(); }

  bool row(const FamilyStateRow& row) const {
    switch (row.test) {
      case RowTest::Reference:
      case RowTest::RestThenAdopted:
        return at_rest() && any_adopted(row.examined);
      case RowTest::Boundary:
        return any_at_boundary(row.examined);
      case RowTest::Adopted:
        return any_adopted(row.examined);
      case RowTest::TerminalOrAdopted:
        if (services().finished_terminal_hit_authenticates(store_, entity_.id)) return true;
        if (row.state == Family::RollingBoulder &&
            services().rolling_boulder_finished_split_authenticates(store_, entity_.id)) {
          return true;
        }
        return any_adopted(row.examined);
      case RowTest::Type47:
        return allocation_authenticates(Family::Intro2Type47Scheduler) && at_rest() &&
               any_owner([&](const SpecializedActorTaskOwner& o) {
                 return adopted(o, {Family::Intro2CommonDying}) || completed_task_graph(o);
               });
    }
    return false;
  }

 private:
  // A type-47 scheduler owner, unmarked, under the actor's current lease,
  // whose recorded task graph its family finds completed on the actor.
  bool completed_task_graph(const SpecializedActorTaskOwner& owner) const {
    const auto* record = owner.get_if<Family::Intro2Type47Scheduler>();
    return record != nullptr && !record->pending && record->frame_token == store_.actor_lease(entity_.id) &&
           at_completed_boundary(owner, store_, entity_.id, {Family::Intro2Type47Scheduler}, families_);
  }

  // The family's adoption of the entity; null for a family without an entry.
  // Nothing a question reads changes while it is asked, so a family adopts
  // the entity once a question, however many of its owners are compared with
  // the adoption (checked builds adopt again and compare).
  const std::optional<SpecializedActorTaskOwner>* adoption(Family family) const {
    const auto* entry = families_.find(family);
    if (entry == nullptr) return nullptr;
    if (adopted_family_ != family) {
      fresh_ = entry->adopt(store_, entity_);
      adopted_family_ = family;
    } else {
#ifndef NDEBUG
      if (entry->adopt(store_, entity_) != fresh_) {
        qel_core::fatal_stop("a family adopts an entity alike each time one question asks");
      }
#endif
    }
    return &fresh_;
  }

  Owners owners_;
  const entity::EntityManager& store_;
  const entity::Entity& entity_;
  const SpecializedActorTaskFamilyTable& families_;
  // The last family that adopted the entity in this question, and its adoption.
  mutable std::optional<Family> adopted_family_{};
  mutable std::optional<SpecializedActorTaskOwner> fresh_{};
};

// The first row whose family state the entity carries, asking each family;
// null when it carries none of them.
// Checked builds compare the plan's answer with it.
[[maybe_unused]] const FamilyStateRow* first_carried_row_asked(const entity::Entity& entity,
                                                               const SpecializedActorTaskFamilyTable& families) {
  for (const FamilyStateRow& row : FAMILY_STATE_ROWS) {
    const auto* entry = families.find(row.state);
    if (entry != nullptr && entry->carries_state(entity)) return &row;
  }
  return nullptr;
}

// The rows as one table answers them for a stored entity: a family whose
// state is one box by the store's family word, the others by asking the
// family. Consecutive rows of the first kind make one run, tested against
// the word at once; a row whose family has no entry is never carried. A
// word with none of the runs' bits (most actors) leaves only the rows asked
// alone, in their order.
class FamilyStatePlan {
 public:
  explicit FamilyStatePlan(const SpecializedActorTaskFamilyTable& families) {
    for (std::uint8_t i = 0; i < FAMILY_STATE_ROWS.size(); ++i) {
      const Family state = FAMILY_STATE_ROWS[i].state;
      // A family has a state bit only while its entry is installed.
      if (const std::uint64_t bit = families.state_bit(state); bit != 0) {
        bits_[i] = bit;
        all_bits_ |= bit;
        if (count_ == 0 || steps_[count_ - 1].asked != nullptr) steps_[count_++] = {.first = i};
        Step& run = steps_[count_ - 1];
        run.mask |= bit;
        run.end = static_cast<std::uint8_t>(i + 1);
      } else if (const auto* entry = families.find(state)) {
        asked_[asked_count_++] = static_cast<std::uint8_t>(count_);
        steps_[count_++] = {.first = i, .end = static_cast<std::uint8_t>(i + 1), .asked = entry};
      }
    }
  }

  // The first row whose state the entity carries, `word` its family word.
  const FamilyStateRow* first_carried(std::uint64_t word, const entity::Entity& entity) const {
    if ((word & all_bits_) == 0) {
      for (std::size_t i = 0; i < asked_count_; ++i) {
        const Step& step = steps_[asked_[i]];
        if (step.asked->carries_state(entity)) return &FAMILY_STATE_ROWS[step.first];
      }
      return nullptr;
    }
    for (std::size_t i = 0; i < count_; ++i) {
      const Step& step = steps_[i];
      if (step.asked != nullptr) {
        if (step.asked->carries_state(entity)) return &FAMILY_STATE_ROWS[step.first];
        continue;
      }
      const std::uint64_t hit = word & step.mask;
      if (hit == 0) continue;
      for (std::uint8_t row = step.first; row < step.end; ++row) {
        if ((bits_[row] & hit) != 0) return &FAMILY_STATE_ROWS[row];
      }
    }
    return nullptr;
  }

 private:
  struct Step {
    std::uint64_t mask = 0;  // a run's bits
    std::uint8_t first = 0;  // the rows [first, end)
    std::uint8_t end = 0;
    const SpecializedActorTaskFamilyOperations* asked = nullptr;  // the family of a row asked alone
  };
  std::array<Step, FAMILY_STATE_ROWS.size()> steps_{};
  std::array<std::uint64_t, FAMILY_STATE_ROWS.size()> bits_{};
  std::size_t count_ = 0;
  std::uint64_t all_bits_ = 0;                              // every run's bits
  std::array<std::uint8_t, FAMILY_STATE_ROWS.size()> asked_{};  // the steps asked alone, in order
  std::size_t asked_count_ = 0;
};

// The same row for a stored entity. The shipped table never changes, so its
// plan is made once; any other table's is made for the question.
const FamilyStateRow* first_carried_row(const entity::EntityManager& store, const entity::Entity& entity,
                                        const SpecializedActorTaskFamilyTable& families) {
  const std::uint64_t word = store.family_word(entity);
  const SpecializedActorTaskFamilyTable& shipped = shipped_family_table();
  const FamilyStateRow* found = nullptr;
  if (&families == &shipped) {
    static const FamilyStatePlan SHIPPED(shipped);
    found = SHIPPED.first_carried(word, entity);
  } else {
    found = FamilyStatePlan(families).first_carried(word, entity);
  }
#ifndef NDEBUG
  if (found != first_carried_row_asked(entity, families)) {
    qel_core::fatal_stop("a family's state bit disagrees with the state it says the entity carries");
  }
#endif
  return found;
}

bool task_slots_empty(const entity::Entity& entity) {
  return std::ranges::none_of(actor_task_owner::ACTOR_TASK_SLOTS, [&](actor_task_owner::ActorTaskSlot slot) {
    return entity.actor_tasks.task_in_slot(slot).has_value();
  });
}

// A live weapon whose record names it, of its kind's type, with no leading
// callback word in front of it: one in flight, not one the level placed.
bool live_entity_weapon(const entity::Entity& e, const RadialReadinessServices& services) {
  return native_entity_weapons::entity_authenticates(e) && !services.leading_callback_word(e);
}

// A live gunner whose allocation words hold. An actor the opening film holds
// must also be drawn in its live pose with its limb chain settled (mode 0 or
// 1); a gunner of a level in play has no such hold, and its own allocation
// is the whole test.
bool live_type13_gunner(const entity::Entity& e, const RadialReadinessServices& services) {
  if (e.live != 1 || e.entity_type != 13 || !services.type13_allocation_words_hold(e)) return false;
  const std::optional<OpeningActorHold> held = services.opening_hold(e);
  return !held || (held->live_pose && (held->sub_h_mode_word & 3u) <= 1u);
}

}  // namespace

bool owner_at_completed_boundary(std::span<const SpecializedActorTaskOwner> owners, const entity::EntityManager& store,
                                 std::uint32_t entity_id, std::initializer_list<SpecializedActorTaskFamily> asked,
                                 const SpecializedActorTaskFamilyTable& families) {
  return std::ranges::any_of(owners, [&](const SpecializedActorTaskOwner& o) {
    return at_completed_boundary(o, store, entity_id, asked, families);
  });
}

bool takes_radial_prefix(SpecializedActorTaskFamily family) {
  switch (family) {
    case Family::Intro2Type47Scheduler:
    case Family::Intro2CommonDying:
    case Family::Intro2Type8:
    case Family::Intro2Type53:
    case Family::NativeType122:
    case Family::NativeType18:
    case Family::NativeType28:
    case Family::NativeType76Family:
    case Family::NativeType30:
    case Family::RollingBoulder:
    case Family::NativeType40:
    case Family::NativeType56:
    case Family::NativeType43:
    case Family::NativeType38Family:
    case Family::NativeType12Family:
    case Family::NativeType31Family:
    case Family::CleansingVehicle:
    case Family::Intro2Type58:
    case Family::Intro2Type10:
    case Family::Intro2Type57:
    case Family::Intro2GunTurret:
    case Family::Intro2Type10Tumble:
    case Family::Intro2Type57Tumble:
    case Family::Intro2Type17:
      return true;
    default:
      return false;
  }
}

void mark_radial_prefix_pending(std::vector<SpecializedActorTaskOwner>& owners, std::uint32_t entity_id) {
  for (SpecializedActorTaskOwner& owner : owners) {
    const auto family = owner.bare_family();
    if (owner.entity_id() == entity_id && family && takes_radial_prefix(*family)) set_record_pending(owner);
  }
}

namespace {

// What the actor's owners and its state decide about an outside change;
// none when neither does and only a person's own start can tell.
// `first` is the entity's first owner, `list_empty` whether the list is.
template <class Owners>
std::optional<bool> readiness_decides(Owners owners, const SpecializedActorTaskOwner* first, bool list_empty,
                                      const entity::EntityManager& store, std::uint32_t entity_id,
                                      const SpecializedActorTaskFamilyTable& families) {
  const entity::Entity* e = store.find_entity(entity_id);
  if (e == nullptr) return false;
  const RadialReadinessServices& services = families.radial_readiness();
  const Readiness<Owners> ask(owners, store, *e, families);

  if (e->power_up_kind) {
    return services.power_up_allocation_authenticates(store, entity_id) && first == nullptr && task_slots_empty(*e);
  }
  if (live_entity_weapon(*e, services)) {
    return ask.any_owner([&](const SpecializedActorTaskOwner& o) {
      const auto* weapon = o.get_if<Family::NativeWeapon>();
      return weapon != nullptr && native_entity_weapons::owner_authenticates(*weapon, store);
    });
  }
  if (first != nullptr) {
    if (first->contact_prefix() != nullptr) return false;
    if (first->bare_family() == Family::Intro2CommonDying) {
      return ask.adopted(*first, {Family::Intro2CommonDying}) && ask.at_rest();
    }
  }
  if (services.class0_source(*e)) {
    const auto* entry = families.find(Family::Class0Actor);
    if (list_empty || entry == nullptr) return false;
    const std::optional<SpecializedActorTaskOwner> fresh = entry->adopt(store, *e);
    return fresh && ask.any_owner([&](const SpecializedActorTaskOwner& o) {
      return o.bare_family() == Family::Class0Actor && o == *fresh;
    });
  }
  if (live_type13_gunner(*e, services)) {
    return ask.at_rest() && ask.any_at_boundary({Family::Intro2Type13SearchAttack});
  }
  if (e->flyer && std::ranges::find(FLYER_TYPES, e->entity_type) != FLYER_TYPES.end()) {
    if (services.finished_terminal_hit_authenticates(store, entity_id) ||
        services.native_flyer_quiet_death_authenticates(store, entity_id)) {
      return true;
    }
    return ask.any_at_boundary({Family::Intro2FlyerScheduler});
  }
  if (const FamilyStateRow* row = first_carried_row(store, *e, families)) return ask.row(*row);
  if (ask.allocation_authenticates(Family::Intro2Type26)) {
    return ask.at_rest() && ask.any_adopted({Family::Intro2Type26});
  }
  return std::nullopt;
}

}  // namespace

bool prepare_intro2_radial_actor_mutation(std::vector<SpecializedActorTaskOwner>& owners,
                                          const entity::EntityManager& store, std::uint32_t entity_id,
                                          const SpecializedActorTaskFamilyTable& families) {
  const EntityOwners found = find_entity_owners(owners, entity_id);
  if (found.first_delivered) {
    // A delivered person is asked about its held owner alone.
    if (!delivered_type9_contact_authenticates(owners[*found.first], store)) return false;
    return delivered_type9_contact::run_unwrapped(
        owners, *found.first_delivered, entity_id, [&](std::vector<SpecializedActorTaskOwner>& alone) {
          return prepare_intro2_radial_actor_mutation(alone, store, entity_id, families);
        });
  }
  const std::span<const SpecializedActorTaskOwner> from_first =
      found.first ? std::span<const SpecializedActorTaskOwner>(owners).subspan(*found.first)
                  : std::span<const SpecializedActorTaskOwner>();
  const auto decided =
      readiness_decides(ListedOwners{from_first, entity_id}, found.first ? &owners[*found.first] : nullptr,
                        owners.empty(), store, entity_id, families);
  if (decided) return *decided;
  return begin_native_type9_external_mutation(owners, store, entity_id, families).kind !=
         NativeType9MutationStart::Kind::Unavailable;
}

RadialMutationReadiness radial_actor_mutation_readiness(OwnerList& owners, const entity::EntityManager& store,
                                                        std::uint32_t entity_id,
                                                        const SpecializedActorTaskFamilyTable& families) {
  // A delivered person's wrapper comes off and goes back on: that works on
  // the list as a vector. One walk over the entity's owners finds its first
  // and any such wrapper; nothing below moves an owner before a person's own
  // start, which begins at that first owner.
  SpecializedActorTaskOwner* first = nullptr;
  IndexedOwners walked{owners, entity_id};
  const bool delivered = owners.any_of_mut(entity_id, [&](SpecializedActorTaskOwner& o) {
    if (first == nullptr) first = &o;
    walked.found(o);
    return o.delivered_contact() != nullptr;
  });
  if (delivered) {
    return {.ready = prepare_intro2_radial_actor_mutation(static_cast<std::vector<SpecializedActorTaskOwner>&>(owners),
                                                          store, entity_id, families),
            .repeatable = false};
  }
  // What the owners and the actor's state decide is read from them alone.
  const auto decided = readiness_decides(walked, first, owners.empty(), store, entity_id, families);
  if (decided) return {.ready = *decided, .repeatable = true};
  const NativeType9MutationBegun begun = begin_native_type9_external_mutation_at(first, store, entity_id, families);
  return {.ready = begun.start.kind != NativeType9MutationStart::Kind::Unavailable, .repeatable = begun.settled};
}

bool prepare_intro2_radial_actor_mutation(OwnerList& owners, const entity::EntityManager& store,
                                          std::uint32_t entity_id, const SpecializedActorTaskFamilyTable& families) {
  return radial_actor_mutation_readiness(owners, store, entity_id, families).ready;
}

// The scheduler's custody.

bool SpecializedActorTaskScheduler::prepare_native_actor_mutation(const entity::EntityManager& store,
                                                                  std::uint32_t entity_id,
                                                                  const SpecializedActorTaskFamilyTable& families) {
  return prepare_intro2_radial_actor_mutation(owners, store, entity_id, families);
}

void SpecializedActorTaskScheduler::retain_dynamic_result(const DynamicRadialLiveOutcome& outcome) {
  register_radial_death_publications(outcome.death_publications);
  if (outcome.blocked && outcome.blocked->target_prefix_committed) {
    mark_radial_prefix_pending(owners, outcome.blocked->target_id);
  }
}

void SpecializedActorTaskScheduler::park_class49_terminal(const entity::EntityManager& store, std::uint32_t entity_id,
                                                          const SpecializedActorTaskFamilyTable& families) {
  park_class49_terminal_owner(owners, store, entity_id, families);
}

void SpecializedActorTaskScheduler::finish_class49_terminal(const Class49TerminalReceipt& receipt,
                                                            std::optional<Type60ExplodingRingProductionOwner> ring) {
  remove_entity_owners(owners, receipt.entity_id);
  if (ring) owners.push_back(SpecializedActorTaskOwner::make<Family::Type60ExplodingRing>(std::move(*ring)));
}

bool SchedulerTaskCustody::capture_child_mutation_ready(const entity::EntityManager& store, std::uint32_t child_id) {
  return scheduler_->capture_child_mutation_ready(store, child_id, *families_);
}
CaptureCustodyResult SchedulerTaskCustody::mutate_capture_child(entity::EntityManager& store,
                                                                const CaptureChildMutation& mutation,
                                                                CaptorCallback& captor) {
  return scheduler_->mutate_capture_child(store, mutation, captor, *families_);
}
native_ground::SplitChildRegistration SchedulerTaskCustody::register_split_type56_child(
    OwnerRecord<Family::NativeType56> state) {
  return scheduler_->register_split_type56_child(std::move(state));
}
native_ground::SplitChildRegistration SchedulerTaskCustody::register_split_type31_family_child(
    OwnerRecord<Family::NativeType31Family> state) {
  return scheduler_->register_split_type31_family_child(std::move(state));
}
native_ground::SplitChildRegistration SchedulerTaskCustody::register_split_rolling_boulder_child(
    OwnerRecord<Family::RollingBoulder> state) {
  return scheduler_->register_split_rolling_boulder_child(std::move(state));
}
bool SchedulerTaskCustody::prepare_native_actor_mutation(const entity::EntityManager& store, std::uint32_t entity_id) {
  return scheduler_->prepare_native_actor_mutation(store, entity_id, *families_);
}
void SchedulerTaskCustody::retain_dynamic_result(const DynamicRadialLiveOutcome& outcome) {
  scheduler_->retain_dynamic_result(outcome);
}
void SchedulerTaskCustody::park_class49_terminal(const entity::EntityManager& store, std::uint32_t entity_id) {
  scheduler_->park_class49_terminal(store, entity_id, *families_);
}
void SchedulerTaskCustody::finish_class49_terminal(const Class49TerminalReceipt& receipt,
                                                   std::optional<Type60ExplodingRingProductionOwner> ring) {
  scheduler_->finish_class49_terminal(receipt, std::move(ring));
}

// The cursor's custody.

std::vector<SpecializedActorTaskOwner>& Intro2RadialCursorCustody::list_of(std::uint32_t entity_id) const {
  return find_entity_owners(*current_, entity_id).first ? *current_ : *next_;
}

bool Intro2RadialCursorCustody::capture_child_mutation_ready(const entity::EntityManager& store,
                                                             std::uint32_t child_id) {
  return capture::ready(list_of(child_id), store, child_id, *families_);
}
CaptureCustodyResult Intro2RadialCursorCustody::mutate_capture_child(entity::EntityManager& store,
                                                                     const CaptureChildMutation& mutation,
                                                                     CaptorCallback& captor) {
  return capture::mutate(list_of(mutation.child_id), store, mutation, captor, *families_);
}
native_ground::SplitChildRegistration Intro2RadialCursorCustody::register_split_type56_child(
    OwnerRecord<Family::NativeType56> state) {
  return native_ground::register_split_child(*current_, *next_,
                                             SpecializedActorTaskOwner::make<Family::NativeType56>(std::move(state)));
}
native_ground::SplitChildRegistration Intro2RadialCursorCustody::register_split_type31_family_child(
    OwnerRecord<Family::NativeType31Family> state) {
  return native_ground::register_split_child(
      *current_, *next_, SpecializedActorTaskOwner::make<Family::NativeType31Family>(std::move(state)));
}
native_ground::SplitChildRegistration Intro2RadialCursorCustody::register_split_rolling_boulder_child(
    OwnerRecord<Family::RollingBoulder> state) {
  return native_ground::register_split_child(*current_, *next_,
                                             SpecializedActorTaskOwner::make<Family::RollingBoulder>(std::move(state)));
}
bool Intro2RadialCursorCustody::prepare_native_actor_mutation(const entity::EntityManager& store,
                                                              std::uint32_t entity_id) {
  return prepare_intro2_radial_actor_mutation(list_of(entity_id), store, entity_id, *families_);
}
void Intro2RadialCursorCustody::retain_dynamic_result(const DynamicRadialLiveOutcome& outcome) {
  register_radial_death_publications(*current_, *next_, remaining_ids_, outcome.death_publications);
  if (outcome.blocked && outcome.blocked->target_prefix_committed) {
    mark_radial_prefix_pending(*current_, outcome.blocked->target_id);
    mark_radial_prefix_pending(*next_, outcome.blocked->target_id);
  }
}
void Intro2RadialCursorCustody::park_class49_terminal(const entity::EntityManager& store, std::uint32_t entity_id) {
  park_class49_terminal_owner(list_of(entity_id), store, entity_id, *families_);
}
void Intro2RadialCursorCustody::finish_class49_terminal(const Class49TerminalReceipt& receipt,
                                                        std::optional<Type60ExplodingRingProductionOwner> ring) {
  remove_entity_owners(*current_, receipt.entity_id);
  remove_entity_owners(*next_, receipt.entity_id);
  // The ring is first ticked in the following frame.
  if (ring) next_->push_back(SpecializedActorTaskOwner::make<Family::Type60ExplodingRing>(std::move(*ring)));
}

}  // namespace qel_game::specialized_actor_task_production
