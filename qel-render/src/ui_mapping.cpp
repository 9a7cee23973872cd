/*
 * Maps an authored 2-D interface into a target area as one uniform scale plus whole-pixel offsets.
 * Both entry points measure the screen by s, the height of the largest 4:3 area inside it, and
 * feed s to the same growth curve, so wide screens grow the art no more than 4:3 ones of equal
 * height. The submission policy then decides whether the fit caps that scale and where the
 * leftover space goes. Nothing is kept between calls.
 */
#include "qel_render/ui_mapping.hpp"

#include <algorithm>
#include <cmath>

#include "qel_formats/fixed_math.hpp"

namespace qel_render::ui_mapping {

namespace fm = qel_formats::fixed_math;

float resolution_scale(float s) {
  // The largest f32 below the f32 nearest 0.8, as the first release had it.
  constexpr float STEP = 0.79999995f;
  // Tested before the slope so that 1080 itself takes the division. On the slope, s = 960 gives 1
  // + 192/312 × STEP, about 1.492.
  if (s >= 1080.0f) return s / 600.0f;
  if (s > 768.0f) return 1.0f + ((s - 768.0f) / 312.0f) * STEP;
  return 1.0f;
}

UiMapping UiMapping::create(std::uint32_t target_width, std::uint32_t target_height, std::uint32_t authored_width,
                            std::uint32_t authored_height, UiSubmissionPolicy policy) {
  const auto w = static_cast<float>(target_width);
  const auto h = static_cast<float>(target_height);
  // A zero authored size becomes 1, which keeps the fit divisions below finite.
  const auto lw = static_cast<float>(authored_width < 2 ? 1 : authored_width);
  const auto lh = static_cast<float>(authored_height < 2 ? 1 : authored_height);
  const float fit = std::min(w / lw, h / lh);
  const float s = std::min(0.75f * w, h);  // height of the largest 4:3 area

  float anchor_x = 0.0f;
  float anchor_y = 0.0f;
  switch (policy) {
    case UiSubmissionPolicy::CenteredScaled:
    case UiSubmissionPolicy::CenteredFit: {
      const float scale =
          policy == UiSubmissionPolicy::CenteredFit ? fit : std::min(fit, resolution_scale(std::max(s, 768.0f)));
      return {scale, fm::saturating_f32_to_i32((w - lw * scale) * 0.5f),
              fm::saturating_f32_to_i32((h - lh * scale) * 0.5f)};
    }
    case UiSubmissionPolicy::BottomLeft:
      anchor_y = 1.0f;
      break;
    case UiSubmissionPolicy::BottomRight:
      anchor_x = 1.0f;
      anchor_y = 1.0f;
      break;
    case UiSubmissionPolicy::TopLeft:
      break;
    case UiSubmissionPolicy::TopRight:
      anchor_x = 1.0f;
      break;
  }
  // Anchored interfaces grow with the screen even past the fit.
  const float scale = s <= 768.0f ? std::min(fit, 1.0f) : resolution_scale(s);
  // Anchor 0 keeps the left or top edge and anchor 1 moves all leftover space to that side. The
  // leftover is negative when the art overhangs: 2560 − 1600 × 1.8 = −320.
  return {scale, fm::saturating_f32_to_i32(std::round((w - lw * scale) * anchor_x)),
          fm::saturating_f32_to_i32(std::round((h - lh * scale) * anchor_y))};
}

float authored_pixel_scale(std::uint32_t width, std::uint32_t height, std::uint32_t authored_height,
                           UiSubmissionPolicy policy, config::ImageScaling scaling) {
  const auto w = static_cast<float>(width);
  const auto h = static_cast<float>(height);
  // The fit here comes from the heights alone, so 1080 over 480 gives 2.25 whatever the width.
  if (scaling == config::ImageScaling::Native && policy == UiSubmissionPolicy::CenteredFit) {
    return h / static_cast<float>(std::max<std::uint32_t>(authored_height, 1));
  }
  if (scaling != config::ImageScaling::Native) return 1.0f;
  const float s = std::min(0.75f * w, h);
  return s <= 768.0f ? 1.0f : resolution_scale(s);
}

}  // namespace qel_render::ui_mapping
