#pragma once

#include <cstdint>

namespace qel_game {

// The burning trail of a meteor: its clock, the particle class of its flames
// and whether it has emitted a trail yet.
struct TrailingFireTaskState {
  static constexpr std::uint8_t FLAME_PARTICLE_CLASS = 40;
  std::uint32_t elapsed_ms = 0;
  std::uint8_t particle_class = FLAME_PARTICLE_CLASS;
  bool emitted_state_bit_at_0x84 = false;
  friend bool operator==(const TrailingFireTaskState&, const TrailingFireTaskState&) = default;
};

}  // namespace qel_game
