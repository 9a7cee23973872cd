#include "qel_game/model_tree/native_model_frame.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qel_game::native_model_frame::native_model_frame_test {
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
  // The mirror twin is the product of -x, floored further from zero.
  EXPECT_EQ(frame.plain_slot_view_raw(true, 0, point(256, 0, 0)), (Point{-536 - 256, 256, 10}));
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

namespace vk = qel_formats::models::vertex_kind;
constexpr std::int32_t ONE = 0x7fffffff;

VertexSlot literal(std::uint16_t kind, std::int16_t x, std::int16_t y, std::int16_t z) {
  return {kind, static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(z)};
}
VertexSlot derived(std::uint16_t kind, std::uint16_t a, std::uint16_t b, std::uint16_t c) { return {kind, a, b, c}; }

// Slot indices: slot number << 1, | 1 for the mirror twin.
constexpr std::uint16_t side0(std::uint16_t slot) { return static_cast<std::uint16_t>(slot << 1); }
constexpr std::uint16_t side1(std::uint16_t slot) { return static_cast<std::uint16_t>(slot << 1 | 1); }

TEST(NativeSlots, ResolvesEachKindBitExactly) {
  const std::vector<VertexSlot> slots = {
      literal(vk::POINT, 5, 1, 2),                               // 0
      literal(vk::AXIS_POINT, 5, 1, 2),                          // 1
      literal(vk::POINT, -3, 0, 0),                              // 2
      literal(vk::POINT, 0, 0, 0),                               // 3
      derived(vk::MIDPOINT, 0, side0(2), side0(3)),              // 4
      derived(vk::MIDPOINT, 0, side0(5), side0(3)),              // 5: refers to itself
      derived(vk::VECTOR_SUM, 0, side0(5), side0(0)),            // 6: depends on 5
      derived(vk::LINKED_MODEL, 0x8000, 0, 0),                   // 7
      derived(vk::LINKED_MODEL, 0, 0, 0),                        // 8
      derived(vk::POINT_REFLECT, 0, 0, side0(0)),                // 9
      derived(vk::PARALLELOGRAM, side0(0), side0(2), side0(3)),  // 10
      derived(vk::LERP, 0x40 | 32, side0(3), side0(0)),          // 11: t = 32 × 1024, halfway
      derived(vk::JITTER, 0, 0, side0(0)),                       // 12: no native form
      derived(vk::ALIAS, side0(0), 0, 0),                        // 13
  };
  NativeModelFrame frame;
  frame.unrotated = true;
  frame.linked_slots = {{Point{1, 2, 3}, Point{-1, 2, 3}}};
  const PhaseValues phases{};
  NativeSlots pass(frame, slots, phases, {});
  struct Case {
    std::uint16_t index;
    std::optional<Point> at;
  };
  const Case cases[] = {
      {side0(5), std::nullopt},  // the cycle first: it leaves the other slots resolvable
      {side0(6), std::nullopt},    {side0(0), Point{5, 1, 2}},
      {side1(0), Point{-5, 1, 2}}, {side0(1), Point{5, 1, 2}},
      {side1(1), Point{0, 1, 2}},  {side0(4), Point{-1, 0, 0}},  // (-3 + 0) / 2 truncates toward zero
      {side0(7), std::nullopt},    {side0(8), Point{1, 2, 3}},
      {side1(8), Point{-1, 2, 3}}, {side0(9), Point{-5, -1, -2}},
      {side0(10), Point{2, 1, 2}}, {side0(11), Point{2, 0, 0}},  // 2.5, 0.5 and 1 floored, bit 0 of each term cleared
      {side0(12), std::nullopt},   {side0(13), Point{5, 1, 2}},  // no viewport: the alias stays where its point is
      {side0(14), std::nullopt},                                 // past the table
  };
  for (const Case& c : cases) EXPECT_EQ(pass.resolve(c.index), c.at) << c.index;
}

TEST(NativeSlots, AliasesFallOntoTheTerrain) {
  const std::vector<VertexSlot> slots = {literal(vk::POINT, 10, 5000, 20), derived(vk::ALIAS, side0(0), 0, 0)};
  NativeWorldViewport camera;
  camera.origin = {0x0300, 100, 0x0900};
  NativeModelFrame frame;
  frame.unrotated = true;
  TerrainGrid flat;
  flat.cells.assign(256 * 256, {4, 0, 0});  // raw height 4 × 32 everywhere
  const PhaseValues phases{};
  EXPECT_EQ(frame.resolve_model_slot_with_surface(slots, phases, side0(1), {&camera, &flat}),
            (Point{10, 128 - 100, 20}));
  EXPECT_EQ(frame.resolve_model_slot_with_surface(slots, phases, side0(1), {&camera, nullptr}), std::nullopt);
}

