#pragma once

// The camera the world passes are drawn from, and the small matrix helpers the
// renderers and the game share. World axes: x and z horizontal, y up; angles in
// radians.

#include <array>
#include <cstdint>

namespace qel_render::camera {

using Vec3 = std::array<float, 3>;
// 3 × 3, row-major.
using Mat3 = std::array<float, 9>;
// 4 × 4, column-major (the order glLoadMatrixf takes).
using Mat4 = std::array<float, 16>;

struct Camera {
  Vec3 position{};
  float yaw = 0.0f;    // 0 looks along −z; growing yaw turns the view towards +x
  float pitch = 0.0f;  // positive looks up
  float fov_y = 1.0f;
  float near = 0.1f;
  float far = 500.0f;
  float aspect = 1.0f;  // width ÷ height
  // Lens shift in normalised device units: the projection's centre moves to
  // (−offset x, −offset y).
  std::array<float, 2> projection_offset{};
  // A mirrored view negates the right vector and swaps the front-face winding.
  bool mirror = false;

  // The right vector, mirrored when `mirror`; (1, 0, 0) when looking straight
  // up or down, mirrored or not.
  Vec3 right() const;
  Mat4 view_matrix() const;
};

// The three rows of the view: right (mirrored when the camera is), up and back.
struct CameraRows {
  Vec3 right{};
  Vec3 up{};
  Vec3 back{};
};
CameraRows camera_rows(const Camera& camera);

// The perspective projection with the camera's lens shift.
Mat4 projection_matrix(const Camera& camera);

// Forward direction on the ground plane as (x, z); (0, −1) when the camera looks
// (almost) straight up or down.
std::array<float, 2> horizontal_forward(const Camera& camera);

// The depth bias the terrain pass takes from the sine of the camera's pitch. It
// follows the first release's fixed-point arithmetic, wrap-around included: 512
// for level views, down to −1728 looking straight down, and a jump to −6656
// once the sine reaches 0.3125.
std::int32_t pitch_depth_bias(float sine_of_pitch);
// The same from the sine as a Q31 word (the up component of the view's depth
// axis in a Q31 view rotation).
std::int32_t pitch_depth_bias_q31(std::int32_t sine_q31);

// Ry(yaw) × Rx(pitch) × Rz(roll), row-major.
Mat3 orientation_from_ypr(float yaw, float pitch, float roll);
Mat3 mat3_mul(const Mat3& a, const Mat3& b);

}  // namespace qel_render::camera
