/*
 * Checks the control conversion against exact integer results and the float orientation within
 * small tolerances. The channel tests build their frames through `held_for_frame`, with a set of
 * held keys and no events, apart from one case that passes an event list to get a key held for
 * part of a frame. The expected numbers pin truncation, floor rounding and wrapping, so a rewrite
 * that is equal in real arithmetic can still fail here.
 */
#include "qel_game/families/player_craft/retail_input.hpp"

#include <gtest/gtest.h>

#include <numbers>
#include <vector>

#include "qel_game/families/player_craft/key_hold.hpp"

namespace qel_game::retail_input::retail_input_test {

using craft_steering::MotionChannels;
using key_hold::FrameKeyEvents;

constexpr std::uint32_t JOYSTICK_MODE = 1;
// Applies no limit, so a case can pass 16 and see `from_frame` bring it down to 15.
constexpr std::uint32_t sensitivity(std::uint32_t k) { return k << 16; }

MotionChannels held_for_frame(const HeldKeys& held, std::uint32_t frame_us, std::uint32_t packed,
                              const JoystickState& joystick = {}) {
  // The frame takes the address of `held`. A set written inline in a test's call lives until that
  // full expression ends, which covers this use, and the channels come back by value.
  return MotionChannels::from_frame(FrameKeyEvents{{}, &held, frame_us}, joystick, packed);
}

TEST(RetailInput, FromFrameScalesPitchBySensitivityInTheAlgorithmsOrder) {
  struct Case {
    std::uint32_t k;
    std::int32_t pitch;
  };
  // (20000 × k) / 15 × 3456 / 20000, truncated at each step; 16 counts as 15.
  constexpr Case cases[] = {{15, 3456}, {16, 3456}, {7, 1612}, {1, 230}, {0, 0}};
  // The same key time is read in both modes: outside joystick mode it lands in the pair's first
  // slot, inside it in `vertical_input`, with the pair left at zero.
  for (auto [k, pitch] : cases) {
    const auto up = held_for_frame({key::UP}, 20000, sensitivity(k));
    EXPECT_EQ(up.absolute_pair[0], pitch) << k;
    const auto joystick_down = held_for_frame({key::DOWN}, 20000, sensitivity(k) | JOYSTICK_MODE);
    EXPECT_EQ(joystick_down.vertical_input, static_cast<float>(-pitch)) << k;
    EXPECT_EQ(joystick_down.absolute_pair, (std::array<std::int32_t, 2>{})) << k;
  }
}

TEST(RetailInput, FromFrameTimeChannels) {
  const HeldKeys all = {key::UP, key::S, key::RIGHT, key::SPACE};
  // A zero-length frame must skip the divisions by its length, and no held key may count as a
  // whole frame.
  const auto zero = held_for_frame(all, 0, sensitivity(15));
  EXPECT_EQ(zero.absolute_pair, (std::array<std::int32_t, 2>{}));
  EXPECT_EQ(zero.vertical_input, 0.0f);
  EXPECT_EQ(zero.thrust, 0);
  EXPECT_EQ(zero.roll_limit, 0);
  // A long frame counts as 125,000 µs: held throughout, it is a whole frame.
  const auto long_frame = held_for_frame(all, 200000, sensitivity(15));
  // The hold is cut to the capped frame, so both channels stop at 3456.
  EXPECT_EQ(long_frame.absolute_pair, (std::array<std::int32_t, 2>{3456, 3456}));
  EXPECT_EQ(long_frame.vertical_input, 2304.0f);  // fine pitch from S
  EXPECT_EQ(long_frame.thrust, 65536);
  EXPECT_EQ(long_frame.roll_limit, 1536);
  EXPECT_EQ(long_frame.turn_direction, 1.0f);
  EXPECT_TRUE(long_frame.thrust_held);
  EXPECT_TRUE(long_frame.fine_pitch_active);

  // Space for a quarter of the frame, Right Shift for all of it.
  const std::vector<FrameKeyEvent> events = {{key::SPACE, true, 15000}};
  // Space goes down at 15000 µs and keeps the last 5000 of 20000 µs. The other two keys have no
  // event, so they count as held from the start.
  const HeldKeys held = {key::SPACE, key::RIGHT_SHIFT, key::RETURN};
  const auto part = MotionChannels::from_frame(FrameKeyEvents{events, &held, 20000}, {}, sensitivity(15));
  // 16384 for Space less 65536 for a whole frame of reverse gives -49152.
  EXPECT_EQ(part.thrust, 5000 * 16384 / 5000 - 65536);
  EXPECT_EQ(part.roll_limit, 5000 * 1536 / 20000);
  EXPECT_EQ(part.hold, 1);  // Return binds positive thrust
  EXPECT_TRUE(part.positive_thrust_binding_active);
}

TEST(RetailInput, FromFrameStickDeadZone) {
  struct Case {
    std::uint16_t raw;
    std::int32_t value;
  };
  // At sensitivity 15 the stick word w gives (2w - 65537) >> 3 before the dead zone.
  constexpr Case cases[] = {{41169, 100}, {40769, 0}, {0x8000, 0}, {24368, -100}};
  // 40769 comes to exactly 2000, the edge that still counts as dead, and 24368 comes to -2100, so
  // -100 is left.
  for (auto [raw, value] : cases) {
    const JoystickState stick{.present = true, .stick = {raw, 0x8000}};
    const auto in_mode = held_for_frame({}, 20000, sensitivity(15) | JOYSTICK_MODE, stick);
    EXPECT_EQ(in_mode.steering_words[1], value) << raw;
    // With the mode bit clear, the same stick position moves from the roll word to the pair's
    // sideways slot. The triggers are 0, so nothing else feeds the roll word.
    const auto outside = held_for_frame({}, 20000, sensitivity(15), stick);
    EXPECT_EQ(outside.absolute_pair[1], value) << raw;
    EXPECT_EQ(outside.steering_words[1], 0) << raw;
  }
  // Both button bits are set: bit 1 gives whole-frame thrust without a key, and bit 0 gives the
  // hold.
  const JoystickState thrust_button{.present = true, .stick = {0x8000, 0x8000}, .buttons = 3};
  const auto pressed = held_for_frame({}, 20000, sensitivity(15), thrust_button);
  EXPECT_EQ(pressed.thrust, 65536);
  EXPECT_EQ(pressed.hold, 1);
}

TEST(RetailInput, ControlModeFollowsFullAnalogueOutsideJoystickMode) {
  EXPECT_EQ(held_for_frame({}, 20000, 0).absolute_tag, 0);
  EXPECT_EQ(held_for_frame({}, 20000, 1u << 8).absolute_tag, 1);
  // The joystick mode bit overrides bit 8.
  EXPECT_EQ(held_for_frame({}, 20000, (1u << 8) | JOYSTICK_MODE).absolute_tag, craft_steering::NO_ABSOLUTE_STEERING);
}

TEST(RetailInput, ArcsineTable) {
  const auto& t = retail_arcsine_table();
  EXPECT_EQ(t[0], 0);
  // A twelfth of 65536 is 5461.33, truncated.
  EXPECT_EQ(t[512], 5461);  // 30 degrees
  EXPECT_EQ(t[534], 5722);
  EXPECT_EQ(t[1022], 15732);
  EXPECT_EQ(t[1023], 15923);
}

TEST(RetailInput, AbsoluteSteering) {
  struct Case {
    std::array<std::int32_t, 2> pair;
    std::uint8_t control_mode;
    std::uint16_t heading;
    std::uint16_t pitch;
    std::uint32_t mode;
    std::pair<std::int32_t, std::int32_t> expected;
  };
  // In the levelling case the C++ division truncates -49.4 to -49, and the extra -1 turns that
  // into the floor, -50. Adding 400 / 4 gives 50.
  const Case cases[] = {
      // Straight ahead at heading 0: the full-scale entry, (100 × 15923) >> 14.
      {{100, 0}, 0, 0, 0, 0, {97, 0}},
      // No stick: nothing to steer toward.
      {{0, 0}, 0, 0, 0, 0, {0, 0}},
      // Sideways to the left: the angle is mirrored past half a turn.
      {{0, -100}, 0, 0, 0, 0, {(100 * -32768) >> 14, 0}},
      // The second form folds the difference and levels the pitch.
      {{100, 0}, 1, 0, 400, 1, {(15923 * 200) >> 15, ((200 - 400) * (8192 - 97)) / 32768 - 1 + 100}},
      // The second form needs a nonzero control mode.
      {{100, 0}, 0, 0, 400, 1, {97, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(absolute_steering(c.pair, c.control_mode, c.heading, c.pitch, c.mode), c.expected)
        << c.pair[0] << "," << c.pair[1];
  }
}

TEST(RetailInput, ModelOrientation) {
  // The identity matrix belongs to a heading of a quarter turn, not to heading 0.
  const auto level = model_orientation(0.0f, 0.0f, std::numbers::pi_v<float> / 2.0f);
  const float expected[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(level[i], expected[i], 1e-6f) << i;
  // With no roll, elements 4 and 5 reduce to the cosine and negated sine of the pitch.
  const auto pitched = model_orientation(0.5f, 0.0f, std::numbers::pi_v<float> / 2.0f);
  EXPECT_FLOAT_EQ(pitched[5], -std::sin(0.5f));
  EXPECT_FLOAT_EQ(pitched[4], std::cos(0.5f));
}

TEST(RetailInput, BodyBasisFromRoundedAngleWords) {
  EXPECT_EQ(retail_body_basis_q31(0.0f, 0.0f, 0.0f), hover::HoverBasis::from_angle_words(0, 0, 0));
  const float quarter = std::numbers::pi_v<float> / 2.0f;
  // A lone heading also pins the argument order: it is last in this call and first in
  // `from_angle_words`.
  EXPECT_EQ(retail_body_basis_q31(0.0f, 0.0f, quarter), hover::HoverBasis::from_angle_words(16384, 0, 0));
}

}  // namespace qel_game::retail_input::retail_input_test