TEST(NativeSlots, Phases) {
  PhaseValues phases{};
  phases[6] = 111;
  phases[128 + 5] = 222;
  EXPECT_EQ(phase(phases, 5), 5);
  EXPECT_EQ(phase(phases, 0x40 | 5), 5 * 1024);
  EXPECT_EQ(phase(phases, 0x80 | 3), 111);  // phase value 2n
  EXPECT_EQ(phase(phases, 0xC0 | 5), 222);  // the instance's own
}

// A child hung on slot 0 of its parent, inheriting parent slots 1 and 2.
ModelInstance child_with(std::uint16_t axis_code, std::optional<std::vector<qel_formats::models::TransformStep>> log) {
  ModelInstance child;
  child.anchor_slot = side0(0);
  child.link_words = {side0(0), side0(1), side1(2)};
  child.axis_code = axis_code;
  child.transform_log = std::move(log);
  return child;
}

TEST(NativeModelFrame, ChildFrames) {
  namespace step = qel_formats::models::transform_step;
  const std::vector<VertexSlot> parent_slots = {literal(vk::POINT, 0, 0, 0), literal(vk::POINT, 0, 0, 100),
                                                literal(vk::POINT, 100, 0, 0)};
  NativeModelFrame parent;
  parent.origin = {10, 20, 30};
  parent.axes = {{{ONE, 0, 0}, {0, ONE, 0}, {0, 0, ONE}}};
  const Axes turned_about_y = {{{0, 0, -2147450878}, {0, ONE, 0}, {2147450878, 0, 0}}};
  // The parent's axes fall just short of 1.0: its corners lie 99 apart.
  const Axes triangle = {{{0, -2125791893, 0}, {2104533974, 0, 0}, {0, 0, 2126008811}}};
  struct Case {
    const char* what;
    ModelInstance child;
    std::optional<Axes> axes;
  };
  const Case cases[] = {
      {"permutation 0 copies the parent's axes", child_with(0, std::nullopt), parent.axes},
      {"flags 0x38 negate all three", child_with(0x38, std::nullopt), Axes{{{-ONE, 0, 0}, {0, -ONE, 0}, {0, 0, -ONE}}}},
      {"permutation 1: Z, X, Y", child_with(1, std::nullopt), Axes{{{0, 0, ONE}, {ONE, 0, 0}, {0, ONE, 0}}}},
      {"no transform log", child_with(6, std::nullopt), std::nullopt},
      {"an empty step list", child_with(6, std::vector<qel_formats::models::TransformStep>{}), std::nullopt},
      {"a rotation without a basis", child_with(6, {{step::Rotate{1, 0x4000}}}), std::nullopt},
      {"identity, then a quarter turn about y: Z to X, X to -Z",
       child_with(6, {{step::Identity{}, step::Rotate{1, 0x4000}}}), turned_about_y},
      {"three points", child_with(6, {{step::ThreePoint{{side0(0), side0(1), side0(2)}, {}}}}), triangle},
  };
  const DrawPhases phases{};
  for (const Case& c : cases) {
    const auto frame = parent.child_with_surface(parent_slots, c.child, phases, {});
    ASSERT_EQ(frame.has_value(), c.axes.has_value()) << c.what;
    if (!frame) continue;
    EXPECT_EQ(frame->axes, *c.axes) << c.what;
    EXPECT_EQ(frame->origin, (Point{10, 20, 30})) << c.what;
    EXPECT_FALSE(frame->unrotated);
    // Parent slot 1 and the mirror twin of slot 2, each with its other side.
    const auto p = [&](std::uint16_t i) { return parent.resolve_model_slot_with_surface(parent_slots, {}, i, {}); };
    EXPECT_EQ(frame->linked_slots, (std::vector<std::array<std::optional<Point>, 2>>{{p(side0(1)), p(side1(1))},
                                                                                     {p(side1(2)), p(side0(2))}}))
        << c.what;
  }
  ModelInstance unanchored = child_with(0, std::nullopt);
  unanchored.anchor_slot = side0(9);
  EXPECT_EQ(parent.child_with_surface(parent_slots, unanchored, phases, {}), std::nullopt);
}

}  // namespace
}  // namespace qel_game::native_model_frame::native_model_frame_test
