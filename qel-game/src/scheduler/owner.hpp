#pragma once

// The owner the scheduler holds for one actor: a tagged union of two wrapper
// variants and one variant per family. Variant 0 keeps a delivered person's
// owner until its deferred destruction; variant 1 parks an owner behind a
// contact prefix; variant 2 + f holds the owner record of family f. Every
// owner knows the entity it drives; the owners of the parkable families also
// carry the frame token of their actor.
//
// Owner records are values: copying an owner copies its record, and a
// wrapper's held owner with it. The union itself lives in a block of its own
// off the owner lists (see owner_detail::take_record_block): the lists shift,
// grow and compact on every registration and every pass, and then move a
// small handle, not the union of every family's record. A moved-from owner
// holds no record; only destroying or assigning it is meaningful.
//
// An owner drives one entity for its whole life, so it keeps that entity's id
// beside its record from the moment it is made: the scheduler's lookups walk
// long owner lists comparing ids and must not open the record of every owner
// they pass. The id travels with the owner through every copy, move and
// assignment; the one thing that would make it stale is rewriting a held
// record's or wrapper's entity_id in place, which nothing does (checked
// builds stop on it, see entity_id()).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <tuple>
#include <utility>
#include <variant>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/scheduler/owners/actor_lease.hpp"
#include "qel_game/scheduler/owners/class0_actor_owner.hpp"
#include "qel_game/scheduler/owners/cleansing_vehicle_owner.hpp"
#include "qel_game/scheduler/owners/intro2_common_dying_owner.hpp"
#include "qel_game/scheduler/owners/intro2_flyer_scheduler_owner.hpp"
#include "qel_game/scheduler/owners/intro2_gun_turret_owner.hpp"
#include "qel_game/scheduler/owners/intro2_meteor_owner.hpp"
#include "qel_game/scheduler/owners/intro2_type10_owner.hpp"
#include "qel_game/scheduler/owners/intro2_type10_tumble_owner.hpp"
#include "qel_game/scheduler/owners/intro2_type13_world_owner.hpp"
#include "qel_game/scheduler/owners/intro2_type16_owner.hpp"
#include "qel_game/scheduler/owners/intro2_type17_owner.hpp"
#include "qel_game/scheduler/owners/intro2_type26_world_owner.hpp"
#include "qel_game/scheduler/owners/intro2_type47_world_owner.hpp"
#include "qel_game/scheduler/owners/intro2_type57_owner.hpp"
#include "qel_game/scheduler/owners/intro2_type57_tumble_owner.hpp"
#include "qel_game/scheduler/owners/intro2_type58_owner.hpp"
#include "qel_game/scheduler/owners/intro2_type66_owner.hpp"
#include "qel_game/scheduler/owners/intro2_type8_owner.hpp"
#include "qel_game/scheduler/owners/intro2_type94_owner.hpp"
#include "qel_game/scheduler/owners/intro2_type9_class14_owner.hpp"
#include "qel_game/scheduler/owners/level_one_factory_arrival_owner.hpp"
#include "qel_game/scheduler/owners/main_base_owner.hpp"
#include "qel_game/scheduler/owners/main_base_type54_sea_level_owner.hpp"
#include "qel_game/scheduler/owners/main_base_type66_production_owner.hpp"
#include "qel_game/scheduler/owners/main_base_type9_actor_owner.hpp"
#include "qel_game/scheduler/owners/main_base_type9_exploding_production_owner.hpp"
#include "qel_game/scheduler/owners/native_entity_weapon_owner.hpp"
#include "qel_game/scheduler/owners/native_ground_actor_owner.hpp"
#include "qel_game/scheduler/owners/ordinary_type47_scheduler_owner.hpp"
#include "qel_game/scheduler/owners/ordinary_type9_attract_attention_production_owner.hpp"
#include "qel_game/scheduler/owners/ordinary_type9_go_to_job_production_owner.hpp"
#include "qel_game/scheduler/owners/ordinary_type9_run_away_production_owner.hpp"
#include "qel_game/scheduler/owners/ordinary_type9_wander_production_owner.hpp"
#include "qel_game/scheduler/owners/portable_radar_owner.hpp"
#include "qel_game/scheduler/owners/rolling_boulder_owner.hpp"
#include "qel_game/scheduler/owners/shared_fish_owner.hpp"
#include "qel_game/scheduler/owners/type123_owner.hpp"
#include "qel_game/scheduler/owners/type12_family_owner.hpp"
#include "qel_game/scheduler/owners/type17_common_dying_owner.hpp"
#include "qel_game/scheduler/owners/type17_follow_beacons_owner.hpp"
#include "qel_game/scheduler/owners/type30_family_owner.hpp"
#include "qel_game/scheduler/owners/type31_family_owner.hpp"
#include "qel_game/scheduler/owners/type38_family_owner.hpp"
#include "qel_game/scheduler/owners/type43_owner.hpp"
#include "qel_game/scheduler/owners/type47_common_dying_owner.hpp"
#include "qel_game/scheduler/owners/type60_exploding_ring_production_owner.hpp"
#include "qel_game/scheduler/owners/type69_owner.hpp"
#include "qel_game/scheduler/owners/type76_family_owner.hpp"
#include "qel_game/scheduler/owners/type86_owner.hpp"
#include "qel_game/scheduler/owners/type8_go_to_job_owner.hpp"
#include "qel_game/scheduler/owners/type9_carried_owner.hpp"
#include "qel_game/scheduler/owners/ordinary_type9_current_task.hpp"
#include "qel_game/scheduler/family.hpp"

