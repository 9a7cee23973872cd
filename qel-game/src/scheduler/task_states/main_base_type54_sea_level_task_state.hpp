#pragma once

#include <cstdint>

namespace qel_game {

// The sea-level delta a Change Sea Level task still has to apply, in 1/256 of
// a raw height unit (positive raises, negative lowers).
struct SeaLevelTransition {
  std::int32_t remaining = 0;
  friend constexpr bool operator==(const SeaLevelTransition&, const SeaLevelTransition&) = default;
};

// The Change Sea Level task: its remaining delta, how long it has run and its
// receipt counter (+1 after every step that does not finish).
struct MainBaseType54SeaLevelTaskState {
  SeaLevelTransition transition;
  std::uint32_t elapsed_ms = 0;
  std::uint64_t next_tick_sequence = 1;

  // One step of the live sea level (the level's fine sea word) for a frame of
  // `frame_micros`: lowering moves 25600 / 2^21 units a microsecond, raising
  // half that, and the last step takes the rest. True when the delta is used up.
  bool tick_transition(std::int32_t& live_sea_level, std::uint32_t frame_micros);

  friend constexpr bool operator==(const MainBaseType54SeaLevelTaskState&,
                                   const MainBaseType54SeaLevelTaskState&) = default;
};

}  // namespace qel_game
