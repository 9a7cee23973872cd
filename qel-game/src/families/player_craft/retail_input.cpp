/*
 * Turns a frame's key times and joystick state into integer motion channels, and computes
 * steering, model orientation and body basis from angles. `MotionChannels::from_frame` caps the
 * frame length, unpacks the mode word, scales keys and stick by the sensitivity, then routes pitch
 * and turn by mode: joystick mode feeds the relative fields, the other mode fills `absolute_pair`.
 * `absolute_steering` takes a pair of that form and finds its angle through the arcsine table.
 * Angle words have 65536 to a turn. The truncations and floor shifts are part of the results, so
 * reordering the arithmetic changes them.
 */
#include "qel_game/families/player_craft/retail_input.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <cmath>
#include <numbers>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/craft/gameplay_keys.hpp"
#include "qel_game/families/player_craft/key_hold.hpp"

namespace qel_game::retail_input {

namespace fm = qel_formats::fixed_math;

namespace {

// The longest frame the controls measure.
constexpr std::uint32_t CONTROL_FRAME_CAP_US = 125000;
constexpr std::int64_t FULL_PITCH = 3456;
constexpr std::int64_t FULL_FINE_PITCH = 2304;
// Taken off an axis already divided by 8, where a full stick is about 8192. The output therefore
// starts from 0 at the edge of the zone and ends near 6192.
constexpr std::int32_t STICK_DEAD_ZONE = 2000;

constexpr std::uint32_t UP_KEYS[] = {key::UP};
constexpr std::uint32_t DOWN_KEYS[] = {key::DOWN};
constexpr std::uint32_t FINE_UP_KEYS[] = {key::S};
constexpr std::uint32_t FINE_DOWN_KEYS[] = {key::X};
constexpr std::uint32_t LEFT_KEYS[] = {key::LEFT, key::COMMA};
constexpr std::uint32_t RIGHT_KEYS[] = {key::RIGHT, key::PERIOD};
constexpr std::uint32_t THRUST_KEYS[] = {key::SPACE};
constexpr std::uint32_t REVERSE_KEYS[] = {key::RIGHT_SHIFT};

// A key's share of full pitch (or turn) for the time it was held: the
// first release's order of operations, so that sensitivity 7 of a whole
// frame is 1612 and not 1613.
std::int32_t scaled_key_channel(std::uint32_t held_us, std::uint32_t d, std::uint32_t k) {
  // The zero test on `d` guards the division below.
  if (d == 0 || held_us == 0) return 0;
  const std::uint64_t t = std::min(held_us, d);
  // For 20000 µs at sensitivity 1, 20000 / 15 gives 1333, and 1333 × 3456 / 20000 gives 230.
  return static_cast<std::int32_t>(t * k / 15 * FULL_PITCH / d);
}

std::int32_t fine_key_channel(std::uint32_t held_us, std::uint32_t d) {
  if (d == 0) return 0;
  // Sensitivity plays no part here: half a frame gives 1152 at every setting.
  return static_cast<std::int32_t>(FULL_FINE_PITCH * std::min(held_us, d) / d);
}

// A stick axis scaled by the sensitivity (Q31), divided by 8 and passed
// through the dead zone.
std::int32_t stick_axis(std::uint16_t raw, std::int64_t scale_q31, bool negate) {
  // Centres the word, so 0x8000 gives 0. At sensitivity 15 the word 41169 gives 16802, then 16801
  // after the Q31 shift, 2100 after the division and 100 past the dead zone.
  std::int64_t v = fm::floor_shr((std::int64_t{raw} * 2 - 65536) * scale_q31, 31);
  // The sign changes before the second shift because that shift rounds down: 16801 >> 3 is 2100,
  // but -16801 >> 3 is -2101.
  if (negate) v = -v;
  v = fm::floor_shr(v, 3);
  if (v > STICK_DEAD_ZONE) return static_cast<std::int32_t>(v - STICK_DEAD_ZONE);
  if (v < -STICK_DEAD_ZONE) return static_cast<std::int32_t>(v + STICK_DEAD_ZONE);
  return 0;
}

std::int64_t trigger_axis(std::int32_t raw, std::int64_t scale_q31) {
  // (raw × 2 × scale) >> 31, without the doubling that would overflow.
  return fm::floor_shr(std::int64_t{raw} * scale_q31, 30);
}

// The thrust of a key: 65536 held the whole frame, else its share of a
// quarter frame.
std::int64_t thrust_key_channel(std::uint32_t held_us, bool whole, std::uint32_t d) {
  if (whole) return 65536;
  // `d / 4` is 0 for frames under 4 µs, so the divisor is held at 1 or more. Holding 5000 of 20000
  // µs gives 5000 × 16384 / 5000 = 16384, a quarter of the full 65536.
  return std::int64_t{held_us} * 16384 / std::max<std::uint32_t>(d / 4, 1);
}

}  // namespace

const std::array<std::int16_t, 1024>& retail_arcsine_table() {
  // Built once, on the first call, so the returned reference stays valid for later callers. The
  // last index means 1023/1024, so the table stops short of the quarter turn, 16384.
  static const std::array<std::int16_t, 1024> table = [] {
    std::array<std::int16_t, 1024> t{};
    for (std::size_t i = 0; i < t.size(); ++i) {
      const double angle = std::asin(static_cast<double>(i) / 1024.0) * 65536.0 / (2.0 * std::numbers::pi);
      t[i] = static_cast<std::int16_t>(std::trunc(angle));
    }
    // These entries must be set after the loop, which writes every index.
    t[534] = 5722;
    t[1022] = 15732;
    t[1023] = 15923;
    return t;
  }();
  return table;
}

std::pair<std::int32_t, std::int32_t> absolute_steering(std::array<std::int32_t, 2> pair, std::uint8_t control_mode,
                                                        std::uint16_t heading_word, std::uint16_t pitch_word,
                                                        std::uint32_t mode) {
  const std::int64_t x = pair[0];
  const std::int64_t y = pair[1];
  // The bitwise root from 2^15 down cannot pass 65535.
  const auto m = static_cast<std::int64_t>(
      std::min<std::uint64_t>(fm::floor_sqrt(static_cast<std::uint64_t>(x * x) + static_cast<std::uint64_t>(y * y)),
                              65535));
  std::int64_t sine = 0;
  // `m` is rounded down, so `x` can reach it with a small `y`: (100, 5) has m = 100. The zero pair
  // also lands here, which keeps the division below from dividing by 0.
  if (x >= m) {
    sine = 0x7FFFFFFF;
  } else if (x <= -m) {
    sine = -(std::int64_t{1} << 31);
  } else {
    sine = x * (std::int64_t{1} << 31) / m;
  }
  const auto& asin_table = retail_arcsine_table();
  // 0x7FFFFFFF >> 21 is 1023, the last entry. The negative side can reach 2^31 >> 21 = 1024, one
  // past the end, hence the limit.
  std::int32_t angle = sine >= 0 ? asin_table[static_cast<std::size_t>(sine >> 21)]
                                 : -asin_table[static_cast<std::size_t>(std::min<std::int64_t>(-sine >> 21, 1023))];
  // The arcsine covers half a turn; a negative sideways value is reflected into the other half.
  if (y < 0) angle = -angle - 32768;
  // Wrapping to 16 bits picks the shorter way round: angle 15923 at heading 60000 gives -44077,
  // which wraps to 21459.
  std::int32_t r = fm::wrap_cast<std::int16_t>(angle - std::int32_t{heading_word});

  if ((mode & 1u) == 0 || control_mode == 0) {
    // The turn keeps 17 bits, sign-extended from bit 16.
    const std::int64_t turn = fm::floor_shr(m * r, 14);
    const std::int64_t low17 = turn & 0x1FFFF;
    return {static_cast<std::int32_t>(low17 >= 0x10000 ? low17 - 0x20000 : low17), 0};
  }
  std::int64_t s = 1;
  // A difference beyond a quarter turn is folded back and `s` reverses the pitch target instead.
  // For r = 20000 the fold gives 12767 with s = -1.
  if (r > 16384) {
    r = 32767 - r;
    s = -1;
  } else if (r < -16384) {
    r = -32767 - r;
    s = -1;
  }
  const std::int64_t turn = fm::floor_shr(std::int64_t{r} * 2 * m, 15);
  const std::int64_t pitch = static_cast<std::int16_t>(pitch_word);
  const std::int64_t abs_turn = turn < 0 ? -turn : turn;
  // With no turn the weight is 8192 / 32768, so the pitch terms nearly cancel and about s × m / 2
  // is left. As the turn nears 8192 the first term fades and about a quarter of the pitch remains.
  const std::int64_t second = fm::floor_shr((s * 2 * m - pitch) * (8192 - abs_turn), 15) + pitch / 4;
  return {fm::wrap_cast<std::int32_t>(turn), fm::wrap_cast<std::int32_t>(second)};
}

std::array<float, 9> model_orientation(float pitch, float roll, float heading) {
  const float quarter = std::numbers::pi_v<float> / 2.0f;
  // Sine and cosine are taken of the complement, so a heading equal to `quarter` gives a cosine of
  // exactly 0, where a direct float cosine would leave a small residue.
  const float cos_h = std::sin(quarter - heading);
  const float sin_h = std::cos(quarter - heading);
  const float sin_p = std::sin(pitch);
  const float cos_p = std::cos(pitch);
  const float sin_r = std::sin(roll);
  const float cos_r = std::cos(roll);
  return {
      sin_r * sin_p * cos_h + cos_r * sin_h, cos_r * sin_p * cos_h - sin_r * sin_h, cos_p * cos_h,
      sin_r * cos_p,                         cos_r * cos_p,                         -sin_p,
      sin_r * sin_p * sin_h - cos_r * cos_h, cos_r * sin_p * sin_h + sin_r * cos_h, cos_p * sin_h,
  };
}

hover::HoverBasis retail_body_basis_q31(float pitch, float roll, float heading) {
  // The argument order changes here: pitch, roll, heading come in, and heading, pitch, roll go
  // out.
  return hover::HoverBasis::from_angle_words(craft_steering::angle_word(heading), craft_steering::angle_word(pitch),
                                             craft_steering::angle_word(roll));
}

}  // namespace qel_game::retail_input

