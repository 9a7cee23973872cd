#pragma once

// A four-choice person as its birth leaves it, standing at a raw position of
// the flat test terrain, with the canonical metadata of its profile; and the
// other entities a root choice may find around it.

#include <cstdint>

#include "qel_game/actors/entity.hpp"
#include "qel_game/families/native_type86/birth.hpp"
#include "qel_game/families/native_type86/profile.hpp"
#include "testkit/byte_writer.hpp"
#include "testkit/collision_writer.hpp"
#include "testkit/level_one_types.hpp"

namespace testkit {

inline qel_game::actor_animation::ActorAnimationController four_choice_animation(
    const qel_game::entity::EntityTypeRuntimeMetadata& metadata) {
  return qel_game::native_type86::person_animation(**metadata.actor_animation.known_value());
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

// The type entry of a person's metadata, written so that the game reads it
// back as that metadata.
inline CollisionSpec person_type_record(const qel_game::entity::EntityTypeRuntimeMetadata& m) {
  namespace at = level_one_offsets;
  CollisionSpec e;
  for (std::size_t i = 0; i < 4; ++i) e.u16_at(at::MODEL_SLOTS + 2 * i, m.model_slots[i]);
  e.u16_at(at::MASS, m.mass).u32_at(at::CAPABILITY, m.capability_flags).u32_at(at::HEALTH, *m.initial_health);
  for (std::size_t i = 0; i < m.raw_block_at_0x18->size(); ++i) e.u32_at(at::DAMAGE_PROFILE + 4 * i, (*m.raw_block_at_0x18)[i]);
  const auto& triple = *m.raw_record_at_0x72.known_value();
  e.u16_at(0x72, triple.raw_word_at_0x72).u32_at(0x74, triple.raw_dword_at_0x74);
  e.u16_at(0x80, m.raw_word_at_0x80.known_value()->value_or(0)).u16_at(0x90, m.raw_word_at_0x90.known_value()->value_or(0));
  e.u32_at(0xa8, *m.raw_dword_at_0xa8.known_value()).u32_at(0xac, *m.raw_dword_at_0xac.known_value());
  const auto& a = **m.propulsion.known_value();
  e.component('A', propulsion_component(a.acceleration_raw, a.overspeed_correction_raw, a.target_speed_base_raw));
  const auto& b = **m.lateral_correction.known_value();
  e.component('B', ByteWriter().i32(b.projection_threshold_rate_raw).i32(b.correction_rate_raw).bytes());
  const auto& d = **m.steering.known_value();
  e.component('D', ByteWriter()
                       .i32(d.steering_divisor_raw)
                       .u8(0)
                       .u8(0)
                       .i16(d.forward_probe_raw)
                       .i16(d.lateral_probe_raw)
                       .u8(d.classifier_flags)
                       .u8(0)
                       .bytes());
  const auto& i = **m.actor_animation.known_value();
  e.component('I', ByteWriter()
                       .u16(i.capability_bit_3_sound_id)
                       .u16(i.capability_mask_0x201_sound_id)
                       .u16(i.attention_stop_sound_id)
                       .u8(i.variable_binding)
                       .u8(i.frames_per_direction)
                       .bytes());
  const auto& init = *m.initializer;
  e.u32_at(at::JOB_SEARCH_RADIUS, init.raw_dword_at_0xc8)
      .u32_at(at::SECOND_TABLE_WORD, init.raw_dword_at_0xcc)
      .u32_at(at::STATE_POLICY, init.state_policy)
      .u32_at(at::FOURTH_TABLE_WORD, init.raw_dword_at_0x11c)
      .u32_at(at::TERMINAL_PROGRAM, init.raw_dword_at_0x124);
  for (const auto& row : init.behavior_choices) {
    e.trailer.push_back({row.weight_rule, static_cast<std::uint32_t>(row.weight), row.behavior_class_id});
  }
  return e;
}

// The type entry of a profile, written so that the game reads it back as the
// profile's canonical metadata.
inline CollisionSpec four_choice_person_type(qel_game::native_type86::NativeFourChoiceProfile profile) {
  return person_type_record(qel_game::native_type86::canonical_metadata(profile));
}

}  // namespace testkit
