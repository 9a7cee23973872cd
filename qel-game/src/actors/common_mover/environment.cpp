/*
 * Applies drag and wind to raw 16-bit velocities, and tilts a body by the wind's push. A level's
 * wind is first checked against its custody record and packed into a CommonWindDrag, which the
 * body and particle entry points then hand to one shared rule. That rule falls back to plain drag
 * where the wind does not act, and does nothing where the ground shelters the mover. The
 * arithmetic wraps and rounds down throughout, so widths and shift order are part of the result.
 */
#include "qel_game/actors/common_mover/environment.hpp"

#include <algorithm>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/frame_time.hpp"

namespace qel_game::common_mover::environment {

namespace {

namespace fm = qel_formats::fixed_math;

// floor(k × v / 2^15) with the product taken in 32 bits, as the first release did.
std::int32_t drag_term(std::uint32_t k, std::int32_t v) {
  // Rounding goes toward minus infinity, so signs are not symmetric: with k 16384, a speed of 3
  // gives 1 and leaves 2, while -3 gives -2 and leaves -1.
  return fm::floor_shr(fm::wrap_mul(fm::wrap_cast<std::int32_t>(k), v), 15);
}

// The sum wraps at 16 bits, so an angle runs on through the full turn: 65535 plus 2 gives 1.
std::int16_t add16(std::uint16_t word, std::int64_t step) {
  return fm::wrap_cast<std::int16_t>(std::int64_t{word} + step);
}

}  // namespace

void apply_plain_drag_raw(RawVelocity& velocity, std::uint32_t k) {
  for (std::int16_t& v : velocity) v = fm::wrap_cast<std::int16_t>(fm::wrap_sub(std::int32_t{v}, drag_term(k, v)));
}

namespace {

constexpr std::uint16_t PARTICLE_MASS_RAW = 5;

// The wind rule of bodies and particles alike; `angle_words` and `basis`
// are null for a particle.
void wind_drag(RawVelocity& velocity, AngleWords* angle_words, const HoverBasis* basis, const CommonWindDrag& wind,
               const qel_formats::terrain::TerrainGrid& terrain, std::uint16_t x, std::int16_t y, std::uint16_t z,
               std::uint32_t elapsed, std::uint16_t mass) {
  const std::uint32_t k = drag_coefficient(wind.drag_rate_raw, elapsed, mass);
  const bool under_sea = y <= terrain.sea_level();
  // A height equal to the sea level counts as under the sea. The two flags being equal means the
  // mover is on the side the wind does not reach.
  if (!wind.present || under_sea == wind.applies_above_sea_level) {
    apply_plain_drag_raw(velocity, k);
    return;
  }

  // Ground upwind, half and one wind vector away, shelters the body.
  const auto& w = wind.wind_vector_raw;
  // The sample coordinates wrap at 16 bits, so a point past one edge of the range is read at the
  // other.
  const auto upwind = [&](std::int32_t shift) {
    const auto ux = fm::wrap_cast<std::uint16_t>(x - fm::floor_shr(std::int32_t{w[0]}, shift));
    const auto uz = fm::wrap_cast<std::uint16_t>(z - fm::floor_shr(std::int32_t{w[2]}, shift));
    return std::int32_t{terrain.bilinear_height_raw(ux, uz)};
  };
  // The higher of the two ground samples counts. At y 500 with ground at 300 and 450 and a cap of
  // 40, exposure is 40; at y 400 it is -50, and the mover then gets neither wind nor plain drag.
  const std::int32_t exposure = std::min(y - std::max(upwind(1), upwind(0)), wind.shelter_cap_raw);
  if (exposure < 0) return;

  RawVelocity relative;
  for (std::size_t i = 0; i < 3; ++i) {
    // The gust is the wind times exposure over 1024: wind 200 at exposure 512 gives 100. A mover
    // already at 30 has 70 left to gain, and one faster than the gust is slowed.
    const std::int64_t gust = fm::floor_shr(std::int64_t{w[i]} * exposure * 32, 15);
    relative[i] = fm::wrap_cast<std::int16_t>(gust - velocity[i]);
  }
  if (angle_words != nullptr && basis != nullptr) {
    const std::int32_t side = hover::project_q31(basis->lateral, relative);
    const std::int32_t ahead = hover::project_q31(basis->forward, relative);
    // The product with elapsed is taken in 64 bits, the one before it in 32. With side and ahead
    // both 1000 and elapsed 20000, roll changes by -153 and pitch by 38.
    const std::int64_t roll_step = fm::floor_shr(std::int64_t{fm::wrap_neg(fm::wrap_mul(side, 16384))} * elapsed, 31);
    const std::int64_t pitch_step = fm::floor_shr(std::int64_t{fm::wrap_mul(ahead, 4096)} * elapsed, 31);
    (*angle_words)[2] = fm::wrap_cast<std::uint16_t>(add16((*angle_words)[2], roll_step));
    (*angle_words)[1] = fm::wrap_cast<std::uint16_t>(add16((*angle_words)[1], pitch_step));
  }
  // Velocity changes last and moves by the k share of the difference computed above, so the tilt
  // and the push rest on the same relative wind.
  for (std::size_t i = 0; i < 3; ++i) {
    velocity[i] = fm::wrap_cast<std::int16_t>(fm::wrap_add(std::int32_t{velocity[i]}, drag_term(k, relative[i])));
  }
}

}  // namespace

std::expected<CommonWindDrag, std::string_view> CommonWindDrag::from_level(const CommonWindDescriptor& d,
                                                                           const CommonWindCustody& custody) {
  const std::array<std::int16_t, 3> v = {static_cast<std::int16_t>(d.vector_x_raw),
                                         static_cast<std::int16_t>(d.vector_y_word),
                                         static_cast<std::int16_t>(d.vector_z_word)};
  // With a zero vector, kind and cap are taken as 0 whatever the descriptor says, and the custody
  // must hold 0 for both as well.
  const bool blows = v != std::array<std::int16_t, 3>{};
  const std::uint32_t kind = blows ? d.kind : 0;
  const std::int32_t cap = blows ? d.shelter_cap_raw : 0;
  constexpr std::uint32_t OSCILLATING = 2;  // its stored vector changes every frame
  const bool agrees = custody.kind == kind && custody.drag_rate_raw == d.drag_rate_raw &&
                      custody.shelter_cap_raw == cap && custody.raw_vector == v &&
                      (custody.kind == OSCILLATING || custody.stored_vector == v) &&
                      custody.applies_above_sea_level == (d.flag_words[0] != 0) &&
                      custody.follows_waves == (d.flag_words[1] != 0);
  if (!agrees) return std::unexpected(std::string_view("world wind custody"));
  // A kind of 0 yields no wind and a zero vector but keeps the drag rate, so wind_drag still
  // applies plain drag. Otherwise the vector is the custody's stored one, which for the
  // oscillating kind may differ from the descriptor's.
  return CommonWindDrag{.present = kind != 0,
                        .applies_above_sea_level = d.flag_words[0] != 0,
                        .wind_vector_raw = kind != 0 ? custody.stored_vector : std::array<std::int16_t, 3>{},
                        .shelter_cap_raw = cap,
                        .drag_rate_raw = d.drag_rate_raw};
}

void apply_common_wind_drag_raw(RawVelocity& velocity, AngleWords& angle_words, const CommonWindDrag& wind,
                                const CommonWindEnvironment& body) {
  // A body of zero mass keeps its velocity and angles untouched.
  if (body.mass_raw == 0) return;
  wind_drag(velocity, &angle_words, &body.basis, wind, body.terrain, body.x, body.y, body.z,
            frame_time::clamp_frame_micros(body.elapsed_micros), body.mass_raw);
}

// Particles share one fixed mass and have no angles to tilt. Their elapsed time is used as given,
// whereas a body's is clamped first.
void apply_particle_wind_drag_raw(RawVelocity& velocity, std::uint16_t x, std::int16_t y, std::uint16_t z,
                                  const CommonWindDrag& wind, const qel_formats::terrain::TerrainGrid& terrain,
                                  std::uint32_t elapsed_micros) {
  wind_drag(velocity, nullptr, nullptr, wind, terrain, x, y, z, elapsed_micros, PARTICLE_MASS_RAW);
}

}  // namespace qel_game::common_mover::environment
