#pragma once

// The adoptions that build their owners themselves from facts of the
// level-one world (the initial task graph a type-47 guard or a type-17 beacon
// follower was given, the root a live worker runs, whether a scientist may be
// handed to a working factory), their errors, and what they ask of the
// families whose checks they rely on.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/scheduler/owners/intro2_type66_owner.hpp"
#include "qel_game/scheduler/owners/intro2_type8_owner.hpp"
#include "qel_game/scheduler/owners/type17_follow_beacons_owner.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::type47_scheduler_production {

struct OrdinaryType47SchedulerAdoptionError {
  enum class Kind : std::uint8_t { InitializerFallback, GraphUnavailable };
  Kind kind = Kind::GraphUnavailable;
  std::uint32_t entity_id = 0;
  // `GraphUnavailable { entity_id: 7 }`.
  std::string debug() const;
  friend constexpr bool operator==(const OrdinaryType47SchedulerAdoptionError&,
                                   const OrdinaryType47SchedulerAdoptionError&) = default;
};

}  // namespace qel_game::type47_scheduler_production

namespace qel_game::factory_arrival_production {

struct LevelOneFactoryArrivalNone {
  friend constexpr bool operator==(const LevelOneFactoryArrivalNone&, const LevelOneFactoryArrivalNone&) = default;
};
struct LevelOneFactoryArrivalApplied {
  std::uint32_t scientist_id = 0;
  std::string delivery;  // the delivery's debug form
  std::uint64_t pair_claim = 0;
  std::uint64_t machine_pair_suffix = 0;
  std::uint64_t visit_suffix = 0;
  friend bool operator==(const LevelOneFactoryArrivalApplied&, const LevelOneFactoryArrivalApplied&) = default;
};
struct LevelOneFactoryArrivalBlocked {
  std::uint32_t scientist_id = 0;
  std::string reason;  // the refusal's debug form
  friend bool operator==(const LevelOneFactoryArrivalBlocked&, const LevelOneFactoryArrivalBlocked&) = default;
};
using LevelOneFactoryArrivalFrame =
    std::variant<LevelOneFactoryArrivalNone, LevelOneFactoryArrivalApplied, LevelOneFactoryArrivalBlocked>;
// `Applied { scientist_id: 4, delivery: ..., ... }`, `Blocked { scientist_id: 4, reason: ... }`, `None`.
std::string debug_text(const LevelOneFactoryArrivalFrame& frame);

// A scientist's arrival at a factory, as the factory's delivery machine
// prepared it.
struct PreparedFactoryScientistArrival {
  std::uint32_t factory_id = 0;
  std::uint32_t scientist_id = 0;
  std::uint64_t words = 0;
  friend constexpr bool operator==(const PreparedFactoryScientistArrival&,
                                   const PreparedFactoryScientistArrival&) = default;
};

// What the main loop hands the delivery machine: its callbacks and context,
// opaque here.
struct FactoryDeliveryContext {
  void* callbacks = nullptr;
  void* context = nullptr;
};

}  // namespace qel_game::factory_arrival_production

namespace qel_game::specialized_actor_task_production {

// The families' checks these adoptions rely on; until a family is built its
// shipped answer refuses.
class FreshLevelOneAdoptionServices {
 public:
  virtual ~FreshLevelOneAdoptionServices() = default;

  // Type 17 (the follow-beacons family) against its type row.
  virtual bool validate_acquiring_owner(const Type17FollowBeaconsAcquiringOwner& owner, const entity::Entity& entity,
                                        const entity::EntityTypeRuntimeMetadata& row) = 0;
  virtual bool validate_following_owner(const Type17FollowBeaconsFollowingOwner& owner, const entity::Entity& entity,
                                        const entity::EntityTypeRuntimeMetadata& row) = 0;
  // Whether the row is the first release's type-8 row in the fields a
  // live worker's adoption compares.
  virtual bool is_level_one_type8_row(const entity::EntityTypeRuntimeMetadata& row) = 0;
  // Whether a worker's behaviour context is the one its root runs
  // (root kind 2 Wander, 1 or 0 Go To Job).
  virtual bool context_matches_task(const entity_behavior::BehaviorContextRuntime& context, std::uint8_t root_kind) = 0;

