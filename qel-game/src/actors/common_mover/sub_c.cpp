/*
 * Measures the gap between a body and its clearance level, corrects the height if the body is too
 * low, then derives lift and damping from the corrected gap. The sampler packs the surface and
 * ground heights into the word that the lift step unpacks. The step changes the caller's height
 * and velocity in place and reports what it did.
 */
#include "qel_game/actors/common_mover/sub_c.hpp"

#include <algorithm>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/frame_time.hpp"

namespace qel_game::common_mover::sub_c {

namespace {

namespace fm = qel_formats::fixed_math;

constexpr std::int32_t MAX_LIFT_IMPULSE = 200;

}  // namespace

SubCLiftOutcome apply_sub_c_lift_raw(const SubCLiftDescriptor& descriptor, std::int16_t& y, RawVelocity& velocity,
                                     std::uint32_t elapsed_micros, std::uint64_t surface_word,
                                     const Q31Axis& support_axis) {
  const std::uint32_t elapsed = frame_time::clamp_frame_micros(elapsed_micros);
  const bool water_aware = (surface_word & 1) != 0;
  // The cast keeps the low 16 bits of the shifted word and restores the sign; the 32-bit variable
  // then lets the gap be computed without wrapping at 16 bits.
  const std::int32_t surface = fm::wrap_cast<std::int16_t>(surface_word >> 16);
  const std::int32_t terrain = fm::wrap_cast<std::int16_t>(surface_word >> 32);
  const std::int32_t clearance = descriptor.base_clearance_raw;

  SubCLiftOutcome out;
  std::int32_t gap = y - surface - clearance;
  if (water_aware) {
    // Over water a body may float below the clearance level; only the ground
    // under the water pushes it back.
    if (gap < 0 && terrain + clearance - y > 0) {
      out.position_correction_raw = terrain + clearance - y;
      y = fm::wrap_cast<std::int16_t>(terrain + clearance);
      // The same as y - surface - clearance for the new y. It stays negative under water: ground
      // -100 and sea 0 give -100, so the lift below still acts at full depth.
      gap = terrain - surface;
    }
  } else if (gap < 0) {
    y = fm::wrap_cast<std::int16_t>(surface + clearance);
    // Reads the old gap, so it has to come before the reset to 0.
    out.position_correction_raw = -gap;
    gap = 0;
  }

  const std::int32_t lift_range = descriptor.lift_range_raw;
  const std::int32_t near_range = descriptor.near_boost_range_raw;
  if (gap < lift_range && lift_range != 0) {
    const std::int32_t f = fm::mul_q31(descriptor.strength_raw, elapsed);
    std::int32_t r = fm::wrap_div(fm::wrap_mul(lift_range - gap, f), lift_range);
    // The boost adds a share of r that grows as the gap shrinks. With r = 87 and a range of 100,
    // gap 0 adds 87 and gap 50 adds 43.
    if (gap < near_range && near_range != 0) {
      r = fm::wrap_add(r, fm::wrap_div(fm::wrap_mul(near_range - gap, r), near_range));
    }
    out.lift_impulse_raw = std::min(r, MAX_LIFT_IMPULSE);
    hover::push_along_q31(velocity, support_axis, out.lift_impulse_raw, out.lift_impulse_raw);
  }

  // Runs after the lift, so an impulse that already cancels part of a fall leaves less to remove:
  // -500 with 173 of lift leaves -327.
  if (gap < descriptor.damping_range_raw) {
    // Only the part of the velocity that drives the body into the surface goes.
    const std::int32_t d = hover::project_q31(support_axis, velocity);
    if (d < 0) {
      hover::remove_along_q31(velocity, support_axis, d);
      out.removed_surface_velocity_raw = d;
    }
  }
  out.final_gap_raw = gap;
  return out;
}

std::uint64_t sample_sub_c_world_surface(const qel_formats::terrain::TerrainGrid& terrain, std::uint16_t x,
                                         std::uint16_t z, std::int32_t wave_clock, std::uint8_t mode) {
  const std::int16_t h = terrain.bilinear_height_raw(x, z);
  const std::int16_t sea = terrain.sea_level();
  switch (mode) {
    case 1:
      return surface_sample_word(
          SurfaceKind::WaterAware,
          qel_formats::terrain::wave_surface_raw(x, z, fm::wrap_cast<std::uint32_t>(wave_clock), sea, h), h);
    case 0:
      return surface_sample_word(SurfaceKind::WaterAware, std::max(h, sea), h);
    default:
      // Modes other than 0 and 1 end here. The ground height fills both fields, and the cleared
      // kind bit selects the hard push-back.
      return surface_sample_word(SurfaceKind::BareTerrain, h, h);
  }
}

}  // namespace qel_game::common_mover::sub_c
