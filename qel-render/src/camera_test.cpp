/*
 * Checks the camera's vectors, matrices and depth bias against values worked out by hand or built
 * another way. Angles go through float sines and cosines, so most vector results are compared
 * within a tolerance, while values that come out exact are compared for equality.
 */
#include "qel_render/camera.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace qel_render::camera::camera_test {
namespace {

constexpr float PI = std::numbers::pi_v<float>;

// Applies a column-major matrix to a point and leaves out w, so it suits view matrices but not the
// projection.
Vec3 transform(const Mat4& m, const Vec3& p) {
  return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12], m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
          m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
}

void expect_near(const Vec3& a, const Vec3& b, float tolerance = 1e-5f) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << i;
}

TEST(Camera, RightVectorFollowsYawAndMirror) {
  Camera c;
  expect_near(c.right(), {1, 0, 0});
  c.yaw = PI / 2;  // looking along +x, right is +z
  expect_near(c.right(), {0, 0, 1});
  c.mirror = true;
  expect_near(c.right(), {0, 0, -1});
}

TEST(Camera, LookingStraightUpHasAnUnmirroredDefaultRight) {
  // cos(π/2) in f32 is about −4.4e-8: the horizontal part vanishes.
  Camera c;
  c.pitch = PI / 2;
  c.yaw = 0.7f;
  EXPECT_EQ(c.right(), (Vec3{1, 0, 0}));
  c.mirror = true;
  EXPECT_EQ(c.right(), (Vec3{1, 0, 0}));
  // The view still mirrors its own right row.
  EXPECT_EQ(camera_rows(c).right, (Vec3{-1, 0, 0}));
}

TEST(Camera, ViewMatrixPutsTheCameraAtTheOriginLookingDownMinusZ) {
  Camera c;
  c.position = {10, 5, -3};
  c.yaw = 0.4f;
  c.pitch = -0.3f;
  const Mat4 view = c.view_matrix();
  expect_near(transform(view, c.position), {0, 0, 0}, 1e-4f);
  // A point ahead of the camera lands on −z of the view.
  const float sy = std::sin(c.yaw), cy = std::cos(c.yaw), sp = std::sin(c.pitch), cp = std::cos(c.pitch);
  // Two units along the forward vector, built here from the angles so that the check does not lean
  // on the camera's own rows.
  const Vec3 ahead{c.position[0] + 2 * sy * cp, c.position[1] + 2 * sp, c.position[2] - 2 * cy * cp};
  expect_near(transform(view, ahead), {0, 0, -2}, 1e-4f);
  EXPECT_EQ(view[3], 0.0f);
  EXPECT_EQ(view[15], 1.0f);

  // Mirroring flips x of the view and nothing else.
  Camera m = c;
  m.mirror = true;
  const Vec3 p{3, 1, 2};
  const Vec3 a = transform(view, p);
  const Vec3 b = transform(m.view_matrix(), p);
  expect_near(b, {-a[0], a[1], a[2]}, 1e-4f);
}

TEST(Camera, ProjectionMatrixCarriesTheLensShift) {
  Camera c;
  c.fov_y = PI / 2;  // f = 1
  c.aspect = 2.0f;
  c.near = 1.0f;
  c.far = 3.0f;
  c.projection_offset = {0.25f, -0.5f};
  // With f = 1, m[0] is 1 / 2. Depth gives (1 + 3) / (1 − 3) = −2 and 2 × 3 × 1 / (1 − 3) = −3,
  // both exact in float.
  const Mat4 m = projection_matrix(c);
  EXPECT_NEAR(m[0], 0.5f, 1e-6f);
  EXPECT_NEAR(m[5], 1.0f, 1e-6f);
  EXPECT_EQ(m[8], 0.25f);
  EXPECT_EQ(m[9], -0.5f);
  EXPECT_EQ(m[10], -2.0f);
  EXPECT_EQ(m[11], -1.0f);
  EXPECT_EQ(m[14], -3.0f);
  EXPECT_EQ(m[15], 0.0f);
}

TEST(Camera, HorizontalForwardIsUnitOrDefaultWhenVertical) {
  Camera c;
  c.yaw = PI / 2;
  // The cosine of −1 is about 0.54, so a missing division by the length would show.
  c.pitch = -1.0f;
  const auto f = horizontal_forward(c);
  EXPECT_NEAR(f[0], 1.0f, 1e-6f);
  EXPECT_NEAR(f[1], 0.0f, 1e-6f);
  c.pitch = PI / 2;
  EXPECT_EQ(horizontal_forward(c), (std::array<float, 2>{0.0f, -1.0f}));
}

TEST(Camera, PitchDepthBiasWrapsLikeTheFirstRelease) {
  struct Case {
    float sine;
    std::int32_t bias;
  };
  // The rows sit on both sides of each edge: −0.6875 brings the shifted sine to exactly 0, and
  // −0.6876 floors to 511. 0.3125 is the first sine that wraps. Sines beyond ±1 match the clamped
  // ends. At 1 the saturated word is one short of 2^31, and the floor turns that into −1729
  // instead of −1728.
  const Case cases[] = {
      {0.0f, 512},    {-0.6875f, 512}, {0.3124f, 512},   {-0.6876f, 511}, {-0.75f, 64},
      {-1.0f, -1728}, {-1.5f, -1728},  {0.3125f, -6656}, {1.0f, -1729},   {2.0f, -1729},
  };
  for (auto [sine, bias] : cases) EXPECT_EQ(pitch_depth_bias(sine), bias) << sine;
  EXPECT_EQ(pitch_depth_bias(std::sin(-PI / 2)), -1728);
}

TEST(Camera, OrientationIsYawThenPitchThenRoll) {
  const auto ry = [](float a) { return Mat3{std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)}; };
  const auto rx = [](float a) { return Mat3{1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)}; };
  const auto rz = [](float a) { return Mat3{std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1}; };
  const float yaw = 0.9f, pitch = -0.4f, roll = 2.1f;
  // Multiplying the three single-axis rotations pins both the signs and the order of the closed
  // form.
  const Mat3 expected = mat3_mul(mat3_mul(ry(yaw), rx(pitch)), rz(roll));
  const Mat3 got = orientation_from_ypr(yaw, pitch, roll);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(got[i], expected[i], 1e-6f) << i;
  // The product is not commutative: the order is a × b.
  const Mat3 a{1, 2, 3, 4, 5, 6, 7, 8, 9};
  // On the right, this permutation moves columns, so row 1 2 3 becomes 3 1 2; on the left it would
  // move rows instead.
  const Mat3 b{0, 1, 0, 0, 0, 1, 1, 0, 0};
  EXPECT_EQ(mat3_mul(a, b), (Mat3{3, 1, 2, 6, 4, 5, 9, 7, 8}));
}

}  // namespace
}  // namespace qel_render::camera::camera_test
