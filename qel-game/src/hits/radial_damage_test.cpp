/*
 * Checks the explosion scaling on one sample blast whose effect falls off between 256 and 1024 raw
 * units. Positions are packed by a small helper, so the distances, fractions and push vectors can
 * be worked out by hand. The cases cover the wrap of an axis, both radius limits, the space
 * between them and the rule for a push without damage.
 */
#include "qel_game/hits/radial_damage.hpp"

#include <gtest/gtest.h>

namespace qel_game::radial_damage::radial_damage_test {

// Packs x, y and z from the low bits up. y passes through an unsigned 16-bit type first, or a
// negative one would spread its sign bits over z.
constexpr std::uint64_t at(std::uint16_t x, std::int16_t y, std::uint16_t z) {
  return std::uint64_t{x} | std::uint64_t{static_cast<std::uint16_t>(y)} << 16 | std::uint64_t{z} << 32;
}

RadialDamageTemplate blast(std::int32_t impulse, std::int32_t amount) {
  return {.inner_radius_raw = 256,
          .outer_radius_raw = 1024,
          .impulse_raw = impulse,
          .packet = {{1, 3}, {amount, amount / 2}},
          .trailing_raw = {-1, 7}};
}

TEST(RadialDamage, OctagonalDistanceAcrossTheWrapSeam) {
  // 164 lies 200 raw units beyond 65500 going round the landscape's edge.
  const auto forward = scale_radial_damage(blast(0, 1000), at(65500, 0, 0), at(164, 0, 0), true);
  ASSERT_TRUE(forward);
  EXPECT_EQ(forward->distance_raw, 200);
  const auto back = scale_radial_damage(blast(0, 1000), at(164, 0, 0), at(65500, 0, 0), true);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->distance_raw, 200);
  EXPECT_EQ(octagonal_distance_raw(-300, 100, 50), 375);
}

struct FallOffCase {
  const char* what;
  std::uint64_t target;
  bool knock_back;
  std::optional<ScaledRadialDamage> scaled;
};

// At 257 the fraction is (767 << 15) / 768 = 32725, so 2000, 1000 and 500 floor to 1997, 998 and
// 499. For (0, 300, 400) the distance is 400 + 300 / 2 = 550 and the fraction 20224; the impulse
// becomes 1234, and the vector 300 × 1234 / 550 = 673 and 400 × 1234 / 550 = 897.
const FallOffCase kScaleRadialDamageCases[] = {
    {"at the outer radius nothing", at(1024, 0, 0), true, std::nullopt},
    {"at the inner radius full effect", at(0, 256, 0), true,
     ScaledRadialDamage{{{{0, 2000, 0}}}, 256, 2000, {{1, 3}, {1000, 500}}, {-1, 7}, true}},
    {"half way between the radii", at(0, 0, 640), false,
     ScaledRadialDamage{std::nullopt, 640, 1000, {{1, 3}, {500, 250}}, {-1, 7}, false}},
    {"one unit beyond the inner radius falls off", at(257, 0, 0), false,
     ScaledRadialDamage{std::nullopt, 257, 1997, {{1, 3}, {998, 499}}, {-1, 7}, false}},
    {"the centre pushes with a zero vector", at(0, 0, 0), true,
     ScaledRadialDamage{{{{0, 0, 0}}}, 0, 2000, {{1, 3}, {1000, 500}}, {-1, 7}, true}},
    {"a vector divides by the distance", at(0, 300, 400), true,
     ScaledRadialDamage{{{{0, 673, 897}}}, 550, 1234, {{1, 3}, {617, 308}}, {-1, 7}, false}},
};

TEST(RadialDamage, ScaleRadialDamage) {
  for (const FallOffCase& c : kScaleRadialDamageCases) {
    EXPECT_EQ(scale_radial_damage(blast(2000, 1000), at(0, 0, 0), c.target, c.knock_back), c.scaled) << c.what;
  }
}

TEST(RadialDamage, ImpulseWithoutDamage) {
  // A blast whose damage is nothing still pushes a movable target when the
  // impulse left exceeds 32 raw units, and never an immovable one.
  const std::uint64_t centre = at(100, 100, 100);
  EXPECT_TRUE(scale_radial_damage(blast(40, 0), centre, centre, true));
  EXPECT_FALSE(scale_radial_damage(blast(40, 0), centre, centre, false));
  EXPECT_FALSE(scale_radial_damage(blast(32, 0), centre, centre, true));
  EXPECT_FALSE(scale_radial_damage(blast(32, 0), centre, centre, false));
  // The fall-off reads the impulse's low 16 bits, signed.
  const auto pushed = scale_radial_damage(blast(0x10028, 0), centre, centre, true);
  ASSERT_TRUE(pushed);
  // 0x10028 keeps 0x0028 = 40, which is above the limit of 32.
  EXPECT_EQ(pushed->impulse_raw, 40);
  // Two parts that cancel count as no damage.
  RadialDamageTemplate cancelling = blast(0, 0);
  cancelling.packet.amounts_raw = {500, -500};
  // At the centre the amounts are not scaled, so the sum is exactly 500 - 500 = 0, and with
  // knock-back off nothing is left to report.
  EXPECT_FALSE(scale_radial_damage(cancelling, centre, centre, false));
}

}  // namespace qel_game::radial_damage::radial_damage_test
