#pragma once

// A type-123 person as its construction hands it to its birth, standing at a
// raw position of a test terrain, with the canonical type-123 metadata; and
// its type entry as the sample installation writes it.

#include <cstdint>

#include "qel_game/actors/entity.hpp"
#include "qel_game/families/native_type123/birth.hpp"
#include "testkit/four_choice_person.hpp"

namespace testkit {

// A blank type-123 person: models, flags, health, the Sub-A runtime of its
// constructor and the Sub-I runtime of its type; no behaviour yet.
inline qel_game::entity::Entity type123_person(std::uint32_t id, std::uint16_t raw_x, std::uint16_t raw_z) {
  using namespace qel_game;
  using entity_collision_state::RetailOptional;
  qel_game::entity::Entity e =
      four_choice_person(native_type86::NativeFourChoiceProfile::Type86, id, raw_x, raw_z);
  e.entity_type = native_type123::TYPE123;
  e.actor_animation_runtime = RetailOptional<actor_animation::ActorAnimationController>::known(
      four_choice_animation(native_type123::canonical_metadata()));
  return e;
}

// The type-123 entry, written so that the game reads it back as the
// canonical type-123 metadata.
inline CollisionSpec type123_person_type() { return person_type_record(qel_game::native_type123::canonical_metadata()); }

}  // namespace testkit
