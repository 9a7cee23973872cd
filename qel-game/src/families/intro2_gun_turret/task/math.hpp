#pragma once

// The turret's axis arithmetic: two Q31 axes of a basis turned together by an
// angle word. The turret aims with it; the guided missile rolls and steers
// its own basis with it, and the meteor rolls with it.

#include <cstdint>

#include "qel_game/actors/hover.hpp"

namespace qel_game::intro2_gun_turret::task::math {

// Turns the pair (a, b) by `angle` (0x4000 a quarter turn), with the sine and
// cosine of the quarter-wave table widened from Q15 to Q31:
// a' = a·cos + b·sin, b' = b·cos − a·sin, each product shifted right by 31.
void rotate(hover::Q31Axis& a, hover::Q31Axis& b, std::uint16_t angle);

}  // namespace qel_game::intro2_gun_turret::task::math
