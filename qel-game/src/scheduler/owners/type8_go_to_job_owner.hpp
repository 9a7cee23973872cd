#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/population/raw_position.hpp"
#include "qel_game/actors/entity_behavior.hpp"

namespace qel_game {

// A live worker running its Wander (root kind 2) or Go To Job root (1 when
// the go-to-job state's first word is non-zero, else 0): a copy of its
// behaviour context, that first word (the job it walks to), where its frame
// stands, its Primary task, the entity and its raw anchor position.
//
// The phase: 3 the root's step runs this frame; 5 the last step ended
// blocked and the owner stays as it is; 0 (the mover produced no motion) and
// 1 (the Wander lifetime is over) a root transition after a Wander step,
// with the reason words 0x4BE140 and 0x9C01; 2 a root transition after a Go
// To Job step, the first reason word the route's tagged word. A pending
// transition keeps the frame's elapsed time for the frame it completes.
struct Type8GoToJobOwner {
  std::optional<entity_behavior::BehaviorContextRuntime> behavior_context;
  std::uint8_t root_kind = 2;
  std::uint32_t go_to_job_word = 0;
  std::uint32_t phase = 3;
  std::array<std::uint32_t, 2> reason_words{};
  std::uint32_t pending_elapsed_micros = 0;
  std::uint64_t primary_task_id = 0;
  std::uint32_t entity_id = 0;
  entity::RawPosition birth_position;
  friend bool operator==(const Type8GoToJobOwner&, const Type8GoToJobOwner&) = default;
};

}  // namespace qel_game
