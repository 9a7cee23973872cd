#pragma once

// A stand-in for the entity-weapon services the weapon family's tick calls
// (owner check, metadata checks, body physics, the level's wind, guided
// inputs, the weapon callback, the standard death, mine arming and the
// post-task basis). It notes what it was asked and answers as told; the
// callback plays one scripted step per slot visit. Header only.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "qel_game/actors/actor_task_dispatcher.hpp"
#include "qel_game/scheduler/native_weapons.hpp"

namespace testkit {

class NativeWeaponServicesDouble final
    : public qel_game::specialized_actor_task_production::native_weapons::NativeWeaponServices {
 public:
  using EntityWeaponBlock = qel_game::specialized_actor_task_production::EntityWeaponBlock;
  using EntityWeaponKind = qel_game::specialized_actor_task_production::EntityWeaponKind;
  using ProductionBlock = qel_game::specialized_actor_task_production::NativeWeaponProductionBlock;
  using Flags = qel_game::specialized_actor_task_production::native_weapons::EntityWeaponCallbackFlags;
  using GuidedMissileInputs = qel_game::specialized_actor_task_production::native_weapons::GuidedMissileInputs;

  // One visit of the weapon callback: what it asks for, and whether it
  // retires its own task.
  struct SlotStep {
    Flags flags;
    std::uint32_t trail_attempts = 0;
    std::optional<ProductionBlock> error;
    bool retire_task = false;
  };

  bool authenticates = true;
  std::map<EntityWeaponKind, EntityWeaponBlock> metadata_blocks;  // the kinds whose check fails
  std::optional<std::uint32_t> physics_flags = 0u;
  std::expected<qel_game::common_mover::environment::CommonWindDrag, std::string_view> wind =
      qel_game::common_mover::environment::CommonWindDrag{};
  std::expected<std::optional<GuidedMissileInputs>, EntityWeaponBlock> guided = std::nullopt;
  std::deque<SlotStep> steps;  // one per visit; none queued: the visit asks for nothing
  std::optional<qel_game::specialized_actor_task_production::Class49TerminalBlock> death_block;
  std::optional<EntityWeaponBlock> arm_block;
  bool basis_publication_clears_flag = true;
  bool callback_sets_physical_matrix = false;

  std::vector<qel_game::actor_task_owner::ActorTaskSlot> visited;
  std::vector<std::uint32_t> deaths;
  std::vector<std::size_t> owners_lent_at_death;
  std::vector<std::uint32_t> armed;
  std::vector<std::uint32_t> published;
  std::vector<std::uint16_t> extents;  // the model extent each visit was given

  bool owner_authenticates(const qel_game::NativeEntityWeaponOwner&,
                           const qel_game::entity::EntityManager&) const override {
    return authenticates;
  }
  std::optional<EntityWeaponBlock> metadata_block(EntityWeaponKind kind,
                                                  const qel_game::entity::EntityTypeRuntimeMetadata&) const override {
    const auto found = metadata_blocks.find(kind);
    if (found == metadata_blocks.end()) return std::nullopt;
    return found->second;
  }
  std::optional<std::uint32_t> body_physics_flags(const qel_game::entity::EntityTypeRuntimeMetadata&) const override {
    return physics_flags;
  }
  std::expected<qel_game::common_mover::environment::CommonWindDrag, std::string_view> level_wind_drag(
      const qel_game::resource_cache::ResourceCache&) const override {
    return wind;
  }
  std::expected<std::optional<GuidedMissileInputs>, EntityWeaponBlock> guided_missile_inputs(
      const qel_game::entity::EntityManager&, std::uint32_t) const override {
    return guided;
  }

  std::expected<void, ProductionBlock> tick_entity_weapon(
      qel_game::specialized_actor_task_production::native_weapons::EntityWeaponCallback& call, Flags& flags,
      std::uint32_t& trail_attempts) override {
    visited.push_back(call.slot);
    extents.push_back(call.model_extent);
    SlotStep step;
    if (!steps.empty()) {
      step = std::move(steps.front());
      steps.pop_front();
    }
    qel_game::entity::Entity& weapon = *call.store.find_entity(call.entity_id);
    weapon.actor_tasks.begin_exact_visit_with(call.slot, call.task_id, [](auto&) {});
    if (step.retire_task) weapon.actor_tasks.clear_slot_with_retirement(call.slot);
    if (callback_sets_physical_matrix) weapon.physical_body_matrix = 1;
    flags = step.flags;
    trail_attempts += step.trail_attempts;
    if (step.error) return std::unexpected(*step.error);
    return {};
  }

  std::optional<qel_game::specialized_actor_task_production::Class49TerminalBlock> run_class49_standard_death(
      qel_game::specialized_actor_task_production::native_weapons::Class49TerminalWorld& world,
      std::uint32_t entity_id) override {
    deaths.push_back(entity_id);
    owners_lent_at_death.push_back(world.owners.size());
    return death_block;
  }

  std::expected<void, EntityWeaponBlock> arm_mine(qel_game::entity::Entity& mine) override {
    armed.push_back(mine.id);
    if (arm_block) return std::unexpected(*arm_block);
    // The armed mine runs a new task in its Primary slot.
    using qel_game::actor_task_dispatcher::ActorTaskRuntime;
    using qel_game::actor_task_dispatcher::ActorTaskRuntimeFamily;
    mine.actor_tasks.replace_prepared_with_retirement(
        qel_game::actor_task_owner::ActorTaskSlot::Primary,
        ActorTaskRuntime::make<ActorTaskRuntimeFamily::RemoteBeamer>(std::uint16_t{1}));
    return {};
  }

  void publish_post_task_body_basis(qel_game::entity::Entity& body) override {
    published.push_back(body.id);
    if (basis_publication_clears_flag) body.physical_body_matrix = 0;
  }
};

}  // namespace testkit
