#pragma once

// The type-12 family (types 12 and 127) as the ground-actor module runs it:
// its description, its two member profiles, and the checks every other part
// of the family runs before it reads or changes such an actor.

#include <array>
#include <cstdint>
#include <expected>

#include "qel_game/families/common/ground_family_profile.hpp"
#include "qel_game/families/common/intro2_common_mover/kl_components.hpp"
#include "qel_game/families/native_type12/aim.hpp"
#include "qel_game/families/native_type12/type12_runtime.hpp"

namespace qel_game::native_type12 {

using Type12Block = ground_family_checks::GroundFamilyBlock;
using entity_collision_state::EntityTypeRuntimeMetadata;

inline constexpr std::uint16_t TYPE12_DESCRIPTOR = 684;

// The family's allocation check of one record (either member).
bool allocation_authenticates(const entity::Entity& entity);
// The same of the store's first entity with `id`, under the store's lease.
bool manager_allocation_authenticates(const entity::EntityManager& manager, std::uint32_t id);
// The metadata of the member in `slot` (0 type 12, 1 type 127) against the
// values that identify that type.
std::expected<void, Type12Block> authenticate_metadata(std::uint8_t slot, const EntityTypeRuntimeMetadata& metadata);
const ground_family_checks::IdentifyingMetadata& identifying_metadata(std::uint8_t slot);
// Moves the mover step's new K/L components into the actor; the family's
// block must be there (its absence stops the program).
void store_kl_components(entity::Entity& entity, intro2_common_mover::kl_components::Intro2KlComponents components);

struct Type12Family {
  static constexpr std::array<std::uint32_t, 2> TYPES{12, 127};
  static constexpr std::array<native_ground_actor::GroundCustodyKind, 2> CUSTODY{
      native_ground_actor::GroundCustodyKind::NativeGroundCustody, native_ground_actor::GroundCustodyKind::NativeGroundCustody};
  static constexpr std::array<std::uint32_t, 2> ENVIRONMENT_FLAGS{0x39, 0x39};
  static constexpr std::array<bool, 2> WANDER{false, false};
  // The filter word an acquiring class writes into the common axis.
  static constexpr std::array<std::uint32_t, 2> ROOT_CLASS_PARAMETER{5, 1};

  static const auto& block(const entity::Entity& e) { return e.type12_runtime; }
  static auto& block(entity::Entity& e) { return e.type12_runtime; }
  static std::uint8_t slot_of(const Type12Runtime& r) { return r.variant ? 1 : 0; }
  static wander_near_location::RawPositionWords anchor_of(const Type12Runtime& r) { return r.start_position_raw; }
  static bool allocation_authenticates(const entity::Entity& e) { return native_type12::allocation_authenticates(e); }
  static bool metadata_authenticates(std::uint8_t slot, const EntityTypeRuntimeMetadata& m) {
    return authenticate_metadata(slot, m).has_value();
  }
};

// The acquiring publication of both members: classes 7, 9, 15 and 33 through
// the shared root class with the member's filter word.
bool publish_type12_acquiring(std::uint8_t slot, entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata,
                              const entity_behavior::BehaviorProgram& program,
                              const entity_behavior::BehaviorContextRuntime& context,
                              qel_formats::world_random::WorldRandom& random);

// The capture hooks both members share. The search of a searching actor
// ("Capture People", a Target Acquisition in its Secondary slot), handed to
// the captors' shared search with the family's captor profile: none on
// success, else the block its refusal stands for.
std::optional<native_ground_actor::NativeGroundActorBlock> acquire_type12_capture(entity::EntityManager& manager,
                                                                                 std::uint32_t id, std::uint32_t tick,
                                                                                 world_fx::WorldFx& world);
// One frame of the pursuit in the Primary slot along the shared target route
// with the ground mover; success: whether the behaviour is to be chosen again.
std::expected<bool, native_ground_actor::NativeGroundActorBlock> tick_type12_capture_primary(
    entity::EntityManager& manager, std::uint32_t id, const native_ground_actor::NativeGroundStepInput& input,
    world_fx::WorldFx& world);

template <std::uint8_t SLOT>
struct Type12MemberProfile : ground_family_profile::GroundFamilyProfile<Type12Family, SLOT>,
                             ground_family_aim::AimHook<&aim::type12_aim_member, SLOT> {
  static std::optional<native_ground_actor::NativeGroundActorBlock> acquire_capture(entity::EntityManager& manager,
                                                                                   std::uint32_t id,
                                                                                   std::uint32_t tick,
                                                                                   world_fx::WorldFx& world) {
    return acquire_type12_capture(manager, id, tick, world);
  }
  static std::expected<bool, native_ground_actor::NativeGroundActorBlock> tick_capture_primary(
      entity::EntityManager& manager, std::uint32_t id, const native_ground_actor::NativeGroundStepInput& input,
      world_fx::WorldFx& world) {
    return tick_type12_capture_primary(manager, id, input, world);
  }
  static bool publish_acquiring(entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata,
                                const entity_behavior::BehaviorProgram& program,
                                const entity_behavior::BehaviorContextRuntime& context,
                                qel_formats::world_random::WorldRandom& random) {
    return publish_type12_acquiring(SLOT, creature, metadata, program, context, random);
  }
};
struct Type12Profile : Type12MemberProfile<0> {};
struct Type127Profile : Type12MemberProfile<1> {};

}  // namespace qel_game::native_type12
