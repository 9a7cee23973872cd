#pragma once

// The burning level-one factory after the Main Base's abort: the reasons its
// production owner is dropped or held back, the check of the pickup it
// destroys at the end, and the factory's turn into its wreck.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::main_base_type66_production {

// Why the owner is dropped; the number is the code.
enum class MainBaseType66ProductionDrop : std::uint8_t {
  EntityUnavailable,
  ActorLeaseMismatch,
  NotFreshNewGameFirstWorld,
  EntityInactive,
  WrongEntityType,
  UnauthenticatedSpawn,
  UnexpectedMassOrCapabilities,
  LiveModelMismatch,
  CollisionStateMismatch,
  HealthOrSoundMismatch,
  InitialBehaviorMismatch,
  CurrentBehaviorContextMismatch,
  FactoryRuntimeMismatch,
  FactoryTemplateMismatch,
  FactoryLiveOwnerMismatch,
  ProgressiveDeathConfigMismatch,
  ProgressiveClockNotActive,
  PrimaryTaskMissingOrReplaced,
  WrongTaskFamily,
  TaskAllocationMismatch,
  TaskSequenceMismatch,
  AdditionalPublishedTask,
  TaskWrapperNotRunnable,
  ExpectedVisitNotTicked,
  FactoryLeaseChangedDuringCallback,
  UnexpectedOwnerAction,
  WrapperReplacedDuringCallback,
};
// `EntityUnavailable`, ..., `WrapperReplacedDuringCallback`.
std::string_view name(MainBaseType66ProductionDrop drop);

// Why a tick is held back (the owner is kept and tried again next frame).
struct MainBaseType66ProductionBlock {
  enum class Kind : std::uint8_t {
    TypeMetadataUnavailable,
    TypeMetadataMismatch,
    CurrentBehaviorContextUnresolved,
    FactoryRuntimeUnresolved,
    LastHitPresentationTickUnresolved,
    OrientationUnresolved,
    ActiveModelUnavailable,
    DestroyedModelUnavailable,
    StagedEffectWalk,
    TaskAlreadyInCallback,
    TaskSequenceExhausted,
    FactoryTransactionSpaceExhausted,
    FactoryStateVersionExhausted,
    PickupWrongEntityType,
    PickupDeferredStateUnresolved,
    PickupDeferredStateQueueMismatch,
    OwnerAdmission,
  };
  Kind kind = Kind::TypeMetadataUnavailable;
  std::uint32_t model_id = 0;   // ActiveModelUnavailable
  std::uint32_t entity_id = 0;  // the pickup blocks
  std::uint32_t actual = 0;     // PickupWrongEntityType: the pickup's type
  bool pending_state = false;   // PickupDeferredStateQueueMismatch
  bool queued = false;
  std::uint64_t visit = 0;  // TaskAlreadyInCallback
  std::string detail{};     // StagedEffectWalk, OwnerAdmission: the refusal as it came

  static MainBaseType66ProductionBlock of(Kind kind) { return {.kind = kind}; }
  friend bool operator==(const MainBaseType66ProductionBlock&, const MainBaseType66ProductionBlock&) = default;
};
// `PickupWrongEntityType { entity_id: 9, actual: 60 }`, `TaskSequenceExhausted`, ...
std::string debug_text(const MainBaseType66ProductionBlock& block);

// The pickup the factory destroys at its end: none (0 or gone) passes; a
// pickup must be of type 61 with its deferred-destroy bit known, and that bit
// set exactly when the pickup waits in the store's power-up destroy queue.
std::expected<void, MainBaseType66ProductionBlock> validate_terminal_pickup(const entity::EntityManager& store,
                                                                           std::uint32_t pickup_id);

// The burning factory turns into its wreck: with its wreck model in slot 1
// and its live owner still `lease`, its health is known again, it shows the
// wreck and carries the dying bit; answers its raw position (x, y, z), or
// none, changing nothing, when a condition fails.
std::optional<std::array<std::uint16_t, 3>> begin_main_base_type66_progressive_terminal_death(
    entity::Entity& factory, const entity::FactoryProductionEntityVersion& lease);

// The wreck falls silent: its voices lose their gain, it holds no staff and
// shows a dead factory's status. False, changing nothing, unless its live
// owner is still `lease` and it keeps its production runtime.
bool finish_main_base_type66_progressive_terminal_death(entity::Entity& factory,
                                                        const entity::FactoryProductionEntityVersion& lease);

}  // namespace qel_game::main_base_type66_production
