#pragma once

#include <cstdint>

namespace qel_game {

// Task state kept in an actor's task owner. The dispatcher reads its first
// word, the candidate override (0 none, 0xFFFFFFFF a filter of 0, else the
// filter); the family that runs this task defines the rest.
struct AttractAttentionCandidateTaskState {
  std::uint32_t candidate_override = 0;
  friend bool operator==(const AttractAttentionCandidateTaskState&,
                         const AttractAttentionCandidateTaskState&) = default;
};

}  // namespace qel_game
