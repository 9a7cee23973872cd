#pragma once

// One born actor of the type-10 family in a store: its birth published under
// the store's lease, its state word as given, the scheduler block a
// construction leaves (at zero) and its type's record in the store's list.

#include <algorithm>
#include <cstdint>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_type10/birth.hpp"
#include "testkit/type10_family_types.hpp"

namespace testkit {

// False: the birth was refused (the actor is appended all the same).
inline bool append_born_type10_actor(qel_game::entity::EntityManager& m, qel_game::intro2_type10::Intro2Type10Slot slot,
                                     std::uint32_t id, std::uint32_t state_value, std::uint32_t known) {
  namespace t10 = qel_game::intro2_type10;
  Type10FreshBody fresh = type10_fresh_body(slot, id);
  const std::uint32_t type = fresh.e.entity_type;
  qel_game::entity::Entity e = std::move(fresh.e);
  t10::Intro2Type10Body body;
  body.sub_g = fresh.sub_g;
  body.search = fresh.search;
  e.creation_kind = 1;
  e.authored_spawn_index = 12;
  e.set_position_raw(std::uint64_t{0x4D80} | std::uint64_t{0x1400} << 16 | std::uint64_t{0x3A80} << 32);
  t10::WorldRandom random{7};
  const bool born = t10::native::publish_birth(slot, e, body, 12, t10::SubDFirstQuery::with_counter(3),
                                               t10::Type10Lease{m.actor_lease(id), id}, random)
                          .has_value();
  e.type10_body = std::move(body);
  e.state_flags = {state_value, known};
  e.scheduler_clock = qel_game::intro2_type10::ecs::RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_step_timer = qel_game::intro2_type10::ecs::RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_secondary_timer = qel_game::intro2_type10::ecs::RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_mode = {.tag = 0, .unit_step = 0};
  m.type_metadata.resize(std::max<std::size_t>(type + 1, 6));
  m.type_metadata[type] = metadata_from_entry(type10_family_collision_type(slot));
  m.append_live_entity(std::move(e));
  return born;
}

}  // namespace testkit
