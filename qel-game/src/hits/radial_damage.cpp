/*
 * Turns one explosion and one target position into the damage and push that target receives, or
 * into nothing. scale_radial_damage unpacks the positions into signed axis differences, reduces
 * them to one distance and stops at once if that reaches the outer radius. Between the radii a
 * single fixed-point fraction scales the impulse and the damage amounts. The test for a push
 * without damage and the push vector both read the scaled impulse, so the scaling has to come
 * first.
 */
#include "qel_game/hits/radial_damage.hpp"

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "qel_formats/fixed_math.hpp"

namespace qel_game::radial_damage {

namespace fm = qel_formats::fixed_math;

namespace {

// The short way round: the 16-bit difference read as signed.
std::int32_t radial_axis_difference(std::uint64_t target, std::uint64_t centre, unsigned shift) {
  const auto t = static_cast<std::uint16_t>(target >> shift);
  const auto c = static_cast<std::uint16_t>(centre >> shift);
  return fm::wrap_cast<std::int16_t>(static_cast<std::uint16_t>(t - c));
}

}  // namespace

std::int32_t octagonal_distance_raw(std::int32_t dx, std::int32_t dy, std::int32_t dz) {
  std::array<std::int32_t, 3> d = {std::abs(dx), std::abs(dy), std::abs(dz)};
  // The sort only has to bring the largest to the front; the order of the other two does not
  // change their sum.
  std::ranges::sort(d, std::greater{});
  return d[0] + ((d[1] + d[2]) >> 1);
}

std::int32_t radial_fall_off_q15(std::int32_t distance, std::int32_t inner, std::int32_t outer) {
  return fm::wrap_div(fm::wrap_shl(fm::wrap_sub(outer, distance), 15), fm::wrap_sub(outer, inner));
}

// The product is taken in 64 bits, and the floor rounds negative values down: -1 at 16384 (one
// half) stays -1.
std::int32_t scale_by_fall_off(std::int32_t value, std::int32_t q15) {
  return fm::wrap_cast<std::int32_t>(fm::floor_shr(std::int64_t{value} * q15, 15));
}

std::optional<ScaledRadialDamage> scale_radial_damage(const RadialDamageTemplate& parameters, std::uint64_t centre_raw,
                                                      std::uint64_t target_raw, bool knock_back) {
  const std::array<std::int32_t, 3> diff = {radial_axis_difference(target_raw, centre_raw, 0),
                                            radial_axis_difference(target_raw, centre_raw, 16),
                                            radial_axis_difference(target_raw, centre_raw, 32)};
  const std::int32_t d = octagonal_distance_raw(diff[0], diff[1], diff[2]);
  const std::int32_t outer = parameters.outer_radius_raw;
  const std::int32_t inner = parameters.inner_radius_raw;
  if (d >= outer) return std::nullopt;

  ScaledRadialDamage scaled{.impulse_vector_raw = std::nullopt,
                            .distance_raw = d,
                            .impulse_raw = fm::wrap_cast<std::int16_t>(parameters.impulse_raw),
                            .packet = parameters.packet,
                            .trailing_raw = parameters.trailing_raw,
                            .inside_inner_radius = d <= inner};
  if (!scaled.inside_inner_radius) {
    // Here inner < d < outer, so the divisor is at least 2 and q stays below 32768. With radii 256
    // and 1024, d = 640 gives (384 << 15) / 768 = 16384, one half.
    const std::int32_t q = radial_fall_off_q15(d, inner, outer);
    scaled.impulse_raw = scale_by_fall_off(scaled.impulse_raw, q);
    for (std::int32_t& amount : scaled.packet.amounts_raw) amount = scale_by_fall_off(amount, q);
  }

  const std::int32_t sum = fm::wrap_add(scaled.packet.amounts_raw[0], scaled.packet.amounts_raw[1]);
  if (sum == 0 && (!knock_back || scaled.impulse_raw <= 32)) return std::nullopt;
  if (knock_back) {
    // At distance 0 the three differences are 0 too, so dividing by 1 gives a zero vector.
    const std::int64_t divisor = d < 2 ? 1 : d;
    std::array<std::int16_t, 3> vector{};
    for (std::size_t i = 0; i < 3; ++i) {
      // The difference is target minus centre, so a positive impulse pushes away from the centre.
      // The division truncates towards zero.
      vector[i] = fm::wrap_cast<std::int16_t>(std::int64_t{diff[i]} * scaled.impulse_raw / divisor);
    }
    scaled.impulse_vector_raw = vector;
  }
  return scaled;
}

}  // namespace qel_game::radial_damage
