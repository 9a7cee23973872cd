/*
 * Checks how an actor's external frame follows a model tree: entering and leaving children,
 * placing chain parameters, tracking a marker's anchor and listing the parameters that visible
 * faces need. Small builders make near-identity frames, slots and child links, so the expected
 * numbers can be worked out by hand. begin_child and end_child run in nested pairs, each end_child
 * taking back what its begin_child returned. Scripted draws fix both the random offsets and how
 * many draws may be taken.
 */
#include "qel_game/model_tree/external_frame.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace qel_game::model_tree::external_frame_test {
namespace {

namespace vk = qel_formats::models::vertex_kind;
using qel_formats::models::PlaneAnchor;

// Read as a 31-bit fraction this is just short of 1, so a floored product loses one step when
// positive and none when negative: 10 gives 9, 100 gives 99, -50 stays -50. The expected origins
// below rest on this.
constexpr std::int32_t ONE = 0x7fffffff;

NativeModelFrame frame_at(Point origin) {
  NativeModelFrame frame;
  frame.origin = origin;
  frame.axes = {{{ONE, 0, 0}, {0, ONE, 0}, {0, 0, ONE}}};
  return frame;
}

qel_formats::models::ModelEntry model_of(std::vector<VertexSlot> slots) {
  qel_formats::models::ModelEntry entry;
  entry.slots = std::move(slots);
  return entry;
}

ModelInstance child_on(std::uint16_t anchor_slot, std::uint16_t axis_code = 0) {
  ModelInstance child;
  child.anchor_slot = anchor_slot;
  child.link_words = {anchor_slot};
  child.axis_code = axis_code;
  child.child_model = 7;
  return child;
}

const DrawPhases NO_PHASES{};
// Slot 0 is a point at x 10. There is no slot 2, so the tests use it as an anchor that cannot be
// placed.
const std::vector<VertexSlot> PARENT_SLOTS = {{vk::POINT, 10, 0, 0}, {vk::JITTER, 0, 0, 0}};

TEST(ModelTreeExternalFrame, NativeFramesOfNodesAndChildren) {
  ModelTreeExternalFrame absent(NativeForm{std::nullopt, {}});
  EXPECT_FALSE(absent.native_view_selection());
  EXPECT_FALSE(absent.native_context());
  auto saved = absent.begin_child(PARENT_SLOTS, child_on(0), NO_PHASES, true, true, {});
  EXPECT_FALSE(absent.native_context()) << "no parent frame, no child frame";
  absent.end_child(std::move(saved));

  const NativeModelFrame parent = frame_at({100, 0, -50});
  ModelTreeExternalFrame native(NativeForm{parent, {}});
  EXPECT_EQ(native.native_view_selection(), (Point{99, 0, -50}));
  ASSERT_TRUE(native.native_context());
  EXPECT_EQ(native.native_context()->first, parent);

  // The axes turn slot 0's x of 10 into 9, so the child's origin is 100 + 9 = 109, with the
  // parent's y and z kept.
  saved = native.begin_child(PARENT_SLOTS, child_on(0), NO_PHASES, true, true, {});
  ASSERT_TRUE(native.native_context());
  EXPECT_EQ(native.native_context()->first.origin, (Point{109, 0, -50}));
  native.end_child(std::move(saved));
  EXPECT_EQ(native.native_context()->first, parent);

  // A child on a slot without a native point has no frame; its parent's comes back.
  saved = native.begin_child(PARENT_SLOTS, child_on(2), NO_PHASES, true, true, {});
  EXPECT_FALSE(native.native_context());
  native.end_child(std::move(saved));
  EXPECT_EQ(native.native_context()->first, parent);

  saved = native.begin_child(PARENT_SLOTS, child_on(0), NO_PHASES, false, true, {});
  EXPECT_FALSE(native.native_context()) << "not asked to compute the child's frame";
  native.end_child(std::move(saved));
}

// Replays queued draws and counts them. The queue must hold a value for each call, so a test that
// leaves it empty also requires that nothing is drawn.
class ScriptedDraws final : public ProcessRandomSource {
 public:
  std::deque<std::uint16_t> draws;
  std::size_t taken = 0;
  std::uint16_t draw() override {
    ++taken;
    const std::uint16_t d = draws.front();
    draws.pop_front();
    return d;
  }
};

TEST(ModelTreeExternalFrame, ChainParameters) {
  ScriptedDraws random;
  sub_h_external_frame::SubHRuntimeState three;
  three.nodes.resize(3);
  sub_h_external_frame::SubHRuntimeState seventeen;
  seventeen.nodes.resize(17);
  const std::vector<sub_h_external_frame::SubHChainRecord> records(17);

  // The form keeps a pointer to the nodes and to the random source and a span over the records, so
  // those locals must outlive the frames built here. The record count is passed separately so that
  // it can disagree with the node count.
  const auto frame_with = [&](const sub_h_external_frame::SubHRuntimeState& nodes, std::size_t record_count,
                              std::uint16_t kind) {
    SubHForm form;
    form.nodes = &nodes;
    form.records = std::span(records).first(record_count);
    form.chain.kind = kind;
    form.chain.count = 1;  // point A is parameter 2, point B any above
    // x is in the low 16 bits and y in the high ones, giving point A (256, 512, 768). Point B's
    // 0xFFF0 is -16 as a signed 16-bit x, with y 0.
    form.chain.point_a_xy = 256 | 512u << 16;
    form.chain.point_a_z = 768;
    form.chain.point_b_xy = 0xFFF0;
    form.chain.point_b_z = 0;
    form.process_random = &random;
    form.reference = {{1.0f, 2.0f, 3.0f}, 0, 0};
    return ModelTreeExternalFrame(std::move(form));
  };
  const NativeSlotLookup no_slots = [](std::uint16_t) { return std::optional<Point>(); };

  // Three nodes: parameters 0 to 5 are their endpoints, absent here (the
  // records do not match the nodes) and never the chain's own.
  auto limbs = frame_with(three, 2, 0);
  for (std::uint16_t p = 0; p < 6; ++p) EXPECT_FALSE(limbs.resolve_parameter_world(p, {}, no_slots)) << p;
  EXPECT_EQ(random.taken, 0u);

  // Point B moves by the draws' top five bits, each lane wrapping at 16 bits.
  random.draws = {0xFFFF, 0x0800, 0x0000};
  // 0xFFFF >> 11 is 31 and 0x0800 >> 11 is 1, so x is -16 + 31 = 15. With 256 raw units to a world
  // unit, world x is the reference's 1 plus 15/256.
  const auto b = limbs.resolve_parameter_world(6, {}, no_slots);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->raw, (Point{-16 + 31, 1, 0}));
  EXPECT_EQ(b->world, (std::array<float, 3>{1.0f + 15 / 256.0f, 2.0f + 1 / 256.0f, 3.0f}));
  EXPECT_EQ(random.taken, 3u);

