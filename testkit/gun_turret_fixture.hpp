#pragma once

// A published opening-level gun turret of profile 0 (tag 52) at (0x5800, 0,
// 0xE400) with every state bit its checks read known and the fields its
// construction gives it, and its type record.

#include <cstdlib>

#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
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
  e.capability_flags = 4164;
  e.type_words = qel_game::intro2_gun_turret::turret_type_words(0);
  e.effective_flags = qel_game::entity::RetailRuntimeValue<std::uint32_t>::known(0x25025);
  e.health_state = qel_game::entity::RetailRuntimeValue<std::uint32_t>::known(5000);
  e.spawn_word = qel_game::entity::RetailRuntimeValue<std::uint32_t>::known(0);
  e.body_basis = qel_game::hover::HoverBasis::from_angle_words(0, 0, 0);
  e.initial_behavior = qel_game::entity::RetailOptional<qel_game::entity_behavior::BehaviorSelection>::known(
      qel_game::entity_behavior::BehaviorSelection{0, qel_game::entity_behavior::behavior_program(29)});
  qel_game::intro2_gun_turret::GunTurretAllocation a{};
  a.method = 14;
  a.fire_sound = 78;
  a.allocation_tag = 52;
  a.entity_id = GUN_TURRET_ID;
  e.gun_turret_allocation = a;
  return e;
}

// The type record of a profile (0 unless named) as the first release has it.
inline qel_game::entity::EntityTypeRuntimeMetadata gun_turret_metadata(std::uint8_t profile = 0) {
  qel_game::entity::EntityTypeRuntimeMetadata m{};
  const auto& p = qel_game::intro2_gun_turret::gun_turret_profile(profile);
  m.model_slots = p.models;
  m.capability_flags = p.type_flags;
  m.initial_health = p.health;
  m.mass = 100;
  m.projectile_emitter =
      qel_game::entity::RetailOptional<qel_formats::collision::ProjectileEmitterDescriptor>::known(p.emitter.descriptor());
  qel_game::entity_collision_state::EntityInitializerSpec init{};
  init.state_policy = qel_game::intro2_gun_turret::TURRET_FLAG_WORD;
  const auto words = qel_game::intro2_gun_turret::turret_type_words(profile);
  init.raw_dword_at_0xc8 = words[0];
  init.raw_dword_at_0xcc = words[1];
  init.behavior_choices = {{1, 1, 29}};
  if (p.paired) init.behavior_choices = {{5, 1, 29}, {1, 1, 0}};
  m.initializer = init;
  return m;
}

// A store holding the opening's turret published on flat ground with the
// given state bits, and its type record at type 92.
inline qel_game::entity::EntityManager published_gun_turret_store(std::uint32_t state_bits) {
  qel_game::entity::EntityManager store;
  store.type_metadata.resize(93);
  store.type_metadata[92] = gun_turret_metadata();
  qel_game::entity::Entity t = scene_gun_turret();
  t.gun_turret_allocation.reset();
  t.behavior_context =
      qel_game::entity::RetailOptional<qel_game::entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
  t.state_flags.value = state_bits;
  t.attached_entity_handle = qel_game::entity::RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt);
  const qel_formats::terrain::TerrainGrid terrain{};
  qel_formats::world_random::WorldRandom random{3};
  if (!qel_game::intro2_gun_turret::publish_intro2_gun_turret(t, store.type_metadata[92], terrain, random)) std::abort();
  store.append_live_entity(std::move(t));
  return store;
}

}  // namespace testkit