namespace qel_game::specialized_actor_task_production {

class SpecializedActorTaskOwner;
class SpecializedActorTaskFamilyTable;
const SpecializedActorTaskFamilyTable& shipped_family_table();

// One value on the heap, owned alone: copies copy the value, moves move the
// ownership (a moved-from holder holds nothing).
template <class T>
class HeapCopy {
 public:
  explicit HeapCopy(T value) : value_(std::make_unique<T>(std::move(value))) {}
  HeapCopy(const HeapCopy& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  HeapCopy(HeapCopy&&) noexcept = default;
  HeapCopy& operator=(const HeapCopy& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    return *this;
  }
  HeapCopy& operator=(HeapCopy&&) noexcept = default;
  ~HeapCopy() = default;

  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return value_.get(); }
  const T* operator->() const { return value_.get(); }
  // The value, taken out; the holder is empty afterwards.
  T take() && { return std::move(*value_); }

  friend bool operator==(const HeapCopy& a, const HeapCopy& b) {
    if (!a.value_ || !b.value_) return a.value_ == b.value_;
    return *a.value_ == *b.value_;
  }

 private:
  std::unique_ptr<T> value_;
};

// A delivered person's owner, kept until the person's deferred destruction,
// with the token and id recorded at the delivery.
struct DeliveredType9Contact {
  HeapCopy<SpecializedActorTaskOwner> held;
  std::uint64_t frame_token = 0;
  std::uint32_t entity_id = 0;
  friend bool operator==(const DeliveredType9Contact&, const DeliveredType9Contact&) = default;
};

// An owner parked while a contact acts on its actor: it is not ticked, and
// no owner can be registered for the actor, until the actor's owners are
// removed. Never holds another prefix.
struct NativeContactPrefix {
  HeapCopy<SpecializedActorTaskOwner> held;
  std::uint64_t frame_token = 0;
  std::uint32_t entity_id = 0;
  SpecializedActorTaskFamily family = SpecializedActorTaskFamily::OrdinaryType9Carried;  // the held owner's
  friend bool operator==(const NativeContactPrefix&, const NativeContactPrefix&) = default;
};

// The owner record of each family, in family order.
using FamilyOwnerRecords = std::tuple<
    Type9CarriedOwner,  // 0 OrdinaryType9Carried
    MainBaseType54SeaLevelOwner,  // 1 MainBaseType54SeaLevel
    MainBaseType9ActorOwner,  // 2 MainBaseType9Exploding
    MainBaseType66ProductionOwner,  // 3 MainBaseType66Production
    OrdinaryType9AttractAttentionProductionOwner,  // 4 OrdinaryType9AttractAttention
    MainBaseType9ExplodingProductionOwner,  // 5 OrdinaryType9Class14
    OrdinaryType9GoToJobProductionOwner,  // 6 OrdinaryType9GoToJob
    OrdinaryType9RunAwayProductionOwner,  // 7 OrdinaryType9RunAway
    OrdinaryType9WanderProductionOwner,  // 8 OrdinaryType9Wander
    Type17CommonDyingOwner,  // 9 Type17CommonDying
    Type17FollowBeaconsOwner,  // 10 Type17FollowBeacons
    Type8GoToJobOwner,  // 11 Type8GoToJob
    LevelOneFactoryArrivalOwner,  // 12 LevelOneFactoryArrival
    Type47CommonDyingOwner,  // 13 Type47CommonDying
    OrdinaryType47SchedulerOwner,  // 14 OrdinaryType47Scheduler
    Intro2Type13WorldOwner,  // 15 Intro2Type13SearchAttack
    Intro2Type26WorldOwner,  // 16 Intro2Type26
    Intro2Type47WorldOwner,  // 17 Intro2Type47Scheduler
    Intro2FlyerSchedulerOwner,  // 18 Intro2FlyerScheduler
    Intro2MeteorOwner,  // 19 Intro2Meteor
    Intro2CommonDyingOwner,  // 20 Intro2CommonDying
    Intro2Type9Class14Owner,  // 21 Intro2Type9Class14
    Intro2Type8Owner,  // 22 Intro2Type8
    NativeGroundActorOwner<Type53Profile>,  // 23 Intro2Type53
    NativeGroundActorOwner<Type122Profile>,  // 24 NativeType122
    NativeGroundActorOwner<Type18Profile>,  // 25 NativeType18
    NativeGroundActorOwner<Type28Profile>,  // 26 NativeType28
    Type76FamilyOwner,  // 27 NativeType76Family
    Type30FamilyOwner,  // 28 NativeType30
    RollingBoulderOwner,  // 29 RollingBoulder
    NativeGroundActorOwner<Type40Profile>,  // 30 NativeType40
    NativeGroundActorOwner<Type56Profile>,  // 31 NativeType56
    Type43Owner,  // 32 NativeType43
    Type38FamilyOwner,  // 33 NativeType38Family
    Type12FamilyOwner,  // 34 NativeType12Family
    Type31FamilyOwner,  // 35 NativeType31Family
    Type69Owner,  // 36 NativeType69
    Type123Owner,  // 37 NativeType123
    Type86Owner,  // 38 NativeType86
    SharedFishOwner,  // 39 SharedFish
    CleansingVehicleOwner,  // 40 CleansingVehicle
    Intro2Type16Owner,  // 41 Intro2Type16
    Intro2Type58Owner,  // 42 Intro2Type58
    Intro2Type94Owner,  // 43 Intro2Type94
    Intro2Type66Owner,  // 44 Intro2Type66
    MainBaseOwner,  // 45 MainBase
    Class0ActorOwner,  // 46 Class0Actor
    PortableRadarOwner,  // 47 PortableRadar
    Intro2Type10Owner,  // 48 Intro2Type10
    Intro2Type57Owner,  // 49 Intro2Type57
    Intro2GunTurretOwner,  // 50 Intro2GunTurret
    Intro2Type10TumbleOwner,  // 51 Intro2Type10Tumble
    Intro2Type57TumbleOwner,  // 52 Intro2Type57Tumble
    Intro2Type17Owner,  // 53 Intro2Type17
    Type60ExplodingRingProductionOwner,  // 54 Type60ExplodingRing
    NativeEntityWeaponOwner  // 55 NativeWeapon
    >;
static_assert(std::tuple_size_v<FamilyOwnerRecords> == SPECIALIZED_ACTOR_TASK_FAMILY_COUNT);

template <SpecializedActorTaskFamily F>
using OwnerRecord = std::tuple_element_t<family_index(F), FamilyOwnerRecords>;

namespace owner_detail {
template <class Record, std::size_t... I>
constexpr std::size_t record_index(std::index_sequence<I...>) {
  std::size_t found = sizeof...(I);
  ((found = (found == sizeof...(I) && std::is_same_v<Record, std::tuple_element_t<I, FamilyOwnerRecords>>) ? I : found),
   ...);
  return found;
}
}  // namespace owner_detail

// The family whose owner record `Record` is.
template <class Record>
constexpr SpecializedActorTaskFamily family_of_record() {
  constexpr std::size_t INDEX =
      owner_detail::record_index<Record>(std::make_index_sequence<SPECIALIZED_ACTOR_TASK_FAMILY_COUNT>{});
  static_assert(INDEX < SPECIALIZED_ACTOR_TASK_FAMILY_COUNT, "not a family's owner record");
  return static_cast<SpecializedActorTaskFamily>(INDEX);
}

// The union's variant index of a family's owner record.
inline constexpr std::size_t FIRST_FAMILY_VARIANT = 2;
constexpr std::size_t owner_variant_of(SpecializedActorTaskFamily family) {
  return FIRST_FAMILY_VARIANT + family_index(family);
}

namespace owner_detail {
template <class Records>
struct Storage;
template <class... Records>
struct Storage<std::tuple<Records...>> {
  using type = std::variant<DeliveredType9Contact, NativeContactPrefix, Records...>;
};

// The blocks the owners' unions live in, all of one size. A freed block is
// kept for the next owner made on the same thread, so that a scheduler in its
// steady state (an owner replaced by a new one every tick and every hit)
// allocates nothing; the kept blocks are released when the thread ends.
void* take_record_block();
void give_record_block(void* block) noexcept;
// The blocks kept for reuse on this thread.
std::size_t kept_record_blocks();
}  // namespace owner_detail

class SpecializedActorTaskOwner {
 public:
  using Storage = owner_detail::Storage<FamilyOwnerRecords>::type;

