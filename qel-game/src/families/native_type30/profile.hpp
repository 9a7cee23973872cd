#pragma once

// The type-30 family (types 30 and 33) as the ground-actor module runs it:
// its description, its two member profiles and their checks. The checks
// here are the family's own: an actor its birth made, under the spawn record
// and lease that birth recorded. (`allocation_authenticates` beside them is
// the looser test the opening world's walkers and their dying pass.)

#include <array>
#include <cstdint>
#include <expected>

#include "qel_game/families/common/ground_family_profile.hpp"
#include "qel_game/families/common/intro2_common_mover/kl_components.hpp"
#include "qel_game/families/native_type30/aim.hpp"
#include "qel_game/families/native_type30/type30_allocation.hpp"

namespace qel_game::native_type30 {

using Type30Block = ground_family_checks::GroundFamilyBlock;
using entity_collision_state::EntityTypeRuntimeMetadata;

// The family's allocation check of one record: an actor of play never passes.
bool native_allocation_authenticates(const entity::Entity& entity);
bool native_manager_allocation_authenticates(const entity::EntityManager& manager, std::uint32_t id);
// Type 30's metadata and type 33's.
std::expected<void, Type30Block> authenticate_metadata(const EntityTypeRuntimeMetadata& metadata);
std::expected<void, Type30Block> authenticate_type33_metadata(const EntityTypeRuntimeMetadata& metadata);
const ground_family_checks::IdentifyingMetadata& identifying_metadata(std::uint8_t slot);
void store_kl_components(entity::Entity& entity, intro2_common_mover::kl_components::Intro2KlComponents components);

struct Type30FamilyDescription {
  static constexpr std::array<std::uint32_t, 2> TYPES{30, 33};
  static constexpr std::array<native_ground_actor::GroundCustodyKind, 2> CUSTODY{
      native_ground_actor::GroundCustodyKind::NoCustody, native_ground_actor::GroundCustodyKind::NoCustody};
  static constexpr std::array<std::uint32_t, 2> ENVIRONMENT_FLAGS{0x439, 0x31};
  static constexpr std::array<bool, 2> WANDER{false, true};
  static constexpr std::array<std::uint32_t, 2> ROOT_CLASS_PARAMETER{165, 5};

  static const decltype(entity::Entity::type30_runtime)& block(const entity::Entity& e) { return e.type30_runtime; }
  static decltype(entity::Entity::type30_runtime)& block(entity::Entity& e) { return e.type30_runtime; }
  static std::uint8_t slot_of(const Type30Runtime& r) { return r.slot; }
  static wander_near_location::RawPositionWords anchor_of(const Type30Runtime& r) { return r.anchor_position_raw; }
  static bool allocation_authenticates(const entity::Entity& e) { return native_allocation_authenticates(e); }
  static bool metadata_authenticates(std::uint8_t slot, const EntityTypeRuntimeMetadata& m) {
    return (slot == 0 ? authenticate_metadata(m) : authenticate_type33_metadata(m)).has_value();
  }
};

// Type 30's own publication of its classes 5, 7 and 26.
bool publish_type30_acquiring(entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata,
                              const entity_behavior::BehaviorProgram& program,
                              const entity_behavior::BehaviorContextRuntime& context,
                              qel_formats::world_random::WorldRandom& random);
// Type 33's: the shared root class with filter word 5.
bool publish_type33_acquiring(entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata,
                              const entity_behavior::BehaviorProgram& program,
                              const entity_behavior::BehaviorContextRuntime& context,
                              qel_formats::world_random::WorldRandom& random);

struct Type30Profile : ground_family_profile::GroundFamilyProfile<Type30FamilyDescription, 0>,
                       ground_family_aim::AimHook<&aim::type30_aim_member, 0> {
  static bool publish_acquiring(entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata,
                                const entity_behavior::BehaviorProgram& program,
                                const entity_behavior::BehaviorContextRuntime& context,
                                qel_formats::world_random::WorldRandom& random) {
    return publish_type30_acquiring(creature, metadata, program, context, random);
  }
};
struct Type33Profile : ground_family_profile::GroundFamilyProfile<Type30FamilyDescription, 1>,
                       ground_family_aim::AimHook<&aim::type30_aim_member, 1> {
  static bool publish_acquiring(entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata,
                                const entity_behavior::BehaviorProgram& program,
                                const entity_behavior::BehaviorContextRuntime& context,
                                qel_formats::world_random::WorldRandom& random) {
    return publish_type33_acquiring(creature, metadata, program, context, random);
  }
};

}  // namespace qel_game::native_type30
