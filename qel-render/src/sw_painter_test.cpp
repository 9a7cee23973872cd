// The painter through the renderer's model slots: what the queue draws, in
// drawing order, for nodes with and without painter programs.

#include "qel_render/sw_painter.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "qel_render/sw_world_test_support.hpp"

namespace qel_render::sw_painter::sw_painter_test {
namespace {

namespace painter = qel_formats::models::painter;
using sw_world_test::record_word;

// Flat triangles at the given places (each a small triangle around its point),
// unlit, one RGB555 colour each.
struct Triangles {
  std::vector<std::array<double, 3>> vertices;
  std::vector<std::array<std::uint16_t, 3>> faces;
  std::vector<ModelMaterial> materials;
  std::vector<ModelEdge> edges;
  std::vector<painter::ModelPainterOp> program;

  void add(std::array<double, 3> at, std::uint16_t rgb555) {
    const auto first = static_cast<std::uint16_t>(vertices.size());
    vertices.push_back({at[0] - 0.3, at[1] - 0.3, at[2]});
    vertices.push_back({at[0] + 0.3, at[1] - 0.3, at[2]});
    vertices.push_back({at[0], at[1] + 0.3, at[2]});
    faces.push_back({first, static_cast<std::uint16_t>(first + 1), static_cast<std::uint16_t>(first + 2)});
    materials.push_back(sw_world_test::colour(rgb555));
  }

  ModelBodySubmission body(std::uint8_t placement = PAINTER_NODE, std::uint32_t attach_key = 0) const {
    ModelBodySubmission b;
    b.vertices = vertices;
    b.faces = faces;
    b.face_materials = materials;
    b.edges = edges;
    b.painter_program = program;
    b.painter_placement = placement;
    b.attach_key = attach_key;
    b.admission_mode = 1;
    b.fog.source = ModelFogSource::Off;
    return b;
  }
};

// RGB555 colours and the RGB565 words their records carry.
constexpr std::uint16_t RED = 0x7C00, GREEN = 0x03E0, BLUE = 0x001F, YELLOW = 0x7FE0, PINK = 0x7C1F;
std::uint32_t word_of(std::uint16_t rgb555) { return ((rgb555 & 0x7FE0u) << 1) | (rgb555 & 0x1Fu); }

class Painter : public sw_world_test::SoftwareWorldTest {
 protected:
  void SetUp() override {
    SoftwareWorldTest::SetUp();
    make(320, 240);
    renderer->trace_dispatch(&trace);
    begin(sw_world_test::camera_at({0.0f, 0.0f, 0.0f}));
  }
  // The colours of the flat primitives drawn, in drawing order.
  std::vector<std::uint32_t> drawn() {
    trace.clear();
    renderer->capture_frame(true);
    std::vector<std::uint32_t> out;
    for (const software::TracedRecord& r : trace) out.push_back(record_word(r, 4 * software::corner_count(r.slot)));
    return out;
  }

