#pragma once

// The entity weapons' types as the weapon code knows them: the grenade and
// depth charge (type 59), the rocket (42), the proximity mine (48) and the
// guided missile (45). Each record carries its one behaviour choice and its
// identifying word; the rocket its speed base, drive, lift and sideways
// damping; the mine its lift and damping; the missile its drive, whose
// acceleration and top speed it steers with; the rocket and the mine the
// reach of their proximity fuse. `model` is the global model
// all four slots wear.

#include <cstdint>
#include <map>

#include "qel_game/families/native_entity_weapons/identity.hpp"
#include "testkit/byte_writer.hpp"
#include "testkit/collision_writer.hpp"
#include "testkit/in_play_world.hpp"
#include "testkit/meteor_type.hpp"

namespace testkit {

inline constexpr std::uint16_t ROCKET_SPEED_BASE = 3000;

inline CollisionSpec entity_weapon_type(std::uint16_t model, qel_game::native_entity_weapons::WeaponTypeIdentity identity,
                                        std::uint32_t state_policy) {
  CollisionSpec e;
  for (std::size_t slot = 0; slot < 4; ++slot) e.u16_at(12 + 2 * slot, model);
  e.u16_at(4, 60);     // mass
  e.u32_at(20, 50);    // health
  e.u32_at(192, state_policy);
  e.u32_at(200, identity.identity_word);
  e.trailer = {{1, 1, identity.behavior_class}};
  return e;
}

inline std::vector<std::uint8_t> weapon_lift_component() {
  return ByteWriter().i16(200).i16(400).i32(0x1000).i16(100).i16(50).u8(0).u8(0).zeros(2).bytes();
}
inline std::vector<std::uint8_t> weapon_damping_component() { return ByteWriter().i32(0x800).i32(0x400).bytes(); }
// The proximity fuse's reach: 512 raw on each axis, its filter word 0.
inline std::vector<std::uint8_t> weapon_fuse_reach_component() { return ByteWriter().i32(512).u16(0).bytes(); }

inline CollisionSpec grenade_type(std::uint16_t model) {
  return entity_weapon_type(model, qel_game::native_entity_weapons::GRENADE_IDENTITY, 0x40);
}

inline CollisionSpec rocket_type(std::uint16_t model) {
  CollisionSpec e = entity_weapon_type(model, qel_game::native_entity_weapons::ROCKET_IDENTITY, 0x40);
  e.u16_at(128, ROCKET_SPEED_BASE);
  e.component('A', propulsion_component(8000, -4000, ROCKET_SPEED_BASE));
  e.component('B', weapon_damping_component());
  e.component('C', weapon_lift_component());
  e.component('L', weapon_fuse_reach_component());
  return e;
}

inline CollisionSpec mine_type(std::uint16_t model) {
  CollisionSpec e = entity_weapon_type(model, qel_game::native_entity_weapons::MINE_IDENTITY, 0x40);
  e.component('B', weapon_damping_component());
  e.component('C', weapon_lift_component());
  e.component('L', weapon_fuse_reach_component());
  return e;
}

inline CollisionSpec guided_missile_type(std::uint16_t model) {
  CollisionSpec e = entity_weapon_type(model, qel_game::native_entity_weapons::GUIDED_MISSILE_IDENTITY, 0x40);
  e.component('A', propulsion_component(6000, -3000, 12000));
  return e;
}

// The weapon types of an in-play world, models 20 to 24: the meteor (34,
// the meteor's own record) with its lifetime base, the grenade (59), the rocket (42) with its speed
// base, the mine (48) and the guided missile (45), each carrying the
// behaviour choice and identifying word the weapon code checks.
inline std::map<std::uint32_t, CollisionSpec> in_play_weapon_types(std::uint16_t meteor_lifetime_base,
                                                                   std::uint16_t rocket_speed_base) {
  namespace w = qel_game::native_entity_weapons;
  const auto identified = [](std::uint16_t model, w::WeaponTypeIdentity identity) {
    CollisionSpec record = single_choice_type(model, identity.behavior_class);
    record.u32_at(200, identity.identity_word);
    return record;
  };
  CollisionSpec meteor = meteor_type();
  for (std::size_t slot = 0; slot < 4; ++slot) meteor.u16_at(12 + 2 * slot, 20);
  return {{34, with_lifetime(meteor, meteor_lifetime_base)},
          {59, identified(21, w::GRENADE_IDENTITY)},
          {42, with_lifetime(identified(22, w::ROCKET_IDENTITY), rocket_speed_base)},
          {48, identified(23, w::MINE_IDENTITY)},
          {45, identified(24, w::GUIDED_MISSILE_IDENTITY)}};
}

}  // namespace testkit
