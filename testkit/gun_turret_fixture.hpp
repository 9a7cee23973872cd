#pragma once

// A published opening-level gun turret of profile 0 (tag 52) at (0x5800, 0,
// 0xE400) with every state bit its checks read known, and its type record.

#include "qel_game/actors/entity.hpp"
#include "qel_game/families/common/emitter_descriptor.hpp"
#include "qel_game/families/intro2_gun_turret/profile.hpp"

namespace testkit {

inline constexpr std::uint32_t GUN_TURRET_ID = 5;

inline qel_game::entity::Entity scene_gun_turret() {
  qel_game::entity::Entity e{};
  e.id = GUN_TURRET_ID;
  e.entity_type = 92;
  e.authored_spawn_index = 52;
  e.model_slots = {171, 171, 171, 171};
  e.active_model = 171;
  e.set_position_raw(0x5800 | std::uint64_t{0xE400} << 32);
  e.state_flags = {0, 0xFFFF'FFFFu};
  qel_game::intro2_gun_turret::GunTurretAllocation a{};
  a.method = 14;
  a.fire_sound = 78;
  a.allocation_tag = 52;
  a.entity_id = GUN_TURRET_ID;
  e.gun_turret_allocation = a;
  return e;
}

// The type record of profile 0 as the first release has it.
inline qel_game::entity::EntityTypeRuntimeMetadata gun_turret_metadata() {
  qel_game::entity::EntityTypeRuntimeMetadata m{};
  const auto& p = qel_game::intro2_gun_turret::gun_turret_profile(0);
  m.model_slots = p.models;
  m.capability_flags = p.type_flags;
  m.initial_health = p.health;
  m.mass = 100;
  m.projectile_emitter =
      qel_game::entity::RetailOptional<qel_formats::collision::ProjectileEmitterDescriptor>::known(p.emitter.descriptor());
  qel_game::entity_collision_state::EntityInitializerSpec init{};
  init.behavior_choices = {{1, 1, 29}};
  m.initializer = init;
  return m;
}

}  // namespace testkit
