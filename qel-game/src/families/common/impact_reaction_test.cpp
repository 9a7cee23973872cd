/*
 * Table-driven and single-case tests check `apply_impact_reaction` and its zero-strength variant
 * with exact integers. Each test builds a body and a `WorldFx`, whose random state feeds the angle
 * jitter, makes one call, then compares the returned record, the changed body and the random state
 * left behind. The same final state recurs because a reaction makes three draws, and these tests
 * start them from state 0. Refused reactions must leave both the body and the random state as they
 * were.
 */
#include "qel_game/families/common/impact_reaction.hpp"

#include <gtest/gtest.h>

#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::impact_reaction::impact_reaction_test {

// The bit that lets a body react. Without it the result is `EnableBitClear`, whatever the other
// flags say.
constexpr std::uint32_t REACTS = IMPACT_REACTS_BIT;

// One reaction with its inputs and the exact results expected. The arithmetic is fixed-point with
// 32-bit wrapping, so the rows cover rounding, wrapping and sign as well as ordinary values.
struct AppliedCase {
  const char* name;
  std::uint16_t mass;
  std::int32_t strength;
  std::array<std::int16_t, 3> direction;
  std::uint32_t random_before;
  // 0x400000 / mass × strength, wrapped to 32 bits, then >> 16. For mass 64 and strength 1000 that
  // is 0x10000 × 1000 >> 16 = 1000.
  std::int32_t gain;
  // Direction × gain >> 15 for each axis. The shift rounds down, so 100 × 1000 gives 3 while -100
  // × 1000 gives -4.
  std::array<std::int16_t, 3> linear;
  // The upper 16 bits of each random state, so 0x269EC3 gives 0x26 = 38. The order is heading,
  // roll, pitch, unlike `turns`, so the second sample, 7719, drives the third turn.
  std::array<std::uint16_t, 3> samples;
  std::array<std::int16_t, 3> turns;  // heading, pitch, roll
  std::uint32_t random_after;
};

// The random states from 0 are 0x269EC3, 0x1E278E7A and 0xD2F65B55.
constexpr AppliedCase kAppliedCases[] = {
    {"mass 64, strength 1000",
     64,
     1000,
     {100, -100, 0},
     0,
     1000,
     {3, -4, 0},
     {38, 7719, 54006},
     {-1024, -973, -1017},
     0xd2f65b55},
    // 0x400000 × 0x10000 wraps to 0.
    {"product wraps to no gain",
     1,
     0x10000,
     {100, -100, 7},
     0,
     0,
     {0, 0, 0},
     {38, 7719, 54006},
     {-1024, -1024, -1024},
     0xd2f65b55},
    // 0x400000 / 0xffff = 64; 64 × 256 >> 16 = 0.
    {"heavy body, no gain",
     0xffff,
     0x100,
     {3000, 3000, 3000},
     0,
     0,
     {0, 0, 0},
     {38, 7719, 54006},
     {-1024, -1024, -1024},
     0xd2f65b55},
    // A negative gain turns against the direction; the jitters fall below -1024.
    {"negative strength",
     64,
     -1000,
     {100, -100, 0},
     0,
     -1000,
     {-4, 3, 0},
     {38, 7719, 54006},
     {-1025, -1076, -1032},
     0xd2f65b55},
    // 0x10000 × 0x8000 wraps to -2^31: the gain is -32768, and -0x8000 × -32768 >> 15 = 0x8000 keeps its low bits.
    {"wrapped gain and 16-bit delta",
     64,
     0x8000,
     {-0x8000, 0x7fff, 1},
     0,
     -32768,
     {-32768, -32767, -1},
     {38, 7719, 54006},
     {-1025, -2711, -1265},
     0xd2f65b55},
};

// Compares both the returned deltas and the body they were added to, so a reaction that reports
// the right numbers but applies them wrongly still fails.
TEST(ImpactReaction, AppliedReactionsFollowTheFirstReleasesArithmetic) {
  for (const AppliedCase& c : kAppliedCases) {
    world_fx::WorldFx fx;
    fx.random.state = c.random_before;
    // The pitch starts just above zero so that the negative turn wraps it: 0x0010 - 973 becomes
    // 0xfc43 in the first row.
    ImpactReactionBody body{.flags = REACTS,
                            .mass = c.mass,
                            .velocity_raw = {10, 20, 30},
                            .heading = 0x1000,
                            .pitch = 0x0010,
                            .roll = 0xfff0};
    const auto result = apply_impact_reaction(body, 77, c.strength, pack_impact_direction(c.direction), fx);
    ASSERT_TRUE(result.has_value()) << c.name;
    // The outcome is a variant. Stopping here on the wrong alternative keeps the checks below from
    // dereferencing null.
    const auto* applied = std::get_if<AppliedImpactReaction>(&*result);
    ASSERT_NE(applied, nullptr) << c.name;
    EXPECT_EQ(applied->scale_raw, c.gain) << c.name;
    EXPECT_EQ(applied->linear_delta_xyz_raw, c.linear) << c.name;
    EXPECT_EQ(applied->random_samples_heading_roll_pitch_low16, c.samples) << c.name;
    EXPECT_EQ(applied->angular_delta_heading_pitch_roll_raw, c.turns) << c.name;
    EXPECT_FALSE(applied->network_request.has_value()) << c.name;
    EXPECT_EQ(fx.random.state, c.random_after) << c.name;
    // The sums are computed as int and narrowed back to 16 bits, the width the body stores.
    const std::array<std::int16_t, 3> velocity{static_cast<std::int16_t>(10 + c.linear[0]),
                                               static_cast<std::int16_t>(20 + c.linear[1]),
                                               static_cast<std::int16_t>(30 + c.linear[2])};
    EXPECT_EQ(body.velocity_raw, velocity) << c.name;
    EXPECT_EQ(body.heading, static_cast<std::uint16_t>(0x1000 + c.turns[0])) << c.name;
    EXPECT_EQ(body.pitch, static_cast<std::uint16_t>(0x0010 + c.turns[1])) << c.name;
    EXPECT_EQ(body.roll, static_cast<std::uint16_t>(0xfff0 + c.turns[2])) << c.name;
  }
}

