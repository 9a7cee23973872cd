/*
 * Checks the frame-state arithmetic against values worked out by hand, with no GL context, since
 * GL supplies only constants here. Layout and clip cases run from tables, while the fog test
 * drives one object through a sequence in which each step relies on the state left by the last.
 * The remaining tests cover sprite depth, wobble offsets, row flipping and blending, including
 * their boundary inputs.
 */
#include "qel_render/gl_backend/frame_state.hpp"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <vector>

namespace qel_render::gl_backend::frame_state_test {
namespace {

using config::ImageScaling;

TEST(FrameState, LayoutByScalingMode) {
  struct Case {
    PixelSize drawable, authored;
    ImageScaling scaling;
    Layout layout;
  };
  // The authored size 0x0 is raised to 1x1, which is not 4:3; the 4:3 formula then gives (4 + 1) /
  // 3 = 1 for the width, hence a logical size of 1x1. The 1x1 window checks that the letterboxed
  // height does not fall to 0.
  const Case cases[] = {
      {{1920, 1080}, {640, 480}, ImageScaling::Native, {{0, 0, 1920, 1080}, {1920, 1080}}},
      // Pillarbox on a wide window, letterbox on a tall one.
      {{1920, 1080}, {800, 600}, ImageScaling::FourThree, {{240, 0, 1440, 1080}, {800, 600}}},
      {{1280, 1024}, {640, 480}, ImageScaling::FourThree, {{0, 32, 1280, 960}, {640, 480}}},
      {{1, 1}, {640, 480}, ImageScaling::FourThree, {{0, 0, 1, 1}, {640, 480}}},
      {{1920, 1080}, {1024, 768}, ImageScaling::FourThree, {{240, 0, 1440, 1080}, {1024, 768}}},
      {{1920, 1080}, {1920, 1080}, ImageScaling::FourThree, {{240, 0, 1440, 1080}, {1440, 1080}}},
      // Stretched keeps a 4:3 authored size and makes any other one 4:3.
      {{1920, 1080}, {1000, 600}, ImageScaling::Stretched, {{0, 0, 1920, 1080}, {800, 600}}},
      {{1920, 1080}, {800, 600}, ImageScaling::Stretched, {{0, 0, 1920, 1080}, {800, 600}}},
      {{1920, 1080}, {0, 0}, ImageScaling::Stretched, {{0, 0, 1920, 1080}, {1, 1}}},
  };
  // The sizes and mode are streamed because a failure inside the loop would not otherwise tell
  // which row it came from.
  for (const auto& c : cases) {
    EXPECT_EQ(lay_out(c.drawable, c.authored, c.scaling), c.layout)
        << c.drawable.width << "x" << c.drawable.height << " authored " << c.authored.width << "x" << c.authored.height
        << " scaling " << int(c.scaling);
  }
}

TEST(FrameState, SceneFogAndTheRetainedWorldModelFog) {
  FogState fog;
  // The default distances are 60 and 400, but fog starts disabled, so no planes are returned.
  EXPECT_EQ(fog.planes(), std::nullopt);

  // The extra 128 raw units are half of 256, so the far plane must come out as 300.5 and not be
  // cut to a whole number.
  const WorldModelFog world{1, 60 * 256, 300 * 256 + 128, {0.5f, 0.25f, 1.0f}};
  fog.set_world_model_fog(world);
  EXPECT_EQ(fog.reported_world_model_fog(), world);
  EXPECT_EQ(fog.planes(), (FogPlanes{60.0f, 300.5f}));
  EXPECT_EQ(fog.color, world.color);

  // A scene without fog reports it off but keeps it.
  fog.scene_fog = false;
  // Only the reported copy loses its flag; the next check proves that the stored value is
  // untouched.
  EXPECT_EQ(fog.reported_world_model_fog().enabled, 0u);
  EXPECT_EQ(fog.world_model_fog, world);
  EXPECT_EQ(fog.planes(), std::nullopt);
  fog.scene_fog = true;

  // Scene fog forgets the world-model fog; turning it off keeps the distances.
  fog.set_fog(true, 10.0f, 20.0f, {0.1f, 0.2f, 0.3f});
  // The live distances now come from the scene fog, although the world-model distances are still
  // stored beside the cleared flag.
  EXPECT_EQ(fog.world_model_fog.enabled, 0u);
  EXPECT_EQ(fog.planes(), (FogPlanes{10.0f, 20.0f}));
  // Distances 1 and 2 are passed but must be ignored, because the call switches fog off.
  fog.set_fog(false, 1.0f, 2.0f, {0, 0, 0});
  EXPECT_EQ(fog.near, 10.0f);
  EXPECT_EQ(fog.far, 20.0f);
  EXPECT_EQ(fog.planes(), std::nullopt);

  // Any `enabled` other than 1 turns fog off and blackens its colour.
  for (const std::uint32_t word : {0u, 2u, 3u, 0xFFFF'FFFFu}) {
    // Fog is switched on again in each round, so the checks below show that this word turned it
    // off and not that it was off already.
    fog.set_fog(true, 10.0f, 20.0f, {0.1f, 0.2f, 0.3f});
    const WorldModelFog odd{word, 1, 2, {1, 1, 1}};
    fog.set_world_model_fog(odd);
    EXPECT_FALSE(fog.enabled) << "fog word " << word;
    EXPECT_EQ(fog.color, (std::array<float, 3>{0, 0, 0})) << "fog word " << word;
    // The odd word itself is retained and not normalised to 0.
    EXPECT_EQ(fog.world_model_fog, odd);
    EXPECT_EQ(fog.planes(), std::nullopt) << "fog word " << word;
  }
}

TEST(FrameState, SpriteClipBecomesAScissorBoxInWholePixels) {
  struct Case {
    ClipRect clip;
    PixelSize logical;
    Viewport viewport;
    ScissorBox box;
  };
  // In the first case the scale is 2: the clip from 10 to 15 becomes 20 to 30 pixels, and its
  // bottom-up y is 480 - 30 = 450. In the last case the left edge is cut to 320 and the saturated
  // right edge to the same value, so the width is 0 while the height stays 240.
  const Case cases[] = {
      {{10, 10, 5, 5}, {320, 240}, {0, 0, 640, 480}, {20, 450, 10, 10}},
      // Cut to the logical viewport; wholly outside gives an empty box.
      {{-10, -10, 20, 20}, {320, 240}, {0, 0, 640, 480}, {0, 460, 20, 20}},
      {{-50, 10, 20, 20}, {320, 240}, {0, 0, 640, 480}, {0, 420, 0, 40}},
      {{300, 230, 100, 100}, {320, 240}, {0, 0, 640, 480}, {600, 0, 40, 20}},
      // Partial pixels widen outwards; the viewport's offset is added.
      {{1, 1, 1, 1}, {640, 480}, {240, 0, 1440, 1080}, {242, 1075, 3, 3}},
      // Sums saturate instead of wrapping.
      {{INT32_MAX, 0, INT32_MAX, INT32_MAX}, {320, 240}, {0, 0, 320, 240}, {320, 0, 0, 240}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sprite_clip_scissor(c.clip, c.logical, c.viewport), c.box) << c.clip.x << "," << c.clip.y;
  }
}

TEST(FrameState, AdditiveSpriteDepthRunsFromOneAtNearToMinusOneAtFar) {
  EXPECT_FLOAT_EQ(*additive_sprite_z(1.0f, 1.0f, 100.0f), 1.0f);
  EXPECT_FLOAT_EQ(*additive_sprite_z(100.0f, 1.0f, 100.0f), -1.0f);
  EXPECT_FLOAT_EQ(*additive_sprite_z(1000.0f, 1.0f, 100.0f), -1.0f);  // clamped
  EXPECT_FLOAT_EQ(*additive_sprite_z(0.5f, 1.0f, 100.0f), 1.0f);
  // By the formula, 2 * 3 * 1 / ((3 - 1) * 2) = 1.5, less (3 + 1) / (3 - 1) = 2, gives -0.5. Depth
  // halfway between the planes is therefore not z = 0: the mapping is hyperbolic, not linear.
  const float mid = *additive_sprite_z(2.0f, 1.0f, 3.0f);
  EXPECT_FLOAT_EQ(mid, 3.0f / 2.0f - 2.0f);
  // These are depth zero, depth negative, near zero, and near equal to far, which would divide by
  // zero.
  for (auto [depth, near, far] : {std::array{0.0f, 1.0f, 2.0f}, std::array{-1.0f, 1.0f, 2.0f},
                                  std::array{1.0f, 0.0f, 2.0f}, std::array{1.0f, 2.0f, 2.0f}}) {
    EXPECT_EQ(additive_sprite_z(depth, near, far), std::nullopt) << depth << " " << near << " " << far;
  }
}

TEST(FrameState, UnderwaterOffsetsForAPhase) {
  // Entries 16 apart are a quarter turn apart, since 16 * 1024 = 16384 of 65536. The extremes are
  // uneven, +1 against -2, so the offsets do not mirror about zero.
  const auto offsets = underwater_offsets(0);
  EXPECT_EQ(offsets[0], (std::array<float, 2>{1, 0}));
  EXPECT_EQ(offsets[16], (std::array<float, 2>{0, 1}));
  EXPECT_EQ(offsets[32], (std::array<float, 2>{-2, 0}));
  EXPECT_EQ(offsets[48], (std::array<float, 2>{0, -2}));
  // The phase turns the table by 512 per step, half an entry.
  EXPECT_EQ(underwater_offsets(2)[0], offsets[1]);
  // 128 * 512 = 65536 is a whole turn, so the table must match phase 0 exactly.
  EXPECT_EQ(underwater_offsets(128), offsets);
  for (const auto& [x, y] : offsets) {
    EXPECT_GE(x, -2.0f);
    EXPECT_LE(x, 1.0f);
    EXPECT_GE(y, -2.0f);
    EXPECT_LE(y, 1.0f);
  }
}

TEST(FrameState, FlipRowsPutsTheTopRowFirst) {
  // Bottom row (A, B) and top row (C, D) as GL reads them.
  std::vector<std::uint8_t> two_by_two = {'A', 'A', 'A', 'A', 'B', 'B', 'B', 'B',
                                          'C', 'C', 'C', 'C', 'D', 'D', 'D', 'D'};
  // Pixels are four equal bytes, so a swap must move whole rows and leave A before B within its
  // row.
  flip_rows(two_by_two, 2, 2);
  EXPECT_EQ(two_by_two, (std::vector<std::uint8_t>{'C', 'C', 'C', 'C', 'D', 'D', 'D', 'D', 'A', 'A', 'A', 'A', 'B', 'B',
                                                   'B', 'B'}));
  // With an odd row count the middle row has no partner and must stay where it is.
  std::vector<std::uint8_t> three_rows = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
  flip_rows(three_rows, 1, 3);
  EXPECT_EQ(three_rows, (std::vector<std::uint8_t>{3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1}));
  // A single row is returned early; its distinct bytes would reveal any reordering.
  std::vector<std::uint8_t> one_row = {1, 2, 3, 4, 5, 6, 7, 8};
  flip_rows(one_row, 2, 1);
  EXPECT_EQ(one_row, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(FrameState, SpriteMaterialKinds) {
  using B = std::array<std::uint32_t, 2>;
  EXPECT_EQ(sprite_material(0, ImageScaling::Stretched), (SpriteMaterial{0.5f, std::nullopt, 1.0f, false}));
  EXPECT_EQ(sprite_material(1, ImageScaling::Stretched), (SpriteMaterial{0.5f, B{GL_ONE, GL_ONE}, 1.0f, false}));
  const SpriteMaterial translucent{0.0f, B{GL_ONE, GL_ONE_MINUS_SRC_ALPHA}, 0.5f, false};
  EXPECT_EQ(sprite_material(2, ImageScaling::Native), translucent);
  // Kind 7 has no case of its own and must fall through to the same material as kind 2.
  EXPECT_EQ(sprite_material(7, ImageScaling::Native), translucent);
  // Normal blending filters linearly only when the image is scaled.
  const SpriteMaterial blended{std::nullopt, B{GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA}, 1.0f, false};
  EXPECT_EQ(sprite_material(3, ImageScaling::Native), blended);
  // Only the filter flag may differ between the modes; the blend factors and alpha are copied from
  // the native expectation.
  SpriteMaterial scaled = blended;
  scaled.linear_filter = true;
  EXPECT_EQ(sprite_material(3, ImageScaling::FourThree), scaled);
}

}  // namespace
}  // namespace qel_render::gl_backend::frame_state_test
