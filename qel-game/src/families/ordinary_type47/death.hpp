#pragma once

// A type-47 gunner dies in one transaction: its health drops to 0, it is
// marked dying and plays its death sound, its behaviour becomes the class-12
// common dying, its Secondary and Tertiary tasks are retired and a fresh
// `CommonDying` task is published in Primary, and its drive gets one random
// dying speed. The standard death kills a living gunner; the alternate
// class-12 publication switches a gunner that is already dying (its health,
// dying bit and sound left alone). Both check first, without changing
// anything, that the gunner is exactly the authored gunner and that every
// piece of state the transaction touches is in its expected shape.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/ordinary_type47/damage.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::ordinary_type47 {

inline constexpr std::uint16_t TYPE47_DEATH_SOUND = 75;
inline constexpr std::int32_t TYPE47_DYING_BASE_SPEED = 300;

// The dying speed a drawn generator state gives: 300 to 329.
constexpr std::int32_t type47_dying_speed(std::uint32_t drawn_state) {
  return TYPE47_DYING_BASE_SPEED + (TYPE47_DYING_BASE_SPEED * static_cast<std::int32_t>(drawn_state >> 24)) / 2560;
}

enum class Type47CommonDyingPublicationError : std::uint8_t {
  NotFreshNewGameFirstWorld,
  EntityUnavailable,
  EntityInactive,
  UnauthenticatedSpawn,
  UnexpectedEntityType,
  UnexpectedEntityModelSlots,
  UnexpectedEntityModel,
  UnexpectedMetadataModelSlots,
  UnexpectedMetadataCapabilityFlags,
  UnexpectedEntityCapabilityFlags,
  UnexpectedMetadataMass,
  UnexpectedEntityMass,
  UnexpectedInitialHealth,
  DyingStateUnresolved,
  DyingStateNotSet,
  RemoteOwnerStateUnresolved,
  RemoteOwned,
  DeferredDestroyStateUnresolved,
  DeferredDestroyAlreadyPending,
  DeferredDestroyAlreadyQueued,
  DeathSoundMetadataMismatch,
  DeathSoundRuntimeMismatch,
  ConstructorSoundAttachmentNotExactNull,
  MissingInitializer,
  UnexpectedInitializerStateFlags,
  UnexpectedBehaviorChoices,
  AlternateBehaviorClassMismatch,
  UnexpectedCommonAxisDescriptor,
  ActorCommonAxisDescriptorMismatch,
  ComponentTopologyUnresolved,
  UnexpectedComponentTopology,
  SubADescriptorUnresolved,
  SubADescriptorAbsent,
  UnexpectedSubADescriptor,
  SubCDescriptorUnresolved,
  SubCDescriptorAbsent,
  UnexpectedSubCDescriptor,
  SubHDescriptorUnresolved,
  SubHDescriptorAbsent,
  UnexpectedSubHDescriptorRecordCount,
  UnexpectedSubHDescriptorRecords,
  SubARuntimeUnresolved,
  SubARuntimeAbsent,
  UnexpectedSubADriveScale,
  SubHRuntimeUnresolved,
  SubHRuntimeAbsent,
  UnexpectedSubHRuntimeRecordCount,
  CurrentBehaviorContextUnresolved,
  CurrentBehaviorContextAbsent,
  CurrentBehaviorChoiceSourceMismatch,
  CurrentBehaviorDescriptorStyleMismatch,
  CurrentBehaviorClassNotAuthoredForType47,
  CurrentBehaviorDeathCallbackPolicy,
  MissingTask,
  UnexpectedTask,
  TaskFamilyMismatch,
  TaskWrapperNotRunnable,
};
std::string_view debug_name(Type47CommonDyingPublicationError error);

// A refusal with the value that failed (a type, a count, a class, a slot…)
// and a second value where the check has two (a death callback's routine, a
// task's family).
struct Type47CommonDyingPublicationFailure {
  Type47CommonDyingPublicationError error = Type47CommonDyingPublicationError::EntityUnavailable;
  std::uint64_t value = 0;
  std::uint64_t second = 0;
  friend constexpr bool operator==(const Type47CommonDyingPublicationFailure&,
                                   const Type47CommonDyingPublicationFailure&) = default;
};
std::string debug_text(const Type47CommonDyingPublicationFailure& failure);