  // The factory side: a fresh adoption of a working factory, the completed
  // hit boundary of a scientist's owner, and the delivery machine.
  virtual std::optional<Intro2Type66Owner> adopt_intro2_type66(const entity::EntityManager& store,
                                                               std::uint32_t factory_id) = 0;
  virtual bool completed_hit_boundary(const Intro2Type8Owner& owner, const entity::EntityManager& store) = 0;
  virtual std::expected<factory_arrival_production::PreparedFactoryScientistArrival, std::string>
  prepare_factory_scientist_arrival(const entity::EntityManager& store, std::uint32_t factory_id,
                                    std::uint32_t scientist_id) = 0;
  virtual std::expected<factory_arrival_production::LevelOneFactoryArrivalApplied, std::string>
  apply_prepared_factory_scientist_arrival(
      entity::EntityManager& store, const factory_arrival_production::FactoryDeliveryContext& delivery,
      std::uint32_t time_word, const factory_arrival_production::PreparedFactoryScientistArrival& prepared) = 0;
};

class ShippedFreshLevelOneAdoptionServices : public FreshLevelOneAdoptionServices {
 public:
  // The follow-beacons family's own owner checks.
  bool validate_acquiring_owner(const Type17FollowBeaconsAcquiringOwner& owner, const entity::Entity& entity,
                                const entity::EntityTypeRuntimeMetadata& row) override;
  bool validate_following_owner(const Type17FollowBeaconsFollowingOwner& owner, const entity::Entity& entity,
                                const entity::EntityTypeRuntimeMetadata& row) override;
  // The worker family's own check.
  bool is_level_one_type8_row(const entity::EntityTypeRuntimeMetadata& row) override;
  // The worker's root owner's own check.
  bool context_matches_task(const entity_behavior::BehaviorContextRuntime& context, std::uint8_t root_kind) override;
  // The working factory family's own adoption.
  std::optional<Intro2Type66Owner> adopt_intro2_type66(const entity::EntityManager& store,
                                                       std::uint32_t factory_id) override;
  bool completed_hit_boundary(const Intro2Type8Owner& owner, const entity::EntityManager& store) override {
    return Intro2Type8Owner::completed_hit_boundary(owner, store);
  }
  // The factory family's preparation and delivery. The delivery's context is
  // the frame's `factory_activation_live::FactoryDeliveryWorld`; the arrival
  // is prepared again where it is applied, in the same frame with nothing
  // between, so the delivery works on the full preparation.
  std::expected<factory_arrival_production::PreparedFactoryScientistArrival, std::string>
  prepare_factory_scientist_arrival(const entity::EntityManager& store, std::uint32_t factory_id,
                                    std::uint32_t scientist_id) override;
  std::expected<factory_arrival_production::LevelOneFactoryArrivalApplied, std::string>
  apply_prepared_factory_scientist_arrival(
      entity::EntityManager& store, const factory_arrival_production::FactoryDeliveryContext& delivery,
      std::uint32_t time_word, const factory_arrival_production::PreparedFactoryScientistArrival& prepared) override;
};

FreshLevelOneAdoptionServices& shipped_fresh_level_one_adoption_services();

// The fresh level-one type-47 guards and wanderers from the store's production
// list: records of kinds 2 and 3 are taken out (the others stay), and each
// becomes an `OrdinaryType47Scheduler` owner when its actor still has the
// initial graph of its kind; an actor built natively is left to its own
// adoption. One refusal refuses them all: nothing is appended, the records
// accepted so far and the refused one go back to the list, the rest are
// dropped. Success: how many owners were appended.
std::expected<std::uint64_t, type47_scheduler_production::OrdinaryType47SchedulerAdoptionError>
adopt_fresh_level1_type47_scheduler(SpecializedActorTaskScheduler& scheduler, entity::EntityManager& store);

// The type-17 beacon followers in states 17 to 20 not built by the opening
// world, acquiring or following: how many were appended.
std::uint64_t adopt_fresh_level1_type17_follow_beacons(
    SpecializedActorTaskScheduler& scheduler, const entity::EntityManager& store,
    FreshLevelOneAdoptionServices& services = shipped_fresh_level_one_adoption_services());

// The first factory waiting for its scientists (state 23), unless the family
// already has its one owner: 0 or 1.
std::uint64_t adopt_level_one_factory_arrival(SpecializedActorTaskScheduler& scheduler,
                                              std::span<const entity::Entity> entities);

// Every settled, uncarried worker without an owner that runs its Wander or Go
// To Job root alone: how many were appended.
std::uint64_t adopt_live_type8_go_to_job(
    SpecializedActorTaskScheduler& scheduler, const entity::EntityManager& store,
    FreshLevelOneAdoptionServices& services = shipped_fresh_level_one_adoption_services());

// A scientist's arrival at a factory, when both are ready: none while either
// is not; `Blocked` when the delivery machine refuses; `Applied` otherwise.
// The owners are left as they are.
std::optional<factory_arrival_production::LevelOneFactoryArrivalFrame> apply_factory_pair_arrival(
    std::span<const SpecializedActorTaskOwner> owners, entity::EntityManager& store,
    const factory_arrival_production::FactoryDeliveryContext& delivery, std::uint32_t factory_id,
    std::uint32_t scientist_id, std::uint32_t time_word,
    FreshLevelOneAdoptionServices& services = shipped_fresh_level_one_adoption_services());

}  // namespace qel_game::specialized_actor_task_production
