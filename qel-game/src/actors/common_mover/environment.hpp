#pragma once

// The level's wind (a current, under water) and the air or water drag on a
// moving body. The wind acts on one side of the sea level only; terrain upwind
// of the body shelters it, and the relative wind also turns its pitch and
// roll. Without wind the drag simply slows the body.

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "qel_formats/terrain.hpp"
#include "qel_game/actors/hover.hpp"

namespace qel_game::common_mover::environment {

using hover::HoverBasis;
using hover::RawVelocity;

// The level's wind as its descriptor authors it: two flag words (the wind
// acts above the sea level; surfaces follow the waves), the kind (0 none, 1
// constant, 2 oscillating), the drag rate, the shelter cap and the vector
// (x as a word, y and z as the low halves of two 32-bit words).
struct CommonWindDescriptor {
  std::array<std::uint32_t, 2> flag_words{};
  std::uint32_t kind = 0;
  std::uint32_t drag_rate_raw = 0;
  std::int32_t shelter_cap_raw = 0;
  std::uint16_t vector_x_raw = 0;
  std::uint32_t vector_y_word = 0;
  std::uint32_t vector_z_word = 0;
};

// What the world keeps of the level's wind while the level runs: the values
// taken over from the descriptor and this frame's vector (which an
// oscillating wind rewrites every frame).
struct CommonWindCustody {
  std::uint32_t kind = 0;
  std::uint32_t drag_rate_raw = 0;
  std::int32_t shelter_cap_raw = 0;
  std::array<std::int16_t, 3> raw_vector{};
  std::array<std::int16_t, 3> stored_vector{};
  bool applies_above_sea_level = false;
  bool follows_waves = false;
};

// The level's wind as one step sees it.
struct CommonWindDrag {
  bool present = false;
  bool applies_above_sea_level = false;  // else the wind is a current below the sea level
  std::array<std::int16_t, 3> wind_vector_raw{};
  std::int32_t shelter_cap_raw = 0;  // the highest shelter height that counts
  std::uint32_t drag_rate_raw = 0;

  // The wind of a level step, once the world's custody of it agrees with the
  // level's descriptor in every value; any difference is "world wind custody".
  static std::expected<CommonWindDrag, std::string_view> from_level(const CommonWindDescriptor& descriptor,
                                                                    const CommonWindCustody& custody);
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

// The same wind and drag on a world-effects particle: the mass of 5 and no
// angle words to turn.
void apply_particle_wind_drag_raw(RawVelocity& velocity, std::uint16_t x, std::int16_t y, std::uint16_t z,
                                  const CommonWindDrag& wind, const qel_formats::terrain::TerrainGrid& terrain,
                                  std::uint32_t elapsed_micros);

}  // namespace qel_game::common_mover::environment
