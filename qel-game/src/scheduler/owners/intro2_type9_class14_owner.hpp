#pragma once

#include <cstdint>
#include <span>

#include "qel_game/actors/actor_task_owner.hpp"

namespace qel_game {

namespace entity {
struct Entity;
}

// The scheduler owner record of the `Intro2Type9Class14` family: the opening
// world's dying person. It starts from the lease of the person's exploding
// task, the same three words again, and the state words 1 and 2.
struct Intro2Type9Class14Owner {
  std::uint64_t frame_token = 0;
  std::uint32_t entity_id = 0;
  actor_task_owner::ActorTaskId exploding_task_id = 0;
  std::uint64_t observed_frame_token = 0;
  std::uint32_t observed_entity_id = 0;
  actor_task_owner::ActorTaskId observed_exploding_task_id = 0;
  std::uint64_t state_word = 1;
  std::uint32_t phase_word = 2;
  std::uint8_t flag = 0;

  // Whether a hit may open the person for change: the owner is neither
  // completed nor exploding, and the person's exploding-task lease under
  // `lease_key` is still the one the owner was registered with.
  bool completed_hit_boundary(std::span<const entity::Entity> entities, std::uint64_t lease_key) const;

  friend bool operator==(const Intro2Type9Class14Owner&, const Intro2Type9Class14Owner&) = default;
};

}  // namespace qel_game
