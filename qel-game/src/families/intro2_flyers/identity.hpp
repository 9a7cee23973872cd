#pragma once

// The proofs every flyer step runs before it acts: that the entity is still
// the flyer it believes it is (its provenance, type, models and birth record),
// that its allocation is the store's current one, that its type metadata is
// what the flyer code was written for (mover metadata and behaviour
// choices), the metadata copy a flyer flies with, and that its task wrappers
// are alive. All are pure checks: nothing is changed.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_flyers/records.hpp"
#include "qel_game/families/intro2_flyers/types.hpp"

namespace qel_game::intro2_flyers {

namespace ecs = entity_collision_state;

// What a flyer's publications and births refuse with.
enum class Intro2FlyerPublicationError : std::uint8_t {
  EntityInactive = 0,
  MetadataMismatch = 3,
  EntityIdentityMismatch = 4,
  UnexpectedModel = 5,
  InitialBehaviorAlreadyResolved = 7,
  CurrentBehaviorAlreadyResolved = 8,
  TaskTableNotEmpty = 9,
  SubGRuntimeUnavailable = 10,
  BehaviorProgramUnavailable = 11,
  BehaviorContextUnavailable = 12,
  TaskSetupMismatch = 13,
};
std::string_view debug_name(Intro2FlyerPublicationError error);

// The opening scene's two authored flyers: spawn 44 (a type-15 flyer) and 46 (type 87).
inline constexpr std::uint64_t OPENING_TYPE15_SPAWN = 44;
inline constexpr std::uint64_t OPENING_TYPE87_SPAWN = 46;

// The authored spawn index the entity carries: only an entity built from a
// spawn record (creation kind 1) has one.
std::optional<std::uint64_t> flyer_own_spawn_index(const entity::Entity& entity);

// The drone of types 15, 87 and 108 attached, and nothing on the others.
bool flyer_carries_its_constructor_sound(const entity::Entity& entity);

// The entity is a live, consistent flyer with the body `body` (null: the
// entity carries no flyer body, so it is no flyer).
bool flyer_identity_authenticates(const entity::Entity& entity, const FlyerBody* body);
// The entity with `entity_id` exists, is a flyer, and a native flyer's
// allocation is the store's current one.
bool flyer_manager_identity_authenticates(const entity::EntityManager& store, std::uint32_t entity_id,
                                          const FlyerBody* body);
// A native flyer's allocation lease and id are the store's current ones (an
// authored opening flyer passes without them).
bool flyer_allocation_current(const entity::EntityManager& store, const entity::Entity& entity, const FlyerBody& body);

struct FlyerMetadataMismatch {
  friend constexpr bool operator==(FlyerMetadataMismatch, FlyerMetadataMismatch) = default;
};
// The type's flight table when the metadata holds exactly the type's mover
// metadata: components, rate pair, steering, flight table and alternate model.
std::expected<ecs::SubGDescriptor, FlyerMetadataMismatch> authenticate_flyer_mover_metadata(
    std::uint32_t type, const ecs::EntityTypeRuntimeMetadata& metadata);
// The same check, naming the type's flight table where it is kept (none:
// the metadata is not the type's), so that a frame flies with it uncopied.
const ecs::SubGDescriptor* flyer_mover_flight_table(std::uint32_t type, const ecs::EntityTypeRuntimeMetadata& metadata);
// The metadata's choice list and choice header are the type's.
std::expected<void, Intro2FlyerPublicationError> authenticate_flyer_choices(
    std::uint32_t type, const ecs::EntityTypeRuntimeMetadata& metadata);

// A copy of the type's metadata as a flyer flies with it; the player craft
// chooses its behaviours from the peer craft's list.
std::optional<ecs::EntityTypeRuntimeMetadata> flyer_runtime_metadata(
    std::span<const ecs::EntityTypeRuntimeMetadata> metadata, std::uint32_t type);

// The row a flyer of `type` other than the player craft flies with, in place;
// none beyond the list.
const ecs::EntityTypeRuntimeMetadata* flyer_own_metadata_row(std::span<const ecs::EntityTypeRuntimeMetadata> metadata,
                                                             std::uint32_t type);

// The metadata a flyer of `type` flies with, without copying a row: the row
// itself, or for the player craft its copy with the peer craft's list, made
// in `craft`. None where `flyer_runtime_metadata` gives none.
const ecs::EntityTypeRuntimeMetadata* flyer_metadata_row(std::span<const ecs::EntityTypeRuntimeMetadata> metadata,
                                                         std::uint32_t type,
                                                         std::optional<ecs::EntityTypeRuntimeMetadata>& craft);

// Every occupied slot names an alive wrapper of the task map.
bool flyer_wrappers_live(const entity::Entity& entity);

}  // namespace qel_game::intro2_flyers
