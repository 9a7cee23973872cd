/*
 * Applies the two velocity rules by measuring the speed along one axis, turning per-2^20 µs rates
 * into this frame's share, and pushing or removing speed along that same axis. The propulsion
 * entry point only filters out a zero target before it hands over to the drive. No state is kept
 * between calls: the caller's velocity is changed in place.
 */
#include "qel_game/families/common/common_mover/propulsion.hpp"

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/frame_time.hpp"

namespace qel_game::common_mover {

namespace {

namespace fm = qel_formats::fixed_math;

// The frame as a Q31 factor on a rate per 2^20 µs: elapsed × 2048.
std::uint32_t frame_factor(std::uint32_t elapsed_micros) {
  // 2^20 µs × 2048 is 2^31, or one in Q31. At the 125000 µs cap the factor is 256000000, which
  // still fits a signed 32-bit value.
  return frame_time::clamp_frame_micros(elapsed_micros) * 2048u;
}

}  // namespace

void drive_sub_a_raw(std::int32_t acceleration_raw, std::int32_t overspeed_correction_raw,
                     std::int32_t target_speed_raw, std::int32_t drive_scale, std::int32_t gain_raw,
                     const Q31Axis& drive_axis, RawVelocity& velocity, std::uint32_t elapsed_micros) {
  const std::int32_t along = hover::project_q31(drive_axis, velocity);
  const std::int32_t error = fm::wrap_sub(fm::wrap_mul(target_speed_raw, drive_scale), along);
  // Faster than the target in the driven direction: the overspeed rate (the
  // data gives it negative) brakes.
  const std::int32_t rate =
      fm::wrap_mul(error, drive_scale) >= 0 ? acceleration_raw : overspeed_correction_raw;
  // The drive scale gives the step its direction, and mul_q31 floors: 5243 at 100 percent over 20
  // ms is 100 forward but -101 backward.
  const std::int32_t per_frame = fm::wrap_mul(fm::wrap_div(fm::wrap_mul(rate, gain_raw), 100), drive_scale);
  const std::int32_t step = fm::mul_q31(per_frame, frame_factor(elapsed_micros));
  // A remaining error smaller than the step is closed exactly.
  const std::int32_t applied = fm::unsigned_abs(step) < fm::unsigned_abs(error) ? step : error;
  hover::push_along_q31(velocity, drive_axis, applied, applied);
}

bool apply_sub_a_propulsion_raw(std::int32_t acceleration_raw, std::int32_t overspeed_correction_raw,
                                std::int32_t target_speed_raw, std::int32_t drive_scale, std::int32_t gain_raw,
                                const Q31Axis& drive_axis, RawVelocity& velocity, std::uint32_t elapsed_micros) {
  if (target_speed_raw == 0) return false;
  drive_sub_a_raw(acceleration_raw, overspeed_correction_raw, target_speed_raw, drive_scale, gain_raw, drive_axis,
                  velocity, elapsed_micros);
  return true;
}

void apply_sub_b_lateral_raw(std::int32_t projection_threshold_rate_raw, std::int32_t correction_rate_raw,
                             const Q31Axis& lateral_axis, RawVelocity& velocity, std::uint32_t elapsed_micros) {
  const std::uint32_t e = frame_factor(elapsed_micros);
  const std::int32_t lateral = hover::project_q31(lateral_axis, velocity);
  const std::int32_t threshold = fm::mul_q31(projection_threshold_rate_raw, e);
  const std::int32_t correction = fm::mul_q31(correction_rate_raw, e);
  std::int32_t removal = lateral;
  if (lateral > threshold) {
    // With a threshold of 100 and a correction of 50, a slide of 101 keeps 51.
    removal = correction;
  } else if (lateral < fm::wrap_neg(threshold)) {
    // The sign follows the slide, so that removing it slows a negative slide too.
    removal = fm::wrap_neg(correction);
  }
  hover::remove_along_q31(velocity, lateral_axis, removal);
}

}  // namespace qel_game::common_mover
