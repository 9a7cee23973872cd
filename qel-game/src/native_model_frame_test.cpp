#include "qel_game/native_model_frame.hpp"

#include <gtest/gtest.h>

namespace qel_game::native_model_frame {
namespace {

constexpr std::uint64_t point(std::int16_t x, std::int16_t y, std::int16_t z) {
  return std::uint64_t{static_cast<std::uint16_t>(x)} | std::uint64_t{static_cast<std::uint16_t>(y)} << 16 |
         std::uint64_t{static_cast<std::uint16_t>(z)} << 32;
}

TEST(NativeModelFrame, MirrorTwinsOfLiteralPoints) {
  NativeModelFrame frame;
  frame.unrotated = true;
  frame.origin = {1000, 2000, 3000};
  struct Case {
    std::uint16_t kind;
    bool mirror;
    std::int32_t x;
  };
  // A kind-0 twin lies at -x, a kind-4 twin on the centre plane; other kinds keep x.
  for (const Case c : {Case{0, false, 5}, Case{0, true, -5}, Case{4, false, 5}, Case{4, true, 0}, Case{6, true, 5}}) {
    EXPECT_EQ(frame.plain_slot_view_raw(c.mirror, c.kind, point(5, -6, 7)), (Point{1000 + c.x, 1994, 3007}))
        << c.kind << " " << c.mirror;
  }
}

TEST(NativeModelFrame, ActorsPlacedInTheView) {
  NativeWorldViewport camera;  // identity: view axes are world axes
  camera.origin = {0, 100, 0};
  // An actor 65000 raw units east of the camera lands 536 west of it.
  const NativeModelFrame frame = NativeModelFrame::from_actor(camera, point(static_cast<std::int16_t>(65000), 356, 10),
                                                              hover::HoverBasis::from_angle_words(0x4000, 0, 0));
  EXPECT_EQ(frame.origin, (Point{-536, 256, 10}));
  EXPECT_FALSE(frame.unrotated);
  // Turned a quarter, the model's x axis (lateral) points along +x.
  EXPECT_EQ(frame.axes[0], (Point{32766 * 65536, 0, 0}));
  EXPECT_EQ(frame.plain_slot_view_raw(false, 0, point(256, 0, 0)), (Point{-536 + 255, 256, 10}));
  // The mirrored term is subtracted after its product is floored.
  EXPECT_EQ(frame.plain_slot_view_raw(true, 0, point(256, 0, 0)), (Point{-536 - 255, 256, 10}));
}

TEST(NativeModelFrame, RotatedViewport) {
  // The camera looks along world +x: view x is world z, view z is world x.
  NativeWorldViewport camera;
  camera.identity = false;
  camera.origin = {100, 0, 0};
  camera.rows = {{{0, 0, 0x7FFFFFFF}, {0, 0x7FFFFFFF, 0}, {0x7FFFFFFF, 0, 0}}};
  // Each product with 0x7FFFFFFF (just under 1.0) rounds toward minus infinity.
  EXPECT_EQ(camera.world_vector_to_view({1000, 20, -300}), (Point{-300, 19, 999}));
  EXPECT_EQ(camera.actor_origin_view(point(1100, 20, -300)), (Point{-300, 19, 999}));
  EXPECT_EQ(camera.view_point_to_world({-300, 19, 999}), (Point{100 + 998, 18, -300}));
  const NativeModelFrame frame =
      NativeModelFrame::from_actor(camera, point(1100, 20, -300), hover::HoverBasis::from_angle_words(0, 0, 0));
  EXPECT_EQ(frame.axes[2], camera.world_vector_to_view({32766 * 65536, 0, 0}));
}

}  // namespace
}  // namespace qel_game::native_model_frame
