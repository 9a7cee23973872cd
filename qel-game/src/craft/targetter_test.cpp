#include "qel_game/craft/targetter.hpp"

#include <gtest/gtest.h>

namespace qel_game::targetter::targetter_test {
namespace {

constexpr std::uint64_t packed(std::uint16_t x, std::uint16_t y, std::uint32_t z) {
  return std::uint64_t{x} | std::uint64_t{y} << 16 | std::uint64_t{z} << 32;
}

struct RayCase {
  AimRay ray;
  std::int32_t t;
  std::uint64_t point;
};

const RayCase kRayCases[] = {
    {{0, {1000, -2000, 500}, {100, 200, 300}}, 0, packed(100, 200, 300)},
    {{0, {1000, -2000, 500}, {100, 200, 300}}, 10, packed(110, 180, 305)},
    {{0, {999, -999, 0}, {100, 200, 300}}, 1, packed(100, 200, 300)},  // each quotient truncates toward zero
    {{0, {1000, 1000, 1000}, {100, 200, 300}}, -5, packed(95, 195, 295)},
    // x and y wrap in their 16-bit lanes, z keeps its 32-bit lane.
    {{0, {1000, 0, 1000}, {65500, 0, 65500}}, 100, packed(64, 0, 65600)},
    {{0, {0, 1000, 0}, {0, 0, 0}}, 64, packed(0, 64, 0)},
    {{AimRay::BALLISTIC, {0, 1000, 0}, {0, 0, 0}}, 64, packed(0, 61, 0)},   // (3 × 4096) >> 12 = 3 lower
    {{AimRay::BALLISTIC, {0, 0, 0}, {0, 10, 0}}, 10, packed(0, 10, 0)},     // 300 >> 12 = 0
    {{AimRay::BALLISTIC, {0, 0, 0}, {0, 0, 0}}, 100, packed(0, 65529, 0)},  // 30000 >> 12 = 7, below 0
};

TEST(Targetter, RayPointAt) {
  for (const auto& c : kRayCases) {
    const std::uint64_t p = ray_point_at(c.ray, c.t);
    EXPECT_EQ(p, c.point) << "kind " << c.ray.kind << " t " << c.t << ": " << std::hex << p;
  }
}

TEST(Targetter, BallisticFallGrowsWithTheSquare) {
  AimRay straight{0, {300, 700, -200}, {1000, 2000, 3000}};
  AimRay ballistic = straight;
  ballistic.kind = AimRay::BALLISTIC;
  for (std::int32_t t : {0, 37, 64, 500, 1200}) {
    const auto y = [&](const AimRay& r) { return static_cast<std::uint16_t>(ray_point_at(r, t) >> 16); };
    EXPECT_EQ(static_cast<std::uint16_t>(y(straight) - y(ballistic)), (3 * t * t) >> 12) << t;
  }
}

struct DistanceCase {
  std::uint64_t a;
  std::uint64_t b;
  std::int32_t distance;
};

constexpr DistanceCase kDistanceCases[] = {
    {packed(65500, 0, 0), packed(164, 0, 0), 200},  // across the wrap
    {packed(164, 0, 0), packed(65500, 0, 0), 200},
    {packed(30, 40, 0), packed(0, 0, 0), 55},       // 40 + 30 / 2
    {packed(0, 0, 0), packed(30, 40, 5), 57},       // 40 + 35 / 2
    {packed(0, 0, 32768), packed(0, 0, 0), 32768},  // -32768 counts as 32768
    {packed(10, 20, 30), packed(10, 20, 30), 0},
    {packed(0, 0, 0x10005), packed(0, 0, 5), 0},  // z differs only above its low 16 bits
};

TEST(Targetter, ApproximateWrappingDistance) {
  for (const auto& c : kDistanceCases) {
    EXPECT_EQ(approximate_wrapping_distance_raw(c.a, c.b), c.distance) << std::hex << c.a << " " << c.b;
  }
}

struct ReachCase {
  std::uint16_t reach;
  std::array<std::int32_t, 3> offset;
  bool in_reach;
};

constexpr ReachCase kReachCases[] = {
    {0, {0, 0, 0}, false},       // reach 0 never reaches
    {10, {130, 0, 0}, true},     // r = 130
    {10, {131, 0, 0}, false},    // outside the box
    {10, {0, 0, -130}, true},    //
    {10, {0, -131, 0}, false},   //
    {10, {100, 100, 0}, false},  // 20,000 > 16,900
    {10, {91, 91, 0}, true},     // 16,562
    {10, {-75, 75, 75}, true},   // 16,875
    {10, {76, 75, 75}, false},   // 17,026
    {65535, {65655, 0, 0}, true},
};

TEST(Targetter, ProbeInReach) {
  for (const auto& c : kReachCases) {
    EXPECT_EQ(targetter_probe_in_reach(c.reach, c.offset), c.in_reach)
        << c.reach << ": " << c.offset[0] << " " << c.offset[1] << " " << c.offset[2];
  }
}

struct HealthCase {
  std::int32_t health;
  std::int32_t max;
  std::uint16_t channel;
};
constexpr HealthCase kHealthCases[] = {
    {65536, 100, 0xFFFF},  // a health of 0x10000 or more is full
    {10, 0, 0xFFFF},       // no maximum
    {50, 100, 32767},
    {40000, 50000, 52428},
    {0, 100, 0},
    {200, 100, 0xFFFE},    // above its maximum: 131070 kept to 16 bits, as shown in play
    {-50, 100, 0x8001},    // truncated toward zero, then wrapped: -32767
};

TEST(Targetter, HealthChannelKeepsTheSixteenBitWrapOfTheFirstRelease) {
  for (const auto [health, max, channel] : kHealthCases)
    EXPECT_EQ(targetter_health_channel(health, max), channel) << health << " / " << max;
}

}  // namespace
}  // namespace qel_game::targetter::targetter_test
