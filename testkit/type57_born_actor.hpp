#pragma once

// One type-57 actor a hive bore in a store: its birth published under the
// lease word 9 (the store's own is set to it), in the air, its state word as
// given, the scheduler block a construction leaves (at zero) and type 57's
// record in the store's list.

#include <algorithm>
#include <cstdint>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_type57/birth.hpp"
#include "qel_game/families/intro2_type57/identity.hpp"
#include "testkit/type10_family_types.hpp"

namespace testkit {

// False: the birth was refused (the actor is appended all the same).
inline bool append_born_type57_actor(qel_game::entity::EntityManager& m, std::uint32_t id, std::uint32_t state_value,
                                     std::uint64_t position_raw = std::uint64_t{0x4000} | std::uint64_t{0x1400} << 16 |
                                                                  std::uint64_t{0x4000} << 32) {
  namespace t57 = qel_game::intro2_type57;
  using qel_game::intro2_type10::ecs::RetailRuntimeValue;
  constexpr std::uint32_t LEASE_WORD = 9;
  m.lease_high_word = LEASE_WORD;
  m.type_metadata.resize(std::max<std::size_t>(m.type_metadata.size(), t57::TYPE57 + 1));
  m.type_metadata[t57::TYPE57] = metadata_from_entry(type57_collision_type());
  qel_game::entity::Entity e = type57_fresh_body(id).e;
  e.set_position_raw(position_raw);
  t57::WorldRandom random{7};
  const bool born = t57::publish_hive_body(e, id, std::uint64_t{LEASE_WORD} << 32 | id, m.type_metadata[t57::TYPE57],
                                           3, random)
                        .has_value();
  e.state_flags = {state_value, 0xFFFF'FFFF};
  e.scheduler_clock = RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_step_timer = RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_secondary_timer = RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_mode = {.tag = 0, .unit_step = 0};
  m.append_live_entity(std::move(e));
  return born;
}

}  // namespace testkit
