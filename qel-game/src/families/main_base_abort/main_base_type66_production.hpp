#pragma once

// The burning level-one factory after the Main Base's abort: the reasons its
// production owner is dropped or held back, the check of the pickup it
// destroys at the end, and the factory's turn into its wreck.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_type66/live.hpp"
#include "qel_game/scheduler/owners/main_base_type66_production_owner.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}
namespace qel_game::gameplay_notifications {
struct GameplayNotifications;
}
namespace qel_game::specialized_actor_task_production {
class SpecializedActorTaskFamilyOperations;
}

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

// The fields a drop names: the identity or sequence expected and found, the
// entity type, the task family, the task slot or the owner action's phase.
struct MainBaseType66ProductionDropDetail {
  MainBaseType66ProductionDrop drop = MainBaseType66ProductionDrop::EntityUnavailable;
  std::uint64_t expected = 0;
  std::uint64_t actual = 0;
  friend bool operator==(const MainBaseType66ProductionDropDetail&, const MainBaseType66ProductionDropDetail&) = default;
};
// `TaskSequenceMismatch { expected: 4, actual: 5 }`, `LiveModelMismatch`, ...
std::string debug_text(const MainBaseType66ProductionDropDetail& drop);

// The owner record as the abort registers it for the burning factory `id`.
MainBaseType66ProductionOwner main_base_type66_production_owner(const entity::EntityManager& store,
                                                                std::uint32_t id);

// What one frame gives the owner: the level's models, the frame's time and
// the level tick, and whether the level's abort is under way.
struct MainBaseType66ProductionFrame {
  const resource_cache::ResourceCache* resources = nullptr;
  std::uint32_t elapsed_micros = 0;
  std::uint32_t level_tick = 0;
  bool abort_under_way = false;
};

enum class MainBaseType66ProductionReportKind : std::uint8_t { Ran, Terminal, Blocked, Dropped };

// One tick's report for the scheduler's frame report.
struct MainBaseType66ProductionReport {
  MainBaseType66ProductionReportKind kind = MainBaseType66ProductionReportKind::Dropped;
  std::uint32_t entity_id = 0;
  std::optional<MainBaseType66ProductionBlock> block{};
  std::optional<MainBaseType66ProductionDropDetail> drop{};
  intro2_type66::UnderAttackNotification notification = intro2_type66::UnderAttackNotification::NoAttackAndLatchCleared;
  bool notification_requested = false;
  bool presentation = false;
  std::uint32_t elapsed_ms = 0;
  std::uint16_t terminal_sound = 0;  // 62 when the factory became its wreck
  std::uint64_t task_id = 0;
  std::uint64_t next_sequence = 0;
};

struct MainBaseType66ProductionTick {
  bool keep = false;
  MainBaseType66ProductionOwner owner{};
  std::vector<std::uint64_t> explosions{};  // the raw positions of the explosions fired
  MainBaseType66ProductionReport report{};
};

// One frame of the burning factory: checks that it still stands exactly as
// the abort left it, keeps its Working Factory task alive and runs its
// production owner machine, so the death clock's stages explode model 227's
// effect points and its end turns the factory into its wreck with sound 62.
// A refused check drops the owner, or holds it back (a block) for the next
// frame; the world keeps what the frame did up to that point.
MainBaseType66ProductionTick tick_main_base_type66_production_owner(
    const MainBaseType66ProductionOwner& owner, entity::EntityManager& store, const MainBaseType66ProductionFrame& frame,
    world_fx::WorldFx& fx, gameplay_notifications::GameplayNotifications& notifications);

// The family table's entry of the burning factory.
const specialized_actor_task_production::SpecializedActorTaskFamilyOperations&
shipped_main_base_type66_production_family();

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
