#pragma once

// Where an authored 2-D interface (art made for a fixed size, usually 640 × 480)
// lands inside a target area, and how large its pixels are drawn.

#include <cstdint>

#include "qel_render/renderer.hpp"

namespace qel_render::ui_mapping {

// How much larger than authored the interface grows on a tall screen: 1 up to
// a 768-pixel 4:3 area, then rising by 0.8 over the next 312 pixels to 1.8 at
// 1080, and s ÷ 600 beyond.
float resolution_scale(float s);

// A point (u, v) of the authored interface lands at
// (offset_x + u × scale, offset_y + v × scale) of the target.
struct UiMapping {
  float scale = 1.0f;
  std::int32_t offset_x = 0;
  std::int32_t offset_y = 0;

  static UiMapping create(std::uint32_t target_width, std::uint32_t target_height, std::uint32_t authored_width,
                          std::uint32_t authored_height, UiSubmissionPolicy policy);
};

// Scale of authored art pixels to window pixels for a drawable of
// `width` × `height`.
float authored_pixel_scale(std::uint32_t width, std::uint32_t height, std::uint32_t authored_height,
                           UiSubmissionPolicy policy, config::ImageScaling scaling);

}  // namespace qel_render::ui_mapping
