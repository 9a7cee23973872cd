#pragma once

// A small world for type 17: the ground families' store and flat landscape
// with the first release's type-17 record as the type table's row 17, and
// type-17 actors prepared as a level's construction hands them to their
// constructor, or born by it. Header only.

#include <cstdint>
#include <optional>

#include "qel_game/families/intro2_type17/construction.hpp"
#include "testkit/ground_family_world.hpp"
#include "testkit/intro2_type17_type.hpp"

namespace testkit {

struct Type17World : GroundFamilyWorld {
  static constexpr std::uint32_t TYPE17 = 17;

  Type17World() { store.type_metadata[TYPE17] = intro2_type17_metadata(); }

  // A prepared type-17 actor of level record `spawn_index` at (x, z) in world
  // units: its drive built but not running, as the body construction leaves it.
  qel_game::entity::Entity prepared17(std::uint32_t id, std::uint64_t spawn_index, float x = 100.0f,
                                      float z = 100.0f) const {
    namespace ecs = qel_game::entity_collision_state;
    qel_game::entity::Entity e = prepared(id, TYPE17, spawn_index, x, z);
    e.propulsion_runtime = ecs::RetailOptional<qel_game::entity::SubAPropulsionRuntime>::known(
        qel_game::entity::SubAPropulsionRuntime{{}, 1.0f, 100, qel_game::entity::sub_a_phase::UNCONSTRUCTED});
    return e;
  }

  // A level's type-17 actor born by its constructor and appended to the
  // store; the birth's receipt (none: refused).
  std::optional<qel_game::intro2_type17::construction::Type17BirthReceipt> born17(std::uint32_t id,
                                                                                std::uint64_t spawn_index,
                                                                                float x = 100.0f, float z = 100.0f) {
    qel_game::entity::Entity e = prepared17(id, spawn_index, x, z);
    const auto receipt = qel_game::intro2_type17::construction::publish_authored_type17(input(e), random);
    if (!receipt) return std::nullopt;
    store.append_live_entity(std::move(e));
    return *receipt;
  }
};

}  // namespace testkit
