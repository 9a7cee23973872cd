#pragma once

// The pieces of a four-choice person's task step that decide where it heads
// and when a task ends: the shared retarget's and the wander's new targets
// (with their draws of the world generator), the whole milliseconds a step
// adds to a task clock, and the end rules of the wander and of a flight.

#include <cstdint>

#include "qel_formats/world_random.hpp"
#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game::native_type86 {

using wander_near_location::RawPositionWords;

// How a task step ends: the task goes on, it is over (the person chooses a
// new root), or a hand-off published a new graph.
enum class TaskStepTransition : std::uint8_t { Continue = 0, Finished = 1, Republished = 2 };

// The whole milliseconds a granted step adds to a task clock.
constexpr std::uint32_t step_millis(std::uint32_t step_micros) { return step_micros / 1000u; }

// The shared retarget's target for this frame: a target 768 raw units or
// more away on both x and z is kept unless the 1-in-64 gate of its one draw
// opens; otherwise two more draws put it within 16 world units of the person.
RawPositionWords retarget_target(const RawPositionWords& person, const RawPositionWords& target,
                                 qel_formats::world_random::WorldRandom& random);
// The wander's target: one draw every frame; one frame in 64 two more draws
// put it within 1024 raw units of the anchor.
RawPositionWords wander_target(const RawPositionWords& anchor, const RawPositionWords& target,
                               qel_formats::world_random::WorldRandom& random);

// A wander ends when the mover finished it or after more than 5000 ms.
constexpr TaskStepTransition wander_transition(bool mover_finished, std::uint32_t lifetime_ms) {
  return mover_finished || lifetime_ms >= 5001 ? TaskStepTransition::Finished : TaskStepTransition::Continue;
}
// A flight in range goes on while the person moved, for at most 2000 ms.
constexpr TaskStepTransition flight_transition(bool moved, std::uint32_t elapsed_ms) {
  return !moved || elapsed_ms >= 2001 ? TaskStepTransition::Finished : TaskStepTransition::Continue;
}

// The mass the wind drag uses: the type's base mass plus the B2 addition,
// wrapping in 16 bits, and never below 1.
constexpr std::uint16_t callback_mass_word(std::uint16_t base, std::uint16_t addition) {
  const auto sum = static_cast<std::uint16_t>(base + addition);
  return sum <= 1 ? std::uint16_t{1} : sum;
}

}  // namespace qel_game::native_type86
