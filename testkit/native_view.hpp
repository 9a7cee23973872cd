#pragma once

// The first release's native view of the world for tests and benchmarks of the
// software renderer: a Q31 view rotation (x right, y up, z ahead at yaw 0) and
// the scene projection authority that hands the renderer a native projection.
// Header only: it is used by programs that link qel_render.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "qel_render/native.hpp"
#include "qel_render/native_authority.hpp"

namespace testkit {

// A 3 x 3 rotation in Q31 from floats.
inline std::array<std::int32_t, 9> q31(const std::array<float, 9>& m) {
  std::array<std::int32_t, 9> out{};
  for (std::size_t k = 0; k < 9; ++k) {
    const double v = std::round(static_cast<double>(m[k]) * 2147483648.0);
    out[k] = static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
  }
  return out;
}

// The view from `position` (world units) turned by `yaw` and looking down by `pitch`.
inline qel_render::NativeWorldViewport native_view(std::array<float, 3> position, float yaw, float pitch,
                                                   std::uint32_t tag = 1) {
  const float sa = std::sin(yaw), ca = std::cos(yaw), sp = std::sin(pitch), cp = std::cos(pitch);
  qel_render::NativeWorldViewport v;
  v.tag = tag;
  for (std::size_t k = 0; k < 3; ++k) v.camera_raw[k] = static_cast<std::int32_t>(std::lround(position[k] * 256.0f));
  v.rotation_q31 = q31({ca, 0.0f, -sa, sa * sp, cp, ca * sp, sa * cp, -sp, ca * cp});
  return v;
}

// A projection of a w x h frame about 60 degrees high, centred.
inline qel_render::SceneProjectionAuthority native_projection(std::uint32_t w = 640, std::uint32_t h = 480) {
  const auto focal = static_cast<std::int32_t>(std::lround(h / 2.0 / std::tan(0.5236)));
  return qel_render::native_authority(
      1, 0, {focal, focal, w, h, static_cast<std::int32_t>(w / 2), static_cast<std::int32_t>(h / 2)});
}

}  // namespace testkit
