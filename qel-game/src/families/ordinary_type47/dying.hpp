#pragma once

// A dead type-47 gunner's last frame. After its death is published the
// scheduler keeps its common-dying owner and ticks it once a frame: the
// owner waits while the gunner's callback is not due; on the first due
// frame the gunner falls one step under gravity and drag, its time under the
// surface is counted, its dying task runs once, its terminal transition is
// staged, it is queued for removal and its motion is committed. The owner
// then ends. Checks read only; a block keeps the owner and changes nothing,
// a drop ends it and changes nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/scheduler/owners/type47_common_dying_owner.hpp"
#include "qel_game/world_fx/spawn.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::ordinary_type47 {

inline constexpr std::uint32_t TYPE47_DYING_FRAME_CAP_US = 125'000;
inline constexpr std::uint32_t TYPE47_DYING_CALLBACK = 0x4BE170;
inline constexpr std::uint16_t TYPE47_DYING_CALLBACK_WORD = 0x9C01;

enum class Type47CommonDyingOwnerError : std::uint8_t {
  NotFreshNewGameFirstWorld,
  EntityInactive,
  UnauthenticatedSpawn,
  WrongEntityType,
  EntityModelMismatch,
  WrongActiveModelSlot,
  ActiveStyleMismatch,
  DeferredDestroyAlreadyPending,
  WrongTaskSlot,
  AdditionalPublishedTask,
  TaskLeaseUnavailable,
  TaskFamilyMismatch,
  TaskWrapperNotRunnable,
  DedicatedExactVisitRequired,
};

enum class Type47CommonDyingBlockKind : std::uint8_t {
  MissingTypeMetadata,
  UnexpectedMetadataModelSlots,
  UnexpectedMetadataMass,
  UnexpectedMetadataTopology,
  MissingTypeInitializer,
  UnexpectedInitializerStateFlags,
  UnexpectedAlternateBehaviorClass,
  UnresolvedSubJDescriptor,
  MissingSubJDescriptor,
  UnexpectedSubJDescriptor,
  UnresolvedSubJRuntime,
  MissingSubJRuntime,
  UnexpectedSubJRuntimeShape,
  ElapsedExceedsRetailCap,
  UnresolvedNormalSchedulerOwnerState,
  RemoteSchedulerOwnerUnsupported,
  SchedulerCallbackDisabled,
  UnresolvedViewDetailState,
  UnresolvedRelationOwnerState,
  RelationOwnerUnsupported,
  UnexpectedRelationAttachment,
  UnresolvedAnimationOffset,
  UnresolvedSchedulerState,
  UnresolvedSurfaceOwnerState,
  UnexpectedSurfaceModelState,
  UnresolvedSurfaceLifetimeTimer,
};

// A block with the value that failed where it has one (the four model
// words packed, a mass, the elapsed time, an attached id); the Sub-J
// runtime's four words for its shape.
struct Type47CommonDyingProductionBlock {
  Type47CommonDyingBlockKind kind = Type47CommonDyingBlockKind::MissingTypeMetadata;
  std::uint64_t value = 0;
  std::uint64_t authored_slots = 0, capacity = 0, live_rows = 0, outer_policy_raw = 0;
  friend constexpr bool operator==(const Type47CommonDyingProductionBlock&,
                                   const Type47CommonDyingProductionBlock&) = default;
};

std::string_view debug_name(Type47CommonDyingBlockKind kind);
// `ElapsedExceedsRetailCap 125001`.
std::string debug_text(const Type47CommonDyingProductionBlock& block);

// Why an owner ends without its frame: no entity, or the owner no longer
// fits it (its slot number for an extra task).
struct Type47CommonDyingProductionDrop {
  enum class Kind : std::uint8_t { ReceiptMismatch, EntityUnavailable, Owner };
  Kind kind = Kind::EntityUnavailable;
  Type47CommonDyingOwnerError owner = Type47CommonDyingOwnerError::NotFreshNewGameFirstWorld;
  std::uint8_t slot = 0;
  friend constexpr bool operator==(const Type47CommonDyingProductionDrop&,
                                   const Type47CommonDyingProductionDrop&) = default;
};

// What the surface step found, read only.
struct Type47DyingSuffix {
  bool timer_written = false;
  std::uint32_t timer_ms = 0;
  bool bubble = false;
  std::uint32_t bubble_entity_id = 0;
  std::uint32_t masked_state = 0;  // the state word & 0xA0004000
  hover::HoverBasis basis{};
  std::array<std::int16_t, 3> position{};
  std::uint16_t offset_raw = 182;
  std::uint8_t entity_type = 47;
  std::uint32_t gauge = 0;
  hover::RawVelocity velocity{};
  bool expired = false;
  friend bool operator==(const Type47DyingSuffix&, const Type47DyingSuffix&) = default;
};

// The frame that ran: the dying task's time after it, whether that reached
// 9,001 ms, the task visited, the callback it ran and the mass it fell with.
struct Type47DyingFrameRecord {
  std::uint32_t dying_ms = 0;
  bool lifetime_reached = false;
  std::uint64_t task_id = 0;
  std::uint8_t slot = 0;  // Primary
  std::uint32_t callback = TYPE47_DYING_CALLBACK;
  std::uint16_t callback_word = TYPE47_DYING_CALLBACK_WORD;
  std::uint32_t entity_id = 0;
  std::uint16_t impact_mass = 0;
  friend constexpr bool operator==(const Type47DyingFrameRecord&, const Type47DyingFrameRecord&) = default;
};

struct Type47CommonDyingTickOutcome {
  enum class Kind : std::uint8_t { Waited, Executed, Blocked, Dropped };
  Kind kind = Kind::Waited;
  std::uint32_t entity_id = 0;
  Type47CommonDyingProductionBlock block{};  // Blocked
  Type47CommonDyingProductionDrop drop{};    // Dropped
  Type47DyingFrameRecord frame{};            // Executed
  std::optional<world_fx::BubbleRequest> bubble{};
  // Waited and Blocked: the owner the scheduler keeps.
  std::optional<Type47CommonDyingOwner> owner{};
};
// `Waited { entity_id: 5 }`, `Blocked { entity_id: 5, reason: ElapsedExceedsRetailCap 125001 }`.
std::string debug_text(const Type47CommonDyingTickOutcome& outcome);

// The surface step: reads only.
std::variant<Type47DyingSuffix, Type47CommonDyingProductionBlock> preflight_type47_suffix(
    const entity::Entity& entity, std::uint32_t surface_height_word, std::uint32_t step_us, std::uint16_t impact_mass);

Type47CommonDyingTickOutcome tick_type47_common_dying_owner(entity::EntityManager& store,
                                                            const Type47CommonDyingOwner& owner,
                                                            std::uint32_t surface_height_word,
                                                            std::uint32_t elapsed_us, world_fx::WorldFx& fx);

}  // namespace qel_game::ordinary_type47
