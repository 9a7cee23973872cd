#pragma once

// The first release's fixed-point projections: the slant of the world-surface
// projection and the integer screen projection with its underwater wobble.
// All arithmetic is 32-bit and wraps where the first release's did.

#include <array>
#include <cstdint>

#include "qel_render/camera.hpp"

namespace qel_formats::terrain {
struct TerrainGrid;
}

namespace qel_render::projection {

// One step of the underwater wobble from a Q15 sine value, (v × 65537) >> 30:
// 1 for v ≥ 16384, 0 for 0 ≤ v < 16384, −1 for −16384 < v < 0 and −2 from
// −16384 down.
std::int32_t wobble_step(std::int16_t v);

// The slant of one horizontal axis: −(d ÷ 4) ÷ dy as a signed fraction with 31
// fraction bits, by the first release's bit-serial division (its divisor is
// halved with truncation, so low bits can differ from an exact quotient).
// Saturates to ±0x7FFFFFFF when |d ÷ 4| ≥ |dy|; 0 for −3 ≤ d ≤ 3.
std::int32_t surface_shift(std::int32_t d, std::int32_t dy);

struct WorldSurfaceProjection {
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  std::uint32_t wave_clock = 0;
  std::int32_t shift_x = 0;  // Q31
  std::int32_t shift_z = 0;  // Q31
  std::uint8_t wave = 0;

  // From the terrain's projection direction (dx, dy, dz), dy vertical.
  static WorldSurfaceProjection from_direction(const qel_formats::terrain::TerrainGrid& terrain,
                                               const std::array<std::int32_t, 3>& direction, std::uint32_t wave_clock);
  // From the light direction the terrain keeps in its header.
  static WorldSurfaceProjection from_terrain(const qel_formats::terrain::TerrainGrid& terrain,
                                             std::uint32_t wave_clock);
};

struct ProjectedPoint {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::int32_t depth = 0;
  // 1 left, 2 inside in x, 4 right; 8 above, 16 inside in y, 32 below;
  // 64 alone: too near (z < 64), not projected.
  std::uint8_t outcode = 0;
  friend bool operator==(const ProjectedPoint&, const ProjectedPoint&) = default;
};

inline constexpr std::uint8_t OUTCODE_TOO_NEAR = 64;

// The screen rules every integer projection shares.
// Outcode of a screen position: 1 left, 2 inside, 4 right; 8 above, 16 inside, 32 below.
std::uint8_t screen_outcode(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height);
// Pulls a far off-screen position in: while |x| OR |y| ≥ 8192 both are halved
// (arithmetic shifts); the control value is taken once and halved on its own.
void halve_into_range(std::int32_t& x, std::int32_t& y);
// The underwater wobble: x + y and the phase pick one of 64 steps of −2 to 1 pixel.
void apply_wobble(std::int32_t& x, std::int32_t& y, std::uint32_t phase);

struct NativeScreenProjection {
  std::uint32_t effect_enabled = 0;  // nonzero: the underwater wobble is on
  std::uint32_t effect_phase = 0;
  std::int32_t scale_x = 0;
  std::int32_t scale_y = 0;
  std::int32_t center_x = 0;
  std::int32_t center_y = 0;
  std::int32_t clip_width = 0;
  std::int32_t clip_height = 0;

  // Projects a view-space point (x right, y up, z into the screen).
  ProjectedPoint project(const std::array<std::int32_t, 3>& point) const;
};

// The centre of a particle, a ring or a name tag on the screen.
struct ParticleScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t depth = 0;  // raw units in front of the camera
  std::uint8_t outcode = 0;
  friend bool operator==(const ParticleScreenPoint&, const ParticleScreenPoint&) = default;
};

// Projects a world point with the camera onto a viewport of width × height
// pixels in the first release's integer rules. Points nearer than 64 raw units
// (a quarter of a world unit) are not projected: outcode 64 at (0, 0).
ParticleScreenPoint project_particle_center(const camera::Camera& camera, std::uint32_t width, std::uint32_t height,
                                            const camera::Vec3& point);

// The same projection for many points: the camera's axes and lens are worked
// out once.
class ParticleProjector {
 public:
  ParticleProjector(const camera::Camera& camera, std::uint32_t width, std::uint32_t height);
  ParticleScreenPoint project(const camera::Vec3& point) const;

 private:
  camera::CameraRows rows_;
  camera::Vec3 forward_;
  camera::Vec3 position_;
  float forward_at_camera_ = 0.0f;
  float focal_x_ = 0.0f;
  float focal_y_ = 0.0f;
  float centre_x_ = 0.0f;
  float centre_y_ = 0.0f;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

}  // namespace qel_render::projection
