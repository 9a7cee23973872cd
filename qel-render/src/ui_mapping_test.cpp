/*
 * Checks the interface mapping, the growth curve and the art pixel scale against tables of
 * hand-worked results. Each table row is run through the function under test, and a failure prints
 * the row's sizes and policy, since the loops share one assertion site. Scales are compared with a
 * small float tolerance in the tables, while offsets must match to the pixel.
 */
#include "qel_render/ui_mapping.hpp"

#include <gtest/gtest.h>

namespace qel_render::ui_mapping::ui_mapping_test {
namespace {

using P = UiSubmissionPolicy;

TEST(UiMapping, PlacesAuthoredArtByPolicy) {
  struct Case {
    std::uint32_t w, h, lw, lh;
    P policy;
    float scale;
    std::int32_t x, y;
  };
  // The expected scale for 1280 × 1024: its 4:3 height is min(0.75 × 1280, 1024) = 960, which lies
  // 192 above 768.
  const float tall = 1.0f + (192.0f / 312.0f) * 0.79999995f;
  // The leftover explains the offsets. At 1024 × 768 and scale 1, 1024 − 640 = 384 and 768 − 480 =
  // 288, and each policy keeps the parts its corner needs. At 320 × 240 the art shrinks to 0.5 and
  // fills the target, leaving 0 on both axes.
  const Case cases[] = {
      {1920, 1080, 640, 480, P::CenteredFit, 2.25f, 240, 0},
      {1920, 1080, 640, 480, P::CenteredScaled, 1.8f, 384, 108},
      {1024, 768, 640, 480, P::BottomRight, 1.0f, 384, 288},
      {1024, 768, 640, 480, P::BottomLeft, 1.0f, 0, 288},
      {1024, 768, 640, 480, P::TopRight, 1.0f, 384, 0},
      {1280, 1024, 640, 480, P::TopLeft, tall, 0, 0},
      // Small screens never grow the art past its fit.
      {800, 600, 640, 480, P::CenteredScaled, 1.0f, 80, 60},
      {320, 240, 640, 480, P::BottomRight, 0.5f, 0, 0},
      // Anchored art grows with the screen even past the fit, and may overhang.
      {2560, 1080, 1600, 480, P::TopRight, 1.8f, -320, 0},
      // Degenerate authored sizes count as 1.
      {100, 50, 0, 1, P::CenteredFit, 50.0f, 25, 0},
  };
  for (const auto& c : cases) {
    const UiMapping m = UiMapping::create(c.w, c.h, c.lw, c.lh, c.policy);
    EXPECT_FLOAT_EQ(m.scale, c.scale) << c.w << "x" << c.h << " policy " << int(c.policy);
    EXPECT_EQ(m.offset_x, c.x) << c.w << "x" << c.h << " policy " << int(c.policy);
    EXPECT_EQ(m.offset_y, c.y) << c.w << "x" << c.h << " policy " << int(c.policy);
  }
}

TEST(UiMapping, ResolutionScaleRisesFromOneToScreenHeightOver600) {
  EXPECT_EQ(resolution_scale(600.0f), 1.0f);
  EXPECT_EQ(resolution_scale(768.0f), 1.0f);
  // The slope's constant is the f32 just below 0.8, so 1080 would come out
  // below 1.8 — but from 1080 on the rule is s ÷ 600.
  EXPECT_LT(resolution_scale(1079.999f), 1.8f);
  // Exact equality holds because the float division 1080 / 600 rounds to the same f32 as the
  // literal 1.8f.
  EXPECT_EQ(resolution_scale(1080.0f), 1.8f);
  EXPECT_EQ(resolution_scale(1440.0f), 2.4f);
}

TEST(UiMapping, AuthoredPixelScaleFollowsPolicyAndScaling) {
  using config::ImageScaling;
  struct Case {
    std::uint32_t w, h, authored_height;
    P policy;
    ImageScaling scaling;
    float scale;
  };
  // A zero authored height divides by 1, hence 1080. Scalings other than Native give 1 whatever
  // the screen size, and the last row sits on the 768 boundary, where growth has not begun.
  const Case cases[] = {
      {1920, 1080, 480, P::CenteredFit, ImageScaling::Native, 2.25f},
      {1920, 1080, 0, P::CenteredFit, ImageScaling::Native, 1080.0f},
      {1920, 1080, 480, P::CenteredFit, ImageScaling::FourThree, 1.0f},
      {1920, 1080, 480, P::CenteredScaled, ImageScaling::Stretched, 1.0f},
      {1920, 1080, 480, P::CenteredScaled, ImageScaling::Native, 1.8f},
      {1024, 768, 480, P::TopLeft, ImageScaling::Native, 1.0f},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(authored_pixel_scale(c.w, c.h, c.authored_height, c.policy, c.scaling), c.scale)
        << c.w << "x" << c.h << " policy " << int(c.policy) << " scaling " << int(c.scaling);
  }
}

}  // namespace
}  // namespace qel_render::ui_mapping::ui_mapping_test
