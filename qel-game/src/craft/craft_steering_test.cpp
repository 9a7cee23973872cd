/*
 * Runs the steering step on small hand-built craft and compares exact words, so a change in
 * rounding, operation order or integer width shows up as a failed number. `Bench` owns the craft,
 * the yaw and a stub for absolute steering; `frame` and `steering` build the input. Most cases run
 * at both ends of the frame range, where truncation and overflow matter. The last test covers the
 * helpers around the step.
 */
#include "qel_game/craft/craft_steering.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <numbers>

namespace qel_game::craft_steering::craft_steering_test {
namespace {

constexpr std::uint32_t SHORT = 8000;   // the shortest paced frame
constexpr std::uint32_t LONG = 125000;  // the longest frame; its products overflow 32 bits

// Returns a preset correction and records what it was asked. The records are mutable because the
// interface's method is const.
class RecordingAbsoluteSteering final : public AbsoluteSteering {
 public:
  std::pair<std::int32_t, std::int32_t> answer{0, 0};
  mutable int calls = 0;
  mutable std::uint16_t yaw = 0, pitch = 0;
  mutable bool vtol = false;
  std::pair<std::int32_t, std::int32_t> absolute_steering(const MotionChannels&, std::uint16_t yaw_word,
                                                          std::uint16_t pitch_word, bool is_vtol) const override {
    ++calls;
    yaw = yaw_word;
    pitch = pitch_word;
    vtol = is_vtol;
    return answer;
  }
};

// A craft in the given mode with words for its angles, and a body to steer.
struct Bench {
  PlayerCraft craft;
  float yaw = 0.0f;
  // Differs from the angles the tests set, so a basis taken from here can be told from one built
  // from angles.
  HoverBasis stored = HoverBasis::from_angle_words(0x1111, 0x2222, 0x3333);
  bool basis_from_angles = true;
  RecordingAbsoluteSteering absolute;

