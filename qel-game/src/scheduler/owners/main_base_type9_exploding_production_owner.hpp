#pragma once

#include <cstdint>
#include <optional>

#include "qel_game/actors/actor_task_owner.hpp"

namespace qel_game {

// The exploding transition an exploding person's step decided on and has
// yet to complete: what the frame's retarget did, the task's clock after the
// frame, and what ended it (0: the task's own callback result, 1: its
// lifetime ran out).
struct ExplodingTransitionRecord {
  // The retarget of the frame: whether it moved the target, what set it off
  // (0 near on an axis, 1 the random gate) and the new target (raw).
  std::uint8_t retargeted = 0;
  std::uint8_t trigger = 0;
  std::int16_t target_x = 0;
  std::int16_t target_y = 0;
  std::int16_t target_z = 0;
  std::uint32_t elapsed_ms = 0;
  std::uint32_t lifetime_ms = 0;
  actor_task_owner::ActorTaskId task_id = 0;
  std::uint32_t kind = 0;
  std::uint32_t callback_address = 0x004BE138;
  std::uint16_t callback_tag = 0x9C01;
  std::uint16_t reserved = 0;
  std::uint8_t refusal = 0;
  friend constexpr bool operator==(const ExplodingTransitionRecord&, const ExplodingTransitionRecord&) = default;
};

// The scheduler owner record of an exploding person (the
// `OrdinaryType9Class14` family's, and the Main Base's exploding people's):
// its actor lease, the person, its exploding task, the owner's receipt
// sequence (1 at the start, never 0) and the transition it still has to
// complete. It is built from the lease of that task with its state words at
// their initial values; the steps advance them.
struct MainBaseType9ExplodingProductionOwner {
  std::uint64_t frame_token = 0;
  std::uint32_t entity_id = 0;
  actor_task_owner::ActorTaskId exploding_task_id = 0;
  std::uint64_t state_word = 1;  // the receipt sequence
  std::uint32_t phase_word = 2;
  std::optional<ExplodingTransitionRecord> pending_transition{};
  friend bool operator==(const MainBaseType9ExplodingProductionOwner&,
                         const MainBaseType9ExplodingProductionOwner&) = default;
};

}  // namespace qel_game
