/*
 * Keeps the gun constants of four creature types in one table and serves them by type number. An
 * aim call looks its type up there and hands the member it finds to the shared ground aim code,
 * which does the actual work. The shot drain reaches the same members by table position, through
 * one emitter family per type. Both tables must therefore keep the same order: 18, 40, 56, 122.
 */
#include "qel_game/families/common/single_type_aim.hpp"

#include <array>
#include <span>

#include "qel_game/families/common/single_type_ground.hpp"

namespace qel_game::single_type_ground {

namespace {

using ground_family_aim::GroundAimMember;

// Type `TYPE` fires `method` with the solver's speed `speed` and sound
// `sound`; its shots become particles of `particle_class`.
template <std::uint32_t TYPE>
constexpr GroundAimMember sta_member(std::uint8_t profile, std::uint32_t method, std::uint16_t speed,
                                     std::uint32_t sound, std::uint8_t particle_class) {
  // The type sits in the low bits, so no two members share a tag: type 18 gets 0x5354000000000012
  // and, with bit 0x1000 added, 0x5354000000001012. The pair stays distinct only while a type
  // number leaves that bit clear.
  constexpr std::uint64_t tag = 0x5354'0000'0000'0000ull | TYPE;
  return ground_family_aim::aim_member<SingleTypeProfile<TYPE>>(
      profile, {method, 0, static_cast<std::int16_t>(speed), sound, false, tag, tag | 0x1000, nullptr},
      {method, speed, 0, speed, particle_class, false, 0});
}

// In the order of `SINGLE_TYPE_EMITTER_FAMILIES`.
const std::array<GroundAimMember, 4> STA_MEMBERS{
    sta_member<18>(27, 20, 3000, 69, 52),
    sta_member<40>(26, 1, 4000, 0, 1),
    sta_member<56>(25, 30, 3000, 70, 87),
    sta_member<122>(20, 24, 2000, 70, 68),
};

// Each family is given a span over one element of STA_MEMBERS, not a copy, so that table has to be
// defined first.
const std::array<ground_family_aim::GroundAimEmitterFamily, 4> STA_EMITTER_FAMILIES{
    ground_family_aim::GroundAimEmitterFamily(std::span(&STA_MEMBERS[0], 1), "Type18"),
    ground_family_aim::GroundAimEmitterFamily(std::span(&STA_MEMBERS[1], 1), "Type40"),
    ground_family_aim::GroundAimEmitterFamily(std::span(&STA_MEMBERS[2], 1), "Type56"),
    ground_family_aim::GroundAimEmitterFamily(std::span(&STA_MEMBERS[3], 1), "Type122"),
};

}  // namespace

const GroundAimMember* single_type_aim_member(std::uint32_t type) {
  for (const GroundAimMember& m : STA_MEMBERS) {
    if (m.entity_type == type) return &m;
  }
  return nullptr;
}

std::expected<native_aim_and_fire_step::AimAndFireStepCompletion, ground_family_aim::NativeBallisticAimError>
run_native_aim_step(std::uint32_t type, entity::EntityManager& manager, world_fx::WorldFx& fx,
                    const native_aim_and_fire_step::AimAndFireStepInput& input) {
  const GroundAimMember* member = single_type_aim_member(type);
  // Type 28 ends here, as it has no row; the manager and the effects are not touched.
  if (member == nullptr) return std::unexpected(native_aim_and_fire_step::AIM_EMITTER_UNAVAILABLE);
  return ground_family_aim::run_member_aim_step(*member, manager, fx, input);
}

const intro2_projectiles::EmitterFamilyDrain& single_type_emitter_family(std::uint8_t index) {
  // The index is a position from 0 to 3, not a type number; at() throws std::out_of_range from 4
  // up.
  return STA_EMITTER_FAMILIES.at(index);
}

std::expected<bool, native_ground_actor::NativeGroundActorBlock> tick_single_type_aim(std::uint32_t type,
                                                                                     entity::EntityManager& manager,
                                                                                     std::uint32_t entity_id,
                                                                                     std::uint32_t step_micros,
                                                                                     bool hold, world_fx::WorldFx& world) {
  const GroundAimMember* member = single_type_aim_member(type);
  // A type without a gun is an error here and not `false`, so a caller can tell it from a tick
  // that ran.
  if (member == nullptr) return std::unexpected(native_ground_actor::NativeGroundActorBlock::graph());
  return ground_family_aim::tick_aim(*member, manager, entity_id, step_micros, hold, world);
}

}  // namespace qel_game::single_type_ground
