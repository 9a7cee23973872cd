#include "qel_game/actors/wrapped_axis_range.hpp"

#include "qel_formats/fixed_math.hpp"

namespace qel_game::wrapped_axis_range {

bool within_wrapped_axis_range(std::uint32_t range, std::uint64_t a, std::uint64_t b) {
  if (range == 0) return true;
  for (const unsigned shift : {0u, 16u, 32u}) {
    const auto difference = static_cast<std::int16_t>(static_cast<std::uint16_t>((a >> shift) - (b >> shift)));
    if (qel_formats::fixed_math::unsigned_abs(difference) >= range) return false;
  }
  return true;
}

}  // namespace qel_game::wrapped_axis_range
