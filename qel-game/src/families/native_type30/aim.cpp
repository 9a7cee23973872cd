#include "qel_game/families/native_type30/aim.hpp"

#include <array>

#include "qel_game/families/native_type30/profile.hpp"

namespace qel_game::native_type30::aim {

namespace {

using ground_family_aim::GroundAimMember;

// The two members share one pair of token tags.
constexpr std::uint64_t T30_TAG = 0x5430'0000'0000'0030ull;

// Type 30 fires method 20 at the solver's 3,000 with sound 75, its shots
// class-52 particles; type 33 fires method 24 at 1,500 (2,000 when the
// solver is left to choose) with sound 105, its shots class-68 particles.
const std::array<GroundAimMember, 2> T30_AIM_MEMBERS{
    ground_family_aim::aim_member<Type30Profile>(21, {20, 0, 3000, 75, false, T30_TAG, T30_TAG | 0x1000, nullptr},
                                                 {20, 3000, 0, 3000, 52, false, 0}),
    ground_family_aim::aim_member<Type33Profile>(22, {24, 1500, 2000, 105, false, T30_TAG, T30_TAG | 0x1000, nullptr},
                                                 {24, 1500, 0, 2000, 68, false, 0}),
};

}  // namespace

const GroundAimMember& type30_aim_member(std::uint8_t slot) { return T30_AIM_MEMBERS[slot & 1]; }

std::expected<ground_family_aim::NativeBallisticAimOutcome, ground_family_aim::NativeBallisticAimError> tick_type30_aim(
    bool hold, entity::EntityManager& manager, world_fx::WorldFx& fx, std::uint32_t entity_id, std::uint32_t elapsed_us,
    const ground_family_aim::EntityTypeRuntimeMetadata& metadata) {
  return ground_family_aim::tick_family_aim(T30_AIM_MEMBERS, hold, manager, fx, entity_id, elapsed_us, metadata);
}

std::expected<native_aim_and_fire_step::AimAndFireStepCompletion, ground_family_aim::NativeBallisticAimError>
run_native_aim_step(std::uint8_t slot, entity::EntityManager& manager, world_fx::WorldFx& fx,
                    const native_aim_and_fire_step::AimAndFireStepInput& input) {
  return ground_family_aim::run_member_aim_step(type30_aim_member(slot), manager, fx, input);
}

const intro2_projectiles::EmitterFamilyDrain& type30_emitter_family() {
  static const ground_family_aim::GroundAimEmitterFamily FAMILY(T30_AIM_MEMBERS, "Type30");
  return FAMILY;
}

}  // namespace qel_game::native_type30::aim
