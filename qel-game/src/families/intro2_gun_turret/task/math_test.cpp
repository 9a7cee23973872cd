#include "qel_game/families/intro2_gun_turret/task/math.hpp"

#include <gtest/gtest.h>

namespace qel_game::intro2_gun_turret::task::math::math_test {
namespace {

// The Q15 one widened to Q31, and its product with itself.
constexpr std::int32_t ONE = 0x7FFF7FFF;
constexpr std::int32_t ONE_SQUARED = 2147418110;

TEST(TurretMath, RotateTurnsThePairByItsAngle) {
  struct Case {
    const char* name;
    std::uint16_t angle;
    hover::Q31Axis a, b;
  };
  const Case cases[] = {
      {"no turn keeps the pair (cos 0 is just under one)", 0, {ONE_SQUARED, 0, 0}, {0, ONE_SQUARED, 0}},
      // A product shifts right with the floor: a negative product lies a unit
      // lower than a positive one negated afterwards.
      {"a quarter turn: a takes b's place, b takes -a's", 0x4000, {0, ONE_SQUARED, 0}, {-ONE_SQUARED, 0, 0}},
      {"a half turn reverses both", 0x8000, {-ONE_SQUARED - 1, 0, 0}, {0, -ONE_SQUARED - 1, 0}},
  };
  for (const Case& c : cases) {
    hover::Q31Axis a{ONE, 0, 0}, b{0, ONE, 0};
    rotate(a, b, c.angle);
    EXPECT_EQ(a, c.a) << c.name;
    EXPECT_EQ(b, c.b) << c.name;
  }
}

TEST(GunTurretAim, ArcsineEntries) {
  const auto& table = arcsine_table();
  EXPECT_EQ(table[534], 5722);
  EXPECT_EQ(table[1022], 15732);
  EXPECT_EQ(table[1023], 15923);
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table[512], 5461);  // asin(1/2) is a twelfth of a turn
}

}  // namespace
}  // namespace qel_game::intro2_gun_turret::task::math::math_test