  SpecializedActorTaskOwner(const SpecializedActorTaskOwner& other)
      : storage_(other.storage_ != nullptr ? make_storage(*other.storage_) : nullptr),
        entity_id_(other.entity_id_),
        variant_(other.variant_) {}
  SpecializedActorTaskOwner(SpecializedActorTaskOwner&& other) noexcept
      : storage_(std::exchange(other.storage_, nullptr)), entity_id_(other.entity_id_), variant_(other.variant_) {}
  SpecializedActorTaskOwner& operator=(const SpecializedActorTaskOwner& other) {
    if (this == &other) return *this;
    if (storage_ != nullptr && other.storage_ != nullptr) {
      *storage_ = *other.storage_;
      entity_id_ = other.entity_id_;
      variant_ = other.variant_;
      return *this;
    }
    return *this = SpecializedActorTaskOwner(other);
  }
  SpecializedActorTaskOwner& operator=(SpecializedActorTaskOwner&& other) noexcept {
    if (this == &other) return *this;
    release();
    storage_ = std::exchange(other.storage_, nullptr);
    entity_id_ = other.entity_id_;
    variant_ = other.variant_;
    return *this;
  }
  ~SpecializedActorTaskOwner() { release(); }

  template <SpecializedActorTaskFamily F>
  static SpecializedActorTaskOwner make(OwnerRecord<F> record) {
    const std::uint32_t entity_id = record.entity_id;
    return SpecializedActorTaskOwner(std::in_place_index<owner_variant_of(F)>, std::move(record), entity_id);
  }
  static SpecializedActorTaskOwner delivered_type9_contact(SpecializedActorTaskOwner held, std::uint64_t frame_token,
                                                           std::uint32_t entity_id);
  // A prefix over `held`; `held` must not be a prefix itself.
  static SpecializedActorTaskOwner native_contact_prefix(SpecializedActorTaskOwner held, std::uint64_t frame_token,
                                                         std::uint32_t entity_id);