// The owner the scheduler keeps for the dying gunner: the gunner and the
// Primary task it visits.
struct FreshLevelOneType47CommonDyingOwner {
  std::uint32_t entity_id = 0;
  std::optional<std::uint64_t> authored_spawn_index;
  std::uint64_t visit_task = 0;
  friend constexpr bool operator==(const FreshLevelOneType47CommonDyingOwner&,
                                   const FreshLevelOneType47CommonDyingOwner&) = default;
};

struct Type47DyingPublished {
  FreshLevelOneType47CommonDyingOwner owner{};
  std::int32_t dying_speed = 0;
  std::uint16_t draw = 0;  // the speed draw's upper 16 bits
  friend constexpr bool operator==(const Type47DyingPublished&, const Type47DyingPublished&) = default;
};

struct AlreadyDyingNoOp {
  friend constexpr bool operator==(AlreadyDyingNoOp, AlreadyDyingNoOp) = default;
};
struct RemoteOwnedNoOp {
  friend constexpr bool operator==(RemoteOwnedNoOp, RemoteOwnedNoOp) = default;
};
using Type47StandardDeathOutcome = std::variant<AlreadyDyingNoOp, RemoteOwnedNoOp, Type47DyingPublished>;
using Type47DeathResult = std::expected<Type47StandardDeathOutcome, Type47CommonDyingPublicationFailure>;

// Who the gunner is and what its type says of it; gives its authored spawn
// index. Reads only.
std::expected<std::optional<std::uint64_t>, Type47CommonDyingPublicationFailure> authenticate_fresh_level_one_type47_owner(
    const entity::Entity& entity, const entity_collision_state::EntityTypeRuntimeMetadata& metadata);

// The task graph of its current class: the wander in Primary, Guard
// Location's acquisition in Secondary (class 32) or nothing (class 6), and
// Tertiary empty. Reads only.
std::expected<void, Type47CommonDyingPublicationFailure> authenticate_type47_task_graph(const entity::Entity& entity,
                                                                                       std::uint32_t class_id);

// Mode 0 for the standard death, 2 for the alternate publication. Reads only.
struct Type47PreparedDeath {
  entity_behavior::BehaviorContextRuntime class12_context;
  std::optional<std::uint64_t> authored_spawn_index;
  friend bool operator==(const Type47PreparedDeath&, const Type47PreparedDeath&) = default;
};
std::expected<Type47PreparedDeath, Type47CommonDyingPublicationFailure>
preflight_type47_common_dying_publication_after_owner_auth(const entity::Entity& entity,
                                                           const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
                                                           std::uint8_t mode);

Type47DeathResult publish_fresh_level_one_type47_standard_death(
    entity::EntityManager& store, std::uint32_t entity_id,
    const entity_collision_state::EntityTypeRuntimeMetadata& metadata, world_fx::WorldFx& fx);

std::expected<Type47DyingPublished, Type47CommonDyingPublicationFailure> publish_type47_c690_alternate_class12(
    entity::Entity& entity, const entity_collision_state::EntityTypeRuntimeMetadata& metadata, world_fx::WorldFx& fx);

// States what the gunner's type record holds for its death where the level's
// collision entry leaves it unknown: death sound 75, played where the gunner
// fell and not carried along. Without it every shipped gunner's death was
// refused at its type, so a gunner shot down or drowned lived on.
void state_type47_type(std::vector<entity_collision_state::EntityTypeRuntimeMetadata>& rows);

// The standard death as the checked damage's lethal step asks for it; a
// death that does not happen (a dying or a peer's gunner) is a refusal there.
class ShippedType47StandardDeath final : public Type47StandardDeath {
 public:
  std::variant<Type47DeathPublication, std::string> publish(
      entity::EntityManager& store, std::uint32_t gunner_id,
      const entity_collision_state::EntityTypeRuntimeMetadata& metadata, world_fx::WorldFx& fx) override;
};

}  // namespace qel_game::ordinary_type47
