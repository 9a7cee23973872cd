/*
 * Projects edge endpoints to integer screen points and tests packed quad corners against the
 * screen. The quad test ORs the corners' outcodes and looks the result up in a table built at
 * compile time, so neither path keeps state between calls.
 */
#include "qel_render/edge_quads.hpp"

#include <cmath>

#include "qel_formats/fixed_math.hpp"
#include "qel_render/projection.hpp"

namespace qel_render::edge_quads {

namespace fm = qel_formats::fixed_math;

namespace {

// Survival by combined outcode; entries with bit 64 (a point too near) are
// false, and bit 128 never occurs.
constexpr std::array<bool, 256> SURVIVORS = [] {
  // Bits 1, 2 and 4 describe x, with 2 meaning inside; bits 8, 16 and 32 describe y in the same
  // way. Corners on opposite sides of x set 1 and 4, which passes that axis without bit 2.
  std::array<bool, 256> table{};
  for (unsigned code = 0; code < 256; ++code) {
    const bool x_axis = (code & 2) != 0 || ((code & 1) != 0 && (code & 4) != 0);
    const bool y_axis = (code & 16) != 0 || ((code & 8) != 0 && (code & 32) != 0);
    table[code] = (code & 64) == 0 && x_axis && y_axis;
  }
  return table;
}();

}  // namespace

std::optional<EdgeScreenPoint> ScreenIntrinsics::project(const std::array<float, 3>& point,
                                                         const std::array<float, 3>& camera_position,
                                                         const std::array<float, 9>& basis, std::uint32_t selector_a,
                                                         std::uint8_t selector_b) const {
  const float vx = point[0] - camera_position[0];
  const float vy = point[1] - camera_position[1];
  const float vz = point[2] - camera_position[2];
  const float w = basis[6] * vx + basis[7] * vy + basis[8] * vz;
  // The third basis row points back, so w is negative in front of the camera: w = -2 gives depth
  // 512.
  const std::int32_t depth = fm::saturating_f32_to_i32(std::round(-256.0f * w));
  // Leaving here also keeps w away from zero in the divisions below.
  if (depth < 64) return std::nullopt;
  // The minus sign cancels the negative w: 160 - 100 * 1.005 / -2 is 210.25, stored as 210.
  std::int32_t x = fm::saturating_f32_to_i32(center_x - focal_x * (basis[0] * vx + basis[1] * vy + basis[2] * vz) / w);
  std::int32_t y = fm::saturating_f32_to_i32(center_y + focal_y * (basis[3] * vx + basis[4] * vy + basis[5] * vz) / w);
  if (selector_a == 2 && selector_b == 2 && effect_enabled == 0) return EdgeScreenPoint{x, y, depth};
  projection::halve_into_range(x, y);
  if ((effect_enabled & 1) != 0) projection::apply_wobble(x, y, effect_phase);
  return EdgeScreenPoint{x, y, depth};
}

bool quad_survives_outcode_lut(const std::array<std::uint32_t, 4>& corners, std::uint32_t width, std::uint32_t height) {
  std::uint8_t combined = 0;
  for (std::uint32_t corner : corners) {
    const auto x = static_cast<std::int16_t>(corner & 0xFFFF);
    const auto y = static_cast<std::int16_t>(corner >> 16);
    combined |= projection::screen_outcode(x, y, width, height);
  }
  return SURVIVORS[combined];
}

}  // namespace qel_render::edge_quads
