#pragma once

// The screen side of the thick model edges: an edge endpoint projected in the
// first release's integer rules, with its underwater wobble, and the outcode
// test that throws away edge quads that cannot be on screen.

#include <array>
#include <cstdint>
#include <optional>

namespace qel_render::edge_quads {

struct EdgeScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t depth = 0;  // raw units in front of the camera
  friend bool operator==(const EdgeScreenPoint&, const EdgeScreenPoint&) = default;
};

struct ScreenIntrinsics {
  std::uint32_t effect_enabled = 0;  // bit 0: the underwater wobble is on
  std::uint32_t effect_phase = 0;
  std::array<std::uint32_t, 2> logical_size{};
  float focal_x = 0.0f;  // pixels
  float focal_y = 0.0f;
  float center_x = 0.0f;
  float center_y = 0.0f;
  float near = 0.0f;
  float far = 0.0f;

  // Projects a world point seen from the camera (basis rows right, up, back).
  // Nothing when it lies nearer than 64 raw units. The edge kind pair (2, 2)
  // without the wobble keeps the exact projection; every other kind is pulled
  // into range and wobbles as the first release's points did.
  std::optional<EdgeScreenPoint> project(const std::array<float, 3>& point, const std::array<float, 3>& camera_position,
                                         const std::array<float, 9>& camera_basis, std::uint32_t selector_a,
                                         std::uint8_t selector_b) const;
};

// Whether a quad can reach a width × height screen. Each corner holds x in its
// low 16 bits and y in its high 16 bits, both signed. The quad survives when,
// on each axis, a corner lies inside or corners lie on both sides.
bool quad_survives_outcode_lut(const std::array<std::uint32_t, 4>& corners, std::uint32_t width, std::uint32_t height);

}  // namespace qel_render::edge_quads
