#pragma once

// The type-38 family (types 38, 129, 119, 32, 2 and the turrets 107 and 121)
// as the ground-actor module runs it: the family table, its description,
// its seven member profiles and their checks.

#include <array>
#include <cstdint>
#include <expected>

#include "qel_game/families/common/ground_family_profile.hpp"
#include "qel_game/families/common/native_ground_actor/live_frame.hpp"
#include "qel_game/families/native_type38/type38_allocation.hpp"

namespace qel_game::native_type38 {

using Type38Block = ground_family_checks::GroundFamilyBlock;
using entity_collision_state::EntityTypeRuntimeMetadata;

inline constexpr std::size_t TYPE38_SLOTS = 7;
// The family table by slot.
inline constexpr std::array<std::uint32_t, TYPE38_SLOTS> TYPE38_FAMILY_TYPES{38, 129, 119, 32, 2, 107, 121};
inline constexpr std::array<std::uint16_t, TYPE38_SLOTS> TYPE38_MODELS{1131, 1131, 1161, 1098, 1168, 24, 28};
inline constexpr std::array<std::uint32_t, TYPE38_SLOTS> TYPE38_HEALTH{15000, 15000, 20000, 10000, 4000, 6000, 30000};
inline constexpr std::array<std::uint16_t, TYPE38_SLOTS> TYPE38_TIMER_BASE{300, 300, 350, 350, 200, 500, 500};
inline constexpr std::array<std::uint8_t, TYPE38_SLOTS> TYPE38_LIMBS{8, 8, 4, 4, 14, 0, 0};
inline constexpr std::array<std::uint32_t, TYPE38_SLOTS> TYPE38_PROJECTILE_METHOD{10, 10, 10, 10, 25, 18, 13};
inline constexpr std::array<std::uint32_t, TYPE38_SLOTS> TYPE38_FIRE_PERIOD{600000, 600000, 800000, 800000,
                                                                            400000, 500000, 500000};
inline constexpr std::array<std::uint16_t, TYPE38_SLOTS> TYPE38_FIRING_SOUND{82, 0, 82, 82, 8, 88, 77};
inline constexpr std::array<std::uint32_t, TYPE38_SLOTS> TYPE38_CONTACT_FLAGS{0x39, 0x39, 0x439, 0x439,
                                                                              0x39, 0x8039, 0x8039};
inline constexpr std::array<std::uint32_t, TYPE38_SLOTS> TYPE38_SEARCH_RANGE{3840, 3840, 3840, 3840, 3840, 5120, 5120};
inline constexpr std::array<std::uint32_t, TYPE38_SLOTS> TYPE38_KIND_MASK{3109, 3073, 3077, 3077, 1, 26, 26};
inline constexpr std::array<std::uint32_t, TYPE38_SLOTS> TYPE38_CAPABILITY{8, 8, 8, 8, 8, 4100, 4100};
inline constexpr std::array<std::uint16_t, TYPE38_SLOTS> TYPE38_IMPACT_MASS{100, 100, 500, 600, 100, 100, 100};

// The turrets, slots 5 and 6.
constexpr bool is_turret_slot(std::uint8_t slot) { return static_cast<std::uint8_t>(slot - 5) < 2; }
// The slot of a family type; none for any other type.
std::optional<std::uint8_t> slot_of_type(std::uint32_t entity_type);

bool allocation_authenticates(const entity::Entity& entity);
bool manager_allocation_authenticates(const entity::EntityManager& manager, std::uint32_t id);
// The type's metadata item by item against the slot's values: success or `Metadata`.
std::expected<void, Type38Block> authenticate_metadata(std::uint8_t slot, const EntityTypeRuntimeMetadata& metadata);
// What the ground families' shared checks and births compare of the slot's type.
const ground_family_checks::IdentifyingMetadata& identifying_metadata(std::uint8_t slot);
// The slot's 'H' descriptors as the type's record holds them (none for the turrets).
std::span<const std::array<std::uint8_t, 20>> expected_limb_descriptors(std::uint8_t slot);

struct Type38FamilyDescription {
  static constexpr std::array<std::uint32_t, TYPE38_SLOTS> TYPES = TYPE38_FAMILY_TYPES;
  static constexpr std::array<native_ground_actor::GroundCustodyKind, TYPE38_SLOTS> CUSTODY{
      native_ground_actor::GroundCustodyKind::NoCustody,    native_ground_actor::GroundCustodyKind::NoCustody,
      native_ground_actor::GroundCustodyKind::NoCustody,    native_ground_actor::GroundCustodyKind::NoCustody,
      native_ground_actor::GroundCustodyKind::NoCustody,    native_ground_actor::GroundCustodyKind::TurretCustody,
      native_ground_actor::GroundCustodyKind::TurretCustody};
  static constexpr std::array<std::uint32_t, TYPE38_SLOTS> ENVIRONMENT_FLAGS = TYPE38_CONTACT_FLAGS;
  static constexpr std::array<bool, TYPE38_SLOTS> WANDER{false, false, false, false, false, false, false};