  // The entity the owner drives.
  std::uint32_t entity_id() const {
#ifndef NDEBUG
    // Checked builds hold the kept id to the record's own, so a path that
    // rewrites a held id in place shows up in any test.
    check_kept_words();
#endif
    return entity_id_;
  }
  // The owner's family; a wrapper answers with its held owner's. A
  // moved-from owner has none: asking is a fatal stop.
  SpecializedActorTaskFamily family() const;
  // The family whose record the owner holds itself; none for a wrapper; a
  // fatal stop for a moved-from owner.
  std::optional<SpecializedActorTaskFamily> bare_family() const;
  // {frame token, entity id} of the people's owners, looking through
  // wrappers; none for every other family.
  std::optional<ActorLease> type9_actor_lease() const;
  // The token pair parking compares: a wrapper's own, a parkable family's
  // record's; none for the other families.
  std::optional<ActorLease> parking_lease() const;

  bool is_wrapper() const { return storage_ != nullptr && variant_ < FIRST_FAMILY_VARIANT; }
  const DeliveredType9Contact* delivered_contact() const { return variant_ == 0 ? std::get_if<0>(storage_) : nullptr; }
  DeliveredType9Contact* delivered_contact() { return variant_ == 0 ? std::get_if<0>(storage_) : nullptr; }
  const NativeContactPrefix* contact_prefix() const { return variant_ == 1 ? std::get_if<1>(storage_) : nullptr; }
  NativeContactPrefix* contact_prefix() { return variant_ == 1 ? std::get_if<1>(storage_) : nullptr; }

