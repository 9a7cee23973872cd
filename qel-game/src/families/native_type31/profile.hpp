#pragma once

// The type-31 family (types 31, 105, 73 and 109) as the ground-actor module
// runs it: its description, its four member profiles, their checks and the
// family's own task-graph rule.

#include <array>
#include <cstdint>
#include <expected>

#include "qel_game/families/common/ground_family_profile.hpp"
#include "qel_game/families/common/native_ground_actor/world_surface.hpp"
#include "qel_game/families/native_type31/type31_runtime.hpp"
#include "qel_game/population/birth_refusals.hpp"

namespace qel_game::native_type31 {

using Type31Block = entity::Type31Block;
using entity_collision_state::EntityTypeRuntimeMetadata;

// The family's types and descriptors by slot (not in ascending order).
inline constexpr std::array<std::uint32_t, 4> TYPE31_FAMILY_TYPES{31, 105, 73, 109};
inline constexpr std::array<std::uint64_t, 4> TYPE31_FAMILY_DESCRIPTORS{279, 280, 303, 304};

bool allocation_authenticates(const entity::Entity& entity);
// The metadata of the member in `slot` (0..3).
std::expected<void, Type31Block> authenticate_metadata(std::uint8_t slot, const EntityTypeRuntimeMetadata& metadata);
const ground_family_checks::IdentifyingMetadata& identifying_metadata(std::uint8_t slot);
// The family's task-graph rule for a member in `slot`.
bool graph_authenticates(std::uint8_t slot, const entity::Entity& entity);
// The slot of a family type, none for another type.
std::optional<std::uint8_t> slot_of_type(std::uint32_t entity_type);

struct Type31FamilyDescription {
  static constexpr std::array<std::uint32_t, 4> TYPES = TYPE31_FAMILY_TYPES;
  static constexpr std::array<native_ground_actor::GroundCustodyKind, 4> CUSTODY{
      native_ground_actor::GroundCustodyKind::NativeGroundCustody, native_ground_actor::GroundCustodyKind::NativeGroundCustody,
      native_ground_actor::GroundCustodyKind::NativeGroundCustody, native_ground_actor::GroundCustodyKind::NativeGroundCustody};
  static constexpr std::array<std::uint32_t, 4> ENVIRONMENT_FLAGS{0x439, 0x39, 0x39, 0x439};
  static constexpr std::array<bool, 4> WANDER{true, true, true, true};
  static constexpr std::array<std::uint32_t, 4> ROOT_CLASS_PARAMETER{5, 5, 3, 3};
  // The lifetime the infection setup gives the terrain task, by slot.
  static constexpr std::array<std::uint16_t, 4> INFECTION_LIFETIME{0, 0, 64, 64};

  static const auto& block(const entity::Entity& e) { return e.type31_runtime; }
  static auto& block(entity::Entity& e) { return e.type31_runtime; }
  static std::uint8_t slot_of(const Type31Runtime& r) { return static_cast<std::uint8_t>(r.slot); }
  static wander_near_location::RawPositionWords anchor_of(const Type31Runtime& r) { return r.start_position_raw; }
  static bool allocation_authenticates(const entity::Entity& e) { return native_type31::allocation_authenticates(e); }
  static bool metadata_authenticates(std::uint8_t slot, const EntityTypeRuntimeMetadata& m) {
    return authenticate_metadata(slot, m).has_value();
  }
};

// The acquiring publication of the four members: the classes of the member's
// own choice list, through the shared root class with its filter word.
bool publish_type31_acquiring(entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata,
                              const entity_behavior::BehaviorProgram& program,
                              const entity_behavior::BehaviorContextRuntime& context,
                              qel_formats::world_random::WorldRandom& random);

// The member's own death as the frame's surface pass and the hits run it:
// type 31's standard death (its split needs the game data and the custody),
// the quiet death of the others.
std::optional<native_ground_actor::NativeGroundStandardDeath> begin_member_standard_death(
    std::uint8_t slot, entity::EntityManager& manager, std::uint32_t id,
    const native_ground_actor::NativeGroundStandardDeathInputs& inputs);

template <std::uint8_t SLOT>
struct Type31MemberProfile : ground_family_profile::GroundFamilyProfile<Type31FamilyDescription, SLOT> {
  static bool graph_authenticates(const entity::Entity& actor) { return native_type31::graph_authenticates(SLOT, actor); }
  static bool publish_acquiring(entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata,
                                const entity_behavior::BehaviorProgram& program,
                                const entity_behavior::BehaviorContextRuntime& context,
                                qel_formats::world_random::WorldRandom& random) {
    return publish_type31_acquiring(creature, metadata, program, context, random);
  }
  static std::optional<native_ground_actor::NativeGroundStandardDeath> begin_standard_death(
      entity::EntityManager& manager, std::uint32_t id, const native_ground_actor::NativeGroundStandardDeathInputs& inputs) {
    return begin_member_standard_death(SLOT, manager, id, inputs);
  }
};
struct Type31Profile : Type31MemberProfile<0> {};
struct Type105Profile : Type31MemberProfile<1> {};
struct Type73Profile : Type31MemberProfile<2> {};
struct Type109Profile : Type31MemberProfile<3> {};

}  // namespace qel_game::native_type31
