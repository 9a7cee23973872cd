#pragma once

// Components A and B of the common mover, the drive along the body's forward
// axis and the damping of its sideways slide. Both are pure fixed-point rules
// on a raw velocity (raw units per 2^20 µs) and a Q31 axis; both count a frame
// longer than 125000 µs as 125000 µs, so a stalled frame never launches a body.

#include <cstdint>

#include "qel_game/actors/hover.hpp"

namespace qel_game::common_mover {

using hover::Q31Axis;
using hover::RawVelocity;

// Pushes `velocity` along `drive_axis` toward `target_speed_raw` × `drive_scale`
// (+1 forward, -1 backward): at `acceleration_raw` while slower than that, at
// `overspeed_correction_raw` while faster, both scaled by `gain_raw` percent.
// The push never overshoots the target. Returns false, and changes nothing,
// when the target speed is 0: a body without a target speed coasts.
bool apply_sub_a_propulsion_raw(std::int32_t acceleration_raw, std::int32_t overspeed_correction_raw,
                                std::int32_t target_speed_raw, std::int32_t drive_scale, std::int32_t gain_raw,
                                const Q31Axis& drive_axis, RawVelocity& velocity, std::uint32_t elapsed_micros);

// The same push whatever the target speed: a target of 0 brakes the body to a
// stop along the axis (the player craft's drive does this).
void drive_sub_a_raw(std::int32_t acceleration_raw, std::int32_t overspeed_correction_raw,
                     std::int32_t target_speed_raw, std::int32_t drive_scale, std::int32_t gain_raw,
                     const Q31Axis& drive_axis, RawVelocity& velocity, std::uint32_t elapsed_micros);

// Damps the velocity's component along `lateral_axis`: a sideways speed within
// the frame's threshold (projection_threshold_rate_raw × the frame) goes
// entirely; beyond it only correction_rate_raw × the frame goes, and the body
// slides.
void apply_sub_b_lateral_raw(std::int32_t projection_threshold_rate_raw, std::int32_t correction_rate_raw,
                             const Q31Axis& lateral_axis, RawVelocity& velocity, std::uint32_t elapsed_micros);

}  // namespace qel_game::common_mover
