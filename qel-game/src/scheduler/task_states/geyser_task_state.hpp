#pragma once

#include <cstdint>


namespace qel_formats::terrain {
struct TerrainGrid;
}

namespace qel_game {

// A geyser's task: a first word (its elapsed milliseconds) and the change of
// the fine sea level (1/256 raw height unit) it still owes.
struct GeyserTaskState {
  std::uint32_t first_word = 0;
  std::int32_t remaining = 0;

  // Moves the level's fine sea level by one visit's share of the remaining
  // delta: the sea rises at half the speed at which it falls, and a visit of
  // less than 82 µs changes nothing.
  void step_sea(qel_formats::terrain::TerrainGrid& terrain, std::uint32_t step_micros);

  friend bool operator==(const GeyserTaskState&, const GeyserTaskState&) = default;
};

}  // namespace qel_game
