#pragma once

// The people's raw units: a float heading as a 16-bit angle word and a float
// world coordinate as a 16-bit raw word. Both round half away from zero the
// way the first release did (add just under one half with the value's sign,
// then truncate), saturate to 32 bits (NaN gives 0) and keep the low 16 bits.

#include <cmath>
#include <cstdint>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/hover.hpp"

namespace qel_game::ordinary_type9_units {

inline std::uint16_t angle_word(float heading) { return hover::heading_word_from_radians(heading); }

inline std::uint16_t raw_coordinate_word(float coordinate) {
  const float scaled = coordinate * 256.0f;
  const float nudged = scaled + std::copysign(0.49999997f, scaled);
  return qel_formats::fixed_math::wrap_cast<std::uint16_t>(qel_formats::fixed_math::saturating_f32_to_i32(nudged));
}

// A committed angle word back in radians: word × 6.2831855 × 1/65536.
inline float heading_of_angle_word(std::uint16_t word) { return hover::radians_from_heading_word(word); }

}  // namespace qel_game::ordinary_type9_units
