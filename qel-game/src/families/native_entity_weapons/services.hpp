#pragma once

// The entity weapons as the scheduler's weapon family reaches them: the
// owner and metadata checks, the body physics of a weapon type, the level's
// wind, the guided missile's inputs, the slot callback, the exploding death,
// mine arming and the post-task basis.

#include "qel_game/families/native_entity_weapons/production.hpp"
#include "qel_game/families/native_entity_weapons/tick.hpp"
#include "qel_game/scheduler/native_weapons.hpp"

namespace qel_game::native_entity_weapons {

namespace nw = specialized_actor_task_production::native_weapons;

class ShippedNativeWeaponServices final : public nw::NativeWeaponServices {
 public:
  bool owner_authenticates(const NativeEntityWeaponOwner& owner, const entity::EntityManager& store) const override;
  std::optional<specialized_actor_task_production::EntityWeaponBlock> metadata_block(
      EntityWeaponKind kind, const entity::EntityTypeRuntimeMetadata& row) const override;
  // The type's state policy: its body physics flags (bit 0x4000 keeps the basis).
  std::optional<std::uint32_t> body_physics_flags(const entity::EntityTypeRuntimeMetadata& row) const override;
  // Without the store a level's wind is calm.
  std::expected<common_mover::environment::CommonWindDrag, std::string_view> level_wind_drag(
      const resource_cache::ResourceCache& cache) const override;
  std::expected<common_mover::environment::CommonWindDrag, std::string_view> level_wind_drag(
      const resource_cache::ResourceCache& cache, const entity::EntityManager& store) const override;
  std::expected<std::optional<nw::GuidedMissileInputs>, specialized_actor_task_production::EntityWeaponBlock>
  guided_missile_inputs(const entity::EntityManager& store, std::uint32_t entity_id) const override;
  std::expected<void, specialized_actor_task_production::NativeWeaponProductionBlock> tick_entity_weapon(
      nw::EntityWeaponCallback& call, nw::EntityWeaponCallbackFlags& flags, std::uint32_t& trail_attempts) override;
  std::optional<specialized_actor_task_production::Class49TerminalBlock> run_class49_standard_death(
      nw::Class49TerminalWorld& world, std::uint32_t entity_id) override;
  std::expected<void, specialized_actor_task_production::EntityWeaponBlock> arm_mine(entity::Entity& mine) override;
  void publish_post_task_body_basis(entity::Entity& body) override;

 private:
  mutable GuidedMissileBuffers guided_buffers_;
  EntityWeaponScratch scratch_;
};

// The services the shipped family table gives the weapon family.
ShippedNativeWeaponServices& shipped_native_weapon_services();

}  // namespace qel_game::native_entity_weapons
