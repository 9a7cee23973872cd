/*
 * Compares two packed positions one 16-bit axis at a time, and stops at the first axis whose
 * wrapped distance reaches the range.
 */
#include "qel_game/actors/wrapped_axis_range.hpp"

namespace qel_game::wrapped_axis_range {

bool within_wrapped_axis_range(std::uint32_t range, std::uint64_t a, std::uint64_t b) {
  // Without this, a range of 0 would reject everything, since no distance is below 0.
  if (range == 0) return true;
  for (const unsigned shift : {0u, 16u, 32u}) {
    if (wrapped_axis_distance(static_cast<std::uint16_t>(b >> shift), static_cast<std::uint16_t>(a >> shift)) >= range) {
      return false;
    }
  }
  return true;
}

}  // namespace qel_game::wrapped_axis_range
