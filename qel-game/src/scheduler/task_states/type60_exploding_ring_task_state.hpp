#pragma once

#include <cstdint>

namespace qel_game {

// The task of a type-60 exploding ring: the sequence its next callback must
// show and the ring's frame word, which runs down from 0xFFFF while the ring
// plays and is handed to the ring model as its variable.
struct Type60ExplodingRingTaskState {
  std::uint64_t next_callback_sequence = 1;
  std::uint16_t control_output_1_raw = 0xFFFF;
  friend bool operator==(const Type60ExplodingRingTaskState&, const Type60ExplodingRingTaskState&) = default;
};

}  // namespace qel_game