  // Seventeen nodes: no parameter is a node; point A of an odd-kind chain
  // takes three draws and stays where it is.
  auto odd = frame_with(seventeen, 17, 1);
  random.draws = {0xFFFF, 0xFFFF, 0xFFFF};
  const auto a = odd.resolve_parameter_world(2, {}, no_slots);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->raw, (Point{256, 512, 768}));
  EXPECT_EQ(random.taken, 6u);
  EXPECT_FALSE(odd.resolve_parameter_world(1, {}, no_slots)) << "below point A";

  struct Boundary {
    std::uint16_t kind;
    std::uint8_t state0;
    std::uint16_t parameter;
    ChainBoundary recorded;
  };
  // The queue is empty by now, so each case has to fail before drawing. In turn they are a flagged
  // parameter, a state byte of 3, and point A of a kind 2 chain. The second request would record
  // {0, 0x8005} if it could replace the first boundary.
  for (const Boundary c : {Boundary{0, 0, 0x8002, {0, 0x8002}}, Boundary{0, 3, 2, {1, 3}}, Boundary{2, 0, 2, {2, 0}}}) {
    auto chain = frame_with(seventeen, 17, c.kind);
    std::get<SubHForm>(chain.form()).chain.state[0] = c.state0;
    EXPECT_FALSE(chain.resolve_parameter_world(c.parameter, {}, no_slots));
    EXPECT_FALSE(chain.resolve_parameter_world(0x8005, {}, no_slots)) << "a later boundary is not recorded";
    EXPECT_EQ(std::get<SubHForm>(chain.form()).boundary, c.recorded) << c.parameter;
  }
}

