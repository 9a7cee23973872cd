#pragma once

// What operations on a factory from outside its own tick report when they
// fail, and the recognition of the first world's retail factory, which has no
// native allocation and must stand exactly as the first release placed it.

#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include "qel_game/families/common/factory_production.hpp"
#include "qel_game/families/factory_production/factory_production_live.hpp"
#include "qel_game/families/factory_production/factory_production_owner.hpp"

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
struct ProductionAdmission {
  factory_production_owner::FactoryProductionOwnerAdmissionError rejection{};
  friend constexpr bool operator==(const ProductionAdmission&, const ProductionAdmission&) = default;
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
    error::ProductionAdmission, error::UnexpectedProductionAction, error::UnsupportedConvertedOutput,
    error::AttractAttentionNotification, error::ProductionBlocked>;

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

}  // namespace qel_game::factory_activation_live
