#pragma once

// The shared retarget: before each visit of a wandering actor's retarget
// task, keep its target or pick a new one within ±16 world units of where the
// actor stands. A target within 3 world units on x or on z is replaced at
// once; a farther one only when the 1-in-64 gate fires.

#include <cstdint>
#include <utility>

#include "qel_formats/world_random.hpp"
#include "qel_game/families/common/task_callback.hpp"
#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game::shared_retarget_mover {

using wander_near_location::RawPositionWords;
using wander_near_location::WanderNearPrivateState;

enum class SharedRetargetTrigger : std::uint8_t { NearTargetAxis = 0, RandomGate = 1 };

struct SharedRetargetDecision {
  enum class Kind : std::uint8_t { Retained = 0, Replaced = 1 };
  Kind kind = Kind::Retained;
  SharedRetargetTrigger trigger = SharedRetargetTrigger::NearTargetAxis;  // Replaced only
  RawPositionWords target_position_raw{};                                 // Replaced only
  friend constexpr bool operator==(const SharedRetargetDecision&, const SharedRetargetDecision&) = default;
};

// The prefix the shared retarget's visit commits: its clock and the staged decision.
struct SharedRetargetCallbackPrefix {
  std::uint32_t elapsed_ms = 0;
  std::uint32_t lifetime_ms = 0;
  SharedRetargetDecision retarget;
  friend constexpr bool operator==(const SharedRetargetCallbackPrefix&, const SharedRetargetCallbackPrefix&) = default;
};

// Decides for the actor at `actor_position_raw`; returns the decision and the
// private state after it.
std::pair<SharedRetargetDecision, WanderNearPrivateState> stage_shared_retarget_callback(
    WanderNearPrivateState& state, std::uint64_t actor_position_raw, qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::shared_retarget_mover
