#include "qel_game/craft/targetter.hpp"

#include <algorithm>

#include "qel_formats/fixed_math.hpp"

namespace qel_game::targetter {

namespace fm = qel_formats::fixed_math;

namespace {

std::int32_t along(std::uint16_t origin, std::int32_t direction, std::int32_t t) {
  return fm::wrap_add(std::int32_t{origin}, fm::wrap_div(fm::wrap_mul(direction, t), std::int32_t{1000}));
}

// |a - b| on one 16-bit lane, the difference wrapped to the nearer side.
std::uint32_t lane_distance(std::uint64_t a, std::uint64_t b, unsigned shift) {
  const auto d = fm::wrap_cast<std::int16_t>(fm::wrap_sub(a >> shift, b >> shift));
  return fm::unsigned_abs(d);
}

}  // namespace

std::uint64_t ray_point_at(const AimRay& ray, std::int32_t t) {
  const std::int32_t x = along(ray.origin[0], ray.direction[0], t);
  std::int32_t y = along(ray.origin[1], ray.direction[1], t);
  const std::int32_t z = along(ray.origin[2], ray.direction[2], t);
  if (ray.kind == AimRay::BALLISTIC) {
    y = fm::wrap_sub(y, fm::floor_shr(fm::wrap_mul(std::int32_t{3}, fm::wrap_mul(t, t)), 12));
  }
  return std::uint64_t{fm::wrap_cast<std::uint16_t>(x)} | std::uint64_t{fm::wrap_cast<std::uint16_t>(y)} << 16 |
         std::uint64_t{fm::wrap_cast<std::uint32_t>(z)} << 32;
}

std::int32_t approximate_wrapping_distance_raw(std::uint64_t a, std::uint64_t b) {
  std::array<std::uint32_t, 3> d{lane_distance(a, b, 0), lane_distance(a, b, 16), lane_distance(a, b, 32)};
  std::ranges::sort(d);
  return static_cast<std::int32_t>(d[2] + (d[0] + d[1]) / 2);
}

bool targetter_probe_in_reach(std::uint16_t reach, const std::array<std::int32_t, 3>& offset) {
  if (reach == 0) return false;
  const std::int32_t r = std::int32_t{reach} + 120;
  std::uint32_t squares = 0;
  for (const std::int32_t c : offset) {
    if (c < -r || c > r) return false;
    // Unsigned 32-bit, as the first release summed them.
    squares += static_cast<std::uint32_t>(c) * static_cast<std::uint32_t>(c);
  }
  return squares <= static_cast<std::uint32_t>(r) * static_cast<std::uint32_t>(r);
}

std::uint16_t targetter_health_channel(std::int32_t health, std::int32_t max) {
  if (health >= 0x10000 || max == 0) return 0xFFFF;
  return static_cast<std::uint16_t>((std::int64_t{health} * 65535) / max);
}

}  // namespace qel_game::targetter
