#pragma once

// A running level of native ground creatures of one type (the families 12,
// 30 (with 33), 31 (with 73 and 109) and 76 (with 77), the single types 18, 28, 40, 122, 53 and 26): a collision table
// holding the ground types' records as the game reads them, in the level's
// layer and in the game's type table, the models they use, a flat landscape,
// and `actors` authored actors of the type 8 units apart, each born by its
// type's constructor into its first behaviour and adopted through the type's
// entry in the shipped family table. Header only.

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "qel_game/families/common/single_type_ground.hpp"
#include "qel_game/families/native_type12/birth.hpp"
#include "qel_game/families/native_type30/birth.hpp"
#include "qel_game/families/native_type31/birth.hpp"
#include "qel_game/families/native_type76/birth.hpp"
#include "qel_game/population/ground_family_births.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "testkit/ground_family_types.hpp"
#include "testkit/in_play_world.hpp"
#include "testkit/terrain_grid.hpp"

namespace testkit {

struct GroundTypeLevel {
  static constexpr std::uint32_t TYPE_COUNT = 123;
  static constexpr std::size_t MODELS = 1200;  // the ground types' models lie up to 1171

  static std::map<std::uint32_t, CollisionSpec> ground_records() {
    std::map<std::uint32_t, CollisionSpec> records;
    for (const std::uint32_t type : GROUND_FAMILY_TYPES) records[type] = ground_family_type(type);
    for (const std::uint32_t type : SINGLE_TYPE_GROUND_TYPES) records[type] = ground_family_type(type);
    for (const std::uint32_t type : OPENING_SINGLE_TYPES) records[type] = ground_family_type(type);
    return records;
  }

  static qel_game::specialized_actor_task_production::SpecializedActorTaskFamily family_of(std::uint32_t type) {
    using F = qel_game::specialized_actor_task_production::SpecializedActorTaskFamily;
    switch (type) {
      case 18: return F::NativeType18;
      case 28: return F::NativeType28;
      case 40: return F::NativeType40;
      case 12: return F::NativeType12Family;
      case 30:
      case 33: return F::NativeType30;
      case 31:
      case 73:
      case 109: return F::NativeType31Family;
      case 76:
      case 77: return F::NativeType76Family;
      case 53: return F::Intro2Type53;
      case 26: return F::Intro2Type26;
      default: return F::NativeType122;
    }
  }

  // The type's constructor, as the level's construction calls it.
  static bool publish_ground_actor(std::uint32_t type, const qel_game::ground_family_birth::GroundConstructorInput& input,
                                   qel_formats::world_random::WorldRandom& random) {
    switch (type) {
      case 12: return qel_game::native_type12::publish_native_type12(input, random).has_value();
      case 30:
      case 33: return qel_game::native_type30::publish_authored_type30(input, random).has_value();
      case 31:
      case 73:
      case 109: return qel_game::native_type31::publish_native_type31(input, random).has_value();
      case 76:
      case 77: return qel_game::native_type76::publish_native_type76(input, random).has_value();
      default: return qel_game::single_type_ground::publish_single_type(type, true, input, random).has_value();
    }
  }

  static const qel_game::ground_family_birth::GroundBirthProfile* birth_profile_of(std::uint32_t type) {
    switch (type) {
      case 12: return qel_game::native_type12::birth_profile(type);
      case 30:
      case 33: return qel_game::native_type30::birth_profile(type);
      case 31:
      case 73:
      case 109: return qel_game::native_type31::birth_profile(type);
      case 76:
      case 77: return qel_game::native_type76::birth_profile(type);
      default: return qel_game::single_type_ground::birth_profile_of(type);
    }
  }

  // An actor in view reads its type in the game's type table for its
  // detailed sound; a death and a split child check their rows there.
  InPlayWorld world{TYPE_COUNT,
                    ground_records(),
                    terrain_grid(flat_terrain(10, -2000)),
                    MODELS,
                    {.described = true, .shared_records = true}};
  std::vector<qel_game::specialized_actor_task_production::SpecializedActorTaskOwner> owners;
  const qel_game::specialized_actor_task_production::SpecializedActorTaskFamilyOperations* entry = nullptr;

