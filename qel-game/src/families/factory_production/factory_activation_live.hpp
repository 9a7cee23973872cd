#pragma once

// What operations on a factory from outside its own tick report when they
// fail, and the recognition of the first world's retail factory, which has no
// native allocation and must stand exactly as the first release placed it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/factory_production.hpp"
#include "qel_game/families/factory_production/factory_delivery.hpp"
#include "qel_game/families/factory_production/factory_pair_suffix.hpp"
#include "qel_game/families/factory_production/factory_production_live.hpp"
#include "qel_game/families/factory_production/factory_production_owner.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}
namespace qel_game::gameplay_notifications {
struct GameplayNotifications;
}

namespace qel_game::factory_activation_live {

using factory_production::BaseFactoryRuntimeState;
using factory_production::FactoryProductionPhase;
using factory_production::FactoryProductionRuntime;

namespace error {
struct FactoryUnavailable {
  std::uint32_t factory_id = 0;
  friend constexpr bool operator==(const FactoryUnavailable&, const FactoryUnavailable&) = default;
};
struct FactoryIdentityMismatch {
  std::uint32_t factory_id = 0;
  friend constexpr bool operator==(const FactoryIdentityMismatch&, const FactoryIdentityMismatch&) = default;
};
struct FactoryBehaviorUnavailable {
  std::uint32_t factory_id = 0;
  friend constexpr bool operator==(const FactoryBehaviorUnavailable&, const FactoryBehaviorUnavailable&) = default;
};
struct FactoryRuntimeUnavailable {
  std::uint32_t factory_id = 0;
  friend constexpr bool operator==(const FactoryRuntimeUnavailable&, const FactoryRuntimeUnavailable&) = default;
};
struct FactoryLiveOwnerUnavailable {
  std::uint32_t factory_id = 0;
  friend constexpr bool operator==(const FactoryLiveOwnerUnavailable&, const FactoryLiveOwnerUnavailable&) = default;
};
struct FactoryCallbackStateUnavailable {
  std::uint32_t factory_id = 0;
  friend constexpr bool operator==(const FactoryCallbackStateUnavailable&,
                                   const FactoryCallbackStateUnavailable&) = default;
};
struct FactoryCallbackIneligible {
  std::uint32_t factory_id = 0;
  friend constexpr bool operator==(const FactoryCallbackIneligible&, const FactoryCallbackIneligible&) = default;
};
struct FactoryLeaseStale {
  std::uint32_t factory_id = 0;
  friend constexpr bool operator==(const FactoryLeaseStale&, const FactoryLeaseStale&) = default;
};
struct FactoryStateVersionExhausted {
  std::uint32_t factory_id = 0;
  friend constexpr bool operator==(const FactoryStateVersionExhausted&, const FactoryStateVersionExhausted&) = default;
};
struct FactoryTransactionSpaceExhausted {
  std::uint32_t factory_id = 0;
  std::uint64_t next_transaction_id_raw = 0;
  friend constexpr bool operator==(const FactoryTransactionSpaceExhausted&,
                                   const FactoryTransactionSpaceExhausted&) = default;
};
struct PickupCallbackStateUnavailable {
  std::uint32_t pickup_id = 0;
  friend constexpr bool operator==(const PickupCallbackStateUnavailable&,
                                   const PickupCallbackStateUnavailable&) = default;
};
struct PickupUnavailable {
  std::uint32_t pickup_id = 0;
  friend constexpr bool operator==(const PickupUnavailable&, const PickupUnavailable&) = default;
};
struct RemainingStockRejected {
  std::int32_t remaining_stock_raw = 0;
  friend constexpr bool operator==(const RemainingStockRejected&, const RemainingStockRejected&) = default;
};
struct ScientistUnavailable {
  std::uint32_t scientist_id = 0;
  friend constexpr bool operator==(const ScientistUnavailable&, const ScientistUnavailable&) = default;
};
struct ScientistIdentityMismatch {
  std::uint32_t scientist_id = 0;
  friend constexpr bool operator==(const ScientistIdentityMismatch&, const ScientistIdentityMismatch&) = default;
};
struct ScientistCallbackStateUnavailable {
  std::uint32_t scientist_id = 0;
  friend constexpr bool operator==(const ScientistCallbackStateUnavailable&,
                                   const ScientistCallbackStateUnavailable&) = default;
};
struct ScientistCallbackIneligible {
  std::uint32_t scientist_id = 0;
  friend constexpr bool operator==(const ScientistCallbackIneligible&, const ScientistCallbackIneligible&) = default;
};
struct ScientistTaskMismatch {
  std::uint32_t scientist_id = 0;
  std::uint32_t factory_id = 0;
  friend constexpr bool operator==(const ScientistTaskMismatch&, const ScientistTaskMismatch&) = default;
};
struct ScientistDestroyAlreadyPending {
  std::uint32_t scientist_id = 0;
  friend constexpr bool operator==(const ScientistDestroyAlreadyPending&,
                                   const ScientistDestroyAlreadyPending&) = default;
};
struct ScientistLeaseStale {
  std::uint32_t scientist_id = 0;
  friend constexpr bool operator==(const ScientistLeaseStale&, const ScientistLeaseStale&) = default;
};
struct PickupConstructorUnavailable {
  friend constexpr bool operator==(const PickupConstructorUnavailable&, const PickupConstructorUnavailable&) = default;
};
struct FactoryStaffingOutsideBound {
  std::int32_t current = 0;
  std::int32_t capacity = 0;
  friend constexpr bool operator==(const FactoryStaffingOutsideBound&, const FactoryStaffingOutsideBound&) = default;
};
struct FactoryNotAtFullHealth {
  std::int32_t current = 0;
  std::int32_t maximum = 0;
  friend constexpr bool operator==(const FactoryNotAtFullHealth&, const FactoryNotAtFullHealth&) = default;
};
struct FactoryProgressiveDeathActive {
  std::int32_t elapsed_micros_raw = 0;
  friend constexpr bool operator==(const FactoryProgressiveDeathActive&,
                                   const FactoryProgressiveDeathActive&) = default;
};
struct FactoryCachedHealthMismatch {
  std::int32_t cached = 0;
  std::int32_t current = 0;
  friend constexpr bool operator==(const FactoryCachedHealthMismatch&, const FactoryCachedHealthMismatch&) = default;
};
struct FactoryPublishedProjectionMismatch {
  std::uint16_t published_current = 0;
  std::uint16_t published_capacity = 0;
  std::int32_t production_current = 0;
  std::int32_t production_capacity = 0;
  friend constexpr bool operator==(const FactoryPublishedProjectionMismatch&,
                                   const FactoryPublishedProjectionMismatch&) = default;
};
struct UnsupportedProductionPhase {
  FactoryProductionPhase phase{};
  friend constexpr bool operator==(const UnsupportedProductionPhase&, const UnsupportedProductionPhase&) = default;
};
struct DeliveryAdmission {
  factory_delivery::FactoryDeliveryAdmissionRejection rejection{};
  friend constexpr bool operator==(const DeliveryAdmission&, const DeliveryAdmission&) = default;
};
struct ProductionAdmission {
  factory_production_owner::FactoryProductionOwnerAdmissionError rejection{};
  friend constexpr bool operator==(const ProductionAdmission&, const ProductionAdmission&) = default;
};
struct UnexpectedDeliveryAction {
  factory_delivery::FactoryDeliveryPhase phase{};
  friend constexpr bool operator==(const UnexpectedDeliveryAction&, const UnexpectedDeliveryAction&) = default;
};
struct PairSuffix {
  factory_pair_suffix::FactoryPairSuffixError error{};
  friend constexpr bool operator==(const PairSuffix&, const PairSuffix&) = default;
};
struct UnexpectedProductionAction {
  std::uint8_t phase = 0;
  friend constexpr bool operator==(const UnexpectedProductionAction&, const UnexpectedProductionAction&) = default;
};
struct UnsupportedConvertedOutput {
  std::uint32_t entity_type = 0;
  friend constexpr bool operator==(const UnsupportedConvertedOutput&, const UnsupportedConvertedOutput&) = default;
};
struct AttractAttentionNotification {
  std::uint32_t outcome = 0;
  friend constexpr bool operator==(const AttractAttentionNotification&, const AttractAttentionNotification&) = default;
};
struct ProductionBlocked {
  factory_production_owner::FactoryProductionOwnerActionPhase phase{};
  factory_production_owner::FactoryProductionOwnerBlockReason reason{};
  friend constexpr bool operator==(const ProductionBlocked&, const ProductionBlocked&) = default;
};
}  // namespace error

// The failure of every operation on a factory from outside its tick. The
// staffing variants of the scientists' delivery join it with the delivery
// machine.
using FactoryActivationLiveError = std::variant<
    error::FactoryUnavailable, error::FactoryIdentityMismatch, error::FactoryBehaviorUnavailable,
    error::FactoryRuntimeUnavailable, error::FactoryLiveOwnerUnavailable, error::FactoryCallbackStateUnavailable,
    error::FactoryCallbackIneligible, error::FactoryLeaseStale, error::FactoryStateVersionExhausted,
    error::FactoryTransactionSpaceExhausted, error::PickupCallbackStateUnavailable, error::PickupUnavailable,
    error::RemainingStockRejected, error::ScientistUnavailable, error::ScientistIdentityMismatch,
    error::ScientistCallbackStateUnavailable, error::ScientistCallbackIneligible, error::ScientistTaskMismatch,
    error::ScientistDestroyAlreadyPending, error::ScientistLeaseStale, error::PickupConstructorUnavailable,
    error::FactoryStaffingOutsideBound, error::FactoryNotAtFullHealth, error::FactoryProgressiveDeathActive,
    error::FactoryCachedHealthMismatch, error::FactoryPublishedProjectionMismatch, error::UnsupportedProductionPhase,
    error::DeliveryAdmission, error::ProductionAdmission, error::UnexpectedDeliveryAction, error::PairSuffix,
    error::UnexpectedProductionAction, error::UnsupportedConvertedOutput, error::AttractAttentionNotification,
    error::ProductionBlocked>;
// `ScientistLeaseStale { scientist_id: 9 }`, `DeliveryAdmission(CallbackReturnedNull)`.
std::string debug_text(const FactoryActivationLiveError& error);

// The first world's factory as the first release left it: at most two
// scientists, one product of 128018 after six seconds, five seconds of
// delivery, never understaffed, at full health.
inline constexpr std::uint32_t LEVEL_ONE_OUTPUT_PAYLOAD = 128018;
inline constexpr std::int32_t LEVEL_ONE_HEALTH = 99999;

inline bool is_exact_level_one_template(const BaseFactoryRuntimeState& block, const FactoryProductionRuntime& runtime,
                                        std::int32_t health_word) {
  return block.published_capacity <= 2 && block.published_current <= block.published_capacity &&
         block.sub_m_status_words[0] == 0 && block.sub_m_status_words[1] == 0 && health_word == LEVEL_ONE_HEALTH &&
         runtime.output_payload_packed == LEVEL_ONE_OUTPUT_PAYLOAD && runtime.scientist_capacity_raw <= 2 &&
         runtime.production_threshold_micros_raw == 6'000'000 && runtime.delivery_duration_micros_raw == 5'000'000 &&
         runtime.cooldown_duration_micros_raw == -1000 && runtime.understaffed_limit_micros_raw == 0;
}

// A factory as an operation from outside its tick found it: its production
// block, who owns it (a working factory its native allocation, the first
// world's factory the store's lease of it), its live owner and version, and
// the entity words every later write checks again.
struct FactorySnapshot {
  BaseFactoryRuntimeState block{};
  std::uint64_t owner_identity = 0;
  std::uint32_t owner_id = 0;
  std::uint64_t live_owner_identity = 0;
  std::uint64_t state_version = 0;
  std::uint32_t factory_id = 0;
  std::uint32_t effective_flags = 0;
  std::uint32_t default_flags = 0;
  std::int32_t health = 0;
  std::uint64_t raw_position = 0;  // the low 48 bits of the packed position
  bool natively_owned = false;
  friend bool operator==(const FactorySnapshot&, const FactorySnapshot&) = default;
};

// Where the first world's factory stands: x 87, y -3, z 58.
inline constexpr std::uint64_t LEVEL_ONE_RAW_POSITION = 0x3a00'fd00'5700;
inline constexpr std::uint16_t LEVEL_ONE_MODEL = 227;
inline constexpr std::uint32_t LEVEL_ONE_WAITING_STATE = 23;  // waiting for its scientists

// Takes the snapshot of factory `factory_id`: a working factory owned by its
// native allocation, or (not natively owned) the first world's own factory.
// Nothing is changed.
std::expected<FactorySnapshot, FactoryActivationLiveError> snapshot_factory(const entity::EntityManager& manager,
                                                                            std::uint32_t factory_id,
                                                                            bool natively_owned);
// The same, natively owned when the factory holds a native allocation.
std::expected<FactorySnapshot, FactoryActivationLiveError> snapshot_factory_for_delivery(
    const entity::EntityManager& manager, std::uint32_t factory_id);

// The factory still stands as `prepared` found it; otherwise `FactoryLeaseStale`.
std::expected<void, FactoryActivationLiveError> validate_factory_lease(const entity::EntityManager& manager,
                                                                       const FactorySnapshot& prepared);

// Writes `runtime` into the factory's production block while the block, the
// health and both flag words are still those of `snapshot`.
std::expected<void, FactoryActivationLiveError> set_factory_production(entity::EntityManager& manager,
                                                                       const FactorySnapshot& snapshot,
                                                                       const FactoryProductionRuntime& runtime);

// Whether a factory's product has gone: no id, no such entity, or one whose
// default and effective flags both carry bit 14 (it was collected). Of a
// product that may die but has not, only one with every default flag set can
// be read: it has gone when no effective flag is left. Any other product's
// callback state cannot be read.
struct PickupFlags {
  std::uint32_t default_flags = 0;
  std::uint32_t effective_flags = 0;
};
inline std::expected<bool, error::PickupCallbackStateUnavailable> pickup_gone(std::uint32_t pickup_id,
                                                                              const std::optional<PickupFlags>& found) {
  constexpr std::uint32_t DYING = 1u << 14;
  if (pickup_id == 0 || !found) return true;
  const bool may_die = (found->default_flags & DYING) != 0;
  if (may_die && (found->effective_flags & DYING) != 0) return true;
  if (may_die && found->default_flags == 0xFFFF'FFFFu) return found->effective_flags == 0;
  return std::unexpected(error::PickupCallbackStateUnavailable{pickup_id});
}

// Whether the product `pickup_id` has gone, read from the store.
std::expected<bool, FactoryActivationLiveError> live_factory_pickup_presence(const entity::EntityManager& manager,
                                                                             std::uint32_t pickup_id);

// --- the first world's production frame ---------------------------------------

namespace fpl = factory_production_live;
namespace fpo = factory_production_owner;

// An output the frame made: its handle and id (id 0: none was made).
struct FactorySpawnRecord {
  std::uint64_t handle = 0;
  std::uint32_t id = 0;
  friend constexpr bool operator==(const FactorySpawnRecord&, const FactorySpawnRecord&) = default;
};
struct FactorySpawnRecords {
  FactorySpawnRecord product{};
  FactorySpawnRecord converted_output{};
  FactorySpawnRecord materialiser{};
};

// What the frame did, in order, for those who follow it.
namespace factory_event {
struct Operation33 {
  static constexpr std::uint32_t TAG = 2;
  std::uint64_t position_raw = 0;  // the scientist's
  std::uint32_t source_factory_id = 0;
  friend constexpr bool operator==(const Operation33&, const Operation33&) = default;
};
struct DeliveryHudResource {
  static constexpr std::uint32_t TAG = 3;
  std::uint16_t event_id = 0;
  friend constexpr bool operator==(const DeliveryHudResource&, const DeliveryHudResource&) = default;
};
struct StaffingCommitted {
  static constexpr std::uint32_t TAG = 4;
  std::int32_t before = 0;
  std::int32_t after = 0;
  friend constexpr bool operator==(const StaffingCommitted&, const StaffingCommitted&) = default;
};
struct CapacityHudResource {
  static constexpr std::uint32_t TAG = 5;
  std::uint16_t event_id = 0;
  friend constexpr bool operator==(const CapacityHudResource&, const CapacityHudResource&) = default;
};
struct ScientistDestroyQueued {
  static constexpr std::uint32_t TAG = 6;
  std::uint32_t scientist_id = 0;
  friend constexpr bool operator==(const ScientistDestroyQueued&, const ScientistDestroyQueued&) = default;
};
struct ProductSpawned {
  static constexpr std::uint32_t TAG = 7;
  FactorySpawnRecord product{};
  friend constexpr bool operator==(const ProductSpawned&, const ProductSpawned&) = default;
};
struct ProductOwnerLinked {
  static constexpr std::uint32_t TAG = 8;
  std::uint32_t product_id = 0;
  std::uint32_t factory_id = 0;
  friend constexpr bool operator==(const ProductOwnerLinked&, const ProductOwnerLinked&) = default;
};
struct ConversionHudResource {
  static constexpr std::uint32_t TAG = 9;
  std::uint16_t event_id = 0;
  friend constexpr bool operator==(const ConversionHudResource&, const ConversionHudResource&) = default;
};
struct ConvertedOutputSpawned {
  static constexpr std::uint32_t TAG = 10;
  FactorySpawnRecord output{};
  friend constexpr bool operator==(const ConvertedOutputSpawned&, const ConvertedOutputSpawned&) = default;
};
struct ConvertedOutputOwnerLinked {
  static constexpr std::uint32_t TAG = 11;
  std::uint32_t output_id = 0;
  std::uint32_t factory_id = 0;
  friend constexpr bool operator==(const ConvertedOutputOwnerLinked&, const ConvertedOutputOwnerLinked&) = default;
};
struct MaterialiserSpawned {
  static constexpr std::uint32_t TAG = 12;
  FactorySpawnRecord materialiser{};
  friend constexpr bool operator==(const MaterialiserSpawned&, const MaterialiserSpawned&) = default;
};
struct MaterialiserOutputLinked {
  static constexpr std::uint32_t TAG = 13;
  std::uint32_t materialiser_id = 0;
  std::uint32_t output_id = 0;
  friend constexpr bool operator==(const MaterialiserOutputLinked&, const MaterialiserOutputLinked&) = default;
};
struct ConversionPositionalSound {
  static constexpr std::uint32_t TAG = 14;
  std::uint16_t sound_id = 0;
  std::uint32_t position_xy = 0;
  std::uint16_t position_z = 0;
  friend constexpr bool operator==(const ConversionPositionalSound&, const ConversionPositionalSound&) = default;
};
struct DirectText {
  static constexpr std::uint32_t TAG = 15;
  std::uint16_t string_id = 0;
  friend constexpr bool operator==(const DirectText&, const DirectText&) = default;
};
struct LifetimeCleared {
  static constexpr std::uint32_t TAG = 16;
  friend constexpr bool operator==(const LifetimeCleared&, const LifetimeCleared&) = default;
};
struct AnimationTransition {
  static constexpr std::uint32_t TAG = 17;
  fpl::FactoryAnimationTransition transition{};
  friend constexpr bool operator==(const AnimationTransition&, const AnimationTransition&) = default;
};
struct StatusPublished {
  static constexpr std::uint32_t TAG = 18;
  fpl::FactoryProductionStatus status{};
  friend constexpr bool operator==(const StatusPublished&, const StatusPublished&) = default;
};
struct EntityMarkedDirty {
  static constexpr std::uint32_t TAG = 19;
  friend constexpr bool operator==(const EntityMarkedDirty&, const EntityMarkedDirty&) = default;
};
struct CountdownPublished {
  static constexpr std::uint32_t TAG = 20;
  std::int32_t remaining_seconds = 0;
  friend constexpr bool operator==(const CountdownPublished&, const CountdownPublished&) = default;
};
struct PickupPresence {
  static constexpr std::uint32_t TAG = 21;
  std::uint32_t pickup_id = 0;
  bool gone = false;
  friend constexpr bool operator==(const PickupPresence&, const PickupPresence&) = default;
};
}  // namespace factory_event
using FactoryEvent =
    std::variant<factory_event::Operation33, factory_event::DeliveryHudResource, factory_event::StaffingCommitted,
                 factory_event::CapacityHudResource, factory_event::ScientistDestroyQueued, factory_event::ProductSpawned, factory_event::ProductOwnerLinked,
                 factory_event::ConversionHudResource, factory_event::ConvertedOutputSpawned,
                 factory_event::ConvertedOutputOwnerLinked, factory_event::MaterialiserSpawned,
                 factory_event::MaterialiserOutputLinked, factory_event::ConversionPositionalSound,
                 factory_event::DirectText, factory_event::LifetimeCleared, factory_event::AnimationTransition,
                 factory_event::StatusPublished, factory_event::EntityMarkedDirty, factory_event::CountdownPublished,
                 factory_event::PickupPresence>;
inline std::uint32_t event_tag(const FactoryEvent& event) {
  return std::visit([](const auto& e) { return e.TAG; }, event);
}

struct FactoryProductionFrameOutcome {
  std::uint32_t factory_id = 0;
  FactoryProductionRuntime production{};
  FactorySpawnRecord product{};
  FactorySpawnRecord converted_output{};
  FactorySpawnRecord materialiser{};
  bool status_published = false;
  bool dirty_flag_written = false;
  std::vector<FactoryEvent> events{};
};

// A frame ready to run: the factory as its preparation found it and the
// owner machine built for it.
struct PreparedLevelOneFactoryProductionFrame {
  FactorySnapshot snapshot;
  fpo::FactoryProductionOwnerMachine machine;
};

// What the frame works on besides the store.
struct LevelOneFactoryWorld {
  world_fx::WorldFx& effects;
  const qel_formats::terrain::TerrainGrid& terrain;
  gameplay_notifications::GameplayNotifications& notifications;
  std::uint32_t level_tick = 0;
};

// Drives the first world's factory through one production frame: each
// action performed in the world under a fresh check of the factory, the
// result committed into it. A failure ends the frame; what was done stays,
// and the factory's version and transaction counter do not move.
std::expected<FactoryProductionFrameOutcome, FactoryActivationLiveError>
apply_prepared_level_one_factory_production_frame(entity::EntityManager& manager, const LevelOneFactoryWorld& world,
                                                  PreparedLevelOneFactoryProductionFrame prepared);

// Performs one production action of the frame (the owner action of phase
// `phase`); `snapshot` is the frame's current snapshot, renewed after each
// write to the factory.
std::expected<fpo::FactoryProductionOwnerResponse, FactoryActivationLiveError> apply_production_action(
    entity::EntityManager& manager, const LevelOneFactoryWorld& world, FactorySnapshot& snapshot,
    FactorySpawnRecords& spawns, std::vector<FactoryEvent>& events, fpo::FactoryProductionOwnerActionPhase phase,
    const fpl::FactoryProductionAction& action);

// The frame's writes to the factory, each only while the factory still
// stands as `snapshot` found it (otherwise `FactoryLeaseStale`).
std::expected<void, FactoryActivationLiveError> set_factory_lifetime(entity::EntityManager& manager,
                                                                     const FactorySnapshot& snapshot);
std::expected<void, FactoryActivationLiveError> apply_animation_transition(
    entity::EntityManager& manager, const FactorySnapshot& snapshot, const fpl::FactoryAnimationTransition& transition);
std::expected<void, FactoryActivationLiveError> apply_status_publication(entity::EntityManager& manager,
                                                                         const FactorySnapshot& snapshot,
                                                                         const fpl::FactoryProductionStatus& status);
std::expected<void, FactoryActivationLiveError> mark_factory_dirty(entity::EntityManager& manager,
                                                                   const FactorySnapshot& snapshot);

// --- a scientist's arrival -----------------------------------------------------

// What an arrival keeps of its scientist and checks again before each write.
struct ScientistSnapshot {
  factory_pair_suffix::FactoryScientistRuntime runtime{};
  entity::RetailOptional<entity_behavior::BehaviorContextRuntime> behavior_context{};
  std::optional<actor_task_owner::ActorTaskId> primary_task_id{};
  entity::MainBaseAbortActorObservation observation{};
  std::uint64_t state_version = 0;
  std::uint32_t scientist_id = 0;
  std::uint32_t entity_type = 0;
  std::uint32_t effective_flags = 0;
  std::uint32_t state_flags = 0;
  std::uint32_t factory_id = 0;  // the job it walks to
  entity::RawPosition position{};
  friend bool operator==(const ScientistSnapshot&, const ScientistSnapshot&) = default;
};

// A scientist's fingerprint: FNV-1a over 32-bit words (its id, raw x, y and
// z, effective and state flags, the factory it walks to); never 0.
std::uint64_t scientist_state_version(std::uint32_t scientist_id, entity::RawPosition position,
                                      std::uint32_t effective_flags, std::uint32_t state_flags,
                                      std::uint32_t factory_id);

std::expected<ScientistSnapshot, FactoryActivationLiveError> snapshot_arrived_scientist(
    const entity::EntityManager& manager, std::uint32_t factory_id, std::uint32_t scientist_id);
// The scientist still stands as `prepared` found it; otherwise `ScientistLeaseStale`.
std::expected<void, FactoryActivationLiveError> validate_scientist_lease(const entity::EntityManager& manager,
                                                                         const ScientistSnapshot& prepared);

struct PreparedFactoryScientistArrival {
  FactorySnapshot factory{};
  factory_delivery::FactoryDeliveryTransactionId transaction_id = 0;
  ScientistSnapshot scientist{};
  factory_delivery::FactoryDeliveryMachine machine;
  factory_pair_suffix::FactoryPairSuffixPlan suffix{};
};

// Snapshots both, admits the delivery and plans its suffix; nothing changes.
std::expected<PreparedFactoryScientistArrival, FactoryActivationLiveError> prepare_factory_scientist_arrival(
    const entity::EntityManager& manager, std::uint32_t factory_id, std::uint32_t scientist_id);

struct FactoryScientistDeliveryOutcome {
  std::uint32_t factory_id = 0;
  std::uint32_t scientist_id = 0;
  FactoryProductionRuntime factory_runtime{};
  std::uint32_t callback_return_code = 0;  // a completed arrival answers TaggedA300 with code 0
  factory_delivery::FactoryDeliveryPairSuffix pair_suffix = factory_delivery::FactoryDeliveryPairSuffix::Unclaimed;
  factory_pair_suffix::FactoryPairSuffixOutcome visit_suffix{};
  std::vector<FactoryEvent> events{};
  // `FactoryScientistDeliveryOutcome { factory_id: 5, scientist_id: 37, staffing: 0 -> 1, ... }`.
  std::string debug() const;
};

// What a delivery works on besides the store.
struct FactoryDeliveryWorld {
  world_fx::WorldFx& effects;
  gameplay_notifications::GameplayNotifications& notifications;
  std::uint32_t level_tick = 0;
};

// Delivers the scientist: each action of the machine performed under fresh
// leases of both actors, then the factory's runtime, version and transaction
// counter written and the scientist turned. A failure ends the delivery;
// actions already performed stay.
std::expected<FactoryScientistDeliveryOutcome, FactoryActivationLiveError> apply_prepared_factory_scientist_arrival(
    entity::EntityManager& manager, const FactoryDeliveryWorld& world, PreparedFactoryScientistArrival prepared);

}  // namespace qel_game::factory_activation_live
