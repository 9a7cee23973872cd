/*
 * Plans one frame of flight from a const input and returns the result as a plan, leaving the
 * caller's state as it was. The planner copies the known runtime values, chooses between passive,
 * glide and hover, and leaves early when a value is missing or the frame is deferred. Glide and
 * hover both advance the oscillators first, then settle pitch and velocity, and finally let the
 * projection push that velocity by lift and thrust over mass. The order matters: hover lift reads
 * the latch the oscillator step has just set, and the projection adds to the velocity already
 * planned. Much of the arithmetic wraps or truncates on purpose-sized integers, so regrouping an
 * expression can change its result.
 */
#include "qel_game/actors/sub_g_runtime.hpp"

#include <algorithm>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/frame_time.hpp"
#include "qel_game/actors/vtol.hpp"

namespace qel_game::sub_g_runtime {

namespace {

namespace fm = qel_formats::fixed_math;
using frame_time::clamp_frame_micros;

constexpr std::uint8_t CUE_WINDOW = 63;  // phases 97 to 159 of oscillator 0
// Added modulo 256, this moves phase 97 to 0 and phase 159 to 62, so one unsigned comparison with
// CUE_WINDOW tests both ends. Change the two constants together.
constexpr std::uint8_t CUE_WINDOW_SHIFT = 0x9F;
// Added once per planned glide frame, whatever the elapsed time.
constexpr std::int32_t GLIDE_RATE_STEP = 10;
constexpr std::int32_t GLIDE_NOSE_DOWN = 0x3000;
constexpr std::int16_t GLIDE_FALL_CAP = -1000;
constexpr std::int32_t GROUND_EFFECT_HEIGHT = 2048;
constexpr std::int32_t HARD_DRIVE = 199;
constexpr std::int32_t PROBE_LEAD = 768;

// value × l / divisor with the product and the quotient in 32 bits; a divisor
// that wraps to 0 contributes nothing.
std::int32_t share(std::int32_t value, std::int32_t l, std::int32_t divisor) {
  // Multiplying before dividing keeps the fraction: 1000 × 512 / 200 is 2560, while dividing first
  // would lose part of small values.
  return divisor == 0 ? 0 : fm::wrap_div(fm::wrap_mul(value, l), divisor);
}

}  // namespace

// Reads four bytes, lowest first, so offset + 3 must lie inside the descriptor. Each byte is
// widened to unsigned before its shift, because a byte promoted to int could overflow when shifted
// by 24.
std::int32_t SubGDescriptorView::i32_at(std::size_t offset) const {
  const auto& b = descriptor.bytes;
  return fm::wrap_cast<std::int32_t>(std::uint32_t{b[offset]} | std::uint32_t{b[offset + 1]} << 8 |
                                     std::uint32_t{b[offset + 2]} << 16 | std::uint32_t{b[offset + 3]} << 24);
}

std::uint16_t SubGDescriptorView::u16_at(std::size_t offset) const {
  const auto& b = descriptor.bytes;
  return static_cast<std::uint16_t>(b[offset] | b[offset + 1] << 8);
}

// Changes the state in place and returns the values of this step. The position is used just to
// place the cue.
SubGOscillatorOutput advance_1aa60(const SubGDescriptor& descriptor, SubGOscillatorState& state, std::uint32_t rate,
                                   std::uint64_t position_raw, std::uint32_t elapsed_micros) {
  const SubGDescriptorView d{descriptor};
  const std::uint32_t elapsed = clamp_frame_micros(elapsed_micros);
  SubGOscillatorOutput out;
  if (d.decay_enabled()) {
    out.decay_before = fm::wrap_cast<std::int16_t>(state.decay);
    // Decay stops at 256 and takes a share of the current value above it. With a clamped time of
    // 16000 the factor is 2000, so a decay of 1000 loses 2000000 >> 16 = 30 and becomes 970.
    if (state.decay > 256) {
      const auto factor = static_cast<std::int32_t>((elapsed >> 3) & ~1u);
      state.decay = fm::wrap_sub(state.decay, fm::floor_shr(fm::wrap_mul(factor, state.decay), 16));
    }
  }
  // Time counts in whole units of 4096, so a shorter frame gives step 0 and moves no phase. A time
  // of 16000 counts as 3, and with rate 100 the step is 300 >> 6 = 4.
  const auto step = static_cast<std::uint8_t>(((elapsed >> 12) * rate) >> 6);
  for (std::size_t k = 0; k < OSCILLATORS; ++k) {
    // A skipped oscillator keeps its phase, and its output stays at the default.
    if (!d.oscillator_enabled(k) || d.oscillator_mode(k) != 1) continue;
    state.phases[k] = static_cast<std::uint8_t>(state.phases[k] + step);
    const std::int64_t s = fm::sin16(static_cast<std::uint16_t>(state.phases[k] << 8));
    // The product needs 64 bits. A sine of 16384 with amplitude 1000 swings by 500, and -16384 by
    // -501, because the shift rounds down.
    const std::int64_t swing = fm::floor_shr(s * 65537 * d.oscillator_amplitude(k), 31);
    out.values[k] = fm::wrap_cast<std::int16_t>(d.oscillator_offset(k) + swing);
  }
  const auto window = static_cast<std::uint8_t>(state.phases[0] + CUE_WINDOW_SHIFT);
  if (window >= CUE_WINDOW) {
    state.latch = 0;  // out of the window: the next entry may sound again
  } else if (state.latch == 0) {
    // The latch is set even when the sound id is 0, since the hover lift reads it too. It holds
    // the cue to one per pass through the window.
    state.latch = 1;
    if (d.cue_sound() != 0) out.cue = Type13SubGSound{.sound_id = d.cue_sound(), .position_raw = position_raw};
  }
  return out;
}

// The high bytes of x and z choose the cell, so 0x1234 reads cell 0x12 and nothing is interpolated
// within it.
std::int16_t coarse_surface_raw(const TerrainGrid& terrain, std::uint16_t x, std::uint16_t z, bool sea) {
  const auto h = static_cast<std::int16_t>(
      terrain.height_step(static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(z >> 8)) * 32);
  return sea ? std::max(h, terrain.sea_level()) : h;
}

std::int16_t sub_g_surface_raw(const TerrainGrid& terrain, std::uint16_t x, std::uint16_t z, bool no_wave,
                               std::int32_t wave_phase) {
  const std::int16_t h = terrain.bilinear_height_raw(x, z);
  if (no_wave || !terrain.sea_present()) return h;
  return qel_formats::terrain::wave_surface_raw(x, z, fm::wrap_cast<std::uint32_t>(wave_phase), terrain.sea_level(), h);
}

// Mode 0 keeps the pitch and mode 1 relaxes it toward 0; other modes steer toward a target taken
// from the mode. Mode 4 aims at 3 × 10240 / 15 = 2048.
std::int32_t self_righted_pitch_raw(std::int32_t pitch, std::int8_t mode, std::uint32_t elapsed_micros) {
  const std::int32_t k = static_cast<std::int32_t>(clamp_frame_micros(elapsed_micros) >> 10);
  const std::int32_t p = fm::wrap_cast<std::int16_t>(pitch);
  if (mode == 0) return p;
  if (mode == 1) return p - fm::floor_shr(k * p, 9);
  const std::int32_t m = mode;
  const std::int32_t target = (m - 1) * 10240 / 15;
  const std::int32_t d = target - p;
  if (d > 0) {
    // In mode 4 this is 102 + 512 = 614, so from pitch 0 with k = 16 the step is 2048 × 16 / 614 =
    // 53. Mode -14 makes it 0, which has to return before the division.
    const std::int32_t r = (m - 1) * 512 / 15 + 512;
    if (r == 0) return p;
    const auto divisor = static_cast<std::uint32_t>(r);
    std::int32_t result = p + static_cast<std::int32_t>(static_cast<std::uint32_t>(d * k) / divisor);
    // The part of the gap beyond 0x4000 counts twice. With a gap of 24576, k = 16 and divisor 614,
    // the steps are 640 and 213.
    if (d > 0x4000) result += static_cast<std::int32_t>(static_cast<std::uint32_t>((d - 0x4000) * k) / divisor);
    return result;
  }
  // The downward divisor differs from the upward one: 461 in mode 4, and 0 in mode 31. The
  // quotient truncates toward zero, so a small gap may not close at all: -20 × 16 / 461 is 0.
  const std::int32_t r = (1 - m) * 256 / 15 + 512;
  if (r == 0) return p;
  return p + d * k / r;
}

// Pushes the request's velocity in place. When the masses sum to 0 it returns before either push,
// so the velocity is unchanged.
ProjectionOutcome apply_type13_b210_projection(const Type13ProjectionRequest& q) {
  const std::uint32_t elapsed = clamp_frame_micros(q.elapsed_micros);
  const bool has_lift = q.lift != 0 && !(q.hover_state != 0 && q.drive > HARD_DRIVE);
  std::int32_t vertical_lift = 0;
  if (has_lift) {
    const std::int32_t bottom = std::int32_t{q.y} - (q.half_height >> 1);
    if ((q.ground_effect_mode & 1) == 0) {
      const std::int32_t ground = sub_g_surface_raw(q.terrain, q.x, q.z, q.no_wave, q.wave_phase);
      // Near the surface the lift is all or nothing: at 2047 above it the whole lift counts, at
      // 2048 none. This affects just the last argument of the push; the other still uses the full
      // q.lift.
      vertical_lift = bottom - ground < GROUND_EFFECT_HEIGHT ? q.lift : 0;
    } else {
      std::int32_t h = q.lift;
      if (!q.skip_probe) {
        const auto& probes = vtol::RIDE_PROBE_OFFSETS;
        std::int32_t lowest = 0;
        for (std::size_t i = 0; i < probes.size(); ++i) {
          const std::int32_t s = sub_g_surface_raw(q.terrain, static_cast<std::uint16_t>(q.x + probes[i][0]),
                                                   static_cast<std::uint16_t>(q.z + probes[i][1]), false, q.wave_phase);
          lowest = i == 0 ? s : std::min(lowest, s);
        }
        // The allowance above the lowest probe is 2048 for hover state 0 and 3072 for state 1.
        // Beyond it the lift is divided by the excess / 128, so an excess of 1280 leaves a tenth.
        const std::int32_t c0 = bottom - lowest - (q.hover_state | 2) * 1024;
        if (c0 > 0) h = fm::wrap_div(h, std::max(c0 / 128, 1));
      }
      if (q.velocity[1] >= 1024) h /= std::max(q.velocity[1] / 512, 1);
      vertical_lift = h;
    }
  }

  const std::int32_t g = fm::wrap_add(std::int32_t{q.mass}, q.extra_mass);
  if (g == 0) return ProjectionOutcome::NoMass;
  const auto l = static_cast<std::int32_t>(elapsed >> 5);
  const std::int32_t two_g = fm::wrap_mul(2, g);
  // This can wrap to 0 while two_g does not: a total of 0x10000000 does so, and share then drops
  // that part of the thrust.
  const std::int32_t sixteen_g = fm::wrap_mul(16, g);
  if (has_lift) hover::push_along_q31(q.velocity, q.axis, share(q.lift, l, two_g), share(vertical_lift, l, two_g));
  if (q.thrust != 0) {
    hover::push_along_q31(q.velocity, q.axis, share(q.thrust, l, sixteen_g), share(q.thrust, l, two_g));
  }
  return ProjectionOutcome::Done;
}

std::uint64_t SubGFrameInput::position_raw() const {
  // Takes y through 16 unsigned bits so that a negative height does not spill its sign into z: -1
  // fills bits 16 to 31 and no others.
  return std::uint64_t{x} | std::uint64_t{static_cast<std::uint16_t>(y)} << 16 | std::uint64_t{z} << 32;
}

SubGFramePlan plan_sub_g_frame_with_prefix(const SubGFrameInput& in, std::uint8_t prefix) {
  const SubG06070RuntimeState& rt = in.runtime;
  SubGFramePlan plan;
  plan.prefix = prefix;
  plan.velocity = in.velocity;
  if (const auto* v = rt.pitch.known_value()) plan.pitch = *v;
  if (const auto* v = rt.roll.known_value()) plan.roll = *v;
  if (const auto* v = rt.oscillators.known_value()) plan.oscillators = *v;
  if (const auto* v = rt.hover_state.known_value()) plan.hover_state = *v;
  if (in.suspended[0] || in.suspended[1]) return plan;

  // Each mode needs its own values known; without them nothing is planned.
  const bool passive = in.passive && !in.glide;
  // Glide leaves the roll alone and so does not need it known. Passive needs just the pose, and
  // glide wins when both are set.
  const bool pose_known = rt.pitch.is_known() && (in.glide || rt.roll.is_known());
  const bool flight_known = rt.descriptor.is_known() && rt.oscillators.is_known();
  const bool hover_known = rt.hover_state.is_known() && (in.invert_override || rt.invert.is_known());
  if (!pose_known || (!passive && !flight_known) || (!passive && !in.glide && !hover_known)) return plan;
  if (passive) {
    plan.outcome = SubGFrameOutcome::Passive;
    return plan;
  }

  const SubGDescriptor& descriptor = *rt.descriptor.known_value();
  const SubGDescriptorView d{descriptor};
  const std::uint32_t elapsed = clamp_frame_micros(in.elapsed_micros);
  // Shares the frame's fixed inputs between the two modes. The velocity comes in by reference, so
  // the push lands in the plan's own copy.
  const auto project = [&](RawVelocity& velocity, std::int32_t lift, std::int32_t drive, std::uint8_t ground_effect,
                           std::uint8_t hover_state) {
    return apply_type13_b210_projection({.velocity = velocity,
                                         .terrain = in.terrain,
                                         .axis = in.axis,
                                         .extra_mass = in.extra_mass,
                                         .lift = lift,
                                         .thrust = in.thrust,
                                         .drive = drive,
                                         .ground_effect_mode = ground_effect,
                                         .wave_phase = in.wave_phase,
                                         .elapsed_micros = elapsed,
                                         .x = in.x,
                                         .y = in.y,
                                         .z = in.z,
                                         .half_height = in.half_height,
                                         .mass = in.mass,
                                         .no_wave = d.surface_without_waves(),
                                         .hover_state = hover_state,
                                         .skip_probe = in.skip_probe});
  };

  if (in.glide) {
    if (in.ground_effect != 0) {
      plan.outcome = SubGFrameOutcome::GlideGroundEffect;
      return plan;
    }
    if (in.glide_deferred) {
      plan.outcome = SubGFrameOutcome::Deferred;
      return plan;
    }
    const std::int32_t rate = std::min(fm::wrap_add(plan.oscillators.rate, GLIDE_RATE_STEP), d.glide_rate_limit());
    plan.oscillators.rate = rate;
    plan.oscillator_output =
        advance_1aa60(descriptor, plan.oscillators, static_cast<std::uint32_t>(rate), in.position_raw(), elapsed);
    // The nose relaxes toward -0x3000 and the fall is capped.
    const std::int64_t nose = std::int64_t{plan.pitch} + GLIDE_NOSE_DOWN;
    // Works out as nose × elapsed / 262144: from pitch 0 with a time of 16384 the nose value is
    // 12288 and the pitch becomes -768.
    plan.pitch = fm::wrap_cast<std::int16_t>(plan.pitch - fm::floor_shr(nose * (std::int64_t{elapsed} * 8192), 31));
    // Capped before the projection, so the push starts from the limited fall.
    plan.velocity[1] = std::max(plan.velocity[1], GLIDE_FALL_CAP);
    const ProjectionOutcome projected = project(plan.velocity, in.lift, rate, 0, plan.hover_state);
    plan.outcome = projected == ProjectionOutcome::NoMass ? SubGFrameOutcome::NoMass : SubGFrameOutcome::Complete;
    return plan;
  }

  if (in.hover_deferred[0] || in.hover_deferred[1]) {
    plan.outcome = SubGFrameOutcome::Deferred;
    return plan;
  }
  // Done before the attitude is planned, so a plan that later ends as unavailable already carries
  // the advanced oscillators.
  plan.oscillator_output = advance_1aa60(descriptor, plan.oscillators,
                                         static_cast<std::uint32_t>(plan.oscillators.rate), in.position_raw(), elapsed);
  const std::uint8_t binding = d.binding_byte();
  const bool no_wave = d.surface_without_waves();
  const std::int16_t surface = coarse_surface_raw(in.terrain, in.x, in.z, !no_wave);
  const std::int16_t probe_under = sub_g_surface_raw(in.terrain, in.x, in.z, no_wave, in.wave_phase);
  const auto lead = [](std::int32_t v) { return fm::mul_q31(v, PROBE_LEAD); };
  // The casts wrap the point ahead to 16 bits, so a lead past either end of the range comes in at
  // the other.
  const std::int16_t probe_ahead =
      sub_g_surface_raw(in.terrain, static_cast<std::uint16_t>(in.x + lead(in.horizontal_velocity[0])),
                        static_cast<std::uint16_t>(in.z + lead(in.horizontal_velocity[1])), no_wave, in.wave_phase);
  const vtol::VtolAttitudePlan attitude = vtol::plan_vtol_terrain_derived_attitude_raw(
      {.pitch_cap = d.pitch_cap(),
       .lower_drive_bound = d.lower_drive_bound(),
       .upper_drive_bound = d.upper_drive_bound(),
       .drive_target = in.drive_target,
       .velocity_limit = d.velocity_limit(),
       .previous_pitch = plan.pitch,
       .pitch_base = in.pitch_base,
       .pitch_offset = in.pitch_offset,
       .y = in.y,
       .half_height = in.half_height,
       .surface_height = surface,
       .probe_heights = {probe_under, probe_ahead},
       .velocity = in.velocity,
       .invert = in.invert_override.value_or(rt.invert.known_value() != nullptr && *rt.invert.known_value()),
       .previous_hover_state = plan.hover_state});
  if (attitude.state == vtol::Invalid) {
    plan.outcome = SubGFrameOutcome::AttitudeUnavailable;
    return plan;
  }
  const std::int32_t middle = fm::wrap_div(fm::wrap_add(d.lower_drive_bound(), d.upper_drive_bound()), 2);
  // The square is tested rather than the middle because it is the divisor and can wrap: a middle
  // of 65536 is not 0, but its square is.
  const std::int32_t middle_sq = fm::wrap_mul(middle, middle);
  if (middle_sq == 0) {
    plan.outcome = SubGFrameOutcome::AttitudeUnavailable;
    return plan;
  }
  // Lift grows with the square of the drive. With bounds 100 and 200 the middle is 150: a drive of
  // 150 gives the gain itself, and 75 gives a quarter of it.
  std::int32_t lift =
      fm::wrap_div(fm::wrap_mul(fm::wrap_mul(attitude.drive, attitude.drive), d.lift_gain()), middle_sq);
  // With a non-zero binding the computed lift holds just while the latch is set, that is, with
  // phase 0 inside the cue window; otherwise the descriptor's fixed lift replaces it.
  if (binding == 0) {
    lift /= 4;
  } else if (plan.oscillators.latch == 0) {
    lift = d.latched_lift();
  }
  plan.pitch = fm::wrap_cast<std::int16_t>(self_righted_pitch_raw(attitude.planned_pitch, in.righting_mode, elapsed));
  const auto k = static_cast<std::int32_t>(elapsed >> 10);
  // Rounding down treats the signs differently. With k = 16 a roll of 1000 becomes 938 and -1000
  // becomes -937, so a tiny negative roll reaches 0 where a positive one can stay.
  plan.roll = fm::wrap_cast<std::int16_t>(plan.roll - fm::floor_shr(k * plan.roll, 8));
  plan.hover_state = attitude.state;
  // Must come before the projection, which pushes this velocity; assigned afterwards, it would
  // discard the lift and thrust.
  plan.velocity = attitude.velocity;
  const ProjectionOutcome projected = project(plan.velocity, lift, attitude.drive, in.ground_effect, attitude.state);
  plan.outcome = projected == ProjectionOutcome::NoMass ? SubGFrameOutcome::NoMass : SubGFrameOutcome::Complete;
  return plan;
}

}  // namespace qel_game::sub_g_runtime
