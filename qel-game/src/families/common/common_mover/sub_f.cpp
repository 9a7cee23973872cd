/*
 * Runs a swimmer's frame in a fixed order: an inactive swimmer takes a short path, then the checks
 * run, then the wave is written to the bank, the controller picks effort, vertical rate and pitch,
 * and last height, velocity and attitude are updated. The runtime carries state between frames, so
 * the wave uses the effort left by the previous frame's controller. Velocity is steered and damped
 * here but not added to the position; y is written only when the swimmer is beached or held under
 * the surface.
 */
#include "qel_game/families/common/common_mover/sub_f.hpp"

#include <algorithm>
#include <cstdlib>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"

namespace qel_game::common_mover::sub_f {

namespace {

namespace fm = qel_formats::fixed_math;
using Kind = SubFSwimmingError::Kind;

constexpr std::uint32_t DYING_BIT = 0x4000;
constexpr std::int32_t SURFACE_DEPTH_RAW = 100;  // a swimmer keeps this far under the sea level
constexpr std::int32_t MIN_CRUISING_SPEED = 50;
constexpr std::int32_t BEACHED_ROLL = 16384;
constexpr std::uint16_t BEACHED_WAVE = 8192;
constexpr std::int32_t PITCH_LIMIT = 12288;
constexpr std::int32_t HOLD_REACH_RAW = 1279;

std::int32_t sine(std::uint32_t angle) { return fm::sin16(static_cast<std::uint16_t>(angle)); }

// The wave's stride: k from the effort by mode, w the stroke, f the turn (at least 100).
struct Stroke {
  std::int32_t w = 0;
  std::int32_t f = 0;
  std::int32_t d = 0;  // (w × f) / 100, the wave's divisor
};
// More effort gives a smaller w and so a larger wave, since the wave is divided by d. With effort
// 0 and no turn, mode 0 has k = 10, w = 35, f = 100 and d = 35. Mode 1 has no lower bound on k, so
// an effort of -50 gives w = 95.
Stroke stroke(std::uint8_t mode, const SubFSwimmingRuntime& r) {
  const std::int32_t k = mode == 0   ? std::clamp(r.effort_raw, 10, 30)
                         : mode == 1 ? std::min(r.effort_raw, 40)
                                     : std::clamp(r.effort_raw, 10, 40);
  const std::int32_t w = std::max(45 - k, 20);
  const std::int32_t f = std::max(fm::wrap_cast<std::int32_t>(fm::unsigned_abs(r.turn_raw)), 100);
  return {w, f, fm::wrap_mul(w, f) / 100};
}

// The divisor of binding 1's wave in mode 2.
std::int32_t second_divisor(const Stroke& s) { return fm::wrap_mul(s.d, s.f) / 100; }

// An unbound variable is skipped. Negative values are stored as their 16-bit two's complement
// word.
void set(ModelVariableBank& bank, const std::optional<std::uint64_t>& binding, std::int32_t value) {
  if (binding) bank[*binding] = static_cast<std::uint16_t>(value);
}
void add(ModelVariableBank& bank, const std::optional<std::uint64_t>& binding, std::int32_t value) {
  if (binding) bank[*binding] = static_cast<std::uint16_t>(bank[*binding] + value);
}

std::int16_t add16(std::int16_t v, std::int32_t step) {
  return fm::wrap_cast<std::int16_t>(fm::wrap_add(std::int32_t{v}, step));
}

// The attitude words level out: v − v × (elapsed / 1024) / 2^shift.
std::int16_t settle(std::int16_t v, std::uint32_t elapsed_micros, unsigned shift) {
  // The shift rounds down, so the two signs behave differently near zero. At 20000 microseconds
  // and shift 9, 300 loses 5700 >> 9 = 11, a positive value below 27 no longer moves, and -1 still
  // reaches 0.
  return add16(v, -fm::floor_shr(fm::wrap_mul(std::int32_t{v}, static_cast<std::int32_t>(elapsed_micros >> 10)), shift));
}

}  // namespace

// The first binding byte sits in a payload field of its own, so binding i comes from index i - 1
// of the other array.
SubFSwimmingDescriptor SubFSwimmingDescriptor::from_payload(const entity_collision_state::SubFPayload& p) {
  SubFSwimmingDescriptor d{fm::wrap_cast<std::int16_t>(p.raw_word_at_0x00), fm::wrap_cast<std::int16_t>(p.raw_word_at_0x02),
                           fm::wrap_cast<std::int16_t>(p.raw_word_at_0x04)};
  d.bindings[0] = p.raw_byte_at_0x06;
  for (std::size_t i = 1; i < 6; ++i) d.bindings[i] = p.raw_bytes_at_0x07[i - 1];
  return d;
}

SubFSwimmingRuntime SubFSwimmingRuntime::construct(const SubFSwimmingDescriptor& descriptor,
                                                   qel_formats::world_random::WorldRandom& random) {
  SubFSwimmingRuntime r;
  const auto depth_draw = static_cast<std::int32_t>(random.next() >> 16);
  // The draw is a fraction of 65536, so the range's far end is not reached: base 100, range 50 and
  // draw 32768 give 125, and the largest draw gives 149.
  r.depth_target_raw =
      descriptor.depth_base_raw + fm::floor_shr(fm::wrap_mul(std::int32_t{descriptor.depth_range_raw}, depth_draw), 16);
  const std::int32_t base = descriptor.base_speed_raw;
  r.target_speed_raw = MIN_CRUISING_SPEED;
  // This draw only picks the branch; the stored speed takes a fresh one. A base below 50 always
  // ends at 50 after two draws, and a base of 305 or more always takes the third. The number of
  // draws matters to whatever reads the same random stream next.
  if (base - static_cast<std::int32_t>(random.next() >> 24) >= MIN_CRUISING_SPEED) {
    r.target_speed_raw = base - static_cast<std::int32_t>(random.next() >> 24);
  }
  for (std::size_t i = 0; i < 6; ++i) {
    const std::uint8_t byte = descriptor.bindings[i];
    // Byte 0 means unbound, so slot 0 cannot be named. Byte 200 becomes -56 and then a huge
    // unsigned slot, which is stored here and refused only when a frame runs.
    if (byte != 0) r.bindings[i] = static_cast<std::uint64_t>(std::int64_t{static_cast<std::int8_t>(byte)});
  }
  return r;
}

namespace animation {

void apply(std::uint8_t mode, SubFSwimmingRuntime& r, std::int16_t pitch_raw, std::uint32_t elapsed_micros,
           ModelVariableBank& bank) {
  const Stroke s = stroke(mode, r);
  const auto& b = r.bindings;
  const auto wave = [&](std::uint32_t angle, unsigned shift, std::int32_t divisor) {
    // A sine of 32767 times 65537 is 2147450879, just inside 32 bits. Shifted by 14 that is
    // 131069, and a divisor of 35 leaves 3744. A shift smaller by one doubles the wave.
    return fm::floor_shr(sine(angle) * 65537, shift) / divisor;
  };
  if (mode == 0) {
    // The turn's bend is set first and the waves are added on top further down, so nothing
    // accumulates from frame to frame.
    for (std::size_t i = 1; i <= 3; ++i) set(bank, b[i], fm::wrap_mul(-8, r.turn_raw));
  }
  set(bank, b[0], wave(r.phase, 14, s.d));
  if (mode == 2) {
    set(bank, b[1], wave(r.phase, 16, second_divisor(s)));
    r.phase += (elapsed_micros >> 10) * static_cast<std::uint32_t>(std::clamp(r.effort_raw, 10, 40));
  } else if (mode == 1) {
    // The effort has no lower bound here, so a negative one wraps in the unsigned product and runs
    // the phase backward.
    r.phase += (elapsed_micros >> 8) * static_cast<std::uint32_t>(std::min(r.effort_raw, 40));
  } else {
    // Each further variable lags by another 8192 and swings twice as far, so the wave travels
    // along the three and grows on the way.
    add(bank, b[1], wave(r.phase - 12288, 15, s.d));
    add(bank, b[2], wave(r.phase - 20480, 14, s.d));
    add(bank, b[3], wave(r.phase - 28672, 13, s.d));
    r.phase += (elapsed_micros >> 8) * static_cast<std::uint32_t>(std::clamp(r.effort_raw, 10, 20));
    // About a third of the pitch, the other way.
    const std::int32_t p = pitch_raw;
    // A pitch of 3000 gives 999 - 3000 = -2001, and half of that is -1000. The clamp takes hold
    // from a pitch of about 4608.
    const std::int32_t t = fm::wrap_cast<std::int16_t>(fm::floor_shr(p * 21845, 16) - p);
    set(bank, b[4], std::clamp(t / 2, -1536, 1536));
  }
  // Repeated calls settle near half the rest value: with 12288, a slot at 0 goes to 3072, 4608,
  // 5376 and on toward 6144. The step ignores the elapsed time.
  if (b[5]) set(bank, b[5], (r.rest_value_raw + 2 * std::int32_t{bank[*b[5]]}) / 4);
}

}  // namespace animation

void apply_controller(SubFSwimmingRuntime& r, SubFSwimmingBody& body, std::uint32_t elapsed_micros,
                      std::uint16_t floor_clearance_raw, std::int16_t floor_raw, std::int16_t ahead_floor_raw) {
  const std::int32_t highest_floor = std::max(floor_raw, ahead_floor_raw);
  body.velocity_raw[1] = static_cast<std::int16_t>(std::clamp<std::int32_t>(body.velocity_raw[1], -300, 250));
  const std::int32_t desired = r.reverse ? -(r.target_speed_raw >> 7) : r.target_speed_raw;
  const std::int32_t along = hover::project_q31(body.forward_axis_q31, body.velocity_raw);
  // At cruising speed the effort is 10, not 0. For a target of 200, a speed of 100 gives 30 + 10 =
  // 40, and standing still gives 70, cut to 50. The division needs a nonzero target speed, which
  // the frame checks beforehand.
  r.effort_raw = std::clamp(fm::wrap_div(fm::wrap_mul(fm::wrap_sub(desired, along), 60), r.target_speed_raw) + 10, -50, 50);

  if (r.reverse) {
    r.vertical_rate_raw = 2;
  } else {
    const auto near = [](std::uint16_t a, std::int16_t b) {
      // The difference is taken in 16 bits, so points on both sides of the coordinate wrap count
      // as close: 10 and -10 are 20 apart.
      return std::abs(std::int32_t{fm::wrap_cast<std::int16_t>(a - static_cast<std::uint16_t>(b))}) <= HOLD_REACH_RAW;
    };
    const auto& hold = r.hold_point_raw;
    const std::int32_t e = r.hold_enabled && near(body.x, hold[0]) && near(body.z, hold[2])
                               ? std::int32_t{hold[1]} - body.y
                               : highest_floor + floor_clearance_raw - body.y + r.depth_target_raw;
    // The extra 1 keeps a small error from rounding to no motion: an error of 1 gives rate 1, 64
    // gives 2, and -64 gives -2.
    r.vertical_rate_raw = e == 0 ? 0 : fm::floor_shr(e, 6) + (e > 0 ? 1 : -1);
  }
  // A positive rate, which means rising, lowers the pitch: at 20000 microseconds a rate of 2 takes
  // off 39 × 2 = 78.
  const std::int32_t pitch = fm::wrap_sub(std::int32_t{body.pitch_raw},
                                          fm::wrap_mul(static_cast<std::int32_t>(elapsed_micros >> 9), r.vertical_rate_raw));
  body.pitch_raw = static_cast<std::int16_t>(std::clamp(pitch, -PITCH_LIMIT, PITCH_LIMIT));
}

std::expected<void, SubFSwimmingError> apply_sub_f_swimming_raw(std::uint8_t mode, SubFSwimmingRuntime& r,
                                                                SubFSwimmingBody& body,
                                                                const SubFSwimmingContext& context,
                                                                ModelVariableBank& bank) {
  const std::uint32_t elapsed = context.elapsed_micros;
  // This comes before the checks, so an inactive swimmer succeeds even with a bad mode or binding.
  if (body.flags == 0 || (body.flags & DYING_BIT) != 0) {
    body.roll_raw = add16(body.roll_raw, static_cast<std::int32_t>(elapsed >> 10));
    body.pitch_raw = settle(body.pitch_raw, elapsed, 9);
    return {};
  }
  if (mode > 2) return std::unexpected(SubFSwimmingError::of(Kind::UnsupportedAnimationMode, mode));
  for (const auto& binding : r.bindings) {
    if (binding && *binding >= MODEL_VARIABLE_BANK_SIZE) {
      return std::unexpected(SubFSwimmingError::of(Kind::VariableBindingOutsideBank, *binding));
    }
  }
  // The wave divides by these; a turn demand large enough to wrap the
  // products could make one of them 0, which no swimmer survives.
  const Stroke s = stroke(mode, r);
  const std::int32_t wf = fm::wrap_mul(s.w, s.f);
  const bool invalid = (wf >= -49 && wf <= 49) || s.d == 0 ||
                       (mode == 2 && ((fm::wrap_mul(wf / 50, s.f) >= -49 && fm::wrap_mul(wf / 50, s.f) <= 49) ||
                                      second_divisor(s) == 0));
  if (invalid) return std::unexpected(SubFSwimmingError::of(Kind::InvalidAnimationDivisor));
  if (r.target_speed_raw == 0) return std::unexpected(SubFSwimmingError::of(Kind::ZeroTargetSpeed));

  const qel_formats::terrain::TerrainGrid& terrain = context.terrain;
  const std::int16_t floor = terrain.bilinear_height_raw(body.x, body.z);
  const auto ahead = [&](std::uint16_t at, std::int32_t axis) {
    // A full axis of 0x7FFFFFFF shifted by 21 looks 1023 units ahead, and the cast wraps at the
    // edge of the coordinates.
    return static_cast<std::uint16_t>(at + fm::floor_shr(axis, 21));
  };
  const std::int16_t ahead_floor =
      terrain.bilinear_height_raw(ahead(body.x, body.forward_axis_q31[0]), ahead(body.z, body.forward_axis_q31[2]));
  const std::int32_t sea = terrain.sea_level();

  const bool submerged = body.y <= sea - SURFACE_DEPTH_RAW;
  const bool beached = !submerged && floor >= sea;
  // This has to be refused here, because the animation call below already writes the bank and the
  // phase.
  if (beached && !r.bindings[0]) return std::unexpected(SubFSwimmingError::of(Kind::MissingBeachedAnimationBinding));
  // The wave must run before the controller: the divisors were checked with the current effort,
  // and the controller replaces it.
  animation::apply(mode, r, body.pitch_raw, elapsed, bank);
  apply_controller(r, body, elapsed, context.floor_clearance_raw, floor, ahead_floor);
  if (beached) {
    if (!r.bindings[0]) qel_core::fatal_stop("beach binding preflight");
    // These overwrite the controller's pitch. The wave sets binding 0 anew each frame, so the
    // added offset does not pile up.
    body.y = floor;
    body.pitch_raw = 0;
    body.roll_raw = BEACHED_ROLL;
    bank[*r.bindings[0]] = static_cast<std::uint16_t>(bank[*r.bindings[0]] + BEACHED_WAVE);
  } else if (!submerged) {
    body.y = static_cast<std::int16_t>(sea - SURFACE_DEPTH_RAW);
  }

  if (r.effort_raw != 0) {
    // Full effort of 50 over 20000 microseconds gives 50 × 625 >> 8 = 122.
    const std::int32_t thrust = fm::floor_shr(fm::wrap_mul(r.effort_raw, static_cast<std::int32_t>(elapsed >> 5)), 8);
    hover::push_along_q31(body.velocity_raw, body.forward_axis_q31, thrust, thrust);
  }
  body.velocity_raw[1] = add16(
      body.velocity_raw[1], fm::floor_shr(fm::wrap_mul(static_cast<std::int32_t>(elapsed >> 5), r.vertical_rate_raw), 8));
  body.pitch_raw = settle(body.pitch_raw, elapsed, 9);
  body.roll_raw = settle(body.roll_raw, elapsed, 8);
  // As a Q31 fraction this is elapsed / 1048576, so a frame of 20000 microseconds takes about 1.9
  // percent off each velocity component.
  const std::int32_t drag = fm::wrap_cast<std::int32_t>(elapsed * 2048u);
  for (std::int16_t& v : body.velocity_raw) {
    v = add16(v, -fm::mul_q31(drag, v));
  }
  return {};
}

}  // namespace qel_game::common_mover::sub_f
