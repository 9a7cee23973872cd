/*
 * Turns points into integer screen positions with an outcode, and derives the two slants of the
 * surface projection. Both point paths reject near points, compute a position, shrink it with
 * halve_into_range and then classify the result, so an outcode describes the shrunken position.
 * The integer path can add the wobble between those last two steps. ParticleProjector computes in
 * floating point from values taken at construction, so a changed camera or viewport needs a new
 * projector.
 */
#include "qel_render/projection.hpp"

#include <cmath>

#include "qel_formats/fixed_math.hpp"
#include "qel_formats/terrain.hpp"

namespace qel_render::projection {

namespace fm = qel_formats::fixed_math;

namespace {

// Negating as unsigned gives INT32_MIN its true magnitude, 0x80000000, where a signed negation
// would overflow.
std::uint32_t magnitude(std::int32_t v) {
  return v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
}

// One axis of the screen projection: small ratios multiply first, large ones
// divide first so the product stays in 32 bits.
std::int32_t project_axis(std::int32_t v, std::int32_t z, std::int32_t scale) {
  const std::int32_t coarse = fm::floor_shr(v, 12);
  // Tests for a ratio beyond about 4096. The caller guarantees z ≥ 64, so for negative v both
  // sides are negative and their unsigned order matches the signed one: v = -1000, z = 256
  // compares -1 with -256 and multiplies first.
  const bool large = v >= 0 ? z < coarse : static_cast<std::uint32_t>(coarse) < static_cast<std::uint32_t>(-z);
  if (large) return fm::wrap_mul(fm::wrap_div(v, z), scale);
  return fm::wrap_div(fm::wrap_mul(v, scale), z);
}

}  // namespace

std::int32_t wobble_step(std::int16_t v) { return fm::floor_shr(fm::wrap_mul(std::int32_t{v}, 65537), 30); }

std::int32_t surface_shift(std::int32_t d, std::int32_t dy) {
  const std::int32_t q = d / 4;
  const std::uint32_t divisor = magnitude(dy);
  std::uint32_t fraction = 0;
  // A zero dy always ends here, so the loop below never sees a zero divisor.
  if (magnitude(q) >= divisor) {
    fraction = 0x7FFFFFFF;
  } else if (d >= -3 && d <= 3) {
    fraction = 0;
  } else {
    std::uint32_t e = divisor;
    std::uint32_t r = magnitude(q);
    std::uint32_t bit = 0x80000000u;
    // Shift-and-subtract division, one fraction bit a pass. For d = -400, dy = -256 the remainder
    // is 100: 64, 32 and 4 are subtracted in turn, setting 0x20000000, 0x10000000 and 0x02000000,
    // together 0x32000000.
    for (;;) {
      const std::uint32_t before = e;
      e >>= 1;
      bit >>= 1;
      if (e <= r) {
        fraction |= bit;
        r -= e;
      }
      if (before < 2 || r == 0) break;
    }
  }
  // The bit is shifted before its first use, so bit 31 stays clear and neither the cast nor the
  // negation can overflow.
  const auto signed_fraction = static_cast<std::int32_t>(fraction);
  // The XOR is non-negative when the signs agree; a zero q counts as positive.
  return (q ^ dy) >= 0 ? -signed_fraction : signed_fraction;
}

WorldSurfaceProjection WorldSurfaceProjection::from_direction(const qel_formats::terrain::TerrainGrid& terrain,
                                                              const std::array<std::int32_t, 3>& direction,
                                                              std::uint32_t wave_clock) {
  // Only the terrain's address is kept, so the grid must outlive the projection.
  return {&terrain, wave_clock, surface_shift(direction[0], direction[1]), surface_shift(direction[2], direction[1]),
          1};
}

WorldSurfaceProjection WorldSurfaceProjection::from_terrain(const qel_formats::terrain::TerrainGrid& terrain,
                                                            std::uint32_t wave_clock) {
  return from_direction(terrain, terrain.light_direction(), wave_clock);
}

ProjectedPoint NativeScreenProjection::project(const std::array<std::int32_t, 3>& point) const {
  const auto [x, y, z] = point;
  // This also keeps zero and negative depths away from the divisions in project_axis.
  if (z < 64) return {0, 0, z, OUTCODE_TOO_NEAR};
  std::int32_t sx = fm::wrap_add(center_x, project_axis(x, z, scale_x));
  std::int32_t sy = fm::wrap_sub(center_y, project_axis(y, z, scale_y));

  // Afterwards neither coordinate exceeds 8192 in magnitude, so the 16-bit casts below lose
  // nothing, even with the wobble added.
  halve_into_range(sx, sy);
  if (effect_enabled != 0) apply_wobble(sx, sy, effect_phase);
  return {fm::wrap_cast<std::int16_t>(sx), fm::wrap_cast<std::int16_t>(sy), z,
          screen_outcode(sx, sy, clip_width, clip_height)};
}

// The 64-bit parameters hold signed positions and unsigned viewport sizes alike without a change
// of sign. A position equal to the width or height is already outside.
std::uint8_t screen_outcode(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height) {
  const std::uint8_t horizontal = x < 0 ? 1 : (x >= width ? 4 : 2);
  const std::uint8_t vertical = y < 0 ? 8 : (y >= height ? 32 : 16);
  return horizontal | vertical;
}

void halve_into_range(std::int32_t& x, std::int32_t& y) {
  std::uint32_t control = magnitude(x) | magnitude(y);
  // Control loses one bit a pass, so even INT32_MIN ends after 19 passes.
  while (control >= 8192) {
    x = fm::floor_shr(x, 1);
    y = fm::floor_shr(y, 1);
    control >>= 1;
  }
}

void apply_wobble(std::int32_t& x, std::int32_t& y, std::uint32_t phase) {
  const std::uint32_t a = static_cast<std::uint32_t>(fm::wrap_add(x, y)) * 1024u + phase * 512u;
  // Keeping 16 bits makes the pattern repeat every 64 pixels of x + y and every 128 phase steps.
  // The angle is fixed before x moves, so both axes use the same one.
  const auto angle = static_cast<std::uint16_t>(a & 0xFFFFu);
  x = fm::wrap_add(x, wobble_step(fm::cos16(angle)));
  y = fm::wrap_add(y, wobble_step(fm::sin16(angle)));
}

ParticleScreenPoint project_particle_center(const camera::Camera& camera, std::uint32_t width, std::uint32_t height,
                                            const camera::Vec3& point) {
  return ParticleProjector(camera, width, height).project(point);
}

namespace {
float dot(const camera::Vec3& a, const camera::Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
}  // namespace

ParticleProjector::ParticleProjector(const camera::Camera& camera, std::uint32_t width, std::uint32_t height)
    : rows_(camera::camera_rows(camera)),
      forward_{-rows_.back[0], -rows_.back[1], -rows_.back[2]},
      position_(camera.position),
      forward_at_camera_(dot(forward_, camera.position)),
      width_(width),
      height_(height) {
  const float t = std::tan(camera.fov_y * 0.5f);
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  focal_x_ = (w / 2.0f) / (t * camera.aspect);
  focal_y_ = (h / 2.0f) / t;
  // Offsets are in half-viewports, with opposite signs because screen y grows downwards: (0.5,
  // -0.5) on 320 × 240 puts the centre at (80, 60).
  centre_x_ = (1.0f - camera.projection_offset[0]) * w / 2.0f;
  centre_y_ = (1.0f + camera.projection_offset[1]) * h / 2.0f;
}

ParticleScreenPoint ParticleProjector::project(const camera::Vec3& point) const {
  const float d = dot(forward_, point) - forward_at_camera_;
  const std::int32_t depth = fm::saturating_f32_to_i32(std::round(256.0f * d));
  // Written as a negated comparison so that a NaN distance is rejected too.
  if (!(d > 0.0f) || depth < 64) return {0, 0, depth, OUTCODE_TOO_NEAR};
  const camera::Vec3 v{point[0] - position_[0], point[1] - position_[1], point[2] - position_[2]};
  std::int32_t x = fm::saturating_f32_to_i32(centre_x_ + focal_x_ * dot(rows_.right, v) / d);
  std::int32_t y = fm::saturating_f32_to_i32(centre_y_ - focal_y_ * dot(rows_.up, v) / d);
  halve_into_range(x, y);
  return {x, y, depth, screen_outcode(x, y, width_, height_)};
}

}  // namespace qel_render::projection
