/*
 * Checks the hover arithmetic to the exact integer, so a result that is off by a single unit
 * fails. Tables of inputs and expected words drive the basis, heading and velocity tests, and the
 * axes they use are slightly shorter than 1.0, which is why many floored results sit one unit away
 * from the round figure. The tuning tests reach the same configuration type by two routes: from
 * descriptors filled in by hand, and from a collision entry that is written to bytes and parsed
 * back before it is read.
 */
#include "qel_game/actors/hover.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "testkit/byte_writer.hpp"
#include "testkit/collision_writer.hpp"

namespace qel_game::hover::hover_test {
namespace {

using Velocity = std::array<std::int16_t, 3>;

// A basis given in Q15 values, as the first release's tables list it.
HoverBasis q15(std::array<std::int32_t, 9> v) {
  // The nine values are three rows of x, y, z in the order lateral, up, forward. Multiplying by
  // 65536 turns Q15 into Q31 and fits 32 bits for -32768 to 32767: -32768 becomes exactly -2^31,
  // while +32768 would overflow.
  HoverBasis b;
  for (std::size_t i = 0; i < 3; ++i) {
    b.lateral[i] = v[i] * 65536;
    b.up[i] = v[3 + i] * 65536;
    b.forward[i] = v[6 + i] * 65536;
  }
  return b;
}

TEST(HoverBasis, FromAngleWords) {
  struct Case {
    std::uint16_t heading, pitch, roll;
    std::array<std::int32_t, 9> q15;  // lateral, up, forward
  };
  // In the single-angle rows the other two rotations are zero, so only the last two rows depend on
  // the order in which roll, pitch and heading are applied. The second row shows the heading
  // direction: 0x4000 moves the forward axis from (32766, 0, 0) to (0, 0, 32766).
  constexpr Case kCases[] = {
      {0, 0, 0, {0, 0, -32766, 0, 32766, 0, 32766, 0, 0}},
      {0x4000, 0, 0, {32766, 0, 0, 0, 32766, 0, 0, 0, 32766}},
      // Floored products make the negative entries one unit larger.
      {0x8000, 0, 0, {0, 0, 32767, 0, 32766, 0, -32767, 0, 0}},
      {0, 0x4000, 0, {0, 0, -32766, 32765, 0, 0, 0, -32767, 0}},
      // Positive roll raises the lateral axis toward +y.
      {0, 0, 0x4000, {0, 32766, 0, 0, 0, 32766, 32766, 0, 0}},
      // up.x sums to 32768 and wraps.
      {49084, 48608, 16324, {25, -1695, 32724, -32768, -10, -27, 10, 32723, 1694}},
      {0x1234, 0xFEDC, 0x8765, {-13777, -5909, 29130, 3355, -32216, -4946, 29534, 904, 14151}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(HoverBasis::from_angle_words(c.heading, c.pitch, c.roll), q15(c.q15))
        << c.heading << " " << c.pitch << " " << c.roll;
  }
}

TEST(HoverBasis, TheTwoLowestBitsOfEachWordSelectNothing) {
  // The step 0x0FFC is a multiple of 4, and so are w * 7 and w * 13 even after truncation to 16
  // bits. The low bits therefore start out clear, and the left side sets them to 3, 1 and 2.
  for (std::uint32_t w = 0; w < 0x10000; w += 0x0FFC) {
    const auto h = static_cast<std::uint16_t>(w);
    const auto p = static_cast<std::uint16_t>(w * 7);
    const auto r = static_cast<std::uint16_t>(w * 13);
    EXPECT_EQ(HoverBasis::from_angle_words(h | 3, p | 1, r | 2), HoverBasis::from_angle_words(h & ~3, p & ~3, r & ~3))
        << w;
  }
}

TEST(HoverBasis, HeadingWordFromRadians) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  // Dividing by 65536 changes only the exponent, so this step and half of it are exact in single
  // precision and 0.5f * step is a true tie.
  constexpr float step = 6.2831855f / 65536.0f;  // one angle unit
  struct Case {
    float radians;
    std::uint16_t word;
  };
  // For 1.0 the word is 65536 / 6.2831855, about 10430.4, and -1.0 wraps to 65536 - 10430 = 55106.
  // At 200000 radians the product is near 2.09e9, still below 2^31, but single-precision values
  // there lie 128 apart, so the expected 64768 is a multiple of 128. Evaluating in double
  // precision would give another word.
  const Case kCases[] = {
      {0.0f, 0},        {1.5707964f, 0x4000},   {3.1415927f, 0x8000}, {-1.5707964f, 0xC000},
      {6.2831855f, 0},                                             // a full turn keeps the low 16 bits
      {1.0f, 10430},    {-1.0f, 55106},         {0.5f * step, 1},  // halves round away from zero
      {1.5f * step, 2}, {-0.5f * step, 0xFFFF}, {200000.0f, 64768},   {300000.0f, 0xFFFF},  // saturates to 0x7FFFFFFF
      {-300000.0f, 0},                                                                      // saturates to 0x80000000
      {nan, 0},
  };
  for (auto [radians, word] : kCases) EXPECT_EQ(heading_word_from_radians(radians), word) << radians;
}

// A heading stored from its word reads back as that word, for every word:
// a mover that sets the heading from a word may keep the word.
TEST(HoverBasis, EveryHeadingWordComesBackFromItsRadians) {
  // The counter is 32 bits wide because a 16-bit one could never pass 0xFFFF and the loop would
  // not end. ASSERT stops at the first bad word instead of reporting up to 65536 of them.
  for (std::uint32_t w = 0; w <= 0xFFFF; ++w) {
    const auto word = static_cast<std::uint16_t>(w);
    ASSERT_EQ(saturating_heading_word_from_radians(radians_from_heading_word(word)), word) << w;
  }
}

TEST(HoverBasis, DotProjectsTheLowFortyEightBits) {
  const Q31Axis half_x = {1 << 30, 0, 0};
  EXPECT_EQ(dot_q31(half_x, 0xFFFF), -1);  // x = -1: floor(-0.5)
  EXPECT_EQ(dot_q31(half_x, 0x0003), 1);
  const HoverBasis b = HoverBasis::from_angle_words(0, 0, 0);
  // The lanes are x = 0x0300 = 768, y = 0x0200 = 512 and z = 0x0100 = 256, lowest bits first. With
  // a unit of 32766 / 32768, 512 projects to 511.97 and floors to 511.
  const std::uint64_t packed = 0x1234'0100'0200'0300ull;  // bits 48-63 hold junk
  EXPECT_EQ(dot_q31(b.lateral, packed), -256);            // floor(-32766 * 256 / 32768)
  EXPECT_EQ(dot_q31(b.up, packed), 511);
  EXPECT_EQ(dot_q31(b.forward, packed), 767);
  // An axis of -1.0 times the lane 0x8000 = -32768 gives +32768, which no signed 16-bit word can
  // hold, so the projection has to stay 32 bits wide.
  EXPECT_EQ(dot_q31({std::numeric_limits<std::int32_t>::min(), 0, 0}, 0x8000), 32768);
}

TEST(HoverVelocity, HorizontalDrive) {
  const HoverPhysicsConfig defaults;
  HoverPhysicsConfig wide_threshold;
  // Over 20 ms this rate comes to 100000 × 20000 / 2^20, about 1907, well above the sideways speed
  // of 300 in the row that uses it. The default rate of 0 leaves no such band.
  wide_threshold.projection_threshold_rate_raw = 100000;
  const HoverBasis level = HoverBasis::from_angle_words(0, 0, 0);
  const HoverBasis tilted = HoverBasis::from_angle_words(0x2000, 0x0400, 0xFC00);
  // NaN compares neither above nor below zero, so a direction of NaN must act like 0.
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();

  struct Case {
    const char* what;
    // The configuration and the basis are held by reference, so the rows share the locals declared
    // above, which must outlive the table.
    const HoverPhysicsConfig& config;
    std::int32_t target;
    std::int32_t scale;
    float direction;
    const HoverBasis& basis;
    Velocity in;
    std::uint32_t micros;
    Velocity out;
  };
  // At 20 ms the correction step is 9 and the full acceleration push 26.
  const Case kCases[] = {
      {"error below the push is closed exactly; small sideways speed changes sign",
       defaults,
       1010,
       100,
       1.0f,
       level,
       {1000, 0, 5},
       20000,
       {1010, 0, -3}},
      {"no drive: the lateral step still applies",
       defaults,
       1010,
       100,
       0.0f,
       level,
       {1000, 0, 5},
       20000,
       {1000, 0, -3}},
      {"NaN direction: no drive", defaults, 1010, 100, nan, level, {1000, 0, 5}, 20000, {1000, 0, -3}},
      {"faster than the target: the overspeed rate brakes",
       defaults,
       1000,
       100,
       1.0f,
       level,
       {2000, 0, 0},
       20000,
       {1994, 0, 0}},
      {"reverse drive", defaults, 1000, 100, -1.0f, level, {0, 0, 0}, 20000, {-27, 0, 0}},
      {"within the threshold the whole sideways speed goes",
       wide_threshold,
       1000,
       100,
       0.0f,
       level,
       {0, 0, 300},
       20000,
       {0, 0, 1}},
      {"velocity words wrap", defaults, 40000, 100, 1.0f, level, {32760, 0, 0}, 20000, {-32751, 0, 0}},
      {"drive scale 50", defaults, 2000, 100 / 2, 1.0f, level, {0, 0, 0}, 20000, {12, 0, 0}},
      {"negative drive scale truncates toward zero", defaults, 2000, -33, 1.0f, level, {0, 0, 0}, 20000, {-9, 0, 0}},
      {"tilted body, full frame", defaults, 1500, 100, 1.0f, tilted, {300, -40, 700}, 125000, {458, -62, 775}},
      {"a frame of a second counts as a full one",
       defaults,
       1500,
       100,
       1.0f,
       tilted,
       {300, -40, 700},
       1000000,
       {458, -62, 775}},
  };
  for (const auto& c : kCases) {
    // The drive changes its argument in place, so each row works on a copy. In the wrapping row
    // the push of 26 adds 25 after flooring: 32760 + 25 = 32785, which is -32751 as a 16-bit word.
    Velocity v = c.in;
    apply_horizontal_velocity_raw(c.config, c.target, c.scale, c.direction, c.basis, v, c.micros);
    EXPECT_EQ(v, c.out) << c.what;
  }
}

TEST(HoverVelocity, ExtremeInputsWrapWithoutOverflow) {
  HoverPhysicsConfig extreme;
  // The smallest 32-bit value has no positive counterpart, so plainly negating it or taking its
  // magnitude would be signed overflow.
  extreme.projection_threshold_rate_raw = std::numeric_limits<std::int32_t>::min();
  extreme.correction_rate_raw = std::numeric_limits<std::int32_t>::max();
  extreme.acceleration_raw = std::numeric_limits<std::int16_t>::min();
  const HoverBasis basis = HoverBasis::from_angle_words(0x1234, 0x5678, 0x9ABC);
  Velocity v = {32767, -32768, 12345};
  apply_horizontal_velocity_raw(extreme, std::numeric_limits<std::int32_t>::min(),
                                std::numeric_limits<std::int32_t>::max(), -1.0f, basis, v,
                                std::numeric_limits<std::uint32_t>::max());
  SUCCEED();  // the sanitizers guard the arithmetic
}

TEST(HoverPhysicsConfig, FromDescriptors) {
  using namespace entity_collision_state;
  // The numeric fields hold different values throughout the four descriptors, so two fields
  // swapped in the conversion show up in the comparison.
  const SubAPropulsionDescriptor a{.acceleration_raw = 1, .overspeed_correction_raw = -2, .target_speed_base_raw = 3};
  const SubBLateralDescriptor b{.projection_threshold_rate_raw = 4, .correction_rate_raw = 5};
  // A surface mode of -1 must read as true, since any nonzero value counts. The two 0xEE bytes
  // have no counterpart in the expected configuration.
  const SubCLiftDescriptor c{.base_clearance_raw = 6,
                             .lift_range_raw = 7,
                             .strength_raw = 8,
                             .near_boost_range_raw = 9,
                             .damping_range_raw = 10,
                             .surface_mode_raw = -1,
                             .offset_sample_raw = 0,
                             .reserved_at_0x0e = {0xEE, 0xEE}};
  // A negative divisor is accepted; only 0 is refused.
  const SubDSteeringDescriptor d{.steering_divisor_raw = -11,
                                 .couple_yaw_into_roll_raw = 0,
                                 .enable_pitch_steering_raw = 12,
                                 .forward_probe_raw = -13,
                                 .lateral_probe_raw = 14,
                                 .classifier_flags = 15,
                                 .reserved_at_0x0b = 16};
  const auto config = HoverPhysicsConfig::from_descriptors(a, b, c, d, 0x20);
  // Dereferencing an empty optional is undefined, so the test must end here if there is no value.
  ASSERT_TRUE(config);
  // The extra parentheses keep the preprocessor from splitting the initialiser into macro
  // arguments at its commas.
  EXPECT_EQ(*config, (HoverPhysicsConfig{
                         .projection_threshold_rate_raw = 4,
                         .correction_rate_raw = 5,
                         .steering_divisor_raw = -11,
                         .state_policy = 0x20,
                         .strength_raw = 8,
                         .base_clearance_raw = 6,
                         .lift_range_raw = 7,
                         .near_boost_range_raw = 9,
                         .damping_range_raw = 10,
                         .surface_mode = true,
                         .offset_sample = false,
                         .acceleration_raw = 1,
                         .overspeed_correction_raw = -2,
                         .target_speed_base_raw = 3,
                         .steering_tail = {12, -13, 14, 15, 16},
                         .couple_yaw_into_roll = false,
                     }));

  // Only the divisor differs from the accepted set, so the refusal can come from nothing else.
  SubDSteeringDescriptor no_divisor = d;
  no_divisor.steering_divisor_raw = 0;
  EXPECT_FALSE(HoverPhysicsConfig::from_descriptors(a, b, c, no_divisor, 0));
  EXPECT_FALSE(HoverPhysicsConfig::from_descriptors(std::nullopt, b, c, d, 0));
  EXPECT_FALSE(HoverPhysicsConfig::from_descriptors(a, std::nullopt, c, d, 0));
  EXPECT_FALSE(HoverPhysicsConfig::from_descriptors(a, b, std::nullopt, d, 0));
  EXPECT_FALSE(HoverPhysicsConfig::from_descriptors(a, b, c, std::nullopt, 0));
}

qel_formats::collision::CollisionEntry craft_entry(std::int32_t steering_divisor) {
  testkit::CollisionSpec blueprint;
  // The word 0x18 written at 192 must come back as the state policy. Component C is 2 + 2 + 4 + 2
  // + 2 + 1 + 1 + 2 = 16 bytes, D is 12, and the order of the writes is the record layout.
  blueprint.u32_at(192, 0x18)
      .component('A', testkit::propulsion_component(1500, -250, 3200))
      .component('B', testkit::ByteWriter().i32(40).i32(600).bytes())
      .component('C', testkit::ByteWriter().i16(160).i16(130).i32(0x800000).i16(90).i16(210).u8(0).u8(7).u16(0).bytes())
      .component('D', testkit::ByteWriter().i32(steering_divisor).u8(0).u8(1).i16(-2).i16(3).u8(4).u8(5).bytes());
  auto model = qel_formats::collision::parse_collision(testkit::CollisionWriter().entry(blueprint).section().payload);
  // ASSERT_TRUE expands to a bare return, which a function that returns a value cannot contain.
  EXPECT_TRUE(model);
  return model->entries.at(0);
}

TEST(HoverPhysicsConfig, FromTheCraftsCollisionEntry) {
  const auto config = HoverPhysicsConfig::from_record(craft_entry(30));
  ASSERT_TRUE(config);
  // Apart from offset_sample, these values differ from the defaults, so a field left unread would
  // show. The raw offset byte 7 reads as true.
  EXPECT_EQ(*config, (HoverPhysicsConfig{
                         .projection_threshold_rate_raw = 40,
                         .correction_rate_raw = 600,
                         .steering_divisor_raw = 30,
                         .state_policy = 0x18,
                         .strength_raw = 0x800000,
                         .base_clearance_raw = 160,
                         .lift_range_raw = 130,
                         .near_boost_range_raw = 90,
                         .damping_range_raw = 210,
                         .surface_mode = false,
                         .offset_sample = true,
                         .acceleration_raw = 1500,
                         .overspeed_correction_raw = -250,
                         .target_speed_base_raw = 3200,
                         .steering_tail = {1, -2, 3, 4, 5},
                         .couple_yaw_into_roll = false,
                     }));
  EXPECT_FALSE(HoverPhysicsConfig::from_record(craft_entry(0)));

  // Longer components are read from their leading bytes; shorter or missing ones give none.
  const auto resized = [](char tag, std::ptrdiff_t by) {
    auto entry = craft_entry(30);
    for (auto& c : entry.subsections) {
      // The size is made signed before `by` is added so that -1 shortens the data by one byte.
      if (c.tag == tag) c.data.resize(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(c.data.size()) + by));
    }
    return entry;
  };
  // Two empty optionals would also compare equal, but `config` was asserted to hold a value, so
  // this proves the longer entry was read.
  EXPECT_EQ(HoverPhysicsConfig::from_record(resized('C', 4)), config);
  for (char tag : {'A', 'B', 'C', 'D'}) {
    EXPECT_FALSE(HoverPhysicsConfig::from_record(resized(tag, -1))) << tag;
    // A fresh entry for each tag ensures that exactly one component is absent.
    auto without = craft_entry(30);
    std::erase_if(without.subsections, [&](const auto& c) { return c.tag == tag; });
    EXPECT_FALSE(HoverPhysicsConfig::from_record(without)) << tag;
  }
}

}  // namespace
}  // namespace qel_game::hover::hover_test
