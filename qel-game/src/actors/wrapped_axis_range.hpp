#pragma once

// The per-axis distance test on the wrapping world.

#include <cstdint>

#include "qel_formats/fixed_math.hpp"

namespace qel_game::wrapped_axis_range {

// The distance from raw word `a` to raw word `b` on one axis: the 16-bit
// difference b - a taken the short way round the wrap, as a magnitude
// (-32768 counts as 32768).
constexpr std::uint16_t wrapped_axis_distance(std::uint16_t a, std::uint16_t b) {
  return qel_formats::fixed_math::unsigned_abs(static_cast<std::int16_t>(static_cast<std::uint16_t>(b - a)));
}

// Whether packed raw positions `a` and `b` (x bits 0-15, y 16-31, z 32-47)
// lie closer than `range` on every axis, each difference taken the short way
// round the 16-bit wrap (-32768 counts as 32768). A range of 0 holds always.
bool within_wrapped_axis_range(std::uint32_t range, std::uint64_t a, std::uint64_t b);

}  // namespace qel_game::wrapped_axis_range
