#pragma once

// What the Wander adapter answers the dispatcher for the families it serves
// (Wander, the Attract Attention candidate and cue, Target Acquisition,
// Shared Retarget) and how it refuses the others: the root-transition gate
// every end passes, and the refusal of a family a Wander root never runs.

#include <cstdint>
#include <string_view>

#include "qel_game/actors/actor_task_dispatcher.hpp"
#include "qel_game/actors/entity_collision_state.hpp"

namespace qel_game::selected_wander_served_hooks {

// Bit 0x1000 of the person's state word decides whether a task's end may
// change the person's root: not known, the end fails; set, the end is
// withheld (the task keeps running and ends again on a later frame); known
// and clear, the root transition runs.
enum class WanderRootTransitionGate : std::uint8_t { Unresolved, Withheld, Open };
inline constexpr std::uint32_t WANDER_ROOT_TRANSITION_GATE_BIT = 0x1000;

constexpr WanderRootTransitionGate root_transition_gate(const entity_collision_state::RetailStateWord& word) {
  if ((word.known_mask & WANDER_ROOT_TRANSITION_GATE_BIT) == 0) return WanderRootTransitionGate::Unresolved;
  if ((word.value & WANDER_ROOT_TRANSITION_GATE_BIT) != 0) return WanderRootTransitionGate::Withheld;
  return WanderRootTransitionGate::Open;
}

// The words naming a family in the Wander root's refusal ("Go To Job",
// "Follow Beacons", ...).
std::string_view selected_wander_family_words(actor_task_dispatcher::ActorTaskRuntimeFamily family);

// "internal error: entered unreachable code: selected Wander preflight
// rejects <family words>".
[[noreturn]] void selected_wander_rejects(actor_task_dispatcher::ActorTaskRuntimeFamily family);

}  // namespace qel_game::selected_wander_served_hooks
