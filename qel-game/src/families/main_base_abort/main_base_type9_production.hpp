#pragma once

// The exploding person's step: one frame of a person the Main Base's abort
// (or a blast) set exploding. The person wanders to random points near it
// while its 1000 ms exploding task runs; once the task's lifetime is used up
// (or the task's own callback asks for it) its exploding transition
// completes: terminal behaviour, tasks retired, queued for destruction.
//
// Every check that can fail runs before the world changes and answers a
// drop (the owner ends, the person is left as it is) or a block (nothing
// changed, retried next frame). The step draws the world generator in a
// fixed order: the retarget's draws (1 to 3), then the mover's.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/common_mover/type9_transaction.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/main_base_exploding_transition.hpp"
#include "qel_game/families/common/common_mover/type9.hpp"
#include "qel_game/families/common/shared_retarget_mover.hpp"
#include "qel_game/scheduler/owners/main_base_type9_exploding_production_owner.hpp"

namespace qel_game::main_base_type9_production {

using shared_retarget_mover::SharedRetargetTrigger;

inline constexpr std::uint32_t EXPLODING_LIFETIME_MS = 1000;
inline constexpr std::uint32_t EXPLODING_CALLBACK_ADDRESS = 0x004BE138;
inline constexpr std::uint16_t EXPLODING_CALLBACK_TAG = 0x9C01;
inline constexpr std::uint32_t RETAIL_ELAPSED_CAP_MICROS = 125'000;

// Why an owner is dropped.
struct MainBaseType9ExplodingProductionDrop {
  enum class Kind : std::uint8_t {
    EntityUnavailable,
    ActorLeaseMismatch,  // expected: the live lease; actual: the owner's
    NotFreshNewGameFirstWorld,
    EntityInactive,
    WrongEntityType,            // actual
    UnexpectedCapabilityFlags,  // actual
    CurrentBehaviorContextMismatch,
    DyingStateCleared,
    DeferredDestroyAlreadyPending,
    DeferredDestroyAlreadyQueued,
    PrimaryTaskMissingOrReplaced,
    WrongTaskFamily,
    TaskLifetimeMismatch,         // actual
    TrackedEntityHandleMismatch,  // actual
    AdditionalPublishedTask,      // slot (1 or 2)
    TaskWrapperNotRunnable,       // visit: the task id
    DeathComponentRuntimeUnavailable,
    SubARuntimeUnavailable,
    ActorAnimationRuntimeUnavailable,
    ActorAnimationDescriptorMismatch,
    ActorAnimationSpecialStateMismatch,
    ExpectedVisitNotTicked,
    TerminalTransition,  // terminal: the completion's answer
  };
  Kind kind = Kind::EntityUnavailable;
  std::uint64_t expected = 0;
  std::uint64_t actual = 0;
  entity::ExplodingTransitionOutcome terminal{};

  static MainBaseType9ExplodingProductionDrop of(Kind kind, std::uint64_t actual = 0) { return {kind, 0, actual, {}}; }
  friend constexpr bool operator==(const MainBaseType9ExplodingProductionDrop&,
                                   const MainBaseType9ExplodingProductionDrop&) = default;
};

// Why a step does nothing this frame.
struct MainBaseType9ExplodingProductionBlock {
  enum class Kind : std::uint8_t {
    ElapsedExceedsRetailCap,        // actual
    GlobalElapsedExceedsRetailCap,  // actual
    PhysicalBodyBasisUnresolved,
    TypeMetadataUnavailable,
    TypeMetadataMismatch,
    Topology,  // reason: the topology error's kind
    CurrentBehaviorContextUnresolved,
    DyingStateUnresolved,
    DeferredDestroyStateUnresolved,
    TaskAlreadyInCallback,  // visit
    SubARuntimeUnresolved,
    SubATargetSpeedUnresolved,
    ActorAnimationRuntimeUnresolved,
    TaskFramePreflight,  // visit, reason
    FrameBlocked,        // visit, committed_prefix, reason
    CommitBlocked,       // visit, committed_prefix, reason
    TerminalTransition,  // terminal
    PendingTransitionOutsideOriginalFrame,
    RemoteSchedulerOwnerUnsupported,
    SchedulerCallbackDisabled,
    DetailedViewOwnerUnsupported,  // not raised: a person in view explodes like any other
    OwnerTransitionSuppressed,
    UnexpectedRelationAttachment,  // actual
    OuterOwnerStateUnresolved,
    SchedulerStateUnresolved,
    AnimationOffsetUnresolved,
    UnexpectedCallbackMass,  // actual
    ActiveModelUnavailable,
    ActiveModelMismatch,
    SurfaceLifetimeTimerUnresolved,
    SurfaceLifetimeInvariantMismatch,  // timer_ms, task_elapsed_ms
    SurfaceLifetimeEscapesClass14,     // maximum_timer_ms
    OuterOwner,                        // reason: the tail's block
  };
  Kind kind = Kind::ElapsedExceedsRetailCap;
  std::uint64_t actual = 0;
  actor_task_owner::ActorTaskId visit = 0;
  bool committed_prefix = false;
  std::uint32_t reason = 0;
  std::uint32_t timer_ms = 0;
  std::uint32_t task_elapsed_ms = 0;
  std::uint32_t maximum_timer_ms = 0;
  entity::ExplodingTransitionOutcome terminal{};