  // The family record when the owner holds one of family F itself, else null.
  // The kept variant names the record, so the union's own index (at the far
  // end of the union) is not read again.
  template <SpecializedActorTaskFamily F>
  const OwnerRecord<F>* get_if() const {
    if (variant_ != owner_variant_of(F) || storage_ == nullptr) return nullptr;
    kept_variant_holds();
    return std::get_if<owner_variant_of(F)>(storage_);
  }
  template <SpecializedActorTaskFamily F>
  OwnerRecord<F>* get_if() {
    if (variant_ != owner_variant_of(F) || storage_ == nullptr) return nullptr;
    kept_variant_holds();
    return std::get_if<owner_variant_of(F)>(storage_);
  }

  // The union itself. Its record may be changed in place, never replaced by
  // one of another family: the owner keeps the variant beside its id.
  const Storage& storage() const { return *storage_; }
  Storage& storage() { return *storage_; }

  // The owner of the root task a person's current task authority names
  // (type9_owners.cpp). The authority is consumed.
  static SpecializedActorTaskOwner from_current_type9(OrdinaryType9CurrentTaskAuthority authority,
                                                      std::uint64_t frame_token, std::uint32_t entity_id,
                                                      std::uint64_t lease_word);
  // The owner of the root task a person's root publication has just been
  // made its current task authority of (type9_owners.cpp): as
  // `from_current_type9`, save that an Attract Attention graph goes on under
  // an Attract Attention owner, the one owner that drives that graph.
  static SpecializedActorTaskOwner from_published_type9(OrdinaryType9CurrentTaskAuthority authority,
                                                        std::uint64_t frame_token, std::uint32_t entity_id,
                                                        std::uint64_t lease_word);
  // The owner of a person's next root task once the current one has
  // completed its visit; otherwise `owner` itself.
  static SpecializedActorTaskOwner continue_current_type9(
      SpecializedActorTaskOwner owner, const entity::EntityManager& store,
      const SpecializedActorTaskFamilyTable& families = shipped_family_table());

  // The owner's copy for a forked scheduler (abort_fork.cpp): a wrapper forks
  // its held owner into a new heap copy; a family record is forked by its
  // family's entry, or copied field by field while the family has none.
  SpecializedActorTaskOwner fork_for_main_base_abort_transaction(
      const SpecializedActorTaskFamilyTable& families = shipped_family_table()) const;

  // Equal records drive equal entities, so the records alone decide.
  friend bool operator==(const SpecializedActorTaskOwner& a, const SpecializedActorTaskOwner& b) {
    if (a.storage_ == nullptr || b.storage_ == nullptr) return a.storage_ == b.storage_;
    return *a.storage_ == *b.storage_;
  }

 private:
  SpecializedActorTaskOwner(Storage storage, std::uint32_t entity_id)
      : storage_(make_storage(std::move(storage))),
        entity_id_(entity_id),
        variant_(static_cast<std::uint32_t>(storage_->index())) {}
  // Owners are made in every tick: building the record in place spares a
  // move of the whole union.
  template <std::size_t I, class Record>
  SpecializedActorTaskOwner(std::in_place_index_t<I> index, Record&& record, std::uint32_t entity_id)
      : storage_(make_storage(index, std::forward<Record>(record))),
        entity_id_(entity_id),
        variant_(static_cast<std::uint32_t>(I)) {}

  template <class... Args>
  static Storage* make_storage(Args&&... args) {
    static_assert(alignof(Storage) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    void* block = owner_detail::take_record_block();
    try {
      return ::new (block) Storage(std::forward<Args>(args)...);
    } catch (...) {
      owner_detail::give_record_block(block);
      throw;
    }
  }
  void release() noexcept {
    if (storage_ == nullptr) return;
    storage_->~Storage();
    owner_detail::give_record_block(std::exchange(storage_, nullptr));
  }
  void check_kept_words() const;
  // The union holds the record the kept variant names: checked builds stop
  // when it does not, other builds take it as known.
  void kept_variant_holds() const {
#ifndef NDEBUG
    if (storage_->index() != variant_) qel_core::fatal_stop("an owner's kept variant matches its record");
#else
    if (storage_->index() != variant_) std::unreachable();
#endif
  }

  Storage* storage_ = nullptr;
  std::uint32_t entity_id_ = 0;
  // The union's variant, kept beside the id for the same walks: a family's
  // owner is told from the others without opening its block.
  std::uint32_t variant_ = 0;
};

// `Family { entity_id: 7, frame_token: 3 }` for a family record (the token
// where the record keeps one); the wrappers as
// `NativeContactPrefix { entity_id: 7, frame_token: 3, held: ... }`.
std::string debug_text(const SpecializedActorTaskOwner& owner);

}  // namespace qel_game::specialized_actor_task_production
