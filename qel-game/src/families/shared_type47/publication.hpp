#pragma once

// How a type-47 gunner (or its type-71 variant) enters a level: the check
// of the gunner's type record, the publication of an authored gunner with
// its construction record, anchor, aim-and-fire runtime and Sub-D records,
// its two initial behaviours (Guard Location: the acquisition in Secondary
// and the wander in Primary; Wander Near: the wander alone), the checks made
// before a behaviour is published again, and the pursuing graph's contract.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qel_formats/levels.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"

namespace qel_game::shared_type47 {

enum class Intro2Type47PublicationError : std::uint8_t {
  EntityIdentityMismatch = 0,
  UnexpectedModel = 1,
  MetadataMismatch = 2,
  BehaviorContextUnavailable = 3,
  SubARuntimeUnavailable = 4,
  SubHRuntimeUnavailable = 5,
  Setup = 6,
  AlreadyPublished = 7,
};
std::string_view debug_name(Intro2Type47PublicationError error);

// The gunner's fixed values by form: false type 47, true the type-71 variant.
struct Type47Form {
  std::uint32_t entity_type = 47;
  std::uint16_t model = TYPE47_MODEL;
  std::uint32_t health = 3000;
  std::int32_t guard_radius = 1792;
  std::uint16_t word_b = 5;
  std::uint32_t behavior_flags = 0x2039;
  std::uint32_t fourth_word = 12;
};
Type47Form type47_form(bool variant);

inline constexpr std::uint32_t TYPE47_GUNNER_KIND = 8;
inline constexpr std::uint16_t TYPE47_MASS = 100;

// The gunner's type record: its steering, lift, drive and limb records, its
// choice list (Guard Location 9, Wander Near 1), its behaviour words and its
// aim parameters, as the form expects them.
std::expected<void, Intro2Type47PublicationError> authenticate_gunner_metadata(
    bool variant, const entity_collision_state::EntityTypeRuntimeMetadata& metadata);

// What an initial behaviour's publication drew: kind 2 Guard Location (two
// speed draws, the second left in the drive) or 3 Wander Near (one).
struct Type47InitialPublication {
  std::uint32_t kind = 0;
  std::int32_t first_speed = 0;
  std::uint16_t first_draw = 0;
  std::optional<std::int32_t> second_speed;
  std::optional<std::uint16_t> second_draw;
  friend constexpr bool operator==(const Type47InitialPublication&, const Type47InitialPublication&) = default;
};
inline constexpr std::uint32_t GUARD_PUBLISHED_KIND = 2;
inline constexpr std::uint32_t WANDER_PUBLISHED_KIND = 3;

// Installs the context and merges its program's state policy into the
// gunner's state words.
void publish_selected_context(entity::Entity& entity, const entity_behavior::BehaviorContextRuntime& context);

// Publish the initial graph from the gunner's current position. A gunner
// that does not hold the storage its publication's checks left it with is
// a fatal stop.
Type47InitialPublication publish_type47_guard_location(entity::Entity& entity,
                                                       const entity_behavior::BehaviorContextRuntime& context,
                                                       const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
                                                       qel_formats::world_random::WorldRandom& random);
Type47InitialPublication publish_type47_wander_near(entity::Entity& entity,
                                                    const entity_behavior::BehaviorContextRuntime& context,
                                                    const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
                                                    qel_formats::world_random::WorldRandom& random);

// The authored record a gunner is built from.
struct AuthoredType47Record {
  std::uint32_t entity_type = 47;
  std::uint64_t spawn_index = 0;
  std::uint32_t flags = 0;            // the authored surface bits; only 0x00600000 may be set
  std::uint32_t secondary_flags = 0;  // non-zero: the state word's bit 0x01000000
  std::uint64_t orientation = 0;      // the heading word, then the attitude words above it (48 bits)
  std::uint64_t position_raw = 0;     // where the record places it (x, y, z in 16 bits each)
  std::uint16_t cell = 0;             // the terrain cell under it: high byte × 256 + low byte
};

struct Type47PublicationInput {
  entity::Entity& entity;
  std::uint32_t entity_id = 0;
  AuthoredType47Record record;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  const entity_collision_state::EntityTypeRuntimeMetadata& metadata;
  std::uint64_t allocation_stamp = 0;  // (manager generation << 32) | id
  std::array<std::uint8_t, 2> cohort{};
  entity_collision_state::SubDSteeringDescriptor steering{};
  std::array<std::uint32_t, 2> steering_extras{};
};

// The gunner's birth as its level authored it: the authored spawn index
// and the cohort byte.
std::expected<std::pair<std::uint64_t, std::uint8_t>, Intro2Type47PublicationError> publish_authored_type47(
    const Type47PublicationInput& input, qel_formats::world_random::WorldRandom& random);

// A level's authored gunner from its spawn record: the body prepared from
// its type, then published; the cohort byte is its Sub-D slot. The error is
// the publication's, named.
struct Type47SpawnBirth {
  entity::Entity& entity;
  std::uint32_t entity_id = 0;
  std::uint64_t allocation_stamp = 0;
  const qel_formats::levels::EntitySpawn& spawn;
  const entity_collision_state::EntityTypeRuntimeMetadata& metadata;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  std::uint32_t surface_bits = 0;
  std::uint8_t sub_d_slot = 0;
};
std::expected<void, std::string> publish_type47_spawn(const Type47SpawnBirth& birth,
                                                      qel_formats::world_random::WorldRandom& random);

// Gives a constructed body the gunner's defaults from its type: health, death sound,
// environment flags, its guard radius and kind mask, a drive in mode 1, a
// scheduler block at zero, its limb chain and its body basis.
void prepare_type47_construction(entity::Entity& body, const entity_collision_state::EntityTypeRuntimeMetadata& metadata);

// Whether a gunner's body is still as its construction left it: no
// behaviour, aim runtime, construction record or Sub-D records published,
// and no task state in its slots.
bool type47_body_unpublished(const entity::Entity& body);

// Why a gunner may not have an initial behaviour published (again).
struct Type47SurfaceError {
  enum class Kind : std::uint8_t {
    EntityUnavailable,
    SpawnIndexUnavailable,
    WrongSpawnIndex,
    ConstructionUnauthenticated,
    WrongEntityType,
    WrongModelSlots,
    WrongActiveModel,
    CommonAxisMismatch,
    TopologyMismatch,
    InitializerMismatch,
    DriveScaleMismatch,
    SubARuntimeUnresolved,
    SubHDescriptorMismatch,
    SubHRuntimeMismatch,
    TaskSlotOccupied,
  };
  Kind kind = Kind::EntityUnavailable;
  std::uint32_t value = 0;  // the type, the spawn index, the drive scale
  friend constexpr bool operator==(const Type47SurfaceError&, const Type47SurfaceError&) = default;
};

// Mode 0: a level-one gunner (spawns 11 to 13); 1: an opening-world gunner
// (spawns 6 to 8); 2: an authored gunner with its construction record, the
// only mode that admits type 71.
std::expected<void, Type47SurfaceError> validate_common_publication_surface_identity(
    const entity::Entity& entity, const entity_collision_state::EntityTypeRuntimeMetadata& metadata, std::uint8_t mode);
// The same, and each task slot empty or naming a wrapper without state.
std::expected<void, Type47SurfaceError> validate_common_publication_surface(
    const entity::Entity& entity, const entity_collision_state::EntityTypeRuntimeMetadata& metadata, std::uint8_t mode);

// The pursuing graph a guard hands itself over to: the Guard Location
// pursuit on its target, the chase in Primary and the aim in Tertiary on
// that target, Secondary empty.
bool type47_guard_pursuing_graph_contract_authenticates(const entity::Entity& entity);

}  // namespace qel_game::shared_type47