  std::vector<software::TracedRecord> trace;
};

TEST_F(Painter, ChildrenAreDrawnAtTheirParentsAttachPoints) {
  // The parent's program, in one arrival-order group: face 0, attach point 5,
  // face 1, attach point 9, face 2.
  Triangles parent;
  parent.add({-1.0, 0.0, -5.0}, RED);
  parent.add({0.0, 0.0, -5.0}, GREEN);
  parent.add({1.0, 0.0, -5.0}, BLUE);
  parent.program = {painter::BeginGroup{{}, painter::Fixed{1000}, 1},
                    painter::FaceRange{{}, 0, 1},
                    painter::Instance{5},
                    painter::FaceRange{{}, 1, 2},
                    painter::Instance{9},
                    painter::FaceRange{{}, 2, 3},
                    painter::EndGroup{}};
  Triangles a, b;
  a.add({0.0, 1.0, -6.0}, YELLOW);
  b.add({0.0, -1.0, -4.0}, PINK);

  renderer->draw_model_body(parent.body());
  renderer->draw_model_body(a.body(PAINTER_CHILD, 5));
  renderer->end_model_node();
  renderer->draw_model_body(b.body(PAINTER_CHILD, 9));
  renderer->end_model_node();
  renderer->end_model_node();
  EXPECT_EQ(drawn(),
            (std::vector<std::uint32_t>{word_of(RED), word_of(YELLOW), word_of(GREEN), word_of(PINK), word_of(BLUE)}));
}

TEST_F(Painter, ANodeWithoutAProgramDrawsFacesEdgesAndBillboardsOnce) {
  Triangles node;
  node.add({-1.0, 0.0, -5.0}, RED);
  node.add({1.0, 0.0, -5.0}, GREEN);
  node.edges = {{0, 0, 0, 4}};
  const std::vector<ModelBillboard> billboards = {{2, 1, 0, 0}};
  const std::vector<BillboardMaterial> looks = {{sw_world_test::colour(BLUE), 0, 0, 0}};
  ModelBillboardSubmission b;
  b.vertices = node.vertices;
  b.billboards = billboards;
  b.billboard_materials = looks;
  b.scale = 10.0f;
  b.admission_mode = 1;
  b.fog.source = ModelFogSource::Off;

  renderer->draw_model_body(node.body());
  renderer->draw_model_billboards(b);
  renderer->end_model_node();
  renderer->capture_frame(true);
  std::vector<software::FillSlot> slots;
  for (const auto& r : trace) slots.push_back(r.slot);
  // Everything at one depth: drawn in the order it was queued.
  EXPECT_EQ(slots, (std::vector<software::FillSlot>{software::FillSlot::FlatTriangle, software::FillSlot::FlatTriangle,
                                                    software::FillSlot::Line, software::FillSlot::FlatQuad}));
}

TEST_F(Painter, AnAttachPointNoChildClaimsIsSkipped) {
  Triangles node;
  node.add({-1.0, 0.0, -5.0}, RED);
  node.add({1.0, 0.0, -5.0}, GREEN);
  node.program = {painter::FaceRange{{}, 0, 1}, painter::Instance{7}, painter::FaceRange{{}, 1, 2}};
  renderer->draw_model_body(node.body());
  renderer->end_model_node();
  EXPECT_EQ(drawn(), (std::vector<std::uint32_t>{word_of(RED), word_of(GREEN)}));
}

TEST_F(Painter, GroupsSortOrKeepTheirOrder) {
  struct Case {
    painter::ModelPainterDepthKey key;
    std::uint8_t group_kind;
    bool in_program_order;
  };
  const Case cases[] = {
      {painter::Fixed{1000}, 1, true},    // an arrival-order group
      {painter::Fixed{1000}, 0, false},   // a sorted group
      {painter::Unresolved{}, 1, false},  // no group: sorted with everything else
  };
  for (const Case& c : cases) {
    Triangles node;
    node.add({0.0, 0.0, -3.0}, RED);  // near first
    node.add({0.0, 0.5, -8.0}, GREEN);
    node.program = {painter::BeginGroup{{}, c.key, c.group_kind}, painter::FaceRange{{}, 0, 2}, painter::EndGroup{}};
    begin(sw_world_test::camera_at({0.0f, 0.0f, 0.0f}));
    renderer->draw_model_body(node.body());
    renderer->end_model_node();
    const std::vector<std::uint32_t> near_first = {word_of(RED), word_of(GREEN)};
    const std::vector<std::uint32_t> far_first = {word_of(GREEN), word_of(RED)};
    EXPECT_EQ(drawn(), c.in_program_order ? near_first : far_first) << int{c.group_kind};
  }
}

TEST_F(Painter, FlatBodiesOfAnOrderedRunComeLastInSubmissionOrder) {
  Triangles far, near, run_near, run_far;
  far.add({0.0, 0.0, -20.0}, BLUE);
  near.add({0.0, 0.0, -3.0}, RED);
  run_near.add({0.3, 0.0, -2.0}, YELLOW);
  run_far.add({-0.3, 0.0, -9.0}, PINK);
  renderer->draw_model_body(near.body());
  renderer->end_model_node();
  for (const Triangles* t : {&run_near, &run_far}) {
    ModelBodySubmission b = t->body(PAINTER_FLAT);
    b.ordered_run_mode = 1;
    renderer->draw_model_body(b);
  }
  // A painter body closes the run.
  renderer->draw_model_body(far.body());
  renderer->end_model_node();
  EXPECT_EQ(drawn(), (std::vector<std::uint32_t>{word_of(BLUE), word_of(RED), word_of(YELLOW), word_of(PINK)}));
}

TEST_F(Painter, ANodeBeyondTheFogStillTakesItsPlaceOnTheStack) {
  // The parent lies beyond its fog's far end and is not drawn; its child and
  // the node after it are, and every end finds its own node.
  Triangles parent, child, after;
  parent.add({0.0, 0.0, -5.0}, RED);
  parent.program = {painter::FaceRange{{}, 0, 1}, painter::Instance{3}};
  child.add({0.5, 0.0, -5.0}, GREEN);
  after.add({-0.5, 0.0, -5.0}, BLUE);
  ModelBodySubmission hidden = parent.body();
  hidden.fog.source = ModelFogSource::Explicit;
  hidden.fog.near = -2.0f;  // the node's origin, at the camera, lies beyond it
  hidden.fog.far = -1.0f;
  renderer->draw_model_body(hidden);
  renderer->draw_model_body(child.body(PAINTER_CHILD, 3));
  renderer->end_model_node();
  renderer->end_model_node();
  renderer->draw_model_body(after.body());
  renderer->end_model_node();
  EXPECT_EQ(drawn(), (std::vector<std::uint32_t>{word_of(GREEN), word_of(BLUE)}));
}

}  // namespace
}  // namespace qel_render::sw_painter::sw_painter_test
