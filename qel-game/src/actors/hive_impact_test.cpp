/*
 * Feeds hand-computed offsets, velocities and masses to the impact evaluation and compares the
 * whole result, normal included. The cases sit on both sides of the speed and strength limits and
 * at the ends of the integer ranges.
 */
#include "qel_game/actors/hive_impact.hpp"

#include <gtest/gtest.h>

namespace qel_game::hive_impact::hive_impact_test {
namespace {

using Words = std::array<std::uint16_t, 3>;
using Velocity = std::array<std::int16_t, 3>;
using Normal = std::array<std::int16_t, 3>;

constexpr Words BODY{0x1000, 0x0200, 0x2000};
// The z offset 0xFFF0 acts as -16 because the 16-bit sum wraps: 0x2000 + 0xFFF0 gives 0x1FF0.
constexpr Words OFFSET{0x0010, 0x0000, 0xFFF0};  // the contact point: (0x1010, 0x0200, 0x1FF0)

// The hive's point at `d` from the contact point.
Words hive_at(std::int32_t dx, std::int32_t dy, std::int32_t dz) {
  return {static_cast<std::uint16_t>(0x1010 + dx), static_cast<std::uint16_t>(0x0200 + dy),
          static_cast<std::uint16_t>(0x1FF0 + dz)};
}

TEST(EvaluateHiveImpact, NormalsClosingSpeedsAndHits) {
  struct Case {
    const char* name;
    Words hive;
    Velocity velocity;
    std::uint16_t mass;
    HiveImpact impact;
  };
  // The normal is Q15 but the dot product is shifted by 16, so closing speeds come out at about
  // half the speed along the normal: 1003 × 32767 / 65536 floors to 501 and 1002 to 500, either
  // side of the limit. A full positive axis is held at 0x7FFF, while a full negative one reaches
  // -32768. For the 3-4-5 offset, 3 × 32768 / 5 truncates to 19660. In the last case 49149 × 65535
  // passes 32 bits and is held at 2147483647.
  const Case cases[] = {
      {"coinciding points count every axis in full",
       hive_at(0, 0, 0),
       {400, 400, 400},
       200,
       {599, 119800, {0x7FFF, 0x7FFF, 0x7FFF}, true}},
      {"the axis of the whole length", hive_at(-1000, 0, 0), {1003, 0, 0}, 150, {501, 75150, {0x7FFF, 0, 0}, true}},
      {"one below the strength", hive_at(-1000, 0, 0), {1003, 0, 0}, 149, {501, 74649, {0x7FFF, 0, 0}, false}},
      {"speed 500 never hits", hive_at(-1000, 0, 0), {1002, 0, 0}, 65535, {500, 32767500, {0x7FFF, 0, 0}, false}},
      {"toward the hive closes negatively",
       hive_at(1000, 0, 0),
       {2000, 0, 0},
       100,
       {-1000, -100000, {-32768, 0, 0}, false}},
      {"a 3-4-5 offset", hive_at(-3, -4, 0), {0, 0, 0}, 100, {0, 0, {19660, 26214, 0}, false}},
      // The squares of three far axes exceed 32 bits: held at the largest sum, whose root is 46340.
      {"far apart on every axis", hive_at(-32768, -32768, -32768), {0, 0, 0}, 1, {0, 0, {23170, 23170, 23170}, false}},
      {"a strength beyond 32 bits is held",
       hive_at(0, 0, 0),
       {32767, 32767, 32767},
       65535,
       {49149, 2147483647, {0x7FFF, 0x7FFF, 0x7FFF}, true}},
  };
  for (const Case& c : cases) {
    const HiveImpactInput input{.body_position = BODY,
                                .contact_offset = OFFSET,
                                .hive_point = c.hive,
                                .body_velocity = c.velocity,
                                .mass = c.mass};
    EXPECT_EQ(evaluate_hive_impact(input), c.impact) << c.name;
  }
}

}  // namespace
}  // namespace qel_game::hive_impact::hive_impact_test
