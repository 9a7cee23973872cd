/*
 * Describes the two members to the shared ground-actor templates and gives each one a profile
 * type. Shared code reaches an actor's block, slot, anchor and checks through the description's
 * static functions, and a member profile adds the acquiring publication and the aim hook. The slot
 * is a template argument in the profiles, but the family's own functions read it from the actor's
 * block, so the two have to name the same member.
 */
#pragma once

// The type-76 family (types 76 and 77) as the ground-actor module runs it:
// its description, its two member profiles and their checks.

#include <array>
#include <cstdint>
#include <expected>

#include "qel_game/families/common/ground_family_profile.hpp"
#include "qel_game/families/native_type76/aim.hpp"
#include "qel_game/families/native_type76/type76_runtime.hpp"

namespace qel_game::native_type76 {

using Type76Error = ground_family_checks::GroundFamilyBlock;
using entity_collision_state::EntityTypeRuntimeMetadata;

// The descriptor of the member in `slot`: 269 + 2 × slot.
constexpr std::uint16_t type76_descriptor(std::uint8_t slot) { return static_cast<std::uint16_t>(269 + 2 * slot); }

bool allocation_authenticates(const entity::Entity& entity);
bool manager_allocation_authenticates(const entity::EntityManager& manager, std::uint32_t id);
std::expected<void, Type76Error> authenticate_metadata(std::uint8_t slot, const EntityTypeRuntimeMetadata& metadata);
const ground_family_checks::IdentifyingMetadata& identifying_metadata(std::uint8_t slot);

// In each array index 0 is type 76 and index 1 is type 77. The lookups by slot have no bounds
// check of their own and rely on slot_of, which gives 0 or 1 and nothing else.
struct Type76FamilyDescription {
  static constexpr std::array<std::uint32_t, 2> TYPES{76, 77};
  static constexpr std::array<native_ground_actor::GroundCustodyKind, 2> CUSTODY{
      native_ground_actor::GroundCustodyKind::NoCustody, native_ground_actor::GroundCustodyKind::NoCustody};
  static constexpr std::array<std::uint32_t, 2> ENVIRONMENT_FLAGS{0x39, 0x439};
  static constexpr std::array<bool, 2> WANDER{false, false};
  static constexpr std::array<std::uint32_t, 2> ROOT_CLASS_PARAMETER{7, 261};

  // Both overloads hand out the optional itself and not its content, so a caller has to test it
  // before it reads the block.
  static const auto& block(const entity::Entity& e) { return e.type76_runtime; }
  static auto& block(entity::Entity& e) { return e.type76_runtime; }
  static std::uint8_t slot_of(const Type76Runtime& r) { return r.slot ? 1 : 0; }
  static wander_near_location::RawPositionWords anchor_of(const Type76Runtime& r) { return r.start_position_raw; }
  // The namespace in front of the call is needed: without it the name would resolve to this
  // member, which would call itself without end.
  static bool allocation_authenticates(const entity::Entity& e) { return native_type76::allocation_authenticates(e); }
  // Reduces the result to a yes or no; a slot above 1 gives false as well.
  static bool metadata_authenticates(std::uint8_t slot, const EntityTypeRuntimeMetadata& m) {
    return authenticate_metadata(slot, m).has_value();
  }
};

// The acquiring publication of both members: 7, 26 and 33 for type 76, also
// 4 and 5 for type 77, through the shared root class with the member's filter.
bool publish_type76_acquiring(entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata,
                              const entity_behavior::BehaviorProgram& program,
                              const entity_behavior::BehaviorContextRuntime& context,
                              qel_formats::world_random::WorldRandom& random);

template <std::uint8_t SLOT>
struct Type76MemberProfile : ground_family_profile::GroundFamilyProfile<Type76FamilyDescription, SLOT>,
                             aim::Type76AimHook {
  // SLOT plays no part here. The publisher takes the member from the creature's block, so the
  // block has to be seated first, and a creature without one gets false.
  static bool publish_acquiring(entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata,
                                const entity_behavior::BehaviorProgram& program,
                                const entity_behavior::BehaviorContextRuntime& context,
                                qel_formats::world_random::WorldRandom& random) {
    return publish_type76_acquiring(creature, metadata, program, context, random);
  }
};
struct Type76Profile : Type76MemberProfile<0> {};
struct Type77Profile : Type76MemberProfile<1> {};

}  // namespace qel_game::native_type76
