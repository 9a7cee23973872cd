#pragma once

// A dying first-world type-17 body, once a frame from its standard death
// until it is staged for removal. A tick first proves, reading only, that the
// actor is still the dying follower its owner names and plans the frame; then
// it runs the dying task once (its clock grows by the frame), falls the body
// under gravity and drag, and once the task has run 9000 ms (a body not
// simulated in detail: at once) stages the terminal transition and queues the
// actor for removal, unless a relation still holds it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/scheduler/owners/type17_common_dying_owner.hpp"

namespace qel_formats::terrain {
struct TerrainGrid;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::type17_common_dying_production {

inline constexpr std::uint32_t DYING_LIFETIME_MS = 9000;
inline constexpr std::uint32_t RETAIL_FRAME_CAP_US = 125'000;
inline constexpr std::uint32_t DETAILED_BIT = 0x2000000;
inline constexpr std::uint32_t RELATION_BIT = 0x1000;
inline constexpr std::uint32_t CALLBACKS_BIT = 0x20000;
inline constexpr std::uint32_t MASTER_MOTION_BITS = 0x88C0000;
// The coarse callback's class-12 transition tag and effect word.
inline constexpr std::uint32_t COARSE_TRANSITION_TAG = 0x4BE170;
inline constexpr std::uint32_t COARSE_EFFECT_WORD = 0x9C01;

// Why the first half refused the frame (nothing written), in the order of
// the checks that give them; `actual` carries the value the kind names.
struct Type17CommonDyingProductionBlock {
  enum class Kind : std::uint8_t {
    MissingTypeMetadata,
    UnresolvedTopology,
    UnexpectedTopology,
    UnresolvedSubADescriptor,
    MissingSubADescriptor,
    UnresolvedSubBDescriptor,
    MissingSubBDescriptor,
    UnresolvedSubCDescriptor,
    MissingSubCDescriptor,
    UnexpectedSubCSurfaceMode,
    UnresolvedSubHDescriptor,
    MissingSubHDescriptor,
    UnresolvedSubARuntime,
    MissingSubARuntime,
    UnresolvedSubATargetSpeed,
    ZeroSubATargetSpeed,
    UnresolvedSubHRuntime,
    MissingSubHRuntime,
    SubHUnexpectedlyEnabled,
    UnresolvedSubJAttachmentRuntime,
    MissingSubJAttachmentRuntime,
    UnresolvedSubJAttachmentDescriptor,
    MissingSubJAttachmentDescriptor,
    UnexpectedType17SubJAttachmentDescriptor,
    UnexpectedSubJAttachmentShape,
    UnresolvedDetailedUpdateState,
    UnresolvedNormalSchedulerOwnerState,
    RemoteSchedulerOwner,
    SchedulerCallbackDisabled,
    Type93Materialiser,
    UnresolvedRelationOwnerState,
    UnresolvedRelationOwnerAttachmentRuntime,
    UnresolvedDirectAttachmentState,
    DirectAttachmentSelfReference,
    DetailedElapsedExceedsRetailCap,
    CoarseElapsedExceedsRetailCap,
    UnresolvedAnimationOffset,
    UnresolvedDetailedSchedulerState,
    UnresolvedCoarseSchedulerState,
    UnexpectedDetailedSchedulerRandomDraw,
    UnexpectedDetailedSchedulerWait,
    UnresolvedMasterMotionState,
    UnresolvedSurfaceOwnerState,
    UnresolvedSurfaceLifetimeTimer,
    MissingTypeInitializer,
    UnexpectedType17DefaultStateFlags,
    UnexpectedSurfaceLifecycleModelState,
    UnexpectedType17Mass,
    EffectSelection,
    SubHUpdate,
    UnexpectedSubHCompletionCues,
    UnexpectedMoverRandomDraw,
    MoverStart,
    MoverAdvance,
    MoverBlocked,
    UnexpectedMoverAction,
    UnexpectedMoverReturnZero,
    MoverDidNotTerminate,
  };
  Kind kind = Kind::MissingTypeMetadata;
  std::uint64_t actual = 0;
  friend constexpr bool operator==(const Type17CommonDyingProductionBlock&,
                                   const Type17CommonDyingProductionBlock&) = default;
};

// Why the owner is dropped instead.
enum class Type17CommonDyingProductionDrop : std::uint8_t { Owner, EntityUnavailable, ReceiptMismatch };

// The frame's step: the elapsed time (or 1 µs in single steps) up to the cap.
struct Type17DyingFrameStep {
  std::uint32_t step_us = 0;
  std::uint32_t accumulator = 0;
};

// The frame's surface-lifetime timer: under water it counts up to 2000 ms and
// cues after 500; above, it counts down.
struct SurfaceLifetimePlan {
  std::uint32_t timer_ms = 0;
  std::uint32_t percentage = 0;  // of the 2000 ms left; above water: the frame's ms
  bool cue = false;
  bool expired = false;
  friend constexpr bool operator==(const SurfaceLifetimePlan&, const SurfaceLifetimePlan&) = default;
};
SurfaceLifetimePlan plan_surface_lifetime(std::uint32_t timer_ms, bool under_water, std::uint32_t step_us);

// Whether the body's raw height lies under the sea: more than 78 raw units
// below the sea-level word's height.
bool body_under_water(std::int16_t raw_height, std::int32_t sea_level_word);

// One fall-and-drag step of a raw velocity at `mass` over `step_us`.
hover::RawVelocity fall_and_drag(const hover::RawVelocity& velocity, std::uint32_t mass, std::uint32_t step_us);

// Whether the dying task's clock reaches its end with this frame: the
// Primary task is a dying task and its ms plus this frame's reach 9001.
bool transition_due_this_frame(const entity::Entity& entity, std::uint32_t elapsed_us);

// The frame's timing, or the refusal: 125,001 µs or more is beyond the cap.
std::expected<Type17DyingFrameStep, Type17CommonDyingProductionBlock> plan_detailed_scheduler_prefix(
    const entity::Entity& entity, std::uint32_t elapsed_us);

struct Type17CommonDyingTick {
  enum class Kind : std::uint8_t { Continue, DeferredDestroyStaged, TransitionSuppressed, Blocked, Dropped };
  Kind kind = Kind::Blocked;
  std::uint32_t entity_id = 0;
  Type17CommonDyingProductionBlock block{};                                       // Blocked
  Type17CommonDyingProductionDrop drop = Type17CommonDyingProductionDrop::Owner;  // Dropped
  std::uint64_t linear_velocity_raw = 0;                                          // the committed velocity, packed
  bool coarse = false;  // the callback's evidence: coarse or detailed
  std::optional<std::uint32_t> released_child;  // the person the body set down
  friend constexpr bool operator==(const Type17CommonDyingTick&, const Type17CommonDyingTick&) = default;
};
// `Continue { entity_id: 19 }`, `Blocked { entity_id: 19, reason: 34 130000 }`.
std::string debug_text(const Type17CommonDyingTick& tick);

// What the tick reads of the level: its terrain's sea-level word, the
// terrain a materialiser stands on and the effects whose generator draws its
// behaviour (without them a body whose owner is gone cannot be handed on).
struct Type17DyingWorld {
  std::int32_t sea_level_word = 0;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  world_fx::WorldFx* fx = nullptr;
};

// One tick of the dying owner.
Type17CommonDyingTick tick_type17_common_dying_owner(const Type17CommonDyingOwner& owner, entity::EntityManager& store,
                                                     const Type17DyingWorld& world, std::uint32_t elapsed_us);

}  // namespace qel_game::type17_common_dying_production
