#pragma once

// The data values (section 0) of system overlay 3.

#include "testkit/ovl_writer.hpp"

namespace sample {

// The radar's shade base, shade gain, coverage peak and coverage radius.
inline constexpr std::uint32_t kRadarShadeBase = 12;
inline constexpr std::uint32_t kRadarShadeGain = 1;
inline constexpr std::uint32_t kRadarCoveragePeak = 5;
inline constexpr std::uint32_t kRadarCoverageRadius = 9;

// 18 values, as every tier's system overlay 3 holds them; values 2 to 5 are the radar's.
testkit::SectionBytes system3_values_section();

}  // namespace sample
