#pragma once

// The level's wind (a current, under water) and the air or water drag on a
// moving body. The wind acts on one side of the sea level only; terrain upwind
// of the body shelters it, and the relative wind also turns its pitch and
// roll. Without wind the drag simply slows the body.

#include <array>
#include <cstdint>

#include "qel_formats/terrain.hpp"
#include "qel_game/actors/hover.hpp"

namespace qel_game::common_mover::environment {

using hover::HoverBasis;
using hover::RawVelocity;

// The level's wind as one step sees it.
struct CommonWindDrag {
  bool present = false;
  bool applies_above_sea_level = false;  // else the wind is a current below the sea level
  std::array<std::int16_t, 3> wind_vector_raw{};
  std::int32_t shelter_cap_raw = 0;  // the highest shelter height that counts
  std::uint32_t drag_rate_raw = 0;
  friend constexpr bool operator==(const CommonWindDrag&, const CommonWindDrag&) = default;
};

// The body the wind acts on.
struct CommonWindEnvironment {
  const qel_formats::terrain::TerrainGrid& terrain;
  const HoverBasis& basis;
  std::uint32_t elapsed_micros = 0;
  std::uint16_t mass_raw = 0;
  std::uint16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t z = 0;
};

// The body's heading, pitch and roll words, in this order.
using AngleWords = std::array<std::uint16_t, 3>;

// The drag of one frame: drag × elapsed / (mass × 8), in unsigned 32-bit
// arithmetic (the product wraps). The caller makes sure mass is not 0.
constexpr std::uint32_t drag_coefficient(std::uint32_t drag, std::uint32_t elapsed_micros, std::uint16_t mass) {
  return (drag * elapsed_micros) / (std::uint32_t{mass} * 8u);
}

// Slows each component toward 0 by floor(k × v / 2^15), the product in 32 bits.
void apply_plain_drag_raw(RawVelocity& velocity, std::uint32_t k);

// One frame of wind and drag. Changes the velocity and the pitch and roll
// words (the heading word stays); a body in the wind's shelter keeps both.
// Nothing changes for a body of mass 0.
void apply_common_wind_drag_raw(RawVelocity& velocity, AngleWords& angle_words, const CommonWindDrag& wind,
                                const CommonWindEnvironment& body);

}  // namespace qel_game::common_mover::environment
