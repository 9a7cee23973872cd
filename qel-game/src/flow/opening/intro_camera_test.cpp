#include "qel_game/flow/opening/intro_camera.hpp"

#include <gtest/gtest.h>

#include "testkit/terrain_grid.hpp"

namespace qel_game::opening::intro_camera_test {
namespace {

IntroCameraSubject at(std::uint16_t x, std::uint16_t y, std::uint16_t z) { return {true, x, y, z, 0, 0, 0}; }

TEST(IntroCamera, OpeningStart) {
  const auto c = IntroCameraController::opening_start();
  EXPECT_EQ(c.x, 0);
  EXPECT_EQ(c.y, 512);
  EXPECT_EQ(c.z, 0xEF00);
  EXPECT_EQ(c.vx, 0);
  EXPECT_EQ(c.vz, 0);
  EXPECT_TRUE(c.terrain_follow);
}

TEST(IntroCamera, FollowsNearSubjectsAndSnapsToFarOnes) {
  struct Case {
    const char* name;
    IntroCameraSubject subject;
    bool snaps;
    std::int16_t vx;  // when followed
  };
  // The camera rests at x 0, z 0x4000 with some view state; the subject's z
  // keeps the z difference at 0 unless a case says otherwise.
  const Case cases[] = {
      {"12800 away on x is followed", at(12800, 0, 0x4200), false, 10000 / 6},
      {"12801 away on x snaps", at(12801, 700, 0x4200), true, 0},
      {"60000 wraps to -5536 and is followed", at(60000, 0, 0x4200), false, -5536 / 6},
      {"the lead counts: 12000 ahead by 801 snaps", {true, 12000, 0, 0x4200, 801, 0, 0}, true, 0},
      {"12801 away on z snaps", at(0, 300, 0x4200 + 12801), true, 0},
  };
  for (const auto& c : cases) {
    IntroCameraController cam;
    cam.z = 0x4000;
    cam.vx = 0;
    cam.vz = 7;
    cam.view_state = {1, 2, 3, 4};
    cam.follow_subject(c.subject, nullptr);
    if (c.snaps) {
      EXPECT_EQ(cam.x, c.subject.x) << c.name;
      EXPECT_EQ(cam.y, c.subject.y) << c.name;
      EXPECT_EQ(cam.z, static_cast<std::uint16_t>(c.subject.z - 512)) << c.name;
      EXPECT_EQ(cam.vx, 0) << c.name;
      EXPECT_EQ(cam.vz, c.subject.vz / 6) << c.name;  // eased from the snap on z
      EXPECT_EQ(cam.view_state, (std::array<std::int32_t, 4>{})) << c.name;
    } else {
      EXPECT_EQ(cam.x, 0) << c.name;  // x moves only through the integration
      EXPECT_EQ(cam.vx, c.vx) << c.name;
      EXPECT_EQ(cam.vz, 7 + (0 - 7) / 6) << c.name;
      EXPECT_EQ(cam.view_state, (std::array<std::int32_t, 4>{1, 2, 3, 4})) << c.name;
    }
  }
}

TEST(IntroCamera, InvalidSubjectChangesNothing) {
  auto cam = IntroCameraController::opening_start();
  cam.vx = 55;
  const auto before = cam;
  IntroCameraSubject s = at(40000, 9000, 100);
  s.valid = false;
  cam.follow_subject(s, nullptr);
  EXPECT_EQ(cam, before);
}

TEST(IntroCamera, VelocityEasesBySixthsTowardTheClampedDifference) {
  IntroCameraController cam;
  cam.vx = 100;
  // dx = 12000 is clamped to 10000: 100 + (10000 - 100) / 6.
  cam.follow_subject(at(12000, 0, 512), nullptr);
  EXPECT_EQ(cam.vx, 100 + 9900 / 6);
  // A negative difference truncates toward zero: (-7 - 0) / 6 is -1.
  IntroCameraController neg;
  neg.follow_subject(at(static_cast<std::uint16_t>(-7), 0, 512), nullptr);
  EXPECT_EQ(neg.vx, -1);
}

TEST(IntroCamera, HeightEasesWithoutTerrainAndStaysClearOfTheGround) {
  IntroCameraController free;
  free.y = 600;
  free.follow_subject(at(0, 0, 512), nullptr);
  EXPECT_EQ(free.y, 600 - 600 / 6);  // nothing bounds it without terrain

  // Ground 992 raw everywhere (height step 31).
  auto grid = testkit::terrain_grid(testkit::flat_terrain(31, -4096));
  for (bool follow : {false, true}) {
    IntroCameraController cam;
    cam.terrain_follow = follow;
    cam.y = 1100;
    for (int i = 0; i < 20; ++i) {
      cam.follow_subject(at(0, 0, 512), &grid);
      EXPECT_GE(static_cast<std::int16_t>(cam.y), 992 + 256) << follow << " call " << i;
    }
    EXPECT_EQ(cam.y, 992 + 256) << follow;
  }
  // Following the ground: a subject far above is approached less than a
  // sixth of the way, the band over the ground pulling back down.
  IntroCameraController high;
  high.terrain_follow = true;
  high.y = 2000;
  high.follow_subject(at(0, 8000, 512), &grid);
  EXPECT_EQ(high.y, 2000 + (6000 - (2000 - 992 + 1280) / 4) / 6);
}

TEST(IntroCamera, IntegrationInWholeStepsWithWrapping) {
  struct Case {
    std::int16_t v;
    std::uint32_t frame_us;
    std::uint16_t from;
    std::uint16_t to;
  };
  const Case cases[] = {
      {32767, 125000, 0, 3905},
      {32767, 10000, 0, 311},
      {32767, 1000000, 0, 3905},  // a long frame counts as 125,000 µs
      {-32768, 125000, 0, static_cast<std::uint16_t>(-3906)},
      {1000, 31, 50, 50},  // less than one step
      {32767, 125000, 65000, static_cast<std::uint16_t>(65000 + 3905)},
  };
  for (const auto& c : cases) {
    IntroCameraController cam;
    cam.x = cam.y = cam.z = c.from;
    cam.vx = cam.vy = cam.vz = c.v;
    cam.integrate(c.frame_us);
    EXPECT_EQ(cam.x, c.to) << c.v << " over " << c.frame_us;
    EXPECT_EQ(cam.y, c.to);
    EXPECT_EQ(cam.z, c.to);
  }
}

}  // namespace
}  // namespace qel_game::opening::intro_camera_test
