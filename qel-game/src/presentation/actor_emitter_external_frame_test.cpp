/*
 * Checks how a selector and its point reference become a world point: from the prepared node if
 * its point is usable, otherwise from the drawn model's slots, and as a boundary when neither
 * serves. The tests build an Emitter, prepare a node on it, then resolve selectors and compare the
 * returned variant, in places also the recorded callbacks and the stored boundary.
 */
#include "qel_game/presentation/actor_emitter_external_frame.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qel_game::actor_emitter_external_frame::actor_emitter_external_frame_test {
namespace {

NativeModelFrame frame_at(Point origin) {
  NativeModelFrame frame;
  frame.unrotated = true;
  frame.origin = origin;
  return frame;
}

// The callback captures `this`, so an Emitter must stay where it was built: a copy would still
// record into the first one's `drawn`. That vector is declared first so that it outlives the
// callback.
struct Emitter {
  std::vector<EmitterVertex> drawn;
  ActorEmitterExternalFramePresentation presentation;

  Emitter(std::array<std::uint16_t, 2> references, bool unrotated = true, const Axes& basis = {})
      : presentation(references, basis, unrotated, {1, 2, 3}, [this](const EmitterVertex& v) { drawn.push_back(v); }) {}
};

// Model point 2 is usable; point 3 is not.
const std::vector<ResolvedModelPoint> POINTS = {{}, {}, {0, 10, 20, 30}, {1, 40, 50, 60}};

TEST(ActorEmitterFrame, ResolvesPreparedPoints) {
  Emitter e({2 << 1 | 1, 0});  // point 2, mirrored; no second point
  e.presentation.prepare_native_node(POINTS, frame_at({100, 200, 300}));
  // Emitter 3's vertices are selectors 6 and 7; with one point only 6 is one.
  const EmitterResolution first = e.presentation.resolve(3, 6);
  // The reference's low bit negates x, so 10 enters as -10. The last term of each sum is the
  // fixture's drawing origin (1, 2, 3).
  const EmitterVertex vertex = {
      .world = {100 - 10 + 1, 200 + 20 + 2, 300 + 30 + 3}, .local_selector = 0, .point_reference = 5};
  EXPECT_EQ(first, EmitterResolution(vertex));
  EXPECT_EQ(e.drawn, (std::vector<EmitterVertex>{vertex}));
  // Selector 7 is 3 × 2 + 1, the second point, whose reference is 0; selector 5 belongs to emitter
  // 2.
  EXPECT_EQ(e.presentation.resolve(3, 7), EmitterResolution(NotEmitterVertex{}));
  EXPECT_EQ(e.presentation.resolve(3, 5), EmitterResolution(NotEmitterVertex{}));
  EXPECT_FALSE(e.presentation.boundary());
}

TEST(ActorEmitterFrame, DrawingBasisRotates) {
  // The drawing turns x into z.
  const Axes quarter = {{{0, 0, 0x7FFFFFFF}, {0, 0x7FFFFFFF, 0}, {-0x7FFFFFFF, 0, 0}}};
  Emitter e({2 << 1, 0}, false, quarter);
  e.presentation.prepare_native_node(POINTS, frame_at({0, 0, 0}));
  // 0x7FFFFFFF is just below one and the products round down, so 20 becomes 19, 10 becomes 9 and
  // -29.99 becomes -30.
  const EmitterVertex expected = {.world = {-30 + 1, 19 + 2, 9 + 3}, .point_reference = 4};
  EXPECT_EQ(e.presentation.resolve(0, 0), EmitterResolution(expected));
}

TEST(ActorEmitterFrame, UnpreparedPointsComeFromTheModelSlots) {
  // Slot 3 of the drawn model is the point (7, 8, 9); slot 4 refers to itself.
  const std::vector<native_model_frame::VertexSlot> slots = {{}, {}, {}, {0, 7, 8, 9}, {5, 0, 8, 9}};
  Emitter e({2 << 1, 3 << 1});
  e.presentation.set_model({slots, {}, {}});
  e.presentation.prepare_native_node(POINTS, frame_at({0, 0, 0}));
  EXPECT_EQ(e.presentation.resolve(0, 1), EmitterResolution(EmitterVertex{{8, 10, 12}, 1, 6}));

  Emitter unresolved({2 << 1, 4 << 1});
  unresolved.presentation.set_model({slots, {}, {}});
  unresolved.presentation.prepare_native_node(POINTS, frame_at({0, 0, 0}));
  const EmitterResolution failed = unresolved.presentation.resolve(0, 1);
  // The boundary carries the reference as given, 8, not the point index 4.
  EXPECT_EQ(failed, EmitterResolution(ActorEmitterExternalFrameBoundary(UnownedSourceSlot{8})));
  EXPECT_EQ(unresolved.presentation.boundary(), ActorEmitterExternalFrameBoundary(UnownedSourceSlot{8}));
}

TEST(ActorEmitterFrame, Boundaries) {
  Emitter e({2 << 1, 0});
  e.presentation.prepare_native_node(POINTS, std::nullopt);
  EXPECT_EQ(e.presentation.resolve(0, 0), EmitterResolution(ActorEmitterExternalFrameBoundary(UnownedCurrentNode{})));
  EXPECT_EQ(e.presentation.resolve(0, -2), EmitterResolution(ActorEmitterExternalFrameBoundary(NegativeSelector{-2})));
  // The later failure has replaced the earlier one.
  EXPECT_EQ(e.presentation.boundary(), ActorEmitterExternalFrameBoundary(NegativeSelector{-2}));
  EXPECT_TRUE(e.drawn.empty());
}

}  // namespace
}  // namespace qel_game::actor_emitter_external_frame::actor_emitter_external_frame_test
