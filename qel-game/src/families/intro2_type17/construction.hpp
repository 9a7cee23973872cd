#pragma once

// The checks a type-17 birth makes of what its construction built, before it
// writes anything: where the opening scene's two actors must stand, which
// spawn flag bits a level's actor may carry, and the Sub-A speed its birth
// draws.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/families/common/common_mover/sub_d.hpp"
#include "qel_game/families/common/ground_family_birth.hpp"

namespace qel_game::intro2_type17::construction {

// The spawn flag bits a level's type-17 actor may carry (bits 21 and 22).
inline constexpr std::uint32_t CONSTRUCTOR_SURFACE_BITS = 0x600000;
inline constexpr std::string_view CONSTRUCTOR_SURFACE_BITS_TEXT = "constructor surface bits";

// The raw (z << 16 | x) word the opening scene's actor of spawn index 4 or 30
// stands at; none for another index.
std::optional<std::uint32_t> intro2_spawn_position_word(std::uint64_t spawn_index);
// Whether the opening scene's actor of `spawn_index` stands where its spawn
// puts it (raw x and z, their low 16 bits).
bool intro2_spawn_position_holds(std::uint64_t spawn_index, std::uint32_t raw_x, std::uint32_t raw_z);
// The opening scene's birth seed of spawn index 4 or 30 (4, 23).
std::optional<std::uint8_t> intro2_birth_seed(std::uint64_t spawn_index);

// Whether a spawn flag word carries only the constructor surface bits.
constexpr bool surface_bits_hold(std::uint32_t spawn_flags) { return (spawn_flags & ~CONSTRUCTOR_SURFACE_BITS) == 0; }

// A birth's Sub-A target speed: one step of the generator, then
// base + base × (state >> 24) / 2560 (truncating).
std::int32_t draw_target_speed(std::int16_t base, qel_formats::world_random::WorldRandom& random);

// Whether a level's type-17 record is one of the first level's four beacon
// followers (records 17 to 20), whose initial behaviour the level's spawn
// construction chooses: their publication is the followers' own, not the
// authored birth.
constexpr bool fresh_level_one_follower(std::uint64_t spawn_index) { return spawn_index >= 17 && spawn_index <= 20; }

// Why a type-17 birth refused its actor; nothing is written before it.
struct Intro2Type17Error {
  enum class Kind : std::uint8_t { Identity, Metadata, AlreadyPublished, ComponentStorage, Prefix, Runtime, Selection };
  Kind kind = Kind::Identity;
  std::string_view text{};  // Runtime
  std::uint32_t code = 0;   // Selection: 2 class, 3 type, 5 models, 6 no rows, 7 rows, 8 and 9 words, 17 query, 19 draw
  std::uint64_t value = 0;  // Selection
  static Intro2Type17Error of(Kind kind) { return {kind}; }
  static Intro2Type17Error runtime(std::string_view text) { return {Kind::Runtime, text}; }
  friend constexpr bool operator==(const Intro2Type17Error&, const Intro2Type17Error&) = default;
};
// `Identity`, `Runtime("constructor surface bits")`, `Selection { code: 17, value: 0 }`.
std::string debug_text(const Intro2Type17Error& error);

// What a birth is told of its actor: the record it retains (models, whether
// the opening scene placed it, the lease, the ids, the level record and
// where its construction put it), the actor with its type and the entities
// before it, and its steering's first seed.
struct Type17BirthRequest {
  bool opening_scene = false;
  std::uint64_t lease = 0;         // 0 on the opening scene's path
  std::uint32_t expected_id = 0;   // 0 on the opening scene's path
  std::uint64_t spawn_index = 0;
  std::uint64_t position_raw = 0;  // the constructor position, packed as Entity::position_raw
  entity::Entity& entity;
  const entity_collision_state::EntityTypeRuntimeMetadata& metadata;
  std::span<const entity::Entity> prefix{};
  std::uint8_t seed = 0;
  common_mover::sub_d::GenericSubDClassifierOrigin::Kind seed_kind =
      common_mover::sub_d::GenericSubDClassifierOrigin::Kind::NativeFirstQueryReset;
};

// What a birth chose: the behaviour's program and row, the draw, who stood
// near, and whether the fallback replaced the tasks.
struct Type17BirthReceipt {
  const entity_behavior::BehaviorProgram* program = nullptr;
  std::uint8_t row = 0;
  std::uint32_t draw = 0;
  bool people_near = false;
  bool player_near = false;
  bool fallback = false;
  friend constexpr bool operator==(const Type17BirthReceipt&, const Type17BirthReceipt&) = default;
};

using Type17Birth = std::expected<Type17BirthReceipt, Intro2Type17Error>;

// Nothing of a birth on the actor yet: no record, no behaviour, no task.
bool unpublished(const entity::Entity& actor);
// The storage a constructed type-17 actor holds: no hit yet, a drive at full
// scale, an empty carrying slot for one body, its acquisition axis (2560, 3).
bool component_storage_holds(const entity::Entity& actor);
// The values its construction gave it: the drive not yet running, health 5000.
bool constructed_values_hold(const entity::Entity& actor);

// A type-17 actor carries no damage modifier: the craft's pair damage and a
// shot reach its health as they are (its checked damage requires none).
void settle_pair_damage_modifier(entity::Entity& actor);

// The birth of a checked actor: its limb chain, its walking speed (one
// draw), its steering in custody, its place, its behaviour drawn by who
// stands within its reach (one draw: nobody near gives Follow Beacons), its
// retained record, its first two tasks (a draw before each), its basis and
// state bit 2.
Type17Birth publish_birth(const Type17BirthRequest& request, qel_formats::world_random::WorldRandom& random);

// A level's type-17 actor, checked against its spawn record and its type,
// placed on the terrain, its state words written, then born.
Type17Birth publish_authored_type17(const ground_family_birth::GroundConstructorInput& input,
                                    qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::intro2_type17::construction