  Bench(std::uint8_t mode, std::uint16_t pitch = 0, std::uint16_t roll = 0, std::uint16_t yaw_word = 0) {
    craft.movement_style = mode;
    craft.pitch = radians_from_angle_word(pitch);
    craft.roll = radians_from_angle_word(roll);
    yaw = radians_from_angle_word(yaw_word);
    // With this divisor a steering of 1000 gives a rate of 1000 × 52 / 28 = 1857, the figure
    // behind the yaw results below. Fuel above 0 keeps VTOL pitch control on.
    craft.steering_divisor = 28;
    craft.fuel = 1000;
  }
  SteeringOutcome steer(const SteeringInput& input) {
    // The body holds references to this bench's yaw and stored basis, so a turn is written back
    // and carries over to the next `steer` call.
    return steer_player_craft(craft, {yaw, basis_from_angles, stored}, input, absolute);
  }
  std::uint16_t yaw_word() const { return angle_word(yaw); }
  std::uint16_t pitch_word() const { return angle_word(craft.pitch); }
  std::uint16_t roll_word() const { return angle_word(craft.roll); }
};

// Leaves `dead` and `possessing` false; tests for those states set them afterwards. The default
// channels carry no absolute steering.
SteeringInput frame(std::uint32_t step, MotionChannels channels = {}, std::uint8_t self_righting = 0) {
  return {.frame_step_us = step, .channels = channels, .self_righting = self_righting};
}

MotionChannels steering(std::int16_t a, std::int16_t b = 0) { return {.steering_words = {a, b}}; }

TEST(CraftSteering, AngleWordsRoundTripThroughSignedRadians) {
  EXPECT_EQ(angle_word(std::numbers::pi_v<float>), 0x8000);
  EXPECT_EQ(angle_word(-std::numbers::pi_v<float> / 2), 0xC000);
  EXPECT_EQ(angle_word(std::numeric_limits<float>::quiet_NaN()), 0);
  // 0x8000 is half a turn and reads back as −π, not π, because the word is taken as signed.
  EXPECT_FLOAT_EQ(radians_from_angle_word(0x8000), -std::numbers::pi_v<float>);
  EXPECT_FLOAT_EQ(radians_from_angle_word(0x4000), std::numbers::pi_v<float> / 2);
  // Steps of 0x101 visit 256 words from 0 to 0xffff, both ends included, so positive and negative
  // angles are both covered.
  for (std::uint32_t w = 0; w < 0x10000; w += 0x101) {
    EXPECT_EQ(angle_word(radians_from_angle_word(static_cast<std::uint16_t>(w))), w);
  }
}

TEST(CraftSteering, YawStepInBothModes) {
  struct Case {
    std::uint8_t mode;
    std::uint32_t step;
    std::int16_t steer_a, steer_b;
    std::int32_t divisor;
    std::uint16_t yaw_after;
  };
  constexpr Case kCases[] = {
      // ((1000 × 52 / 28) × (a >> 2)) >> 15
      {player::HOVER, SHORT, 1000, 0, 28, static_cast<std::uint16_t>(-113)},
      {player::HOVER, LONG, 600, 400, 28, static_cast<std::uint16_t>(-1770)},
      {player::VTOL, LONG, 1000, 0, 28, static_cast<std::uint16_t>(-1770)},
      // The shift floors: a left turn is one word larger.
      {player::HOVER, SHORT, -1000, 0, 28, 114},
      {player::HOVER, LONG * 4, 1000, 0, 28, static_cast<std::uint16_t>(-1770)},  // the step is capped
      {player::HOVER, LONG, 1000, 0, 0, 0},
      {player::VTOL, LONG, 1000, 0, 0, 0},
  };
  for (const auto& c : kCases) {
    // Yaw starts at 0, so the result is the turn negated, as a word. At the longest frame 1857 ×
    // 31250 >> 15 is 1770; the 600 and 400 case shows that the two steering words are added first.
    Bench b(c.mode);
    b.craft.steering_divisor = c.divisor;
    b.steer(frame(c.step, steering(c.steer_a, c.steer_b)));
    EXPECT_EQ(b.yaw_word(), c.yaw_after) << int(c.mode) << " " << c.step << " " << c.steer_a << " " << c.divisor;
  }
}

TEST(CraftSteering, HoverLiftOffset) {
  struct Case {
    float lift;
    float vertical;
    float lift_after;
  };
  constexpr Case kCases[] = {
      {0, 1000, -500},          {0, -1001, 500},  // halved toward zero
      {0x3000, -10000, 0x3000}, {-2048, 100, -2048}, {100000, 0, 0x3000}, {0, 1e9f, -2048},
  };
  for (const auto& c : kCases) {
    Bench b(player::HOVER);
    // The offset is clamped after half the vertical input is taken off: 0x3000 + 5000 stays at
    // 0x3000. An input of 1e9 is first cut to 32767, and its half still passes the lower limit of
    // −2048.
    b.craft.lift_offset = c.lift;
    const auto out = b.steer(frame(SHORT, {.vertical_input = c.vertical}));
    EXPECT_EQ(b.craft.lift_offset, c.lift_after) << c.lift << " " << c.vertical;
    EXPECT_EQ(out.code, SteeredHover);
    EXPECT_EQ(out.status, STATUS_NOT_VTOL);
  }
}

TEST(CraftSteering, HoverKeepsAttitudeAndHandsOnItsWords) {
  Bench b(player::HOVER, 0x1234, 0x4321, 0x0800);
  b.craft.stored_angle_words = 0xAAAA5555;
  // This frame does turn the craft: yaw goes from 0x0800 down by 1770, which is why the basis
  // check below can tell old yaw from new.
  const auto out = b.steer(frame(LONG, {.thrust = 0x10000, .steering_words = {1000, 0}}));
  EXPECT_EQ(b.pitch_word(), 0x1234);
  EXPECT_EQ(b.roll_word(), 0x4321);
  EXPECT_EQ(out.thrust_bits, std::bit_cast<std::uint32_t>(1.0f));
  EXPECT_EQ(out.packed_angle_words, 0xAAAA5555u);
  // The basis is the one before the turn.
  EXPECT_EQ(out.basis, HoverBasis::from_angle_words(0x0800, 0x1234, 0x4321));
  b.basis_from_angles = false;
  EXPECT_EQ(b.steer(frame(LONG)).basis, b.stored);
}

// Each expected word follows from E = step >> 10, which is 122 for the longest frame and 7 for the
// shortest. Roll 0x2000 loses 122 × 8192 >> 8 = 3904 and leaves 4288. In the levelling case 3000 /
// −6 = −500 is cut to −100, which lowers the pitch by 178 to 2822; self-righting 2 then takes 527
// more and leaves 2295.
TEST(CraftSteering, VtolRollAndPitchGolden) {
  struct Case {
    const char* name;
    std::uint32_t step;
    MotionChannels channels;
    std::uint8_t self_righting;
    std::uint16_t pitch, roll;
    std::uint16_t pitch_after, roll_after;
  };
  const Case kCases[] = {
      {"roll levels by E/256", LONG, {}, 0, 0, 0x2000, 0, 4288},
      {"roll after a turn", SHORT, steering(1000), 0, 0, 0x2000, 0, 7859},
      {"vertical input pitches", LONG, {.vertical_input = 1000}, 0, 0, 0, 1771, 0},
      // (−32768 × 58035) >> 15 = −58035, wrapping to 7501.
      {"pitch word wraps", LONG, {.vertical_input = -40000}, 0, 0, 0, 7501, 0},
      {"self-righting 1", LONG, {}, 1, 0x1000, 0, 3120, 0},
      {"self-righting 15 from level", SHORT, {}, 15, 0, 0, 67, 0},
      {"settings above 15 act as 15", SHORT, {}, 40, 0, 0, 67, 0},
      {"self-righting 15 far below adds the extra pull",
       LONG,
       {},
       15,
       static_cast<std::uint16_t>(-20000),
       0,
       static_cast<std::uint16_t>(-14730),
       0},
      {"self-righting 5 above the target", LONG, {}, 5, 0x3000, 0, 9662, 0},
      {"levelling term clamped to the roll limit", LONG, {.roll_limit = 100}, 2, 3000, 0, 2295, 0},
      // A hold byte turns the levelling term off: only self-righting 2 acts.
      {"hold stops levelling", LONG, {.roll_limit = 100, .hold = 1}, 2, 3000, 0, 2429, 0},
  };
  for (const auto& c : kCases) {
    // Yaw starts at 0 and fuel at 1000, so the roll levels, the pitch responds and the status is
    // 1.
    Bench b(player::VTOL, c.pitch, c.roll);
    const auto out = b.steer(frame(c.step, c.channels, c.self_righting));
    EXPECT_EQ(b.pitch_word(), c.pitch_after) << c.name;
    EXPECT_EQ(b.roll_word(), c.roll_after) << c.name;
    EXPECT_EQ(out.code, SteeredVtol) << c.name;
    EXPECT_EQ(out.status, 1u) << c.name;
  }
}

TEST(CraftSteering, VtolOutcomeWords) {
  Bench b(player::VTOL, 0x0123, 0x2000);
  const auto out = b.steer(frame(SHORT, {.thrust = -5, .steering_words = {1000, 0}}));
  EXPECT_EQ(out.packed_angle_words, (std::uint32_t{8079} << 16) | 0x0123);  // K = roll − yaw step
  // In VTOL the thrust is passed on as raw bits, so −5 appears in two's complement and not as a
  // float.
  EXPECT_EQ(out.thrust_bits, 0xFFFFFFFBu);
  EXPECT_EQ(out.basis, HoverBasis::from_angle_words(0, 0x0123, 0x2000));
}

TEST(CraftSteering, VtolWithoutFuelTurnsOnlyYawAndRoll) {
  Bench b(player::VTOL, 0x1000, 0x2000);
  b.craft.fuel = 0;
  // The vertical input and self-righting 1 would both move the pitch if there were fuel. Without
  // it the roll is not levelled either: it ends at 8192 − 113 = 8079, where a fuelled craft would
  // end at 7859.
  const auto out = b.steer(frame(SHORT, {.vertical_input = 5000, .steering_words = {1000, 0}}, 1));
  EXPECT_EQ(b.pitch_word(), 0x1000);
  EXPECT_EQ(b.roll_word(), 0x2000 - 113);
  EXPECT_EQ(b.yaw_word(), static_cast<std::uint16_t>(-113));
  EXPECT_EQ(out.status, 0u);
  VtolFallback fallback;
  fallback.note(out, 0x123456789);
  EXPECT_TRUE(fallback.pending);
  EXPECT_EQ(fallback.position_raw, 0x123456789u);
  // A second note overwrites the first, so the earlier position is gone although the fallback is
  // still pending.
  fallback.note(out, std::nullopt);
  EXPECT_TRUE(fallback.pending);
  EXPECT_EQ(fallback.position_raw, std::nullopt);
}

TEST(CraftSteering, VtolLiftOffsetSinks) {
  // The offset sinks by step / 64: 125 for the short frame. The long frame would take 1953, more
  // than is there, and stops at 0.
  for (auto [step, after] : {std::pair{SHORT, 875.0f}, {LONG, 0.0f}}) {
    Bench b(player::VTOL);
    b.craft.lift_offset = 1000;
    b.steer(frame(step));
    EXPECT_EQ(b.craft.lift_offset, after) << step;
  }
}

TEST(CraftSteering, AbsoluteSteeringReplacesTheWordSum) {
  Bench b(player::HOVER, 0x0200, 0, 0x0100);
  b.absolute.answer = {-1000, 1000};  // steering correction, vertical correction
  // Tag 0 turns absolute steering on, so the 30000 must have no effect; were it still added, the
  // yaw would turn much further.
  b.steer(frame(SHORT, {.vertical_input = 0, .absolute_tag = 0, .steering_words = {30000, 0}}));
  EXPECT_EQ(b.absolute.calls, 1);
  EXPECT_EQ(b.absolute.yaw, 0x0100);
  EXPECT_EQ(b.absolute.pitch, 0x0200);
  EXPECT_FALSE(b.absolute.vtol);
  EXPECT_EQ(b.yaw_word(), 0x0100 - 113);  // the second word (0) minus −1000
  // The vertical correction is added to an input of 0, and Hover takes off half of 1000.
  EXPECT_EQ(b.craft.lift_offset, -500);
  Bench none(player::HOVER);
  none.steer(frame(SHORT));
  EXPECT_EQ(none.absolute.calls, 0);
}

// Thrust adds 4 × (step >> 4) to the spin, up to 0x18000; coasting takes off half that, down to
// 0x10000. Loads 0x4000 and 0x4001 sit on either side of the change in fall rate: 1953 is LONG >>
// 6, while 1000 is SHORT >> 3. The phase follows the spin from before the frame, so the second
// case gives 11718 although the spin has already risen.
TEST(CraftSteering, RotorGolden) {
  struct Case {
    std::uint32_t step;
    bool thrust;
    std::int32_t spin, load;
    std::int32_t spin_after, load_after;
    std::uint16_t phase_after;
  };
  constexpr Case kCases[] = {
      {SHORT, true, 0x10000, 8192, 0x10000 + 2000, 0x10000, 750},
      {LONG, true, 0x10000, 8192, 0x10000 + 31248, 0x10000, 11718},  // (0x6000 × a) >> 18 in 64 bits
      {LONG, true, 0x18000, 8192, 0x18000, 0x10000, static_cast<std::uint16_t>(((0x8000 + 0x6000) * 125000ull) >> 18)},
      {LONG, false, 0x18000, 0x10000, 0x18000 - 15624, 0x10000 - 15624,
       static_cast<std::uint16_t>(((0x8000 + 0x6000) * 125000ull) >> 18)},
      {LONG, false, 0x10000, 0x4000, 0x10000, 0x4000 - 1953, 11718},
      {LONG, false, 0x10000, 9000, 0x10000, 8192, 11718},
      {SHORT, false, 0x10000, 0x4001, 0x10000, 0x4001 - 1000, 750},
  };
  for (const auto& c : kCases) {
    // The rotor does not depend on the mode, so both must give the same numbers.
    for (auto mode : {player::HOVER, player::VTOL}) {
      Bench b(mode);
      b.craft.rotor_spin = c.spin;
      b.craft.rotor_load = c.load;
      b.steer(frame(c.step, {.thrust = c.thrust ? 1 : 0}));
      EXPECT_EQ(b.craft.rotor_spin, c.spin_after) << c.step << " " << c.spin << " " << c.load;
      EXPECT_EQ(b.craft.rotor_load, c.load_after) << c.step << " " << c.spin << " " << c.load;
      EXPECT_EQ(angle_word(b.craft.rotor_phase), c.phase_after) << c.step << " " << c.spin << " " << c.load;
    }
  }
}

// Rising steps round down and falling steps round up. At the longest frame 0xfffe stays where it
// is on the way up, while on the way down 1 reaches 0 even in the shortest frame.
TEST(CraftSteering, BlendsEaseWithoutOvershoot) {
  struct Case {
    std::uint8_t mode;
    std::uint32_t step;
    std::uint16_t before, after;
  };
  constexpr Case kCases[] = {
      {player::HOVER, SHORT, 0, 999},        {player::HOVER, LONG, 0, 15624},
      {player::HOVER, LONG, 0xffff, 0xffff}, {player::HOVER, LONG, 0xfffe, 0xfffe},
      {player::VTOL, SHORT, 0xffff, 64535},  {player::VTOL, LONG, 0xffff, 49910},
      {player::VTOL, SHORT, 1, 0},           {player::VTOL, LONG, 0, 0},
  };
  for (const auto& c : kCases) {
    Bench b(c.mode);
    b.craft.hover_blend = c.before;
    b.craft.lift_blend = c.before;
    b.steer(frame(c.step));
    EXPECT_EQ(b.craft.hover_blend, c.after) << int(c.mode) << " " << c.step << " " << c.before;
    EXPECT_EQ(b.craft.lift_blend, c.after) << int(c.mode) << " " << c.step << " " << c.before;
  }
  Bench rising(player::HOVER);
  rising.craft.hover_blend = 0;
  for (int i = 0; i < 2000; ++i) rising.steer(frame(LONG));
  // The rise stalls once the remaining gap is too small to give a whole step, so it ends near
  // 0xffff without reaching it.
  EXPECT_LT(rising.craft.hover_blend, 0xffff);
  EXPECT_GT(rising.craft.hover_blend, 0xff00);
}

TEST(CraftSteering, PossessionSwitchesToHoverAndOnlyEasesTheBlends) {
  Bench b(player::VTOL, 0x0400, 0x0500, 0x0600);
  b.craft.hover_blend = 0;
  b.craft.lift_blend = 0;
  b.craft.stored_angle_words = 77;
  b.craft.lift_offset = 300;
  // Copied before the step, so the expected values below come from the untouched craft.
  const PlayerCraft before = b.craft;
  // Every control is set and the craft starts in VTOL, so a possession branch that let any of them
  // through would show in yaw, spin or lift.
  SteeringInput input = frame(LONG, {.vertical_input = 9000, .thrust = 1, .steering_words = {5000, 0}}, 3);
  input.possessing = true;
  const auto out = b.steer(input);
  EXPECT_EQ(out.code, SteeredHover);
  EXPECT_EQ(out.packed_angle_words, 77u);
  EXPECT_EQ(out.thrust_bits, 0u);
  EXPECT_EQ(out.status, STATUS_NOT_VTOL);
  EXPECT_EQ(out.basis, HoverBasis::from_angle_words(0x0600, 0x0400, 0x0500));
  EXPECT_EQ(b.craft.movement_style, player::HOVER);
  EXPECT_EQ(b.craft.hover_blend, 15624);
  EXPECT_EQ(b.craft.lift_blend, 15624);
  PlayerCraft expected = before;
  expected.movement_style = player::HOVER;
  expected.hover_blend = expected.lift_blend = 15624;
  EXPECT_EQ(b.craft.rotor_spin, expected.rotor_spin);
  EXPECT_EQ(b.craft.lift_offset, expected.lift_offset);
  EXPECT_EQ(b.yaw_word(), 0x0600);
}

// Uses controls that would move a living craft: VTOL would lower the blends and thrust would raise
// the spin. The last two checks compare with the values a new craft starts with.
TEST(CraftSteering, DeadCraftKeepsEverything) {
  Bench b(player::VTOL, 0x0400, 0x0500, 0x0600);
  SteeringInput input = frame(LONG, {.vertical_input = 9000, .thrust = 1, .steering_words = {5000, 0}}, 3);
  input.dead = true;
  const auto out = b.steer(input);
  EXPECT_EQ(out.code, NotSteeredDead);
  EXPECT_EQ(b.pitch_word(), 0x0400);
  EXPECT_EQ(b.roll_word(), 0x0500);
  EXPECT_EQ(b.yaw_word(), 0x0600);
  EXPECT_EQ(b.craft.rotor_spin, 0x10000);
  EXPECT_EQ(b.craft.hover_blend, 0xffff);
}

TEST(CraftSteering, AroundTheStep) {
  struct Sensitivity {
    float setting;
    std::uint8_t value;
  };
  // Covers both clamps and the rounding of halves: 0.5 × 15 = 7.5 gives 8.
  for (auto [setting, value] : {Sensitivity{0, 0}, {0.5f, 8}, {1, 15}, {2, 15}, {-1, 0}, {0.1f, 2}}) {
    EXPECT_EQ(steering_sensitivity(setting), value) << setting;
  }
  EXPECT_EQ(motion_flags_word(15, 2, 1), 0x000F0201u);
  // Joystick mode 2 leaves bit 0 clear, as that bit is set for mode 1 alone.
  EXPECT_EQ(motion_flags_word(3, 0, 2), 0x00030000u);
  PlayerCraft craft;
  // An odd spin shows the truncation: 0x10001 × 3 / 2 is 0x18001, with the half dropped.
  craft.rotor_spin = 0x10001;
  craft.rotor_load = 0x10000;
  const auto fan = fan_sound_params(craft);
  EXPECT_EQ(fan.rate_a, 0x18001);
  EXPECT_EQ(fan.first_volume_a, 0x10000);
  EXPECT_EQ(fan.volume_a, 0x10000 / 6);
  EXPECT_EQ(fan.rate_b, 0x8000);
  EXPECT_EQ(fan.volume_b, 0x8000 + 8192);
}

}  // namespace
}  // namespace qel_game::craft_steering::craft_steering_test
