#pragma once

// A four-choice person as its birth leaves it, standing at a raw position of
// the flat test terrain, with the canonical metadata of its profile; and the
// other entities a root choice may find around it.

#include <cstdint>

#include "qel_game/actors/entity.hpp"
#include "qel_game/families/native_type86/profile.hpp"

namespace testkit {

inline qel_game::actor_animation::ActorAnimationController four_choice_animation(
    const qel_game::entity::EntityTypeRuntimeMetadata& metadata) {
  qel_game::actor_animation::ActorAnimationController c;
  const auto& d = **metadata.actor_animation.known_value();
  const auto put = [&](std::size_t at, std::uint16_t w) {
    c.descriptor[at] = static_cast<std::uint8_t>(w);
    c.descriptor[at + 1] = static_cast<std::uint8_t>(w >> 8);
  };
  put(0, d.capability_bit_3_sound_id);
  put(2, d.capability_mask_0x201_sound_id);
  put(4, d.attention_stop_sound_id);
  c.descriptor[6] = d.variable_binding;
  c.descriptor[7] = d.frames_per_direction;
  return c;
}

// A blank person of the profile: models, flags, health, the Sub-A runtime of
// its constructor and the Sub-I runtime of its type; no behaviour yet.
inline qel_game::entity::Entity four_choice_person(qel_game::native_type86::NativeFourChoiceProfile profile,
                                                   std::uint32_t id, std::uint16_t raw_x, std::uint16_t raw_z) {
  using namespace qel_game;
  using entity_collision_state::RetailOptional;
  using entity_collision_state::RetailRuntimeValue;
  const auto& values = native_type86::profile_values(profile);
  const entity::EntityTypeRuntimeMetadata metadata = native_type86::canonical_metadata(profile);
  entity::Entity e;
  e.id = id;
  e.entity_type = values.entity_type;
  e.model_slots = {values.model, values.model, values.model, values.model};
  e.capability_flags = values.capability_flags;
  e.health_state = RetailRuntimeValue<std::uint32_t>::known(1500);
  e.state_flags = {0x6078801, 0xFFFFFFFF};
  e.set_position_raw(std::uint64_t{raw_x} | std::uint64_t{raw_z} << 32);
  entity::SubAPropulsionRuntime sub_a;
  sub_a.direction_multiplier = 1.0f;
  sub_a.drive_scale_percent = 100;
  e.propulsion_runtime = RetailOptional<entity::SubAPropulsionRuntime>::known(sub_a);
  e.actor_animation_runtime =
      RetailOptional<actor_animation::ActorAnimationController>::known(four_choice_animation(metadata));
  return e;
}

// Another actor with the capability flags, live and not dying.
inline qel_game::entity::Entity four_choice_neighbour(std::uint32_t id, std::uint32_t capability_flags,
                                                      std::uint16_t raw_x, std::uint16_t raw_z) {
  qel_game::entity::Entity e;
  e.id = id;
  e.entity_type = 12;
  e.capability_flags = capability_flags;
  e.state_flags = {0x800, 0xFFFFFFFF};
  e.set_position_raw(std::uint64_t{raw_x} | std::uint64_t{raw_z} << 32);
  return e;
}

}  // namespace testkit
