#pragma once

// Type-13 births and behaviour (re)publication: the one draw that picks
// "Move About Aimlessly" (class 5, one time in four) or "Search And Attack
// Target" (class 7), the birth of an authored, hive-born or opening-world
// gunner with its first tasks, the reselection that a hit or a finished task
// makes, and the allocation check every path runs before it acts on a gunner.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "qel_core/fatal.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_type13/metadata.hpp"

namespace qel_game::intro2_type13 {

using qel_formats::world_random::WorldRandom;

struct Type13SelectionError {
  enum class Kind : std::uint8_t {
    MissingInitializer,
    UnexpectedBehaviorChoices,
    UnexpectedBehaviorRuleRef,
    UnexpectedAlternateBehaviorClass,
    UnexpectedSelectedClass,
    TooManyChoices,
    UnknownWeightRule,
    UnknownBehaviorClass,
  };
  Kind kind = Kind::MissingInitializer;
  std::uint32_t value = 0;  // the offending word, where the kind carries one
  friend constexpr bool operator==(const Type13SelectionError&, const Type13SelectionError&) = default;
};

enum class Type13ConstructorError : std::uint8_t {
  EntityInactive,
  UnexpectedEntityType,
  CurrentBehaviorContextAlreadyResolved,
  CurrentBehaviorContextUnresolved,
  CurrentBehaviorContextAbsent,
  CurrentBehaviorContextNotTypeDefault,
  ActorCommonAxisDescriptorUnresolved,
  MissingInitializer,
  UnexpectedMetadataCommonAxis,
  ComponentTopologyUnresolved,
  UnexpectedComponentTopology,
  MoveAboutAimlesslyUninvented,
  UnexpectedSelectedClass,
  CanonicalFreshContextUnavailable,
  CanonicalReselectedContextUnavailable,
  UnexpectedInitializerArgument,
  SubGPayloadUnresolved,
  SubGPayloadAbsent,
  UnexpectedSubGPayload,
  SubGRuntimeUnresolved,
  SubGRuntimeAbsent,
  TaskContractMismatch,
};
std::string_view debug_name(Type13ConstructorError error);
Type13ConstructorError constructor_error(Type13MetadataFailure failure);

struct Intro2Type13PublicationError {
  enum class Kind : std::uint8_t {
    EntityIdentityMismatch,
    UnexpectedModel,
    AlreadyPublished,
    ComponentStorage,
    BehaviorContextUnavailable,
    SubGRuntimeUnavailable,
    Selection,
    Constructor,
  };
  Kind kind = Kind::EntityIdentityMismatch;
  Type13SelectionError selection{};
  Type13ConstructorError constructor = Type13ConstructorError::EntityInactive;
  std::uint32_t detail = 0;  // the class or type a constructor error names

