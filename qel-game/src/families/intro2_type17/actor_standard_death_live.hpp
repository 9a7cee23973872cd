#pragma once

// The standard death of one of the first world's four type-17 beacon
// followers (level records 17 to 20): every value of the actor and of its
// type is checked against the ones such an actor has, then the actor turns
// into a dying one: health and buffer spent, the dying bit, the death sound,
// the class-12 alternate behaviour, an upward throw of 500 raw and a fresh
// `CommonDying` task alone in its Primary slot. Every refusal comes before the
// first write.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::actor_standard_death_live {

inline constexpr std::uint32_t TYPE17 = 17;
inline constexpr std::uint16_t TYPE17_MODEL = 256;
inline constexpr std::uint16_t TYPE17_DEATH_SOUND = 94;
inline constexpr std::uint32_t TYPE17_INITIAL_HEALTH = 5000;
inline constexpr std::uint32_t TYPE17_STATE_POLICY = 57;
inline constexpr std::uint32_t DYING_BIT = 0x4000;
inline constexpr std::uint32_t MODEL_SELECTOR_BITS = 0x6000;
inline constexpr std::uint32_t REMOTE_OWNER_BIT = 0x80000000;
inline constexpr std::uint32_t DEFERRED_DESTROY_BIT = 0x100000;
inline constexpr std::uint32_t ALTERNATE_CLASS = 12;
inline constexpr std::int16_t TYPE17_DRIVE_BASE = 250;

// A first-world follower's record: 17 to 20.
constexpr bool first_world_follower(std::uint64_t spawn_index) { return spawn_index >= 17 && spawn_index <= 20; }

// Why the death refused the actor, in the order of the checks; `actual`
// carries the value found where the kind names one (the spawn index, the
// type, the flags, the class, the selector bits, the policy number 1 for
// 0x419750, 2 for 0x40D040, 3 for any other death hook).
struct Type17CommonDyingPublicationError {
  enum class Kind : std::uint8_t {
    CheckedDamage,  // filled by the checked-damage callers
    EntityUnavailable,
    NotRetailFirstWorld,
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
    DeathSoundMetadataMismatch,
    DeathSoundRuntimeMismatch,
    ConstructorSoundAttachmentNotExactNull,
    UnexpectedInitializerStateFlags,
    DefaultStateFlagsMismatch,
    UnexpectedBehaviorChoices,
    UnexpectedBehaviorRuleRef,
    RemoteOwnerStateUnresolved,
    DyingStateUnresolved,
    HealthNotZero,
    ActiveModelSelectorUnresolved,
    WrongActiveModelSelector,
    DeferredDestroyAlreadyPending,
    DeferredDestroyAlreadyQueued,
    CurrentBehaviorContextUnresolved,
    CurrentBehaviorContextAbsent,
    CurrentBehaviorChoiceSourceMismatch,
    CurrentBehaviorDescriptorStyleMismatch,
    CurrentBehaviorClassNotAuthoredForType17,
    CurrentBehaviorDeathCallbackPolicy,
    MissingInitializer,
    AlternateBehaviorClassMismatch,
    UnexpectedCommonAxisDescriptor,
    ComponentTopologyUnresolved,
    UnexpectedComponentTopology,
    SubADescriptorUnresolved,
    SubADescriptorAbsent,
    UnexpectedSubATargetSpeedBase,
    SubHDescriptorUnresolved,
    SubHDescriptorAbsent,
    UnexpectedSubHDescriptorRecordCount,
    SubARuntimeUnresolved,
    SubARuntimeAbsent,
    SubHRuntimeUnresolved,
    SubHRuntimeAbsent,
    UnexpectedSubHRuntimeRecordCount,
    Constructor,
  };
  Kind kind = Kind::EntityUnavailable;
  std::uint64_t actual = 0;
  std::string inner{};  // CheckedDamage: the checked step's refusal
  friend bool operator==(const Type17CommonDyingPublicationError&, const Type17CommonDyingPublicationError&) = default;
};
// `UnauthenticatedSpawn { actual: 21 }`, `AlreadyDying`.
std::string debug_text(const Type17CommonDyingPublicationError& error);

// What the preflight proved and prepared: the class-12 context to install,
// the drive base of the Sub-A draw, the actor and its record.
struct PreparedType17CommonDying {
  entity_behavior::BehaviorContextRuntime context{};
  std::int16_t drive_base = TYPE17_DRIVE_BASE;
  std::uint32_t entity_id = 0;
  std::uint64_t spawn_index = 0;
};

// What a published death gave: the new Primary task, the actor, its drawn
// drive speed and the upper half of the generator after the draw.
struct Type17StandardDeathPublished {
  actor_task_owner::ActorTaskId primary_task{};
  std::uint64_t spawn_index = 0;
  std::uint32_t entity_id = 0;
  std::int32_t sub_a_target_speed_raw = 0;
  std::uint16_t random_high = 0;
  friend bool operator==(const Type17StandardDeathPublished&, const Type17StandardDeathPublished&) = default;
};

struct Type17StandardDeathOutcome {
  enum class Kind : std::uint8_t { RemoteOwned, AlreadyDying, Published };
  Kind kind = Kind::Published;
  Type17StandardDeathPublished published{};  // Published
  friend bool operator==(const Type17StandardDeathOutcome&, const Type17StandardDeathOutcome&) = default;
};

// The type-level values of the actor and its type (capability flags to the
// behaviour rule reference); read only.
std::expected<void, Type17CommonDyingPublicationError> authenticate_fresh_type17_standard_death_surface(
    const entity::Entity& actor, const entity::EntityTypeRuntimeMetadata& metadata);

// The checks and preparation of the dying publication, once the caller has
// proven the owner; `after_damage`: the lethal damage was applied already
// (health and buffer must be 0 and the dying model selected). Read only.
std::expected<PreparedType17CommonDying, Type17CommonDyingPublicationError>
preflight_type17_common_dying_publication_after_owner_auth(const entity::Entity& actor,
                                                           const entity::EntityTypeRuntimeMetadata& metadata,
                                                           std::uint64_t spawn_index, bool after_damage);

// Writes the prepared death: health, dying bit and death sound (unless
// `after_damage`, where the checked damage wrote them), context, state
// descriptor, the throw, the drive draw and the task plan.
Type17StandardDeathPublished apply_prepared_type17_standard_death(entity::Entity& actor,
                                                                  const PreparedType17CommonDying& prepared,
                                                                  world_fx::WorldFx& fx, bool after_damage);

// The whole death of the actor `entity_id` of `store`, with type 17's row.
std::expected<Type17StandardDeathOutcome, Type17CommonDyingPublicationError>
publish_fresh_level_one_type17_standard_death(entity::EntityManager& store, std::uint32_t entity_id,
                                              const entity::EntityTypeRuntimeMetadata& metadata, world_fx::WorldFx& fx);

}  // namespace qel_game::actor_standard_death_live