  static MainBaseType9ExplodingProductionBlock of(Kind kind, std::uint64_t actual = 0) {
    MainBaseType9ExplodingProductionBlock b;
    b.kind = kind;
    b.actual = actual;
    return b;
  }
  friend constexpr bool operator==(const MainBaseType9ExplodingProductionBlock&,
                                   const MainBaseType9ExplodingProductionBlock&) = default;
};

std::string_view name(MainBaseType9ExplodingProductionDrop::Kind kind);
std::string_view name(MainBaseType9ExplodingProductionBlock::Kind kind);
// `Block(SurfaceLifetimeEscapesClass14 { maximum_timer_ms: 1001 })`, `Drop(WrongEntityType { actual: 8 })`, ...
std::string debug_text(const MainBaseType9ExplodingProductionDrop& drop);
std::string debug_text(const MainBaseType9ExplodingProductionBlock& block);

using ExplodingOwnerFailure = std::variant<MainBaseType9ExplodingProductionDrop, MainBaseType9ExplodingProductionBlock>;
std::string debug_text(const ExplodingOwnerFailure& failure);

// The frame a step runs in: the actor's and the global frame time and the
// terrain of the current level (the mover walks over it).
struct ExplodingFrameTimes {
  std::uint32_t actor_micros = 0;
  std::uint32_t global_micros = 0;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
};

// What the running-owner preflight proves: the visit of the exploding task,
// the person's components, and the task's clock and target.
struct RunningOwnerPreflight {
  actor_task_owner::ActorTaskId task_id = 0;
  std::uint32_t visit_word = 0;
  entity::SubAPropulsionRuntime sub_a{};
  actor_animation::ActorAnimationController sub_i{};
  entity::OrdinaryType9PendingInitialSelection death_components{};
  std::uint32_t elapsed_ms = 0;
  wander_near_location::WanderNearPrivateState target{};
};

// The read-only part of the preflight: the person's behaviour, dying state,
// exploding task and components. Success gives the task's visit (the task
// id; the visit word is 0).
std::expected<actor_task_owner::ActorTaskVisit, ExplodingOwnerFailure> validate_running_owner(
    const entity::Entity& entity, actor_task_owner::ActorTaskId task_id);

std::expected<RunningOwnerPreflight, ExplodingOwnerFailure> preflight_running_owner(
    const entity::EntityManager& store, const MainBaseType9ExplodingProductionOwner& owner,
    const ExplodingFrameTimes& frame, bool dry_run);

// A pending transition blocks (`PendingTransitionOutsideOriginalFrame`);
// otherwise the dry-run preflight. Gives the task's elapsed milliseconds.
std::expected<std::uint32_t, ExplodingOwnerFailure> preflight_main_base_type9_exploding_owner(
    const entity::EntityManager& store, const MainBaseType9ExplodingProductionOwner& owner,
    const ExplodingFrameTimes& frame);

// Borrowed views of one person for one frame; `snapshot` turns them and the
// task's private state into the state the mover's commit compares.
struct ExplodingFrameContext {
  const entity::OrdinaryType9PendingInitialSelection* death_components = nullptr;
  const entity::SubAPropulsionRuntime* sub_a = nullptr;
  const actor_animation::ActorAnimationController* sub_i = nullptr;
  float heading = 0.0f;
  std::array<float, 3> velocity{};

  static ExplodingFrameContext of(const entity::Entity& person);
  static common_mover::type9_transaction::OrdinaryType9AppliedState snapshot(
      const ExplodingFrameContext& context, const wander_near_location::WanderNearPrivateState& private_state);
};

// What a step did.
struct ExplodingStepResult {
  enum class Kind : std::uint8_t { Continued, TransitionSuppressed, TransitionCompleted, Blocked, Dropped };
  Kind kind = Kind::Blocked;
  std::uint32_t entity_id = 0;
  // The frame's retarget (running steps that got that far).
  std::optional<shared_retarget_mover::SharedRetargetDecision> retarget;
  std::uint32_t elapsed_ms = 0;
  std::optional<MainBaseType9ExplodingProductionBlock> block;
  std::optional<MainBaseType9ExplodingProductionDrop> drop;
  bool keeps_owner() const { return kind != Kind::TransitionCompleted && kind != Kind::Dropped; }
};

// One step. `owner` comes back as the step leaves it: the receipt sequence
// advanced by a running step, a pending transition kept while its
// completion blocks.
ExplodingStepResult tick_main_base_type9_exploding_owner(entity::EntityManager& store,
                                                         MainBaseType9ExplodingProductionOwner& owner,
                                                         const ExplodingFrameTimes& frame,
                                                         qel_formats::world_random::WorldRandom& random);

// True while the owner is running and the person's exploding task is still
// leased to it (the same lease, person and task): a hit may touch it then.
bool completed_hit_boundary(const MainBaseType9ExplodingProductionOwner& owner,
                            std::span<const entity::Entity> entities, std::uint64_t live_lease);

// The receipt sequence after `sequence`: u64::MAX continues at 1.
constexpr std::uint64_t next_receipt_sequence(std::uint64_t sequence) {
  return sequence == UINT64_MAX ? 1 : sequence + 1;
}

}  // namespace qel_game::main_base_type9_production
