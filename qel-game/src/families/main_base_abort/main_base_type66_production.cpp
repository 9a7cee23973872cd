#include "qel_game/families/main_base_abort/main_base_type66_production.hpp"

#include <algorithm>
#include <array>

#include <fmt/core.h>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/factory_production/factory_production_live.hpp"
#include "qel_game/families/factory_production/factory_production_owner.hpp"

namespace qel_game::main_base_type66_production {

namespace {

namespace fm = qel_formats::fixed_math;
using entity::Entity;
using entity::EntityManager;
using entity::FactoryProductionEntityVersion;
using Kind = MainBaseType66ProductionBlock::Kind;

constexpr std::uint32_t FACTORY_TYPE = 66;
constexpr std::uint32_t PICKUP_TYPE = 61;
constexpr std::uint16_t WRECK_MODEL = 225;
constexpr std::size_t WRECK_SLOT = 1;
constexpr std::uint32_t DESTROY_BIT = 0x100000;
constexpr std::uint32_t MODEL_BITS = 0x6000;
constexpr std::uint32_t DYING_BIT = 0x4000;
constexpr std::uint32_t SILENT_RATE = 0x10000;

constexpr std::array<std::string_view, 27> DROP_NAMES = {
    "EntityUnavailable",
    "ActorLeaseMismatch",
    "NotFreshNewGameFirstWorld",
    "EntityInactive",
    "WrongEntityType",
    "UnauthenticatedSpawn",
    "UnexpectedMassOrCapabilities",
    "LiveModelMismatch",
    "CollisionStateMismatch",
    "HealthOrSoundMismatch",
    "InitialBehaviorMismatch",
    "CurrentBehaviorContextMismatch",
    "FactoryRuntimeMismatch",
    "FactoryTemplateMismatch",
    "FactoryLiveOwnerMismatch",
    "ProgressiveDeathConfigMismatch",
    "ProgressiveClockNotActive",
    "PrimaryTaskMissingOrReplaced",
    "WrongTaskFamily",
    "TaskAllocationMismatch",
    "TaskSequenceMismatch",
    "AdditionalPublishedTask",
    "TaskWrapperNotRunnable",
    "ExpectedVisitNotTicked",
    "FactoryLeaseChangedDuringCallback",
    "UnexpectedOwnerAction",
    "WrapperReplacedDuringCallback",
};

constexpr std::array<std::string_view, 17> BLOCK_NAMES = {
    "TypeMetadataUnavailable",
    "TypeMetadataMismatch",
    "CurrentBehaviorContextUnresolved",
    "FactoryRuntimeUnresolved",
    "LastHitPresentationTickUnresolved",
    "OrientationUnresolved",
    "ActiveModelUnavailable",
    "DestroyedModelUnavailable",
    "StagedEffectWalk",
    "TaskAlreadyInCallback",
    "TaskSequenceExhausted",
    "FactoryTransactionSpaceExhausted",
    "FactoryStateVersionExhausted",
    "PickupWrongEntityType",
    "PickupDeferredStateUnresolved",
    "PickupDeferredStateQueueMismatch",
    "OwnerAdmission",
};

// The factory's block names its live owner `lease`.
bool live_owner_is(const Entity& factory, const FactoryProductionEntityVersion& lease) {
  if (factory.id != lease.entity_id || !factory.factory_block) return false;
  const factory_production::BaseFactoryRuntimeState& block = *factory.factory_block;
  return block.block_tag == 1 && block.live_owner_allocation_identity == lease.allocation_identity &&
         block.live_owner_state_version == lease.state_version;
}

}  // namespace

std::string_view name(MainBaseType66ProductionDrop drop) {
  const auto at = static_cast<std::size_t>(drop);
  return at < DROP_NAMES.size() ? DROP_NAMES[at] : "Unknown";
}

std::string debug_text(const MainBaseType66ProductionBlock& block) {
  const auto at = static_cast<std::size_t>(block.kind);
  const std::string_view kind = at < BLOCK_NAMES.size() ? BLOCK_NAMES[at] : "Unknown";
  switch (block.kind) {
    case Kind::ActiveModelUnavailable:
      return fmt::format("{} {{ model_id: {} }}", kind, block.model_id);
    case Kind::TaskAlreadyInCallback:
      return fmt::format("{} {{ visit: {} }}", kind, block.visit);
    case Kind::PickupWrongEntityType:
      return fmt::format("{} {{ entity_id: {}, actual: {} }}", kind, block.entity_id, block.actual);
    case Kind::PickupDeferredStateUnresolved:
      return fmt::format("{} {{ entity_id: {} }}", kind, block.entity_id);
    case Kind::PickupDeferredStateQueueMismatch:
      return fmt::format("{} {{ entity_id: {}, pending_state: {}, queued: {} }}", kind, block.entity_id,
                         block.pending_state, block.queued);
    case Kind::StagedEffectWalk:
    case Kind::OwnerAdmission:
      return fmt::format("{}({})", kind, block.detail);
    default:
      return std::string(kind);
  }
}

std::expected<void, MainBaseType66ProductionBlock> validate_terminal_pickup(const EntityManager& store,
                                                                           std::uint32_t pickup_id) {
  if (pickup_id == 0) return {};
  const Entity* pickup = store.find_entity(pickup_id);
  if (pickup == nullptr) return {};
  if (pickup->entity_type != PICKUP_TYPE) {
    return std::unexpected(MainBaseType66ProductionBlock{
        .kind = Kind::PickupWrongEntityType, .entity_id = pickup_id, .actual = pickup->entity_type});
  }
  if ((pickup->state_flags.known_mask & DESTROY_BIT) == 0) {
    return std::unexpected(MainBaseType66ProductionBlock{.kind = Kind::PickupDeferredStateUnresolved,
                                                         .entity_id = pickup_id});
  }
  const bool pending = (pickup->state_flags.value & DESTROY_BIT) != 0;
  const bool queued = EntityManager::is_power_up_destroy_pending(store.power_up_destroy_queue, pickup_id);
  if (pending != queued) {
    return std::unexpected(MainBaseType66ProductionBlock{.kind = Kind::PickupDeferredStateQueueMismatch,
                                                         .entity_id = pickup_id,
                                                         .pending_state = pending,
                                                         .queued = queued});
  }
  return {};
}

std::optional<std::array<std::uint16_t, 3>> begin_main_base_type66_progressive_terminal_death(
    Entity& factory, const FactoryProductionEntityVersion& lease) {
  if (factory.entity_type != FACTORY_TYPE || factory.model_slots[WRECK_SLOT] != std::optional(WRECK_MODEL) ||
      !live_owner_is(factory, lease)) {
    return std::nullopt;
  }
  const std::uint32_t* health = factory.health_state.known_value();
  factory.health_state = entity::RetailRuntimeValue<std::uint32_t>::known(health != nullptr ? *health : 0);
  factory.active_model = WRECK_MODEL;
  auto& flags = factory.state_flags;
  const std::uint32_t default_before = flags.known_mask;
  flags.known_mask |= MODEL_BITS;
  flags.value = (default_before & flags.value & ~MODEL_BITS) | DYING_BIT;
  const auto [x, y, z] = fm::raw_from_world3(factory.position);
  return std::array<std::uint16_t, 3>{fm::wrap_cast<std::uint16_t>(x), fm::wrap_cast<std::uint16_t>(y),
                                      fm::wrap_cast<std::uint16_t>(z)};
}

bool finish_main_base_type66_progressive_terminal_death(Entity& factory, const FactoryProductionEntityVersion& lease) {
  if (!live_owner_is(factory, lease)) return false;
  factory_production::BaseFactoryRuntimeState& block = *factory.factory_block;
  factory_production::FactoryProductionRuntime& runtime = block.runtime;
  for (auto* voice : {&runtime.primary_voice, &runtime.secondary_voice}) {
    if (*voice) {
      (*voice)->gain_raw_16_16 = 0;
      (*voice)->rate_raw_16_16 = SILENT_RATE;
    }
  }
  runtime.scientist_capacity_raw = 0;
  runtime.current_scientists_raw = 0;
  block.primary_voice_gain_raw_16_16 = 0;
  block.primary_voice_rate_raw_16_16 = SILENT_RATE;
  block.secondary_voice_gain_raw_16_16 = 0;
  block.secondary_voice_rate_raw_16_16 = SILENT_RATE;
  factory_production_owner::store_published_status(block, factory_production_live::published_status(runtime));
  return true;
}

}  // namespace qel_game::main_base_type66_production
