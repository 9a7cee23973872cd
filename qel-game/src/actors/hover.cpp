/*
 * Supplies the fixed-point arithmetic for hovering bodies: a basis built from angle words,
 * projections on its axes, changes to the raw velocity along them, and conversions between radians
 * and heading words. It also gathers the A, B, C and D components of a collision record into one
 * configuration. The horizontal step uses both, first correcting sideways motion along the lateral
 * axis and then driving along the forward one.
 */
#include "qel_game/actors/hover.hpp"

#include <cmath>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/common/common_mover/propulsion.hpp"

namespace qel_game::hover {

namespace {

namespace fm = qel_formats::fixed_math;

// Q15 product, floored (an arithmetic shift, never rounding toward zero).
constexpr std::int32_t mul(std::int32_t a, std::int32_t b) { return fm::floor_shr(a * b, 15); }

// The low 16 bits as a signed value, stored as a Q31 element.
constexpr std::int32_t q31(std::int32_t q15) { return std::int32_t{fm::wrap_cast<std::int16_t>(q15)} * 65536; }

// The first component with `tag`, read from its leading bytes.
template <class Record>
std::optional<Record> leading(const qel_formats::collision::CollisionEntry& entry, char tag) {
  // A missing component gives an empty result, which from_descriptors turns into no configuration
  // at all.
  const auto* component = entry.component(tag);
  return component != nullptr ? entity_collision_state::read_component<Record>(component->data) : std::nullopt;
}

}  // namespace

// With all angles zero, forward is about +x, up about +y and lateral about -z. Each element is
// worked out in Q15 and widened by q31, which keeps the low 16 bits, so a sum outside the signed
// range would wrap rather than saturate.
HoverBasis HoverBasis::from_angle_words(std::uint16_t heading, std::uint16_t pitch, std::uint16_t roll) {
  const std::int32_t sh = fm::sin16(heading), ch = fm::cos16(heading);
  const std::int32_t sp = fm::sin16(pitch), cp = fm::cos16(pitch);
  const std::int32_t sr = fm::sin16(roll), cr = fm::cos16(roll);
  // These products are shared by the lateral and up axes. Each one is floored, so regrouping the
  // factors could change the lowest bits of the result.
  const std::int32_t crsh = mul(cr, sh), crch = mul(cr, ch);
  const std::int32_t srsh = mul(sr, sh), srch = mul(sr, ch);
  return HoverBasis{
      .lateral = {q31(mul(srch, sp) + crsh), q31(mul(sr, cp)), q31(mul(srsh, sp) - crch)},
      .up = {q31(mul(crch, sp) - srsh), q31(mul(cr, cp)), q31(mul(crsh, sp) + srch)},
      .forward = {q31(mul(ch, cp)), q31(-sp), q31(mul(cp, sh))},
  };
}

// Headings outside one turn wrap: π gives 0x8000, -π/2 gives 0xC000 and a full turn gives 0.
std::uint16_t heading_word_from_radians(float heading) {
  const float x = heading / 6.2831855f * 65536.0f;
  // Half away from zero the way the first release did it: add just under one
  // half with the sign of x, then truncate.
  const float nudged = x + std::copysign(0.49999997f, x);
  // Saturating to 32 bits first keeps the conversion defined for huge values; the wrap to 16 bits
  // then drops whole turns.
  return fm::wrap_cast<std::uint16_t>(fm::saturating_f32_to_i32(nudged));
}

std::int32_t project_q31(const Q31Axis& axis, std::int32_t x, std::int32_t y, std::int32_t z) {
  // Each product is reduced from Q31 before the sum, so the result is in the units of x, y and z.
  // The additions wrap instead of overflowing.
  return fm::wrap_add(fm::wrap_add(fm::mul_q31(axis[0], x), fm::mul_q31(axis[1], y)), fm::mul_q31(axis[2], z));
}

// Takes x from the lowest 16 bits, y from the next and z from bits 32 to 47; the top 16 bits are
// ignored. Each word is sign-extended, so 0xFFFF counts as -1.
std::int32_t dot_q31(const Q31Axis& axis, std::uint64_t packed) {
  const auto lane = [&](unsigned shift) { return std::int32_t{fm::wrap_cast<std::int16_t>(packed >> shift)}; };
  return project_q31(axis, lane(0), lane(16), lane(32));
}

// Element 1 is the vertical one and has its own amount, so a push can be weaker or stronger in
// height than along the ground. The stored words wrap at 16 bits.
void push_along_q31(RawVelocity& velocity, const Q31Axis& axis, std::int32_t horizontal, std::int32_t vertical) {
  for (std::size_t i = 0; i < 3; ++i) {
    const std::int32_t step = fm::mul_q31(axis[i], i == 1 ? vertical : horizontal);
    velocity[i] = fm::wrap_cast<std::int16_t>(fm::wrap_add(std::int32_t{velocity[i]}, step));
  }
}

// Uses one amount for all three elements. Given the velocity's projection on the same axis, it
// takes out about that part of the motion and leaves the rest.
void remove_along_q31(RawVelocity& velocity, const Q31Axis& axis, std::int32_t amount) {
  for (std::size_t i = 0; i < 3; ++i) {
    velocity[i] = fm::wrap_cast<std::int16_t>(fm::wrap_sub(std::int32_t{velocity[i]}, fm::mul_q31(axis[i], amount)));
  }
}

// Unlike heading_word_from_radians, this holds out-of-range headings at the ends: -π/2 gives 0 and
// a full turn gives 65535.
std::uint16_t saturating_heading_word_from_radians(float heading) {
  const float x = heading / 6.2831855f * 65536.0f;
  return fm::saturating_cast<std::uint16_t>(x + std::copysign(0.49999997f, x));
}

// The word is read as unsigned, so the result runs from 0 to just under a full turn: 0x4000 gives
// π/2 and 0xC000 gives 3π/2, not -π/2.
float radians_from_heading_word(std::uint16_t word) {
  return static_cast<float>(word) * 6.2831855f * (1.0f / 65536.0f);
}

std::optional<HoverPhysicsConfig> HoverPhysicsConfig::from_record(const qel_formats::collision::CollisionEntry& entry) {
  using namespace entity_collision_state;
  return from_descriptors(leading<SubAPropulsionDescriptor>(entry, 'A'), leading<SubBLateralDescriptor>(entry, 'B'),
                          leading<SubCLiftDescriptor>(entry, 'C'), leading<SubDSteeringDescriptor>(entry, 'D'),
                          entry.u32_at_0xc0);
}

std::optional<HoverPhysicsConfig> HoverPhysicsConfig::from_descriptors(
    const std::optional<entity_collision_state::SubAPropulsionDescriptor>& propulsion,
    const std::optional<entity_collision_state::SubBLateralDescriptor>& lateral,
    const std::optional<entity_collision_state::SubCLiftDescriptor>& lift,
    const std::optional<entity_collision_state::SubDSteeringDescriptor>& steering, std::uint32_t state_policy) {
  // All four descriptors are required, and a zero steering divisor is refused, so a configuration
  // built here has a nonzero one.
  if (!propulsion || !lateral || !lift || !steering || steering->steering_divisor_raw == 0) return std::nullopt;
  // Flags become true for any nonzero raw value; the other fields keep their raw units.
  return HoverPhysicsConfig{
      .projection_threshold_rate_raw = lateral->projection_threshold_rate_raw,
      .correction_rate_raw = lateral->correction_rate_raw,
      .steering_divisor_raw = steering->steering_divisor_raw,
      .state_policy = state_policy,
      .strength_raw = lift->strength_raw,
      .base_clearance_raw = lift->base_clearance_raw,
      .lift_range_raw = lift->lift_range_raw,
      .near_boost_range_raw = lift->near_boost_range_raw,
      .damping_range_raw = lift->damping_range_raw,
      .surface_mode = lift->surface_mode_raw != 0,
      .offset_sample = lift->offset_sample_raw != 0,
      .acceleration_raw = propulsion->acceleration_raw,
      .overspeed_correction_raw = propulsion->overspeed_correction_raw,
      .target_speed_base_raw = propulsion->target_speed_base_raw,
      .steering_tail = {steering->enable_pitch_steering_raw, steering->forward_probe_raw, steering->lateral_probe_raw,
                        steering->classifier_flags, steering->reserved_at_0x0b},
      .couple_yaw_into_roll = steering->couple_yaw_into_roll_raw != 0,
  };
}

// The order matters: the drive works on the velocity that the lateral correction has already
// changed.
void apply_horizontal_velocity_raw(const HoverPhysicsConfig& config, std::int32_t target_speed_raw,
                                   std::int32_t drive_scale_percent, float direction, const HoverBasis& basis,
                                   RawVelocity& velocity_raw, std::uint32_t elapsed_micros) {
  // Runs before the direction is looked at, so sideways motion is corrected even when there is no
  // drive.
  common_mover::apply_sub_b_lateral_raw(config.projection_threshold_rate_raw, config.correction_rate_raw,
                                        basis.lateral, velocity_raw, elapsed_micros);
  // NaN fails both comparisons and returns here; a plain test against zero would let it through to
  // be driven backwards.
  if (!(direction > 0.0f) && !(direction < 0.0f)) return;  // zero or NaN: no drive
  // Just the sign of the direction counts: 0.1 and 1.0 drive alike, and the strength comes from
  // the percentage.
  common_mover::drive_sub_a_raw(config.acceleration_raw, config.overspeed_correction_raw, target_speed_raw,
                                direction > 0.0f ? 1 : -1, drive_scale_percent, basis.forward, velocity_raw,
                                elapsed_micros);
}

}  // namespace qel_game::hover
