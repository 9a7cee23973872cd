#pragma once

#include <cstdint>

#include "qel_game/actors/entity_collision_state.hpp"

namespace qel_game::actor_detailed_sound {

// The fields of an entity-type record that decide an actor's detailed sound.
struct DetailedSoundTypeFields {
  std::int32_t full_health = 0;
  std::uint16_t healthy_sound_id = 0;
  std::uint16_t healthy_alt_sound_id = 0;  // 0: none
  std::uint16_t damaged_sound_id = 0;
  std::int32_t healthy_sound_period = 0;  // microseconds, like `elapsed`
  std::int32_t damaged_sound_period = 0;
};

// The detailed sound fields a type's record states for its living and dying actors.
DetailedSoundTypeFields detailed_sound_fields(const entity_collision_state::CommonDyingTypeRecord& record);

struct DetailedSoundInput {
  const DetailedSoundTypeFields& type_record;
  std::int32_t health = 0;
  std::uint32_t elapsed = 0;  // the frame's microseconds
  bool visible = false;       // bit 11 of the actor's flag word
};

struct DetailedSoundPlan {
  bool play = false;
  std::uint16_t sound_id = 0;
  friend bool operator==(const DetailedSoundPlan&, const DetailedSoundPlan&) = default;
};

// Whether the actor utters its sound this frame (about elapsed / period of the
// time), drawing from the world's random state in place.
DetailedSoundPlan plan_actor_detailed_sound(const DetailedSoundInput& input, std::uint32_t& random_state);

}  // namespace qel_game::actor_detailed_sound
