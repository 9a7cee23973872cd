/*
 * Gives types 76 and 77 their aiming by describing each as a row of constants and handing that row
 * to the shared ground aim code. The tick picks the row from the actor itself, while a single aim
 * step takes it from the caller's slot. Both rows also feed one emitter family.
 */
#include "qel_game/families/native_type76/aim.hpp"

#include <array>

#include "qel_game/families/native_type76/profile.hpp"

namespace qel_game::native_type76::aim {

namespace {

using ground_family_aim::GroundAimMember;

// The two members share one pair of token tags.
constexpr std::uint64_t T76_TAG = 0x5476'0000'0000'0076ull;

// Type 76 fires method 24 at the solver's 2,000, its shots class-68
// particles; type 77 fires method 30 at the solver's 3,000, its shots
// class-87 particles; both with sound 70.
const std::array<GroundAimMember, 2> T76_AIM_MEMBERS{
    ground_family_aim::aim_member<Type76Profile>(28, {24, 0, 2000, 70, false, T76_TAG, T76_TAG | 0x1000, nullptr},
                                                 {24, 2000, 0, 2000, 68, false, 0}),
    ground_family_aim::aim_member<Type77Profile>(29, {30, 0, 3000, 70, false, T76_TAG, T76_TAG | 0x1000, nullptr},
                                                 {30, 3000, 0, 3000, 87, false, 0}),
};

}  // namespace

// Masking keeps the index inside the two rows for any slot: 2 gives row 0 and 3 gives row 1.
const GroundAimMember& type76_aim_member(std::uint8_t slot) { return T76_AIM_MEMBERS[slot & 1]; }

std::expected<ground_family_aim::NativeBallisticAimOutcome, ground_family_aim::NativeBallisticAimError>
tick_type76_family_aim(bool hold, entity::EntityManager& manager, world_fx::WorldFx& fx, std::uint32_t entity_id,
                       std::uint32_t elapsed_us) {
  static const EntityTypeRuntimeMetadata NO_ROW{};
  const entity::Entity* actor = manager.find_entity(entity_id);
  // Only the second row is tested. A missing actor, or one that row does not recognise, falls to
  // the first, and the shared tick still receives the entity id.
  const bool second = actor != nullptr && T76_AIM_MEMBERS[1].allocation_authenticates(*actor);
  const GroundAimMember& member = T76_AIM_MEMBERS[second ? 1 : 0];
  // The table may be shorter than the type number: type 77 needs at least 78 rows. Otherwise the
  // empty static row stands in, which outlives the call, so the reference stays valid.
  const EntityTypeRuntimeMetadata& metadata = manager.type_metadata.size() > member.entity_type
                                                  ? std::as_const(manager.type_metadata)[member.entity_type]
                                                  : NO_ROW;
  return ground_family_aim::tick_member_aim(member, hold, manager, fx, entity_id, elapsed_us, metadata);
}

std::expected<native_aim_and_fire_step::AimAndFireStepCompletion, ground_family_aim::NativeBallisticAimError>
run_native_aim_step(std::uint8_t slot, entity::EntityManager& manager, world_fx::WorldFx& fx,
                    const native_aim_and_fire_step::AimAndFireStepInput& input) {
  return ground_family_aim::run_member_aim_step(type76_aim_member(slot), manager, fx, input);
}

const intro2_projectiles::EmitterFamilyDrain& type76_emitter_family() {
  // Built on the first call and shared by all later ones, so callers get the same object each
  // time.
  static const ground_family_aim::GroundAimEmitterFamily FAMILY(T76_AIM_MEMBERS, "Type76Family");
  return FAMILY;
}

}  // namespace qel_game::native_type76::aim
