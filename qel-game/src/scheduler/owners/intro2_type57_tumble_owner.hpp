#pragma once

#include <cstdint>

#include "qel_game/actors/actor_task_owner.hpp"

namespace qel_game {

// The scheduler owner record of the `Intro2Type57Tumble` family: the type-57
// body that falls, under the allocation it was adopted with, and its tumble
// task (always in the Primary slot).
struct Intro2Type57TumbleOwner {
  std::uint64_t frame_token = 0;  // the allocation identity: (process counter << 32) | entity id
  std::uint32_t entity_id = 0;
  bool pending = false;  // a step committed part of its work and stopped: parked until replaced
  actor_task_owner::ActorTaskId task_id = 0;  // the tumble task in the Primary slot
  friend bool operator==(const Intro2Type57TumbleOwner&, const Intro2Type57TumbleOwner&) = default;
};

}  // namespace qel_game
