#pragma once

// The materialiser's type record (type 93) as the game's level data carries
// it, for the sample installation and the tests. Header only.

#include "qel_game/families/cargo/type93_materialiser.hpp"
#include "testkit/collision_writer.hpp"

namespace testkit {

inline CollisionSpec type93_materialiser_type() {
  namespace t93 = qel_game::entity::type93_materialiser;
  CollisionSpec e;
  e.u16_at(4, t93::DRAG_DIVISOR).u32_at(20, t93::HEALTH_WORD).u32_at(172, t93::LIFETIME_WORD);
  e.u32_at(192, t93::INITIALIZER_FLAGS).u32_at(200, t93::INITIALIZER_AXIS_LIMIT).u32_at(204, t93::INITIALIZER_AXIS_WORD);
  e.component('J', attachment_component(0, {std::array<std::uint8_t, 8>{}}));
  e.trailer = {{1, 1, t93::MATERIALISER_CLASS}};
  return e;
}

}  // namespace testkit
