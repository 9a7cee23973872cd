#pragma once

// The first world's type-47 gunner as its spawn builds it, before the
// level's construction publishes it: type 47, its id and spawn (11 to 13),
// the gunners' kind word, mass and models, the Sub-D records of its spawn's
// cohort and its position on the ground. Header only.

#include <cstdint>

#include "qel_game/actors/entity.hpp"
#include "qel_game/families/ordinary_type47/level_one.hpp"
#include "qel_game/families/shared_type47/publication.hpp"
#include "qel_game/families/shared_type47/records.hpp"

namespace testkit {

inline qel_game::entity::Entity level_one_type47_body(std::uint32_t id, std::uint64_t spawn, std::uint16_t x,
                                                      std::uint16_t z) {
  namespace s47 = qel_game::shared_type47;
  qel_game::entity::Entity e;
  e.id = id;
  e.entity_type = 47;
  e.authored_spawn_index = spawn;
  e.capability_flags = s47::TYPE47_GUNNER_KIND;
  e.mass = s47::TYPE47_MASS;
  e.model_slots = {s47::TYPE47_MODEL, s47::TYPE47_MODEL, s47::TYPE47_MODEL, s47::TYPE47_MODEL};
  e.sub_d_allocation =
      qel_game::entity::SubDAllocation{qel_game::ordinary_type47::level_one_type47_cohort(spawn), 64, 512, 256, 0};
  e.set_position_raw(x | std::uint64_t{z} << 32);
  return e;
}

}  // namespace testkit
