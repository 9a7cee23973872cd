#pragma once

// The births of a type-26 actor. An authored or hive actor is checked by the
// type's constructor and then born (`publish_retained_birth`): its block
// retains the identity it was born under (spawn index, lease and id). The
// opening scene places two type-26 actors itself, at spawns 10 and 25, and
// `publish_intro2_type26` checks and bears them: they retain no identity and
// are known by their spawn index and the scene's seed.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qel_formats/anim_frames.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/families/common/ground_family_birth.hpp"

namespace qel_game::intro2_type26_defecate_morbex {

// Why a type-26 publication refused, in the order of the variants of the
// first release (`Furniture` carries the furniture setup's code, `Setup` a
// value of its own; `EntityIdentityMismatch` the spawn index when the
// opening scene's spawn was not one of its two).
struct Intro2Type26DefecateMorbexPublicationError {
  enum class Kind : std::uint8_t {
    TerrainUnavailable,
    EntityIdentityMismatch,
    MetadataMismatch,
    InitialBehaviorAlreadyResolved,
    CurrentBehaviorAlreadyResolved,
    TaskTableNotEmpty,
    SubARuntimeUnavailable,
    SubHRuntimeUnavailable,
    BehaviorContextUnavailable,
    AxisUnavailable,
    Furniture,
    Setup,
  };
  Kind kind = Kind::EntityIdentityMismatch;
  std::uint32_t code = 0;
  std::optional<std::uint64_t> spawn_index{};
  friend bool operator==(const Intro2Type26DefecateMorbexPublicationError&,
                         const Intro2Type26DefecateMorbexPublicationError&) = default;
};
using PublicationError = Intro2Type26DefecateMorbexPublicationError;

// The variant's name ("EntityIdentityMismatch", "Furniture(3)", ...).
std::string debug_text(const PublicationError& error);

// The opening scene's two type-26 spawns: where each must stand and the
// seed its birth keeps.
struct Intro2Type26Place {
  std::uint64_t spawn_index = 0;
  std::uint16_t x = 0;
  std::uint16_t z = 0;
  std::uint8_t seed = 0;
};
inline constexpr Intro2Type26Place INTRO2_TYPE26_PLACES[] = {{10, 0xBE00, 0x0F00, 10}, {25, 0xC200, 0x0E00, 21}};
// The seed kind an opening-scene birth leaves.
inline constexpr std::uint8_t INTRO2_TYPE26_SEED_KIND = 8;
inline constexpr std::uint32_t INTRO2_TYPE26_MODEL = 267;

// The birth proper of a checked actor: limbs, walking speed, position,
// furniture evidence, the drawn behaviour and its tasks, and the block that
// retains the identity of `input`.
std::expected<ground_family_birth::BirthReceipt, PublicationError> publish_retained_birth(
    const ground_family_birth::GroundConstructorInput& input, qel_formats::world_random::WorldRandom& random,
    const ground_family_birth::FurnitureSearch& furniture);

// An authored or hive type-26 actor: the type's constructor checks the
// prepared actor against its spawn record and places it, then the birth.
std::expected<ground_family_birth::BirthReceipt, PublicationError> publish_authored_type26(
    const ground_family_birth::GroundConstructorInput& input, qel_formats::world_random::WorldRandom& random,
    const ground_family_birth::FurnitureSearch& furniture = ground_family_birth::shipped_furniture_search());

// One of the opening scene's two type-26 actors: its checks, then its birth
// on the terrain at its place; the terrain objects are searched for
// furniture. It retains no identity; its seed is its spawn's and its seed
// kind 8. A refusal before the birth leaves the actor as it came.
std::expected<ground_family_birth::BirthReceipt, PublicationError> publish_intro2_type26(
    entity::Entity& entity, const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
    const qel_formats::terrain::TerrainGrid* terrain,
    std::optional<std::span<const qel_formats::anim_frames::AnimFrameRecord>> objects,
    qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::intro2_type26_defecate_morbex