TEST(ModelTreeExternalFrame, MarkerAnchorsFollowChildren) {
  SubMForm form;
  form.frame = frame_at({0, 0, 0});
  form.viewport = NativeWorldViewport{};
  form.viewport->origin = {1000, 0, 0};
  form.anchor_slot = 0;
  form.report_anchor = true;
  ModelTreeExternalFrame frame(std::move(form));
  const auto model = model_of(PARENT_SLOTS);
  frame.prepare_node_surface(model, NO_PHASES, {}, false, {});
  const SubMForm& m = std::get<SubMForm>(frame.form());
  // The raw position loses a step to the axes, 1000 + 9, while the camera position keeps the
  // slot's full 10.
  EXPECT_EQ(m.anchor_world, (Point{1009, 0, 0}));
  EXPECT_EQ(m.anchor.kind, 4);
  EXPECT_EQ(m.anchor_camera, (std::array<double, 3>{10, 0, 0}));

  auto saved = frame.begin_child(PARENT_SLOTS, child_on(0), NO_PHASES, true, true, {});
  EXPECT_EQ(m.anchor.kind, 4);
  EXPECT_EQ(m.anchor.operand, 7u) << "the child's model, anchor slot 0";
  EXPECT_EQ(m.stack.size(), 1u);
  // This child is nested in the first, so the saved frames go back in reverse order.
  auto unplaced = frame.begin_child(PARENT_SLOTS, child_on(2), NO_PHASES, true, true, {});
  EXPECT_EQ(m.anchor.kind, 1);
  frame.end_child(std::move(unplaced));
  frame.end_child(std::move(saved));
  EXPECT_EQ(m.anchor.kind, 4);
  EXPECT_TRUE(m.stack.empty());
}

// Two faces sharing vertex 1; vertex 2 is an external-frame vertex of
// parameter 6, vertex 3 a screen midpoint between vertices 2 and 4.
MaterializedModel two_faces(PlaneAnchor::Kind second_normal) {
  MaterializedModel node;
  // For an external-frame vertex, x holds the parameter: 6 at vertex 2, 9 at vertex 4. Neither
  // face lists vertex 4, so 9 is reached through the midpoint alone.
  node.positions = {{0, 0, 0}, {1, 0, 0}, {6, 0, 0}, {0, 0, 0}, {9, 0, 0}};
  node.vertex_kinds = {vk::POINT, vk::POINT, vk::EXTERNAL_FRAME, vk::SCREEN_MIDPOINT, vk::EXTERNAL_FRAME};
  node.placements.resize(5);
  node.placements[3] = qel_formats::models::Placement::screen_midpoint(2, 4);
  node.triangles = {{0, 1, 2}, {1, 3, 0}};
  node.source_polygons = {{qel_formats::models::SourcePolygon::Shape::Triangle, {0, 1, 2, 0}},
                          {qel_formats::models::SourcePolygon::Shape::Triangle, {1, 3, 0, 0}}};
  // Lies at z 10 and points along -z, towards the test's eye at the origin, so both faces count as
  // visible.
  PlaneAnchor facing{PlaneAnchor::Kind::Resolved, {0, 0, 10}, {}, {0, 0, -1}};
  node.plane_anchors = {facing, facing};
  node.plane_anchors[1].kind = second_normal;
  return node;
}

TEST(ModelTreeExternalFrame, RequestedSelectors) {
  const CameraBlock camera = CameraBlock::identity({0, 0, 0}, 100);
  const auto framed = std::optional(frame_at({0, 0, 0}));
  EXPECT_EQ(requested_selectors_native(two_faces(PlaneAnchor::Kind::Resolved), camera, {0, 0, 0}, framed),
            (std::vector<std::int32_t>{6, 9}))
      << "each vertex once: 6 directly, then 6 again and 9 through the midpoint";
  EXPECT_EQ(requested_selectors_native(two_faces(PlaneAnchor::Kind::Unavailable), camera, {0, 0, 0}, framed),
            std::nullopt);
  EXPECT_EQ(requested_selectors_native(two_faces(PlaneAnchor::Kind::Unavailable), camera, {0, 0, 0}, std::nullopt),
            (std::vector<std::int32_t>{6, 9}));
}

}  // namespace
}  // namespace qel_game::model_tree::external_frame_test
