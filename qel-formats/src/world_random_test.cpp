#include "qel_formats/world_random.hpp"

#include <gtest/gtest.h>

#include "testkit/world_random.hpp"

namespace qel_formats::world_random {
namespace {

TEST(WorldRandom, StepsTheStateInPlaceAndWraps) {
  WorldRandom r;
  EXPECT_EQ(r.next(), 2531011u);
  EXPECT_EQ(r.state, 2531011u);
  EXPECT_EQ(r.next(), 505908858u);  // 2531011 * 214013 + 2531011 mod 2^32
  r.state = 0xFFFFFFFFu;
  EXPECT_EQ(r.next(), 2531011u - 214013u);
}

TEST(WorldRandom, TestKitRunsTheGeneratorBackwards) {
  for (std::uint32_t next : {0u, 1u, 0x80000000u, 0xE6670000u, 0xFFFFFFFFu}) {
    WorldRandom r{testkit::world_random_state_before(next)};
    EXPECT_EQ(r.next(), next);
  }
}

}  // namespace
}  // namespace qel_formats::world_random
