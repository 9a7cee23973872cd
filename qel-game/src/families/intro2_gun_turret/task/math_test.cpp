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

// One aiming step from a turret at rest facing +z with its identity basis,
// 4000 raw units per frame, a 20 ms run (a turn limit of 625) and tick 75,
// whose wobble (75 less the tick modulo 150) is then nothing.
TrackInput aiming(std::array<std::int16_t, 3> target) {
  constexpr std::int32_t Q31_MAX = 0x7FFFFFFF;
  TrackInput in{};
  in.basis = {hover::Q31Axis{Q31_MAX, 0, 0}, hover::Q31Axis{0, Q31_MAX, 0}, hover::Q31Axis{0, 0, Q31_MAX}};
  in.elapsed = 20'000;
  in.tick = 75;
  in.target = target;
  in.speed = 4000;
  return in;
}

TEST(TurretMath, TrackTurnsBoundedTowardTheLeadAndFiresOnTarget) {
  struct Case {
    const char* name;
    TrackInput in;
    TrackOutput out;
  };
  const auto with = [](TrackInput in, auto change) {
    change(in);
    return in;
  };
  const Case cases[] = {
      {"straight ahead: on target, nothing turns", aiming({0, 0, 1000}), {{0, 0, 1000}, 0, 0, true}},
      // The ratio 9 / 1000 is built bit by bit with the divisor halved in
      // whole units (1000, 500, ... 7, 3, 1, 0), which reads it as entry 11
      // of the table, not 9: 112 angle units, within a step.
      {"a little off to the side: turned the whole way and fired",
       aiming({10, 0, 1000}),
       {{10, 0, 1000}, -112, 0, true}},
      {"farther off to the side: one step, held fire", aiming({1000, 0, 1000}), {{1000, 0, 1000}, -625, 0, false}},
      {"behind: the bias swings it one step and it holds fire",
       aiming({0, 0, -1000}),
       {{0, 0, -1000}, 625, 625, false}},
      {"the short way across the world's seam",
       with(aiming({0, 0, -32536}),
            [](TrackInput& in) {
              in.turret = {0, 0, 32000};
            }),
       {{0, 0, 1000}, 0, 0, true}},
      {"the pitch stops at 4096 upward",
       with(aiming({0, -1000, 1000}), [](TrackInput& in) { in.pitch = 4000; }),
       {{0, -1000, 1000}, 0, 4096, false}},
      {"the pitch floors at -16383",
       with(aiming({0, 1000, -30}), [](TrackInput& in) { in.pitch = -16000; }),
       {{0, 1000, -30}, 0, -16383, false}},
      // Flight time 1000 × 1024 / 4000 = 256: the lead is 256 × 131072 × 400
      // / 2^27 = 100, its low four bits cleared; the drop adds 3 × 256² / 4096.
      {"a moving target is led, and the drop lifts the aim",
       with(aiming({0, 0, 1000}),
            [](TrackInput& in) {
              in.target_velocity = {400, 0, 0};
              in.drop = true;
              in.tick = 0;
            }),
       {{96, 75 + 48, 1000}, -625, -625, false}},
      // 4000 × 1024 / 1000 = 4096: full lead, 2^31 − 1; -2 leads by
      // floor(-31.99) = -32 and 1 by 15, cleared to 0. The gun then turns by
      // the table's entry 8 (asin(32 / 4000)): 81.
      {"a flight time of 4096 or more leads by the full factor, with the floor",
       with(aiming({0, 0, 4000}),
            [](TrackInput& in) {
              in.speed = 1000;
              in.target_velocity = {-2, 0, 1};
            }),
       {{-32, 0, 4000}, 81, 0, true}},
      // 30000² × 2 lies in [2^30, 2^31): the length reads 65535, that is -1,
      // so a target on the right is full scale the wrong way.
      {"a squared length in [2^30, 2^31) reverses the angles",
       aiming({30000, 0, 30000}),
       {{30000, 0, 30000}, 625, 625, false}},
      {"a squared length past 2^31 makes every angle full scale with its own sign",
       aiming({30000, 30000, 30000}),
       {{30000, 30000, 30000}, -625, -625, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(track(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace qel_game::intro2_gun_turret::task::math::math_test
