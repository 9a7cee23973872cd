/*
 * Checks the camera helpers against worked values, mostly in tables whose failure messages print
 * the input or the case name. The free-fly cases start from a known position and compare one
 * step's result, including crossings of the world's edge. The chase cases cover the stick
 * conversion, the unpacking of the raw position and the angles recovered from a direction.
 */
#include "qel_game/main/gameplay_camera.hpp"

#include <gtest/gtest.h>

#include <numbers>

namespace qel_game::gameplay_camera::gameplay_camera_test {
namespace {

TEST(FreeFlyCamera, WorldWrap) {
  struct Case {
    float in, out;
  };
  // The exact multiples 256 and -256 must both give 0, and the negative inputs exercise the added
  // 256: -0.5 comes back as 255.5.
  constexpr Case kCases[] = {
      {0, 0}, {255.5f, 255.5f}, {256, 0}, {256.25f, 0.25f}, {513, 1}, {-0.5f, 255.5f}, {-256, 0}, {-300, 212},
  };
  for (auto [in, out] : kCases) EXPECT_FLOAT_EQ(wrap_world(in), out) << in;
}

TEST(FreeFlyCamera, KeysMoveAtFiftyUnitsASecond) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> keys;
    float yaw;
    std::array<float, 3> start, end;
  };
  // At a quarter turn of yaw the forward vector points along +x, so that case crosses the x edge:
  // 255.5 + 1 wraps to 0.5.
  const float quarter = std::numbers::pi_v<float> / 2;
  const Case kCases[] = {
      {"forward looks along -z", {key::W}, 0, {10, 5, 10}, {10, 5, 9}},
      {"forward past x = 256 continues at 0", {key::W}, quarter, {255.5f, 5, 10}, {0.5f, 5, 10}},
      {"forward past z = 0 continues at 256", {key::W}, 0, {10, 5, 0.25f}, {10, 5, 255.25f}},
      {"back", {key::S}, 0, {10, 5, 10}, {10, 5, 11}},
      {"strafe right", {key::D}, 0, {10, 5, 10}, {11, 5, 10}},
      {"strafe left", {key::A}, 0, {10, 5, 10}, {9, 5, 10}},
      {"up and down cancel", {key::SPACE, key::LEFT_SHIFT}, 0, {10, 5, 10}, {10, 5, 10}},
      {"up", {key::SPACE}, 0, {10, 5, 10}, {10, 6, 10}},
  };
  for (const auto& c : kCases) {
    qel_render::camera::Camera camera;
    camera.yaw = c.yaw;
    camera.position = c.start;
    move_free_fly_camera(camera, HeldKeys(c.keys.begin(), c.keys.end()), 20000);  // 1 unit
    // A tolerance is needed because the cosine of a float quarter turn is not exactly zero.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(camera.position[i], c.end[i], 1e-4f) << c.name << " axis " << i;
  }
}

TEST(ChaseCamera, LookOffsetFromTheStick) {
  struct Case {
    std::int16_t x, y;
    std::array<std::int32_t, 2> offset;
  };
  // The range is lopsided: 32767 reduces to 1016 and stops at 2040 after the flip, 1016 from the
  // centre, while -32768 reaches 0, a full 1024 away. The x offset has the opposite sign to the
  // stick.
  constexpr Case kCases[] = {
      {0, 0, {0, 0}},
      {32767, 32767, {-1016, 1016}},
      {-32768, -32768, {1024, -1024}},
      {31, 256, {0, 8}},  // below 256 nothing shows
  };
  for (const auto& c : kCases) EXPECT_EQ(look_offset(c.x, c.y), c.offset) << c.x << " " << c.y;
}

TEST(ChaseCamera, SubjectAndPlacement) {
  const auto basis = hover::HoverBasis::from_angle_words(1, 2, 3);
  // The low 32 bits carry x and y together and the next 16 carry z, so a wrong shift or mask would
  // show in one of the two fields.
  const auto s = chase_subject(basis, 0x0000'3A00'FE0C'4D00, {5, -6}, 7);
  EXPECT_EQ(s.position_xy, 0xFE0C'4D00u);
  EXPECT_EQ(s.position_z, 0x3A00);
  EXPECT_EQ(s.look_offset, 5);
  EXPECT_EQ(s.extra_distance, -6);
  EXPECT_EQ(s.distance_setting, 7);
  EXPECT_EQ(s.basis, basis);
  EXPECT_EQ(reset_basis().forward, (hover::Q31Axis{0, 0, 0x7ffe0000}));

  qel_render::camera::Camera camera;
  place_camera(camera, {.eye = {1, 2, 3}, .direction = {0, -0.6f, 0.8f}});
  EXPECT_EQ(camera.position, (std::array<float, 3>{1, 2, 3}));
  EXPECT_FLOAT_EQ(camera.yaw, std::numbers::pi_v<float>);  // looking along +z
  EXPECT_FLOAT_EQ(camera.pitch, std::atan2(-0.6f, 0.8f));
  EXPECT_TRUE(camera.mirror);
}

}  // namespace
}  // namespace qel_game::gameplay_camera::gameplay_camera_test