  static Intro2Type13PublicationError of(Kind kind) { return {kind, {}, {}, 0}; }
  static Intro2Type13PublicationError of(Type13SelectionError e) { return {Kind::Selection, e, {}, 0}; }
  static Intro2Type13PublicationError of(Type13ConstructorError e, std::uint32_t detail = 0) {
    return {Kind::Constructor, {}, e, detail};
  }
  friend constexpr bool operator==(const Intro2Type13PublicationError&, const Intro2Type13PublicationError&) = default;
};
// Its debug form, e.g. `Constructor(UnexpectedEntityType(12))`.
std::string debug_text(const Intro2Type13PublicationError& error);

// The plan of a (re)selection: the chosen class's catalogue program with its
// choice index, and bits 16-31 of the draw.
struct Type13WeightedSelection {
  const entity_behavior::BehaviorProgram* program = nullptr;
  std::uint64_t choice_index = 0;
  std::uint16_t random_sample_low16 = 0;
  friend constexpr bool operator==(const Type13WeightedSelection&, const Type13WeightedSelection&) = default;
};

// The initializer checks and the one draw: class 7 when the draw is above
// 0x3FFFFFFF, else class 5. Draws nothing when the initializer is refused.
std::expected<void, Type13SelectionError> authenticate_type13_initializer(const ecs::EntityTypeRuntimeMetadata& metadata);
std::expected<Type13WeightedSelection, Type13SelectionError> plan_type13_initial_behavior(
    const ecs::EntityTypeRuntimeMetadata& metadata, WorldRandom& random);

// One Sub-G reset: the countdown written and the sample of its draw.
struct Type13SubGResetEvidence {
  std::uint32_t target_raw_at_0x38 = 0;
  std::uint32_t source_raw_at_0x00 = 0;
  std::uint16_t random_sample_low16 = 0;
  friend constexpr bool operator==(const Type13SubGResetEvidence&, const Type13SubGResetEvidence&) = default;
};

// The Sub-G resets of a publication, one before each task it publishes (two
// at most), kept in place: a reselection in a frame allocates nothing.
struct Type13SubGResets {
  std::array<Type13SubGResetEvidence, 2> resets{};
  std::uint8_t count = 0;
  void push_back(const Type13SubGResetEvidence& reset) {
    if (count >= resets.size()) qel_core::fatal_stop("a publication resets Sub-G once for each of its two tasks");
    resets[count++] = reset;
  }
  std::span<const Type13SubGResetEvidence> items() const { return {resets.data(), count}; }
  friend constexpr bool operator==(const Type13SubGResets&, const Type13SubGResets&) = default;
};

// What a reselection published.
struct Type13InitialBehaviorPublication {
  std::uint32_t entity_id = 0;
  Type13WeightedSelection planned{};
  std::uint32_t style_address = 0;
  std::optional<std::uint32_t> secondary_task_id;
  std::uint32_t primary_task_id = 0;
  Type13SubGResets constructors;
  friend bool operator==(const Type13InitialBehaviorPublication&, const Type13InitialBehaviorPublication&) = default;
};

// Installs the planned behaviour on a gunner that has one: the context
// reselected to the style's type default, its state flags, its first tasks.
// Nothing is written before every check passed.
std::expected<Type13InitialBehaviorPublication, Type13ConstructorError> publish_type13_reselected_initial_behavior(
    entity::Entity& entity, const ecs::EntityTypeRuntimeMetadata& metadata, const Type13WeightedSelection& plan,
    WorldRandom& random);

// The C690 plan of a gunner leaving the style `predecessor_style` (aimless,
// acquiring or pursuing): nothing when state flag 0x1000 is set (no draw),
// else its refusal in the first order of its checks, else the one-draw plan.
struct Type13C690Plan {
  enum class Kind : std::uint8_t { NoTransition, Planned, Refused };
  Kind kind = Kind::NoTransition;
  Type13WeightedSelection plan{};
  std::string refusal;  // `StateFlagsUnresolved`, `AlternateBehaviorUnsupported(1)`, ...
};
Type13C690Plan plan_type13_variant0_c690(const entity::Entity& entity, const ecs::EntityTypeRuntimeMetadata* metadata,
                                         std::uint32_t predecessor_style, WorldRandom& random);

// What the construction paths give a gunner's body before its publication:
// its type's health and environment flags, its acquisition box (6,400 and
// 3,077) and a scheduler block that starts at zero.
void prepare_type13_construction(entity::Entity& body, const ecs::EntityTypeRuntimeMetadata& metadata);

// The read-only checks before a birth (the authored and hive paths).
std::expected<void, Intro2Type13PublicationError> authenticate_type13_birth(const entity::Entity& entity,
                                                                           const ecs::EntityTypeRuntimeMetadata& metadata);

// The classifier block a birth stores with the gunner's steering.
struct Type13SubDBirthBlock {
  std::array<std::uint8_t, 32> rows{};
  std::uint8_t stagger_counter = 0;
  std::uint8_t origin_tag = 13;
  std::array<std::uint8_t, 2> origin{};
};

// The common first-behaviour publication.
std::expected<void, Intro2Type13PublicationError> publish_birth(entity::Entity& entity,
                                                               const ecs::EntityTypeRuntimeMetadata& metadata,
                                                               const Type13SubDBirthBlock& block, WorldRandom& random);

// The opening world's gunner, at raw (0xB300, 0x0200, 0x2800) with no
// allocation handle: its authored spawn index (0).
std::expected<std::uint64_t, Intro2Type13PublicationError> publish_intro2_type13(
    entity::Entity& entity, const ecs::EntityTypeRuntimeMetadata& metadata, WorldRandom& random);

// An authored gunner of a campaign world, published under its lease.
struct AuthoredType13Request {
  std::uint64_t lease = 0;
  std::uint32_t entity_id = 0;
  entity::Entity& entity;
  const ecs::EntityTypeRuntimeMetadata& metadata;
  std::uint64_t spawn_index = 0;
  std::uint32_t spawn_type = 13;
  std::uint64_t spawn_position_raw = 0;
  std::uint32_t surface_bits = 0;
  ecs::SubDSteeringDescriptor steering{};
};
std::expected<std::uint64_t, Intro2Type13PublicationError> publish_authored_type13(const AuthoredType13Request& request,
                                                                                  WorldRandom& random);

// The gunner of this id as its family made it: live, type 13, its handle (or,
// without one, authored spawn index 0), models 291, and a handle whose lease
// is the store's current one.
bool type13_manager_allocation_authenticates(const entity::EntityManager& manager, std::uint32_t entity_id);

// Why an entity is not a gunner of this family.
enum class Type13AuthenticationFailure : std::uint8_t {
  // Not live, not type 13, its allocation handle names another entity or,
  // without one, its authored spawn index is not 0.
  NotAType13Actor = 8,
  // A model slot or the active model is not model 291.
  UnexpectedModel = 9,
};

// The identity half of that check, on the entity alone: the gunner's authored
// spawn index, or why it is not one. Every path that acts on a gunner (its
// adoption, aim, shot drain, hits and surface contact) runs it first.
std::expected<std::uint64_t, Type13AuthenticationFailure> authenticate_intro2_type13(const entity::Entity& entity);

// A gunner that dies by exploding: its identity holds, its presentation
// record is not the blank one and its first behaviour has been published.
bool type13_explosion_source(const entity::Entity& entity);

// Raw position words of the entity (x, y, z as 16-bit raw values).
wander_near_location::RawPositionWords type13_raw_words(const entity::Entity& entity);

}  // namespace qel_game::intro2_type13