  static const auto& block(const entity::Entity& e) { return e.type38_allocation; }
  static auto& block(entity::Entity& e) { return e.type38_allocation; }
  static std::uint8_t slot_of(const Type38Allocation& a) { return a.slot; }
  static wander_near_location::RawPositionWords anchor_of(const Type38Allocation& a) { return a.start_position_raw; }
  static bool allocation_authenticates(const entity::Entity& e) { return native_type38::allocation_authenticates(e); }
  static bool metadata_authenticates(std::uint8_t slot, const EntityTypeRuntimeMetadata& m) {
    return authenticate_metadata(slot, m).has_value();
  }
};

// The acquiring publication of every member: classes 5 and 7 of the walkers
// (4 of type 2, 33 of type 32) through the shared root class with the slot's
// kind mask; the turrets' class 29 and their class 7.
bool publish_acquiring(entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata,
                       const entity_behavior::BehaviorProgram& program,
                       const entity_behavior::BehaviorContextRuntime& context,
                       qel_formats::world_random::WorldRandom& random);
// The turrets' gun-turret task in the Tertiary slot, its angles from the
// actor's two Sub-L variables; false (nothing changed) when they are missing.
bool publish_class29(entity::Entity& creature, const entity_behavior::BehaviorProgram& program,
                     const entity_behavior::BehaviorContextRuntime& context);

// The aim of a member in pursuit (aim.cpp); success: whether to reselect.
native_ground_actor::live::ProfileStepResult tick_type38_aim(std::uint8_t slot, entity::EntityManager& manager,
                                                             std::uint32_t entity_id, std::uint32_t step_micros,
                                                             bool hold, world_fx::WorldFx& fx);

template <std::uint8_t SLOT>
struct Type38MemberProfile : ground_family_profile::GroundFamilyProfile<Type38FamilyDescription, SLOT> {
  static native_ground_actor::live::ProfileStepResult tick_aim(entity::EntityManager& manager, std::uint32_t entity_id,
                                                               std::uint32_t step_micros, bool hold,
                                                               world_fx::WorldFx& fx) {
    return tick_type38_aim(SLOT, manager, entity_id, step_micros, hold, fx);
  }
  static bool publish_acquiring(entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata,
                                const entity_behavior::BehaviorProgram& program,
                                const entity_behavior::BehaviorContextRuntime& context,
                                qel_formats::world_random::WorldRandom& random) {
    return native_type38::publish_acquiring(creature, metadata, program, context, random);
  }
};
struct Type38Profile : Type38MemberProfile<0> {};
struct Type129Profile : Type38MemberProfile<1> {};
struct Type119Profile : Type38MemberProfile<2> {};
struct Type32Profile : Type38MemberProfile<3> {};
struct Type2Profile : Type38MemberProfile<4> {};
// The turrets also run the gun-turret task (turret.cpp).
native_ground_actor::live::ProfileStepResult tick_type38_turret(
    std::uint8_t slot, entity::EntityManager& manager, std::uint32_t entity_id,
    const native_ground_actor::live::TurretStepRecord& record, world_fx::WorldFx& fx);
template <std::uint8_t SLOT>
struct Type38TurretProfile : Type38MemberProfile<SLOT> {
  static native_ground_actor::live::ProfileStepResult tick_turret(
      entity::EntityManager& manager, std::uint32_t entity_id,
      const native_ground_actor::live::TurretStepRecord& record, world_fx::WorldFx& fx) {
    return tick_type38_turret(SLOT, manager, entity_id, record, fx);
  }
};
struct Type107Profile : Type38TurretProfile<5> {};
struct Type121Profile : Type38TurretProfile<6> {};

}  // namespace qel_game::native_type38