namespace qel_game::craft_steering {

// `packed` holds the joystick mode in bit 0, the absolute steering tag in bit 8 and the
// sensitivity in bits 16 to 23, where values over 15 count as 15.
MotionChannels MotionChannels::from_frame(const key_hold::FrameKeyEvents& keys,
                                          const retail_input::JoystickState& joystick, std::uint32_t packed) {
  namespace ri = retail_input;
  namespace fm = qel_formats::fixed_math;
  const std::uint32_t d = std::min(keys.frame_us, ri::CONTROL_FRAME_CAP_US);
  const std::uint32_t k = std::min<std::uint32_t>(packed >> 16 & 0xFFu, 15);
  const bool joystick_mode = (packed & 1u) != 0;

  // Every key channel's held time, in one walk of the frame's events.
  const std::span<const std::uint32_t> channels[] = {ri::UP_KEYS,   ri::DOWN_KEYS,  ri::FINE_UP_KEYS, ri::FINE_DOWN_KEYS,
                                                     ri::LEFT_KEYS, ri::RIGHT_KEYS, ri::THRUST_KEYS,  ri::REVERSE_KEYS};
  // The slots follow the order of `channels`, and the fixed indices below rely on it.
  std::array<std::uint32_t, std::size(channels)> held_us{};
  keys.on_times_us(channels, held_us);
  const std::int32_t pitch_up = ri::scaled_key_channel(held_us[0], d, k);
  const std::int32_t pitch_down = ri::scaled_key_channel(held_us[1], d, k);
  const std::uint32_t fine_up_us = held_us[2];
  const std::uint32_t fine_down_us = held_us[3];
  const std::int32_t fine = std::clamp(ri::fine_key_channel(fine_up_us, d) - ri::fine_key_channel(fine_down_us, d),
                                       -2304, 2304);
  const std::uint32_t left_us = held_us[4];
  const std::uint32_t right_us = held_us[5];
  const std::int32_t turn_left = ri::scaled_key_channel(left_us, d, k);
  const std::int32_t turn_right = ri::scaled_key_channel(right_us, d, k);

  // Maps sensitivity 0 to 15 onto 1/16 to just under 1 in Q31. Below 3 even a full stick stays in
  // the dead zone: it comes to about 1536 at 2 and about 2048 at 3.
  const std::int64_t scale_q31 = std::int64_t{k} * (1 << 27) + (1 << 27) - 1;
  std::int32_t jx = 0;
  std::int32_t jy = 0;
  std::int64_t trigger_a = 0;
  std::int64_t trigger_b = 0;
  if (joystick.present) {
    jx = ri::stick_axis(joystick.stick[0], scale_q31, false);
    jy = ri::stick_axis(joystick.stick[1], scale_q31, true);
    trigger_a = ri::trigger_axis(joystick.triggers[0], scale_q31);
    trigger_b = ri::trigger_axis(joystick.triggers[1], scale_q31);
  }
  // The fine keys and first trigger count in both modes. The stick and full pitch keys join in
  // joystick mode alone, since otherwise they leave through `absolute_pair`.
  const std::int64_t pitch =
      std::int64_t{fine} + trigger_a * -200 + (joystick_mode ? std::int64_t{jy} + pitch_up - pitch_down : 0);
  const std::int64_t roll = trigger_b * 200 + (joystick_mode ? jx : 0);

  const std::uint32_t thrust_us = held_us[6];
  const std::uint32_t reverse_us = held_us[7];
  // The nonzero test keeps a zero-length frame from counting as held throughout, since 0 >= 0 is
  // true. The override and the button need no key time.
  const bool thrust_whole = joystick.thrust_override || (joystick.present && (joystick.buttons & 2u) != 0) ||
                            (thrust_us > 0 && thrust_us >= d);
  const bool reverse_whole = reverse_us > 0 && reverse_us >= d;
  const std::int64_t balance =
      ri::thrust_key_channel(thrust_us, thrust_whole, d) - ri::thrust_key_channel(reverse_us, reverse_whole, d);
  // Follows forward thrust alone; reverse does not reduce it.
  std::int32_t positive = 0;
  if (thrust_whole) {
    positive = 1536;
  } else if (thrust_us > 0 && d > 0) {
    positive = static_cast<std::int32_t>(std::int64_t{thrust_us} * 1536 / d);
  }
  const bool binding = (keys.held != nullptr && keys.held->contains(key::RETURN)) ||
                       (joystick.present && (joystick.buttons & 1u) != 0);

  MotionChannels out;
  // Uses whether the keys were held, not their scaled value, so it works at sensitivity 0 and is 0
  // when both sides were held.
  out.turn_direction = static_cast<float>((right_us > 0 ? 1 : 0) - (left_us > 0 ? 1 : 0));
  // The 16-bit cast wraps and does not clamp: a sum of 40000 becomes -25536.
  out.vertical_input = static_cast<float>(fm::wrap_cast<std::int16_t>(pitch));
  out.thrust = fm::wrap_cast<std::int32_t>(balance);
  out.roll_limit = positive;
  out.absolute_pair = joystick_mode ? std::array<std::int32_t, 2>{}
                                    : std::array<std::int32_t, 2>{pitch_up + jy - pitch_down, jx + turn_right - turn_left};
  out.absolute_tag = joystick_mode ? NO_ABSOLUTE_STEERING : static_cast<std::uint8_t>(packed >> 8 & 1u);
  out.steering_words = {fm::wrap_cast<std::int16_t>(turn_right - turn_left), fm::wrap_cast<std::int16_t>(roll)};
  out.hold = binding ? 1 : 0;
  out.positive_thrust_binding_active = binding;
  out.fine_pitch_active = fine_up_us > 0 || fine_down_us > 0;
  out.thrust_held = thrust_whole || thrust_us > 0;
  return out;
}

}  // namespace qel_game::craft_steering
