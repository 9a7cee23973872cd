/*
 * Binds types 12 and 127 to the shared ground aim code through one constant table with a row per
 * member. The family tick hands over the whole table and leaves the choice of row to the shared
 * code, while a single aim step picks its row by slot first. The emitter family is built over the
 * same table, so ticks, steps and the shot drain work from the same constants.
 */
#include "qel_game/families/native_type12/aim.hpp"

#include <array>

#include "qel_game/families/native_type12/profile.hpp"

namespace qel_game::native_type12::aim {

namespace {

using ground_family_aim::GroundAimMember;

// Both members fire method 24 at 1,500 (2,000 when the solver is left to
// choose) with sound 82; their shots become class-68 particles.
template <class P>
constexpr GroundAimMember t12_member(std::uint8_t profile, std::uint64_t tag) {
  // The second tag is the first with bit 0x1000 set: 0x5412000000000012 gives 0x5412000000001012.
  // A member's own tag must leave that bit clear, or the two would be equal.
  return ground_family_aim::aim_member<P>(profile, {24, 1500, 2000, 82, false, tag, tag | 0x1000, nullptr},
                                          {24, 1500, 0, 2000, 68, false, 0});
}

// Row order is the slot order: type 12 at 0, type 127 at 1.
const std::array<GroundAimMember, 2> T12_AIM_MEMBERS{t12_member<Type12Profile>(30, 0x5412'0000'0000'0012ull),
                                                     t12_member<Type127Profile>(31, 0x5412'0000'0000'0127ull)};

}  // namespace

// The mask keeps the index inside the two rows, so slot 2 reads row 0 and slot 3 row 1 instead of
// running past the end.
const GroundAimMember& type12_aim_member(std::uint8_t slot) { return T12_AIM_MEMBERS[slot & 1]; }

std::expected<ground_family_aim::NativeBallisticAimOutcome, ground_family_aim::NativeBallisticAimError> tick_type12_family_aim(
    bool hold, entity::EntityManager& manager, world_fx::WorldFx& fx, std::uint32_t entity_id, std::uint32_t elapsed_us,
    const ground_family_aim::EntityTypeRuntimeMetadata& metadata) {
  return ground_family_aim::tick_family_aim(T12_AIM_MEMBERS, hold, manager, fx, entity_id, elapsed_us, metadata);
}

std::expected<native_aim_and_fire_step::AimAndFireStepCompletion, ground_family_aim::NativeBallisticAimError>
run_native_aim_step(std::uint8_t slot, entity::EntityManager& manager, world_fx::WorldFx& fx,
                    const native_aim_and_fire_step::AimAndFireStepInput& input) {
  return ground_family_aim::run_member_aim_step(type12_aim_member(slot), manager, fx, input);
}

const intro2_projectiles::EmitterFamilyDrain& type12_emitter_family() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const ground_family_aim::GroundAimEmitterFamily FAMILY(T12_AIM_MEMBERS, "Type12Family");
  return FAMILY;
}

}  // namespace qel_game::native_type12::aim
