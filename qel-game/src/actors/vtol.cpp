/*
 * Turns one request into a plan of pitch, drive, velocity and hover state, without keeping
 * anything between calls. The caller therefore has to pass the last pitch and hover state back in,
 * since the easing and the hysteresis both start from them. Two clearances are at work: the one
 * under the body sets the pitch, the one over the higher probe sets the drive and the hover state.
 */
#include "qel_game/actors/vtol.hpp"

#include <algorithm>

#include "qel_formats/fixed_math.hpp"

namespace qel_game::vtol {

namespace {

namespace fm = qel_formats::fixed_math;

constexpr std::int32_t MAX_CLIMB = 1500;
constexpr std::int32_t FALLING = -1501;
constexpr std::int32_t HIGH_ABOVE = 1200;  // above this the flyer hovers high...
constexpr std::int32_t LOW_BELOW = 1100;   // ...and below this low again

}  // namespace

VtolAttitudePlan plan_vtol_terrain_derived_attitude_raw(const VtolAttitudeRequest& r) {
  VtolAttitudePlan plan;
  if (r.lower_drive_bound > r.upper_drive_bound || r.velocity_limit < 1 || r.velocity_limit > 32767) return plan;

  const std::int32_t bottom = std::int32_t{r.y} - r.half_height;
  const std::int32_t clearance = bottom - r.surface_height;
  // With a pitch_base of 0 a clearance of 1000 gives target 0, and 1500 gives 4000. The cap comes
  // before the inversion, so an inverted target is bounded from below instead.
  std::int32_t target =
      std::min(r.pitch_cap, fm::wrap_sub(fm::wrap_add(std::int32_t{r.pitch_base}, fm::wrap_mul(8, clearance)), 8000));
  if (r.invert) target = fm::wrap_neg(target);
  plan.pitch_target = target;

  // The nose eases a sixteenth of the way toward its target each frame.
  std::int32_t pitch = r.previous_pitch;
  // A target of 0 leaves the pitch as it is. The floored shift is uneven: from 4 toward 5 the step
  // is -1 and arrives, but from 10 toward 5 it is 0 and the pitch stays at 10.
  if (target != 0 && target != pitch) pitch -= fm::floor_shr(fm::wrap_sub(pitch, target), 4);
  plan.planned_pitch = fm::wrap_cast<std::int16_t>(pitch + r.pitch_offset);

  plan.minimum_probe_clearance_raw = bottom - std::max(r.probe_heights[0], r.probe_heights[1]);
  const std::int32_t middle = fm::wrap_div(fm::wrap_add(r.lower_drive_bound, r.upper_drive_bound), 2);
  const std::int32_t drive = fm::wrap_add(middle, fm::wrap_sub(r.drive_target, plan.minimum_probe_clearance_raw) / 40);
  plan.drive = std::clamp(drive, r.lower_drive_bound, r.upper_drive_bound);

  // The check at the top keeps the limit within 1 to 32767, so both it and its negative fit 16
  // bits.
  const auto limit = static_cast<std::int16_t>(r.velocity_limit);
  plan.velocity = {std::clamp<std::int16_t>(r.velocity[0], static_cast<std::int16_t>(-limit), limit),
                   std::min<std::int16_t>(r.velocity[1], MAX_CLIMB),
                   std::clamp<std::int16_t>(r.velocity[2], static_cast<std::int16_t>(-limit), limit)};

  // A fast fall counts as low at any height, so it is tested before the clearance.
  if (r.velocity[1] <= FALLING) {
    plan.state = Low;
  } else if (plan.minimum_probe_clearance_raw > HIGH_ABOVE) {
    plan.state = High;
  } else if (plan.minimum_probe_clearance_raw < LOW_BELOW) {
    plan.state = Low;
  } else {
    // From 1100 to 1200 inclusive the old state holds, which stops flicker around a single
    // threshold.
    plan.state = r.previous_hover_state;
  }
  return plan;
}

}  // namespace qel_game::vtol