// The deltas are 3 and -4, as for mass 64 in the table, and the start values sit at the limits:
// 32767 + 3 becomes -32766 and -32768 - 4 becomes 32764.
TEST(ImpactReaction, VelocityAndAnglesWrapInSixteenBits) {
  world_fx::WorldFx fx;
  ImpactReactionBody body{.flags = REACTS, .mass = 64, .velocity_raw = {32767, -32768, 0}, .heading = 0x0100};
  const auto result = apply_impact_reaction(body, 1, 1000, pack_impact_direction({100, -100, 0}), fx);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(body.velocity_raw, (std::array<std::int16_t, 3>{-32766, 32764, 0}));
  EXPECT_EQ(body.heading, 0xfd00);  // 0x100 - 1024 wraps below zero
}

// Pins the order of the checks: enable bit, suppression bit, then mass. A suppressed body of zero
// mass therefore reports suppression, not the mass error.
TEST(ImpactReaction, SuppressionAndZeroMassChangeNothing) {
  struct Case {
    const char* name;
    std::uint32_t flags;
    std::uint16_t mass;
    std::optional<ImpactReactionSuppression> suppression;  // none: the zero-mass failure
  };
  const Case cases[] = {
      {"enable bit clear", 0, 64, ImpactReactionSuppression::EnableBitClear},
      {"suppressed", REACTS | IMPACT_SUPPRESSED_BIT, 64, ImpactReactionSuppression::SuppressionBitSet},
      {"bit 26 is tested first", IMPACT_SUPPRESSED_BIT | IMPACT_PEER_OWNED_BIT, 64,
       ImpactReactionSuppression::EnableBitClear},
      {"suppression before mass", REACTS | IMPACT_SUPPRESSED_BIT, 0, ImpactReactionSuppression::SuppressionBitSet},
      {"zero mass", REACTS, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    world_fx::WorldFx fx;
    // A non-zero seed makes a stray draw visible, since a refused reaction must not advance the
    // random state.
    fx.random.state = 1234;
    ImpactReactionBody body{
        .flags = c.flags, .mass = c.mass, .velocity_raw = {1, 2, 3}, .heading = 4, .pitch = 5, .roll = 6};
    const ImpactReactionBody before = body;
    const auto result = apply_impact_reaction(body, 9, 1000, pack_impact_direction({100, 100, 100}), fx);
    // Suppression is a successful result that holds its reason, while zero mass comes back as the
    // error side of the expected.
    if (c.suppression) {
      ASSERT_TRUE(result.has_value()) << c.name;
      EXPECT_EQ(*result, ImpactReactionOutcome{SuppressedImpactReaction{*c.suppression}}) << c.name;
    } else {
      EXPECT_EQ(result, (std::unexpected(ZeroImpactMass{}))) << c.name;
    }
    EXPECT_EQ(body, before) << c.name;
    EXPECT_EQ(fx.random.state, 1234u) << c.name;
  }
}

// The request carries the id passed to the call as its last value. Peer ownership adds the request
// but changes neither the velocity deltas nor the number of draws.
TEST(ImpactReaction, PeerOwnedBodyAsksForTheNetworkRecordAndStillReacts) {
  world_fx::WorldFx fx;
  ImpactReactionBody body{.flags = REACTS | IMPACT_PEER_OWNED_BIT, .mass = 64};
  const auto result = apply_impact_reaction(body, 0x00c0ffee, 1000, pack_impact_direction({100, -100, 0}), fx);
  ASSERT_TRUE(result.has_value());
  const auto& applied = std::get<AppliedImpactReaction>(*result);
  EXPECT_EQ(applied.network_request, (ImpactReactionNetworkRequest{1, 10, 0x00c0ffee}));
  EXPECT_EQ(body.velocity_raw, (std::array<std::int16_t, 3>{3, -4, 0}));
  EXPECT_EQ(fx.random.state, 0xd2f65b55u);
}

// With a gain of 0 the velocity stays put and each angle turns by -1024, which is 0xfc00 from a
// start of 0. The three draws still happen, so the random sequence stays in step with a full
// reaction.
TEST(ImpactReaction, ZeroStrengthCopyOnlyJittersAndStillDrawsThreeStates) {
  world_fx::WorldFx fx;
  ImpactReactionBody body{.flags = REACTS, .mass = 1, .velocity_raw = {5, 6, 7}};
  const auto result = apply_zero_strength_impact_reaction(body, 3, pack_impact_direction({1000, 1000, 1000}), fx);
  ASSERT_TRUE(result.has_value());
  const auto& applied = std::get<AppliedImpactReaction>(*result);
  EXPECT_EQ(applied.scale_raw, 0);
  EXPECT_EQ(applied.random_samples_heading_roll_pitch_low16, (std::array<std::uint16_t, 3>{38, 7719, 54006}));
  EXPECT_EQ(body.velocity_raw, (std::array<std::int16_t, 3>{5, 6, 7}));
  EXPECT_EQ(body.heading, 0xfc00);
  EXPECT_EQ(body.pitch, 0xfc00);
  EXPECT_EQ(body.roll, 0xfc00);
  EXPECT_EQ(fx.random.state, 0xd2f65b55u);
}

}  // namespace qel_game::impact_reaction::impact_reaction_test
