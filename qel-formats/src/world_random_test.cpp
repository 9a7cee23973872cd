/*
 * Pins the generator to exact states, checks that draws taken together match single steps, and
 * steps forward from states the test kit computed backwards.
 */
#include "qel_formats/world_random.hpp"

#include <gtest/gtest.h>

#include "testkit/world_random.hpp"

namespace qel_formats::world_random::world_random_test {
namespace {

TEST(WorldRandom, StepsTheStateInPlaceAndWraps) {
  WorldRandom r;
  EXPECT_EQ(r.next(), 2531011u);
  EXPECT_EQ(r.state, 2531011u);
  EXPECT_EQ(r.next(), 505908858u);  // 2531011 * 214013 + 2531011 mod 2^32
  // All ones is -1 modulo 2^32, so the product is -214013 and the new state 2316998.
  r.state = 0xFFFFFFFFu;
  EXPECT_EQ(r.next(), 2531011u - 214013u);
}

TEST(WorldRandom, DrawsTakenTogetherEqualSingleSteps) {
  for (std::uint32_t seed : {0u, 1u, 0x12345678u, 0xFFFFFFFFu}) {
    WorldRandom one{seed};
    // A braced list evaluates left to right, so steps[0] is the first draw and steps[3] the
    // fourth.
    const std::array<std::uint32_t, 4> steps = {one.next(), one.next(), one.next(), one.next()};
    WorldRandom two{seed}, three{seed}, four{seed};
    EXPECT_EQ(two.next2(), (std::array{steps[0], steps[1]})) << seed;
    EXPECT_EQ(two.state, steps[1]);
    EXPECT_EQ(three.next3(), (std::array{steps[0], steps[1], steps[2]})) << seed;
    EXPECT_EQ(three.state, steps[2]);
    EXPECT_EQ(four.next4(), steps) << seed;
    EXPECT_EQ(four.state, steps[3]);
  }
}

TEST(WorldRandom, TestKitRunsTheGeneratorBackwards) {
  // The multiplier is odd, so each state has exactly one predecessor.
  for (std::uint32_t next : {0u, 1u, 0x80000000u, 0xE6670000u, 0xFFFFFFFFu}) {
    WorldRandom r{testkit::world_random_state_before(next)};
    EXPECT_EQ(r.next(), next);
  }
}

}  // namespace
}  // namespace qel_formats::world_random::world_random_test
