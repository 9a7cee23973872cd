#pragma once

// The eleven gun-turret profiles, the checks that tell a published turret,
// and the publication paths that turn a freshly built entity into one: the
// opening level's four turrets, an authored world's turret and a turret
// carried as campaign cargo. Publication plans and checks first; only when
// every check holds does it write, and a selection that fails leaves the
// entity untouched.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/emitter_descriptor.hpp"
#include "qel_game/families/intro2_gun_turret/records.hpp"

namespace qel_game::intro2_gun_turret {

inline constexpr std::size_t GUN_TURRET_PROFILE_COUNT = 11;

struct GunTurretProfile {
  std::uint32_t type = 0;
  std::array<std::uint16_t, 4> models{};
  std::uint32_t type_flags = 0;
  std::uint32_t health = 0;
  emitter_descriptor::EmitterFields emitter;
  bool muzzle1_joint3 = false;  // muzzle 1 bound to model joint 3
  bool drop = false;            // the aim adds a gravity drop
  bool paired = false;          // the paired behaviour table (idle program besides the turret's)
};

const GunTurretProfile& gun_turret_profile(std::uint8_t profile);

// The flag word of every turret type, and its two type words (the guard range
// and the candidate filter of the type record).
inline constexpr std::uint32_t TURRET_FLAG_WORD = 0x25025;
std::array<std::uint32_t, 2> turret_type_words(std::uint8_t profile);

// Style words of the two programs a turret runs.
inline constexpr std::uint32_t TURRET_PROGRAM_STYLE = 0x4C8230;
inline constexpr std::uint32_t IDLE_PROGRAM_STYLE = 0x4C7468;
inline constexpr std::uint32_t NO_PROGRAM_STYLE = 0x4C74F8;
inline constexpr std::uint32_t TURRET_PROGRAM = 29;
inline constexpr std::uint32_t IDLE_PROGRAM = 0;

enum class Intro2GunTurretError : std::uint8_t {
  Identity = 0,
  Metadata = 1,
  AlreadyPublished = 2,
  ComponentStorage = 3,
  Selection = 4,
  AlternateBehavior = 5,
};
std::string_view debug_name(Intro2GunTurretError error);

// The profile of a turret entity, or none.
std::optional<std::uint8_t> profile_for_entity(const entity::Entity& entity);
// The profile a type number gives outright (92, 102, 115), or none.
std::optional<std::uint8_t> profile_for_type(std::uint32_t type);

bool intro2_gun_turret_allocation_authenticates(const entity::Entity& entity);
bool intro2_gun_turret_manager_allocation_authenticates(const entity::EntityManager& manager, std::uint32_t id);
// The binding of a turret that passed the allocation check names this store:
// `Scene`, or a `Handle` equal to the store's lease of the id.
bool binding_matches(const entity::EntityManager& manager, const entity::Entity& entity);

std::expected<void, Intro2GunTurretError> authenticate_metadata(std::uint8_t profile,
                                                                const entity::EntityTypeRuntimeMetadata& metadata);

// The style word of the entity's behaviour context, or none without a context.
std::optional<std::uint32_t> context_style(const entity::Entity& entity);

struct TurretSelection {
  std::uint32_t program = 0;
  std::uint8_t entry = 0;
  std::uint32_t draw = 0;
  std::uint64_t extra = 0;
  friend constexpr bool operator==(const TurretSelection&, const TurretSelection&) = default;
};

// The spawn request of an authored turret.
struct GunTurretSpawnRequest {
  GunTurretBinding binding = SceneBinding{};
  bool state_bits_flag = false;
  std::uint32_t state_bits_value = 0;  // bits 21 and 22
  std::uint64_t allocation_tag = 0;
  std::uint16_t x = 0;
  std::uint16_t z = 0;
  std::uint32_t spawn_word = 0;
  std::uint8_t profile = 0;
};

std::expected<TurretSelection, Intro2GunTurretError> publish_intro2_gun_turret(
    entity::Entity& entity, const entity::EntityTypeRuntimeMetadata& metadata,
    const qel_formats::terrain::TerrainGrid& terrain, qel_formats::world_random::WorldRandom& random);
std::expected<TurretSelection, Intro2GunTurretError> publish_gun_turret_at(
    entity::Entity& entity, const entity::EntityTypeRuntimeMetadata& metadata, const GunTurretSpawnRequest& spawn,
    const qel_formats::terrain::TerrainGrid& terrain, qel_formats::world_random::WorldRandom& random);
// A cargo turret (types 92, 96, 97, 100), unbound, never adopted by a
// turret owner. The rebuild's body stands at the origin and is stood on the
// ground there; a body anywhere else is refused with `Identity`.
std::expected<TurretSelection, Intro2GunTurretError> publish_ordinary_class29_turret_at_position(
    entity::Entity& entity, const entity::EntityTypeRuntimeMetadata& metadata,
    const qel_formats::terrain::TerrainGrid& terrain, qel_formats::world_random::WorldRandom& random);
// The same checks and selection for a cargo turret born in play: it keeps
// the position, height and angles its body was built with.
std::expected<TurretSelection, Intro2GunTurretError> publish_class29_turret_at_built_pose(
    entity::Entity& entity, const entity::EntityTypeRuntimeMetadata& metadata,
    qel_formats::world_random::WorldRandom& random);
// The profile of a cargo turret's type (92: 0, 96: 1, 97: 2, 100: 4), none
// for any other type.
std::optional<std::uint8_t> class29_profile_for_type(std::uint32_t type);

// The behaviour selection over the profile's table.
std::expected<TurretSelection, Intro2GunTurretError> select(const entity::RetailStateWord& state, std::uint8_t profile,
                                                           qel_formats::world_random::WorldRandom& random);

// Installs the chosen program's task graph on an allocated turret.
void publish_graph(entity::Entity& entity, std::uint32_t program,
                   const entity_behavior::BehaviorContextRuntime& context);

// The tags of the opening level's four turrets and where they stand.
struct SceneTurret {
  std::uint64_t tag = 0;
  std::uint8_t profile = 0;
  std::uint16_t x = 0;
  std::uint16_t z = 0;
};
inline constexpr std::array<SceneTurret, 4> SCENE_TURRETS = {{
    {52, 0, 0x5800, 0xE400},
    {53, 5, 0x6400, 0xF500},
    {54, 5, 0x6800, 0xEB00},
    {61, 10, 0xC000, 0x0B00},
}};

}  // namespace qel_game::intro2_gun_turret