  // The authored actor `i` of `type` as the level's construction prepares it
  // (id 10 + i), 8 units from its neighbours.
  qel_game::entity::Entity prepared(std::uint32_t type, std::uint32_t i) const {
    namespace ecs = qel_game::entity_collision_state;
    const auto& metadata = world.manager.type_metadata[type];
    qel_game::entity::Entity e = qel_game::entity::Entity::unresolved_port_entity(10 + i, 5, type, type);
    e.live = 1;
    e.creation_kind = 1;
    e.authored_spawn_index = i;
    for (std::size_t k = 0; k < 4; ++k) e.model_slots[k] = metadata.model_slots[k];
    e.capability_flags = metadata.capability_flags;
    e.position = {20.0f + 8.0f * static_cast<float>(i % 20), 0.0f, 20.0f + 8.0f * static_cast<float>(i / 20)};
    e.health_state = ecs::RetailRuntimeValue<std::uint32_t>::known(*metadata.initial_health);
    e.sub_j_runtime = qel_game::entity::sub_j_attachment_runtime_from_constructor(metadata.sub_j);
    e.actor_common_axis = ecs::RetailRuntimeValue<ecs::CommonAxisDescriptor>::known(
        qel_game::ground_family_checks::common_axis_of(birth_profile_of(type)->identity));
    e.scheduler_clock = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
    e.scheduler_step_timer = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
    e.scheduler_secondary_timer = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
    e.scheduler_mode = {.tag = 0, .unit_step = 0};
    return e;
  }

  // Its constructor input among the store's entities.
  qel_game::ground_family_birth::GroundConstructorInput input_of(qel_game::entity::Entity& e, std::uint32_t type,
                                                                  std::uint32_t i) const {
    const std::uint32_t id = e.id;
    return {.entity = e,
            .metadata = world.manager.type_metadata[type],
            .entities = world.manager.entities(),
            .entity_search_words = world.manager.capability_search_words(),
            .entity_type = type,
            .spawn_index = i,
            .position_raw = e.position_raw() & 0xFFFF'FFFF'FFFFull,
            .allocation_handle = world.manager.actor_lease(id),
            .entity_id = id,
            .terrain = &*world.level().terrain};
  }

  // The rest of a level's `entities`: copies of the first actor (id 10) from
  // id `filler_id` on, beyond the actors' rows, with spawn indices of their
  // own from `first_index` on and no owner, which every look-up by id and
  // every search of the store passes over.
  void fill_with_copies(std::size_t entities, std::uint32_t filler_id, std::uint64_t first_index) {
    qel_game::entity::EntityManager& store = world.manager;
    const qel_game::entity::Entity first = *store.find_entity(10);
    for (std::uint32_t k = 0; store.entities().size() < entities; ++k) {
      qel_game::entity::Entity copy = first;
      copy.id = filler_id + k;
      copy.authored_spawn_index = first_index + k;
      copy.position = {20.0f + 8.0f * static_cast<float>(k % 25), 0.0f, 150.0f + 3.0f * static_cast<float>(k / 25)};
      store.append_live_entity(std::move(copy));
    }
  }
  // One scheduler tick of every owner through the type's entry, each handed
  // over as the scheduler hands it; the successors tick next, and an owner
  // whose tick gave it up leaves the list.
  void tick_owners(qel_game::specialized_actor_task_production::FamilyTickContext& context) {
    std::size_t kept = 0;
    for (qel_game::specialized_actor_task_production::SpecializedActorTaskOwner& owner : owners) {
      auto ticked = entry->tick(world.manager, std::move(owner), context);
      if (ticked.successor) owners[kept++] = std::move(*ticked.successor);
    }
    owners.erase(owners.begin() + static_cast<std::ptrdiff_t>(kept), owners.end());
  }

  GroundTypeLevel(std::uint32_t type, std::uint32_t actors) {
    qel_game::entity::EntityManager& store = world.manager;
    qel_game::entity::ground_family_births::state_ground_family_types(store.type_metadata);
    for (std::uint32_t i = 0; i < actors; ++i) {
      qel_game::entity::Entity e = prepared(type, i);
      if (!publish_ground_actor(type, input_of(e, type, i), world.world_fx.random)) continue;
      store.append_live_entity(std::move(e));
    }
    entry = qel_game::specialized_actor_task_production::shipped_family_table().find(family_of(type));
    for (const qel_game::entity::Entity& e : store.entities()) {
      if (auto owner = entry->adopt(store, e)) owners.push_back(std::move(*owner));
    }
  }
};

}  // namespace testkit
