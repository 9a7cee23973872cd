#include "qel_game/families/common/ordinary_type47_shot_math.hpp"

#include <gtest/gtest.h>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/common/intro2_flyer_aim.hpp"

namespace qel_game::ordinary_type47_shot_math::ordinary_type47_shot_math_test {
namespace {

namespace fm = qel_formats::fixed_math;
using shot_request::GenericEmitterAppendRequest;

constexpr std::int32_t Q31_MAX = 2147483647;

std::uint64_t pack(std::int32_t x, std::int32_t y, std::int32_t z) {
  return std::uint64_t{static_cast<std::uint16_t>(x)} | std::uint64_t{static_cast<std::uint16_t>(y)} << 16 |
         std::uint64_t{static_cast<std::uint16_t>(z)} << 32;
}

std::int32_t q31_ratio(std::int64_t c, std::int64_t length) {
  return static_cast<std::int32_t>(c * (std::int64_t{1} << 31) / length);
}

TEST(RetailShotMath, NormalisesAsTheFirstRelease) {
  struct Case {
    const char* name;
    Q31Vector in;
    std::int32_t bias;
    Q31Vector out;
    Q31Vector written_back;
  };
  const Case cases[] = {
      {"zero vector, bias 0: every component saturates", {0, 0, 0}, 0, {Q31_MAX, Q31_MAX, Q31_MAX}, {0, 0, 0}},
      {"zero vector, bias 1: zeros", {0, 0, 0}, 1, {0, 0, 0}, {0, 0, 0}},
      {"(100,0,0) bias 0", {100, 0, 0}, 0, {Q31_MAX, 0, 0}, {100, 0, 0}},
      {"(-100,0,0) bias 0 saturates to -1, not -2^31", {-100, 0, 0}, 0, {-1, 0, 0}, {-100, 0, 0}},
      {"(-100,0,0) bias 1", {-100, 0, 0}, 1, {q31_ratio(-100, 101), 0, 0}, {-100, 0, 0}},
      {"(3,4,0) bias 0", {3, 4, 0}, 0, {q31_ratio(3, 5), q31_ratio(4, 5), 0}, {3, 4, 0}},
      {"(3,4,0) bias 1", {3, 4, 0}, 1, {q31_ratio(3, 6), q31_ratio(4, 6), 0}, {3, 4, 0}},
      {"a large vector is halved in place", {30000, 0, 0}, 0, {Q31_MAX, 0, 0}, {15000, 0, 0}},
      {"a sum of squares of 2^30 or more has length 65535", {19000, 19000, 19000}, 0,
       {q31_ratio(19000, 65535), q31_ratio(19000, 65535), q31_ratio(19000, 65535)}, {19000, 19000, 19000}},
  };
  for (const Case& c : cases) {
    Q31Vector v = c.in;
    EXPECT_EQ(fm::normalize_retail_q31(v, c.bias), c.out) << c.name;
    EXPECT_EQ(v, c.written_back) << c.name;
  }
}

AimEntitySnapshot at(std::int16_t x, std::int16_t y, std::int16_t z, std::array<std::int16_t, 3> velocity = {}) {
  AimEntitySnapshot s{};
  s.position = {x, y, z};
  s.velocity = velocity;
  return s;
}

TEST(RetailShotMath, TargetLaunch) {
  // A launch from the target's own place without a lead has no velocity to
  // measure a flight time by: code 1 in the first direction word.
  TargetLaunchRequest same{};
  same.source = at(100, 200, 300);
  same.target = {100, 200, 300};
  const BallisticLaunch failed = resolve_ballistic_target_launch(same, 2400);
  EXPECT_EQ(failed.outcome, BALLISTIC_FAILED);
  EXPECT_EQ(failed.direction[0], 1);

  // With a moving lead the same place solves with flight time 0: the aim point
  // is the target and the direction the zero vector.
  same.lead = at(0, 0, 0, {50, 0, 0});
  const BallisticLaunch led = resolve_ballistic_target_launch(same, 2400);
  EXPECT_EQ(led.outcome, BALLISTIC_SOLVED);
  EXPECT_EQ(led.direction, (Q31Vector{0, 0, 0}));
  EXPECT_EQ(led.aim_point, (std::array<std::uint16_t, 3>{100, 200, 300}));

  // 2,400 raw units away on x at the default speed 2,400: flight time
  // 2400 × 1000 / |v| where |v| = 2399 (the Q31 unit is just under one), so
  // t = 1000 and the lift is floor(1000² × 3 / 4096) = 732.
  TargetLaunchRequest far{};
  far.source = at(0, 0, 0);
  far.target = {2400, 0, 0};
  const BallisticLaunch solved = resolve_ballistic_target_launch(far, 2400);
  EXPECT_EQ(solved.outcome, BALLISTIC_SOLVED);
  EXPECT_EQ(solved.launch_speed, 2400);
  EXPECT_EQ(solved.aim_point, (std::array<std::uint16_t, 3>{2400, 732, 0}));
  Q31Vector toward{2400, 732, 0};
  EXPECT_EQ(solved.direction, fm::normalize_retail_q31(toward, 1));

  // The request's own speed wins over the default and is what comes back.
  far.launch_speed = 1200;
  EXPECT_EQ(resolve_ballistic_target_launch(far, 2400).launch_speed, 1200);

  // Across the world's wrap seam the short way counts.
  TargetLaunchRequest seam{};
  seam.source = at(-100, 0, 0);  // raw 65436
  seam.target = {100, 0, 0};
  const BallisticLaunch short_way = resolve_ballistic_target_launch(seam, 2400);
  EXPECT_GT(short_way.direction[0], 0);
}

TEST(RetailShotMath, AimErrorAndForwardHalfSpace) {
  const Q31Vector lateral{Q31_MAX, 0, 0};
  const Q31Vector forward{0, 0, Q31_MAX};
  const std::uint64_t source = pack(1000, 0, 1000);
  struct Case {
    const char* name;
    std::uint64_t target;
    std::int16_t error;
    bool in_front;
  };
  const Case cases[] = {
      {"straight ahead", pack(1000, 0, 2000), 0, true},
      {"straight behind: full deflection, the word 0x8001", pack(1000, 0, 0), -32767, false},
      {"behind and to the right: +32767", pack(1100, 0, 0), 32767, false},
      {"exactly abeam counts as in front", pack(2000, 0, 1000), 32767, true},
      {"on the source itself", source, 32767, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(evaluate_type47_aim_error(source, lateral, forward, c.target), c.error) << c.name;
    EXPECT_EQ(evaluate_type47_forward_half_space(source, forward, c.target), c.in_front) << c.name;
  }
  // Each term floors: a hair of tilt puts a target on the plane behind it.
  EXPECT_FALSE(evaluate_type47_forward_half_space(source, {1, 0, Q31_MAX}, pack(999, 0, 1000)));
}

TEST(ShotMethodRows, EveryBirthMethodHasNoParticleClass) {
  for (const ShotMethodRow& row : SHOT_METHOD_ROWS) {
    if (row.birth_type != 0) {
      EXPECT_EQ(row.particle_class, 0);
    }
  }
  EXPECT_EQ(SHOT_METHOD_ROWS[24], (ShotMethodRow{0, 2000, 0, 68}));
  EXPECT_EQ(SHOT_METHOD_ROWS[25], (ShotMethodRow{0, 1, 69, 0}));
  EXPECT_EQ(SHOT_METHOD_ROWS[10], (ShotMethodRow{1, 2400, 0, 38}));
}

TEST(ShotMethodRows, TransientDrain) {
  GenericEmitterAppendRequest request{};
  request.method = 24;
  request.direction = {Q31_MAX, 0, 0};
  const std::uint64_t origin = pack(500, 600, 700);
  const std::uint64_t moving = pack(10, -20, 30);

  // Speed 0 takes the row's 2,000 and mode 0 adds the shooter's velocity;
  // without a time offset the shot leaves from the origin.
  const auto method24 = drain_transient_with_method_row(request, origin, moving, 0, 2000);
  ASSERT_TRUE(method24.has_value());
  EXPECT_EQ(method24->velocity, (std::array<std::int16_t, 3>{1999 + 10, -20, 30}));
  EXPECT_EQ(method24->position, (std::array<std::uint16_t, 3>{500, 600, 700}));

  // Mode 1 keeps only the forward part, and only when it is forward.
  request.method = 10;
  request.speed = 2400;
  const auto along = drain_transient_with_method_row(request, origin, pack(100, 0, 0), 1, 2400);
  EXPECT_EQ(along->velocity, (std::array<std::int16_t, 3>{2400 + 99 - 1, 0, 0}));
  const auto against = drain_transient_with_method_row(request, origin, pack(-100, 0, 0), 1, 2400);
  EXPECT_EQ(against->velocity, (std::array<std::int16_t, 3>{2399, 0, 0}));

  // A time offset moves the launch point back along the shooter's motion and
  // forward along the shot: k = 32000 >> 5 = 1000; back (100 × 1000) >> 15 = 3;
  // forward h = (2400 × 1000) >> 15 = 73, less the Q31 unit's shortfall.
  request.time_offset = 32000;
  const auto offset = drain_transient_with_method_row(request, origin, pack(100, 0, 0), 1, 2400);
  EXPECT_EQ(offset->position, (std::array<std::uint16_t, 3>{500 - 3 + 72, 600, 700}));

  // The failure codes: the combat flag first, then a combat kind.
  GenericEmitterAppendRequest combat = request;
  combat.combat = 1;
  combat.kind = 1;
  EXPECT_EQ(drain_transient_with_method_row(combat, origin, moving, 0, 2000), std::unexpected(2u));
  combat.combat = 0;
  EXPECT_EQ(drain_transient_with_method_row(combat, origin, moving, 0, 2000), std::unexpected(3u));
}

TEST(AimSnapshot, RoundsAsThePackedRawPosition) {
  entity::Entity e{};
  e.id = 9;
  e.position = {-0.001f, 1.0f, 255.999f};
  e.velocity = {0.5f, 0.0f, 0.0f};
  e.heading = 6.2831855f / 4.0f;
  e.attitude = 0x12345678;
  const AimEntitySnapshot s = intro2_flyer_aim::entity_snapshot(e, 77);
  EXPECT_EQ(s.tag, 77u);
  EXPECT_EQ(s.entity_id, 9u);
  EXPECT_EQ(s.position, (std::array<std::int16_t, 3>{0, 256, 0}));
  EXPECT_EQ(s.velocity[0], 128);
  EXPECT_EQ(s.heading, 0x4000);
  EXPECT_EQ(s.angle_words, (std::array<std::uint16_t, 2>{0x5678, 0x1234}));
}

}  // namespace
}  // namespace qel_game::ordinary_type47_shot_math::ordinary_type47_shot_math_test
