/*
 * Turns a camera's position, yaw and pitch into view axes, a view matrix, a projection and a
 * terrain depth bias, and builds and multiplies 3 × 3 rotations. The view matrix is laid out from
 * the rows of camera_rows, which in turn rest on the forward vector. Looking straight up or down
 * leaves no horizontal direction, so the functions that need one fall back to a fixed axis.
 */
#include "qel_render/camera.hpp"

#include <algorithm>
#include <cmath>

#include "qel_formats/fixed_math.hpp"

namespace qel_render::camera {

namespace fm = qel_formats::fixed_math;

namespace {

struct Trig {
  float sp, cp, sy, cy;
};
Trig trig(const Camera& c) { return {std::sin(c.pitch), std::cos(c.pitch), std::sin(c.yaw), std::cos(c.yaw)}; }

Vec3 forward(const Trig& t) { return {t.sy * t.cp, t.sp, -t.cy * t.cp}; }

Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

Vec3 Camera::right() const {
  const Trig t = trig(*this);
  float x = t.cy * t.cp;
  float z = t.sy * t.cp;
  // Mirroring comes before the length test, so the vertical fallback below stays unmirrored.
  // camera_rows negates its fallback too, so the two differ there.
  if (mirror) {
    x = -x;
    z = -z;
  }
  const float l = std::sqrt(x * x + z * z);
  if (l < 1e-6f) return {1.0f, 0.0f, 0.0f};
  return {x / l, 0.0f, z / l};
}

CameraRows camera_rows(const Camera& camera) {
  const Trig t = trig(camera);
  const Vec3 f = forward(t);
  const float x = t.cy * t.cp;
  const float z = t.sy * t.cp;
  const float l = std::sqrt(x * x + z * z);
  const Vec3 r = l <= 1e-6f ? Vec3{1.0f, 0.0f, 0.0f} : Vec3{x / l, 0.0f, z / l};
  // Up always comes from the unmirrored right vector.
  const Vec3 u = cross(r, f);
  const Vec3 shown_right = camera.mirror ? Vec3{-r[0], -r[1], -r[2]} : r;
  return {shown_right, u, {-f[0], -f[1], -f[2]}};
}

Mat4 Camera::view_matrix() const {
  const CameraRows rows = camera_rows(*this);
  const Vec3& r = rows.right;
  const Vec3& u = rows.up;
  const Vec3& b = rows.back;
  // Listed column by column: each group of four holds one component of right, up and back. The
  // last group moves the camera's position to the origin.
  return {r[0],
          u[0],
          b[0],
          0.0f,  //
          r[1],
          u[1],
          b[1],
          0.0f,  //
          r[2],
          u[2],
          b[2],
          0.0f,  //
          -dot(r, position),
          -dot(u, position),
          -dot(b, position),
          1.0f};
}

Mat4 projection_matrix(const Camera& c) {
  const float f = 1.0f / std::tan(c.fov_y * 0.5f);
  Mat4 m{};
  m[0] = f / c.aspect;
  m[5] = f;
  m[8] = c.projection_offset[0];
  m[9] = c.projection_offset[1];
  // With near 1 and far 3 this is −2 and m[14] is −3: z = −1 then gives depth −1 and z = −3 gives
  // +1 after the divide by w = −z.
  m[10] = (c.near + c.far) / (c.near - c.far);
  m[11] = -1.0f;
  m[14] = 2.0f * c.far * c.near / (c.near - c.far);
  return m;
}

std::array<float, 2> horizontal_forward(const Camera& camera) {
  const Trig t = trig(camera);
  const float len = std::fabs(t.cp);
  if (len <= 9.999999747e-6f) return {0.0f, -1.0f};
  // Dividing by the absolute cosine gives unit length and keeps its sign, so a pitch past vertical
  // turns the direction round.
  return {t.sy * t.cp / len, -t.cy * t.cp / len};
}

std::int32_t pitch_depth_bias(float sine_of_pitch) {
  const float t = std::clamp(sine_of_pitch, -1.0f, 1.0f);
  // Scaled in double because a sine of 1 gives 2^31, one more than an int32 holds; it saturates to
  // 2^31 − 1.
  return pitch_depth_bias_q31(fm::saturating_f64_to_i32(std::round(static_cast<double>(t) * 2147483648.0)));
}

std::int32_t pitch_depth_bias_q31(std::int32_t sine_q31) {
  // The constant is 0.6875 in Q31, so the sum wraps to negative once the sine reaches 0.3125. A
  // sine of −0.75 leaves −0.0625, and −0.0625 × 7168 = −448 gives a bias of 64.
  const std::int32_t v = fm::wrap_add(sine_q31, std::int32_t{0x58000000});
  if (v >= 0) return 512;
  return 512 + static_cast<std::int32_t>(fm::floor_shr(static_cast<std::int64_t>(v) * 7168, 31));
}

// Positive yaw turns −z towards −x here, the opposite of Camera's yaw.
Mat3 orientation_from_ypr(float yaw, float pitch, float roll) {
  const float sy = std::sin(yaw), cy = std::cos(yaw);
  const float sp = std::sin(pitch), cp = std::cos(pitch);
  const float sr = std::sin(roll), cr = std::cos(roll);
  return {cy * cr + sy * sp * sr,
          sy * sp * cr - cy * sr,
          sy * cp,  //
          cp * sr,
          cp * cr,
          -sp,  //
          cy * sp * sr - sy * cr,
          sy * sr + cy * sp * cr,
          cy * cp};
}

Mat3 mat3_mul(const Mat3& a, const Mat3& b) {
  Mat3 out{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      float s = 0.0f;
      for (int k = 0; k < 3; ++k) s += a[i * 3 + k] * b[k * 3 + j];
      out[i * 3 + j] = s;
    }
  }
  return out;
}

}  // namespace qel_render::camera
