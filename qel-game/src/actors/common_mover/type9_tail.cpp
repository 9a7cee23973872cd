/*
 * Moves a body by its velocity for one frame, after an optional brake, and tells the caller
 * through the returned flags what happened. The planning function runs the same step on copies, so
 * a plan and a real step cannot disagree about the result.
 */
#include "qel_game/actors/common_mover/type9_tail.hpp"

#include <algorithm>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/frame_time.hpp"

namespace qel_game::common_mover::type9_tail {

namespace fm = qel_formats::fixed_math;

std::int16_t integrate_raw_axis(std::int16_t position, std::int16_t velocity, std::uint32_t elapsed_micros) {
  // The frame limit also keeps the product in 32 bits: 125000 >> 5 is 3906, and 3906 × 32768 is
  // about 128 million.
  const auto steps = static_cast<std::int32_t>(frame_time::clamp_frame_micros(elapsed_micros) >> 5);
  return fm::wrap_cast<std::int16_t>(std::int32_t{position} + fm::floor_shr(std::int32_t{velocity} * steps, 15));
}

std::uint32_t apply_common_master_motion_raw(RawPositionWords& position, RawVelocity& velocity, std::uint32_t flags,
                                             std::uint32_t elapsed_micros) {
  // One comparison tests both bits. Returning here leaves a brake request pending until the body
  // is enabled and no longer frozen.
  if ((flags & (motion_bit::ENABLED | motion_bit::FROZEN)) != motion_bit::ENABLED) return flags;
  const std::uint32_t elapsed = frame_time::clamp_frame_micros(elapsed_micros);
  if ((flags & motion_bit::BRAKE) != 0 && (flags & motion_bit::BRAKE_REQUEST) != 0) {
    // A dead zone: components within one step of 0 stop, the others slow by it.
    const auto f = static_cast<std::int16_t>(elapsed >> 8);
    for (std::int16_t& v : velocity) {
      v = v > f ? static_cast<std::int16_t>(v - f) : v < -f ? static_cast<std::int16_t>(v + f) : std::int16_t{0};
    }
    flags &= ~motion_bit::BRAKE_REQUEST;  // once per request
  }
  // Tested after the brake, so a body braked to a stop reports no move, yet the flags still carry
  // the cleared request.
  if (std::ranges::all_of(velocity, [](std::int16_t v) { return v == 0; })) return flags;
  for (std::size_t i = 0; i < 3; ++i) position[i] = integrate_raw_axis(position[i], velocity[i], elapsed);
  return flags | motion_bit::MOVED;
}

CommonMasterMotionPlan plan_common_master_motion(const RawPositionWords& position, const RawVelocity& velocity,
                                                 std::uint32_t flags, std::uint32_t elapsed_micros) {
  CommonMasterMotionPlan plan{.position = position, .velocity = velocity};
  const std::uint32_t after = apply_common_master_motion_raw(plan.position, plan.velocity, flags, elapsed_micros);
  plan.applies = (flags & (motion_bit::ENABLED | motion_bit::FROZEN)) == motion_bit::ENABLED;
  // MOVED is not part of ALL, so it is read from the result and not from the difference.
  plan.change_mask = (after & motion_bit::MOVED) | ((flags ^ after) & motion_bit::ALL);
  // A bit in the mask but absent here is to be cleared: a braked move gives mask 0x800020 and new
  // bits 0x20.
  plan.new_bits = after & plan.change_mask;
  return plan;
}

}  // namespace qel_game::common_mover::type9_tail
