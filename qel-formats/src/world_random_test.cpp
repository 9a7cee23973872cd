#include "qel_formats/world_random.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qel_formats::world_random
