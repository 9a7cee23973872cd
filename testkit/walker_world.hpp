#pragma once

// A small world for the walking families 16/128, 58 and 94: the ground
// families' store and flat landscape with the first release's records of
// the four types in the type table, bodies prepared as a level's
// construction hands them to their births, and a player and people to be
// found near them. Header only.

#include <cstdint>
#include <optional>

#include "qel_game/actors/entity.hpp"
#include "qel_game/families/intro2_type16/walkers.hpp"
#include "testkit/ground_family_world.hpp"
#include "testkit/walker_types.hpp"

namespace testkit {

struct WalkerWorld : GroundFamilyWorld {
  // Owned by a peer, dying, staged for destruction.
  static constexpr std::uint32_t REMOTE_AND_DYING_BITS = 0x80104000;

  WalkerWorld() {
    for (const std::uint32_t type : WALKER_TYPES) store.type_metadata[type] = walker_metadata(type);
  }

  // A constructed body of `type` from level record `spawn_index` at (x, z):
  // its drive built but not running and its limb chain, as the body
  // construction leaves them.
  qel_game::entity::Entity walker(std::uint32_t id, std::uint32_t type, std::optional<std::uint64_t> spawn_index,
                                  float x = 100.0f, float z = 100.0f) const {
    namespace ecs = qel_game::entity_collision_state;
    qel_game::entity::Entity e = prepared(id, type, spawn_index, x, z);
    e.propulsion_runtime = ecs::RetailOptional<qel_game::entity::SubAPropulsionRuntime>::known(
        qel_game::entity::SubAPropulsionRuntime{{}, 1.0f, 100, qel_game::entity::sub_a_phase::UNCONSTRUCTED});
    e.sub_h_runtime = qel_game::entity::sub_h_external_frame_runtime_from_constructor(metadata(type));
    // A level's body knows that it is neither a peer's, nor dying, nor
    // staged for destruction.
    e.state_flags.known_mask |= REMOTE_AND_DYING_BITS;
    e.state_flags.value &= ~REMOTE_AND_DYING_BITS;
    qel_game::intro2_type16::walkers::make_birth_storage(e, type);
    return e;
  }

  // A bystander of capability `kinds` (1: the player, 0x400: a person) at (x, z).
  void stand(std::uint32_t id, std::uint32_t kinds, float x, float z) {
    qel_game::entity::Entity b = qel_game::entity::Entity::unresolved_port_entity(id, 0, kinds == 1 ? 46 : 9, kinds == 1 ? 46 : 9);
    b.capability_flags = kinds;
    b.state_flags = {0x1, 0xFFFFFFFF};
    b.position = {x, 0.0f, z};
    store.append_live_entity(std::move(b));
  }
};

}  // namespace testkit
