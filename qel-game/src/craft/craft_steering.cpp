/*
 * Turns one frame's motion channels into new craft angles, lift, rotor state and blends, plus an
 * outcome for the later flight step. `steer_player_craft` reads the old angles as words first,
 * computes the yaw turn that both modes share, then branches on the mode held at the start of the
 * frame. The outcome's basis and packed pitch describe the attitude before this frame's changes.
 * Dead and possessed craft leave early, so the rotor and lift code does not run for them.
 */
#include "qel_game/craft/craft_steering.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/frame_time.hpp"

namespace qel_game::craft_steering {

namespace fm = qel_formats::fixed_math;

std::uint16_t angle_word(float radians) { return hover::heading_word_from_radians(radians); }

float radians_from_angle_word(std::uint16_t word) {
  return static_cast<float>(static_cast<std::int16_t>(word)) * (1.0f / 65536.0f) * 6.2831855f;
}

namespace {

std::int16_t word16(std::int64_t v) { return fm::wrap_cast<std::int16_t>(v); }

// The lift offset as the formulas read it: clamped to ±32768, truncated.
std::int32_t lift_offset_value(float lift) { return fm::saturating_f32_to_i32(std::clamp(lift, -32768.0f, 32768.0f)); }

// ((steering × 52 / divisor) × (a >> 2)) >> 15; 0 without a divisor.
std::int32_t yaw_step(std::int32_t steering, std::int32_t divisor, std::uint32_t a) {
  if (divisor == 0) return 0;
  const std::int32_t rate = fm::wrap_div(fm::wrap_mul(steering, 52), divisor);
  // The floor makes left and right differ by one: steering 1000 with divisor 28 gives a rate of
  // 1857, and at 8000 µs 1857 × 2000 >> 15 is 113, while steering −1000 gives −114.
  return static_cast<std::int32_t>(fm::floor_shr(std::int64_t{rate} * (a >> 2), 15));
}

// One blend eased toward 0xffff by ((0xffff − b) × k) >> 31.
std::uint16_t blend_up(std::uint16_t b, std::uint64_t k) {
  // Truncation means the blend can stop just short of 0xffff: at 125000 µs a gap of 4 or less no
  // longer moves.
  return static_cast<std::uint16_t>(b + (((0xffffu - b) * k) >> 31));
}

// One blend eased toward 0 by ceil(k × b / 2^31).
std::uint16_t blend_down(std::uint16_t b, std::uint64_t k) {
  // Rounding up lets the blend reach 0: a value of 1 at 8000 µs falls by 1, where truncation would
  // leave it there for good.
  const std::uint64_t fall = (k * b + ((std::uint64_t{1} << 31) - 1)) >> 31;
  return static_cast<std::uint16_t>(b - std::min<std::uint64_t>(fall, b));
}

HoverBasis body_basis(const SteeredBody& body, std::uint16_t yaw, std::uint16_t pitch, std::uint16_t roll) {
  return body.basis_from_angles ? HoverBasis::from_angle_words(yaw, pitch, roll) : body.stored_basis;
}

// The pitch word pulled upright by the self-righting setting S (1 to 15).
std::int32_t self_right(std::int32_t v, std::uint32_t S, std::uint32_t E) {
  // Takes away E/512 of the pitch: 4096 with E = 122 loses 976 and becomes 3120. S must not be 0,
  // as S − 1 below is unsigned; the caller checks this.
  if (S == 1) return v - static_cast<std::int32_t>(fm::floor_shr(std::int64_t{E} * v, 9));
  // Higher settings aim at a higher pitch: 682 words for S = 2, 2730 for S = 5, 9557 for S = 15.
  const std::int32_t target = static_cast<std::int32_t>((S - 1) * 10240 / 15);
  const std::int32_t d = target - v;
  if (d > 0) {
    const std::uint32_t divisor = ((S - 1) * 512) / 15 + 512;
    std::uint64_t rise = std::uint64_t(d) * E / divisor;
    // The part of the gap beyond a quarter turn counts twice. From −20000 with S = 15 and E = 122
    // the gap is 29557, so the rise is 3646 + 1624 and the pitch ends at −14730.
    if (d > 0x4000) rise += std::uint64_t(d - 0x4000) * E / divisor;
    return static_cast<std::int32_t>(v + static_cast<std::int64_t>(rise));
  }
  // Above the target the divisor shrinks as S grows, from 495 at S = 2 to 274 at S = 15, so the
  // fall gets quicker. With S = 5 and E = 122, 12288 drops by 9558 × 122 / 444 = 2626 to 9662.
  const std::uint32_t divisor = 512 - ((S * 256 - 256) / 15);
  return static_cast<std::int32_t>(v - static_cast<std::int64_t>(std::uint64_t(-std::int64_t{d}) * E / divisor));
}

void turn_rotor(PlayerCraft& craft, bool thrusting, std::uint32_t a) {
  // Spin and load come from the craft's record; 64 bits keep odd values from overflowing.
  const std::int64_t g = std::max<std::int64_t>(std::int64_t{craft.rotor_spin} - 0x10000, 0);
  const std::int64_t quarter_step = a >> 4;
  std::int64_t h = 0;
  if (thrusting) {
    craft.rotor_load = 0x10000;
    h = std::min<std::int64_t>(g + 4 * quarter_step, 0x8000);
  } else {
    // Load above 0x4000 drops eight times as fast as load below it: 1000 against 125 at 8000 µs.
    // It stops at 8192.
    const std::int64_t fall = craft.rotor_load >= 0x4001 ? 2 * quarter_step : std::int64_t{a >> 6};
    craft.rotor_load = static_cast<std::int32_t>(std::max<std::int64_t>(craft.rotor_load - fall, 8192));
    h = std::max<std::int64_t>(g - 2 * quarter_step, 0);
  }
  craft.rotor_spin = fm::wrap_cast<std::int32_t>(h + 0x10000);
  // Uses the spin from before this frame's change. The 0x6000 keeps the rotor turning at idle:
  // 0x6000 × 8000 >> 18 is 750 words.
  const auto turn = static_cast<std::uint64_t>(g + 0x6000) * a >> 18;
  craft.rotor_phase = radians_from_angle_word(fm::wrap_cast<std::uint16_t>(angle_word(craft.rotor_phase) + turn));
}

}  // namespace

SteeringOutcome steer_player_craft(PlayerCraft& craft, SteeredBody body, const SteeringInput& input,
                                   const AbsoluteSteering& absolute) {
  SteeringOutcome out;
  if (input.dead) {
    out.code = NotSteeredDead;
    return out;
  }
  const std::uint32_t a = frame_time::clamp_frame_micros(input.frame_step_us);
  const std::uint64_t k = std::uint64_t{a} * 4096;
  // All three words are taken before anything is written, because the basis and the packed words
  // below need the old angles.
  const std::uint16_t yaw_word = angle_word(body.yaw);
  const std::uint16_t pitch_word = angle_word(craft.pitch);
  const std::uint16_t roll_word = angle_word(craft.roll);

  // Possession forces Hover and eases both blends; yaw, pitch, roll, lift and rotor stay as they
  // are.
  if (input.possessing) {
    craft.movement_style = player::HOVER;
    craft.hover_blend = blend_up(craft.hover_blend, k);
    craft.lift_blend = blend_up(craft.lift_blend, k);
    out.code = SteeredHover;
    out.basis = body_basis(body, yaw_word, pitch_word, roll_word);
    out.thrust_bits = std::bit_cast<std::uint32_t>(0.0f);
    out.packed_angle_words = craft.stored_angle_words;
    return out;
  }

  const MotionChannels& ch = input.channels;
  const bool vtol = craft.movement_style == player::VTOL;
  const std::int32_t l = fm::saturating_f32_to_i32(std::clamp(ch.vertical_input, -32768.0f, 32767.0f));
  std::int32_t vertical = l;
  std::int32_t steering = std::int32_t{ch.steering_words[0]} + ch.steering_words[1];
  if (ch.absolute_tag != NO_ABSOLUTE_STEERING) {
    const auto [s, t] = absolute.absolute_steering(ch, yaw_word, pitch_word, vtol);
    vertical = fm::wrap_add(l, t);
    // The absolute correction takes the place of the turn amount, while the roll channel still
    // counts. A correction of −1000 with a roll channel of 0 steers by +1000.
    steering = fm::wrap_sub(std::int32_t{ch.steering_words[1]}, s);
  }
  const std::int32_t turn = yaw_step(steering, craft.steering_divisor, a);
  body.yaw = radians_from_angle_word(static_cast<std::uint16_t>(word16(std::int64_t{yaw_word} - turn)));
  out.basis = body_basis(body, yaw_word, pitch_word, roll_word);
  const std::int32_t lift = lift_offset_value(craft.lift_offset);

  if (!vtol) {
    craft.lift_offset = static_cast<float>(std::clamp(lift - vertical / 2, -2048, 0x3000));
    out.code = SteeredHover;
    out.thrust_bits = std::bit_cast<std::uint32_t>(static_cast<float>(ch.thrust) * (1.0f / 65536.0f));
    out.packed_angle_words = craft.stored_angle_words;
  } else {
    const std::uint32_t S = std::min<std::uint32_t>(input.self_righting, 15);
    const std::uint32_t E = a >> 10;
    craft.lift_offset = static_cast<float>(std::max(lift - static_cast<std::int32_t>(a >> 6), 0));
    // Roll takes the same turn as yaw. K is also what goes into the packed word, before the
    // levelling below.
    const std::int16_t K = word16(std::int64_t{static_cast<std::int16_t>(roll_word)} - turn);
    if (craft.fuel <= 0) {
      craft.roll = radians_from_angle_word(static_cast<std::uint16_t>(K));
    } else {
      const auto rolled = word16(K - fm::floor_shr(std::int64_t{E} * K, 8));
      craft.roll = radians_from_angle_word(static_cast<std::uint16_t>(rolled));
      const std::int32_t pitch = static_cast<std::int16_t>(pitch_word);
      std::int32_t levelling = 0;
      // Tests the raw setting, not the capped S. `std::clamp` needs a limit that is not negative,
      // which the channel promises.
      if (input.self_righting >= 2 && ch.roll_limit != 0 && ch.hold == 0) {
        levelling = std::clamp(pitch / -6, -ch.roll_limit, ch.roll_limit);
      }
      std::int32_t v = pitch;
      // Zero and negative divisors both skip the pitch input; cast to unsigned, a negative one
      // would become a huge number.
      if (craft.steering_divisor > 0) {
        const std::uint32_t rate = 13 * a / static_cast<std::uint32_t>(craft.steering_divisor);
        v = word16(pitch + fm::floor_shr((std::int64_t{vertical} + levelling) * rate, 15));
      }
      if (S >= 1) v = word16(self_right(v, S, E));
      craft.pitch = radians_from_angle_word(static_cast<std::uint16_t>(v));
    }
    out.code = SteeredVtol;
    out.thrust_bits = static_cast<std::uint32_t>(ch.thrust);
    // The pitch half is the word from the start of the frame, not the pitch just stored.
    out.packed_angle_words = std::uint32_t{static_cast<std::uint16_t>(K)} << 16 | pitch_word;
    out.status = craft.fuel > 0 ? 1 : 0;
  }

  // Any non-zero thrust, negative included, counts as thrusting.
  turn_rotor(craft, ch.thrust != 0, a);
  if (vtol) {
    craft.hover_blend = blend_down(craft.hover_blend, k);
    craft.lift_blend = blend_down(craft.lift_blend, k);
  } else {
    craft.hover_blend = blend_up(craft.hover_blend, k);
    craft.lift_blend = blend_up(craft.lift_blend, k);
  }
  return out;
}

bool builds_basis_from_angles(const entity::Entity& body) { return body.body_class == 0 || !body.body_basis; }

std::uint8_t steering_sensitivity(float setting) {
  return static_cast<std::uint8_t>(std::clamp(fm::saturating_f32_to_i32(std::round(setting * 15.0f)), 0, 15));
}

std::uint32_t motion_flags_word(std::uint8_t sensitivity, std::uint8_t absolute_mode, std::uint8_t joystick_mode) {
  return std::uint32_t{sensitivity} << 16 | std::uint32_t{absolute_mode} << 8 | (joystick_mode == 1 ? 1u : 0u);
}

player_fan_audio::FanSoundParams fan_sound_params(const PlayerCraft& craft) {
  // Widened to 64 bits so that the product with 3 cannot overflow before it is halved.
  return {
      .rate_a = static_cast<std::int32_t>(std::int64_t{craft.rotor_spin} * 3 / 2),
      .first_volume_a = craft.rotor_load,
      .volume_a = craft.rotor_load / 6,
      .rate_b = 0x8000,
      .volume_b = craft.rotor_load / 2 + 8192,
  };
}

void VtolFallback::note(const SteeringOutcome& outcome, std::optional<std::uint64_t> player_position_raw) {
  pending = outcome.code == SteeredVtol && outcome.vtol_ready() == 0;
  // Every call replaces both fields, so a position from an earlier frame does not survive a frame
  // that is not pending.
  position_raw = pending ? player_position_raw : std::nullopt;
}

}  // namespace qel_game::craft_steering
