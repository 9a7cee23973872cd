#include "qel_game/actors/common_mover/environment.hpp"

#include <algorithm>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/frame_time.hpp"

namespace qel_game::common_mover::environment {

namespace {

namespace fm = qel_formats::fixed_math;

// floor(k × v / 2^15) with the product taken in 32 bits, as the first release did.
std::int32_t drag_term(std::uint32_t k, std::int32_t v) {
  return fm::floor_shr(fm::wrap_mul(fm::wrap_cast<std::int32_t>(k), v), 15);
}

std::int16_t add16(std::uint16_t word, std::int64_t step) {
  return fm::wrap_cast<std::int16_t>(std::int64_t{word} + step);
}

}  // namespace

void apply_plain_drag_raw(RawVelocity& velocity, std::uint32_t k) {
  for (std::int16_t& v : velocity) v = fm::wrap_cast<std::int16_t>(fm::wrap_sub(std::int32_t{v}, drag_term(k, v)));
}

void apply_common_wind_drag_raw(RawVelocity& velocity, AngleWords& angle_words, const CommonWindDrag& wind,
                                const CommonWindEnvironment& body) {
  if (body.mass_raw == 0) return;
  const std::uint32_t elapsed = frame_time::clamp_frame_micros(body.elapsed_micros);
  const std::uint32_t k = drag_coefficient(wind.drag_rate_raw, elapsed, body.mass_raw);
  const bool under_sea = body.y <= body.terrain.sea_level();
  if (!wind.present || under_sea == wind.applies_above_sea_level) {
    apply_plain_drag_raw(velocity, k);
    return;
  }

  // Ground upwind, half and one wind vector away, shelters the body.
  const auto& w = wind.wind_vector_raw;
  const auto upwind = [&](std::int32_t shift) {
    const auto x = fm::wrap_cast<std::uint16_t>(body.x - fm::floor_shr(std::int32_t{w[0]}, shift));
    const auto z = fm::wrap_cast<std::uint16_t>(body.z - fm::floor_shr(std::int32_t{w[2]}, shift));
    return std::int32_t{body.terrain.bilinear_height_raw(x, z)};
  };
  const std::int32_t exposure = std::min(body.y - std::max(upwind(1), upwind(0)), wind.shelter_cap_raw);
  if (exposure < 0) return;

  RawVelocity relative;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::int64_t gust = fm::floor_shr(std::int64_t{w[i]} * exposure * 32, 15);
    relative[i] = fm::wrap_cast<std::int16_t>(gust - velocity[i]);
  }
  const std::int32_t side = hover::project_q31(body.basis.lateral, relative);
  const std::int32_t ahead = hover::project_q31(body.basis.forward, relative);
  const std::int64_t roll_step = fm::floor_shr(std::int64_t{fm::wrap_neg(fm::wrap_mul(side, 16384))} * elapsed, 31);
  const std::int64_t pitch_step = fm::floor_shr(std::int64_t{fm::wrap_mul(ahead, 4096)} * elapsed, 31);
  angle_words[2] = fm::wrap_cast<std::uint16_t>(add16(angle_words[2], roll_step));
  angle_words[1] = fm::wrap_cast<std::uint16_t>(add16(angle_words[1], pitch_step));
  for (std::size_t i = 0; i < 3; ++i) {
    velocity[i] = fm::wrap_cast<std::int16_t>(fm::wrap_add(std::int32_t{velocity[i]}, drag_term(k, relative[i])));
  }
}

}  // namespace qel_game::common_mover::environment
