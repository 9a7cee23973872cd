#include "qel_render/projection.hpp"

#include "qel_formats/fixed_math.hpp"

namespace qel_render::projection {

namespace fm = qel_formats::fixed_math;

namespace {

std::uint32_t magnitude(std::int32_t v) {
  return v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
}

// One axis of the screen projection: small ratios multiply first, large ones
// divide first so the product stays in 32 bits.
std::int32_t project_axis(std::int32_t v, std::int32_t z, std::int32_t scale) {
  const std::int32_t coarse = fm::floor_shr(v, 12);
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
  if (magnitude(q) >= divisor) {
    fraction = 0x7FFFFFFF;
  } else if (d >= -3 && d <= 3) {
    fraction = 0;
  } else {
    std::uint32_t e = divisor;
    std::uint32_t r = magnitude(q);
    std::uint32_t bit = 0x80000000u;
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
  const auto signed_fraction = static_cast<std::int32_t>(fraction);
  return (q ^ dy) >= 0 ? -signed_fraction : signed_fraction;
}

WorldSurfaceProjection WorldSurfaceProjection::from_direction(const qel_formats::terrain::TerrainGrid& terrain,
                                                              const std::array<std::int32_t, 3>& direction,
                                                              std::uint32_t wave_clock) {
  return {&terrain, wave_clock, surface_shift(direction[0], direction[1]), surface_shift(direction[2], direction[1]),
          1};
}

ProjectedPoint NativeScreenProjection::project(const std::array<std::int32_t, 3>& point) const {
  const auto [x, y, z] = point;
  if (z < 64) return {0, 0, z, OUTCODE_TOO_NEAR};
  std::int32_t sx = fm::wrap_add(center_x, project_axis(x, z, scale_x));
  std::int32_t sy = fm::wrap_sub(center_y, project_axis(y, z, scale_y));

  // Far off-screen points are pulled in; the control value is taken once and
  // halved on its own, as the first release did.
  std::uint32_t control = magnitude(sx) | magnitude(sy);
  while (control >= 8192) {
    sx = fm::floor_shr(sx, 1);
    sy = fm::floor_shr(sy, 1);
    control >>= 1;
  }

  if (effect_enabled != 0) {
    const std::uint32_t a = static_cast<std::uint32_t>(fm::wrap_add(sx, sy)) * 1024u + effect_phase * 512u;
    const auto angle = static_cast<std::uint16_t>(a & 0xFFFFu);
    sx = fm::wrap_add(sx, wobble_step(fm::cos16(angle)));
    sy = fm::wrap_add(sy, wobble_step(fm::sin16(angle)));
  }

  std::uint8_t outcode = 0;
  outcode |= sx < 0 ? 1 : (sx >= clip_width ? 4 : 2);
  outcode |= sy < 0 ? 8 : (sy >= clip_height ? 32 : 16);
  return {fm::wrap_cast<std::int16_t>(sx), fm::wrap_cast<std::int16_t>(sy), z, outcode};
}

}  // namespace qel_render::projection
