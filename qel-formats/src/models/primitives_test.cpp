/*
 * Checks faces, edges, billboards and child instances by writing short drawing programs, running
 * them through the interpreter and comparing the resulting stream with values worked out by hand.
 * The helpers at the top build programs' inputs and expected records. Edge cases share one slot
 * table and a resolver double that can play either a native view or an external-frame context. The
 * transform cases read their result from a child instance linked at the end of the program, since
 * the current matrix shows up there.
 */
#include "qel_formats/models/primitives.hpp"

#include <gtest/gtest.h>

#include "qel_formats/models/interpreter.hpp"
#include "testkit/model_program_writer.hpp"
#include "testkit/doubles/model_resolver.hpp"

namespace qel_formats::models::primitives_test {
namespace {

namespace s = testkit::slots;
using testkit::B;
using testkit::FaceOptions;
using testkit::ModelProgramWriter;
using testkit::slot_id;
using namespace native_edge;
using BKind = ModelNativeEdgeBoundary::Kind;

// The tables a program's slot ids and plane references point into. Both are empty by default,
// which is enough for the face cases: faces carry ids and references unresolved.
struct Model {
  std::vector<VertexSlot> slots;
  std::vector<ModelPlane> planes;
};

// Each call starts from fresh stats, so counts never carry over from an earlier run. They are
// copied out only when the caller passes a pointer.
RawStream run(const ModelProgramWriter& p, const Model& model = {}, const vertex::ModelContext& context = {},
              StreamStats* stats_out = nullptr) {
  StreamStats stats;
  RawStream out = interpret(context, p.words(), model.slots, model.planes, stats).stream;
  if (stats_out != nullptr) *stats_out = stats;
  return out;
}

// The digits are u, then v: U10 is (1, 0).
constexpr Uv U00{0, 0}, U10{1, 0}, U11{1, 1}, U01{0, 1};

// Takes its arguments in reading order; the aggregate below follows the field order of RawFace,
// which begins with the uvs.
RawFace face(std::array<std::uint16_t, 3> corners, std::uint16_t plane, std::uint16_t material,
             std::array<std::uint16_t, 3> corner_planes, std::array<Uv, 3> uvs, SourcePolygon source,
             std::uint8_t kind) {
  return RawFace{uvs, corners, plane, material, corner_planes, source, kind};
}
// The fourth slot must be 0, because emit leaves it zeroed for triangles and the comparison covers
// all four.
SourcePolygon tri(std::uint16_t a, std::uint16_t b, std::uint16_t c) {
  return {SourcePolygon::Shape::Triangle, {a, b, c, 0}};
}
SourcePolygon quad(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) {
  return {SourcePolygon::Shape::Quad, {a, b, c, d}};
}

TEST(ModelPrimitives, FaceInstructions) {
  struct Case {
    const char* name;
    ModelProgramWriter program;
    std::vector<RawFace> faces;
  };
  std::vector<Case> cases;
  {
    ModelProgramWriter p;
    // The twin flips bit 0 of every id, 10 to 11 and plane 6 to 7, but keeps material 3 and the
    // uvs.
    p.triangle(0x0003, 6, {10, 12, 14}, FaceOptions().mirrored());
    cases.push_back({"mirrored triangle",
                     p,
                     {face({10, 12, 14}, 6, 3, {6, 6, 6}, {U00, U10, U11}, tri(10, 12, 14), 0),
                      face({11, 13, 15}, 7, 3, {7, 7, 7}, {U00, U10, U11}, tri(11, 13, 15), 0)}});
  }
  {
    ModelProgramWriter p;
    // Texturing sets bit 15 of the material, so 5 becomes 0x8005. The second triangle skips corner
    // 1 and with it U10.
    p.quad(5, 0, {2, 4, 6, 8}, FaceOptions().textured());
    cases.push_back({"textured quad",
                     p,
                     {face({2, 4, 6}, 0, 0x8005, {0, 0, 0}, {U00, U10, U11}, quad(2, 4, 6, 8), 0),
                      face({2, 6, 8}, 0, 0x8005, {0, 0, 0}, {U00, U11, U01}, quad(2, 4, 6, 8), 0)}});
  }
  {
    ModelProgramWriter p;
    // The first cut would be (2, 2, 6) and is dropped. The second, (2, 6, 8), survives and still
    // records the whole quad as its source.
    p.quad(1, 0, {2, 2, 6, 8});
    cases.push_back({"degenerate quad", p, {face({2, 6, 8}, 0, 1, {0, 0, 0}, {U00, U11, U01}, quad(2, 2, 6, 8), 0)}});
  }
  {
    ModelProgramWriter p;
    // Plane 0 becomes 1 in the twin, and the cut (3, 3, 7) is dropped just as its original was.
    p.quad(1, 0, {2, 2, 6, 8}, FaceOptions().mirrored());
    cases.push_back({"degenerate mirrored quad",
                     p,
                     {face({2, 6, 8}, 0, 1, {0, 0, 0}, {U00, U11, U01}, quad(2, 2, 6, 8), 0),
                      face({3, 7, 9}, 1, 1, {1, 1, 1}, {U00, U11, U01}, quad(3, 3, 7, 9), 0)}});
  }
  {
    ModelProgramWriter p;
    // Corner planes are independent of face plane 2 and are passed on as given, with kind 2
    // marking them as explicit.
    p.triangle(1, 2, {2, 4, 6}, FaceOptions().corner_planes({4, 0, 9}));
    cases.push_back({"corner planes", p, {face({2, 4, 6}, 2, 1, {4, 0, 9}, {U00, U10, U11}, tri(2, 4, 6), 2)}});
  }
  {
    ModelProgramWriter p;
    // Without the textured option 0xffff comes out as 0x7fff. Corner planes that are not given
    // repeat the face plane, here 2.
    p.triangle(0xffff, 2, {2, 4, 6}, FaceOptions().kind1());
    cases.push_back({"kind 1, material bit 15 from the opcode only",
                     p,
                     {face({2, 4, 6}, 2, 0x7fff, {2, 2, 2}, {U00, U10, U11}, tri(2, 4, 6), 1)}});
  }
  {
    ModelProgramWriter p;
    // Corner planes are picked by the same positions as the slots: the second cut takes 10, 14,
    // 16, and its twin 11, 15, 17.
    p.quad(1, 2, {2, 4, 6, 8}, FaceOptions().mirrored().corner_planes({10, 12, 14, 16}));
    cases.push_back({"mirrored quad with corner planes",
                     p,
                     {face({2, 4, 6}, 2, 1, {10, 12, 14}, {U00, U10, U11}, quad(2, 4, 6, 8), 2),
                      face({2, 6, 8}, 2, 1, {10, 14, 16}, {U00, U11, U01}, quad(2, 4, 6, 8), 2),
                      face({3, 5, 7}, 3, 1, {11, 13, 15}, {U00, U10, U11}, quad(3, 5, 7, 9), 2),
                      face({3, 7, 9}, 3, 1, {11, 15, 17}, {U00, U11, U01}, quad(3, 5, 7, 9), 2)}});
  }
  // The case name is printed on failure, as all cases share this one expectation.
  for (const auto& c : cases) EXPECT_EQ(run(c.program).faces, c.faces) << c.name;
}

TEST(ModelPrimitives, EdgesAndBillboards) {
  vertex::ModelContext context;
  // This value must come back as the angle of the first billboard.
  context.variables.words[2] = 0x1234;
  ModelProgramWriter p;
  p.line_edge(9, 4, 4)  // equal ends: nothing
      .line_edge(9, 2, 4)
      .beam_edge(3, 40, 4, 2)
      .colour_billboard(4, 9, 0x4000, B(2))
      .sprite_billboard(2, 17, 5, 0, 0xf8);
  const RawStream out = run(p, {{s::point(0, 0, 0), s::point(1, 2, 3), s::point(4, 5, 6)}, {}}, context);
  ASSERT_EQ(out.edges.size(), 2u);
  // The edge with equal ends leaves no record, so this one has index 0. No resolver is set, hence
  // NotComputed and no demand for native ends.
  EXPECT_EQ(out.edges[0], (RawEdge{NotComputed{}, 2, 4, EdgeStyle::line(9), 0}));
  EXPECT_EQ(out.edges[1], (RawEdge{NotComputed{}, 4, 2, EdgeStyle::beam(3, 40), 0}));
  EXPECT_EQ(out.billboards, (std::vector<RawBillboard>{{4, 9, 0x4000, 0x1234, 0}, {2, 17, 5, 0, 1}}));
  // Edges and billboards are numbered separately, each from 0. An edge is placed at its start: the
  // beam from slot id 4 to 2 sits at (4, 5, 6), the table's third entry.
  const std::vector<painter::ModelPainterOp> ops = {
      painter::Edge{painter::Point{0, {1, 2, 3}}, 0},
      painter::Edge{painter::Point{0, {4, 5, 6}}, 1},
      painter::Billboard{painter::Point{0, {4, 5, 6}}, 0},
      painter::Billboard{painter::Point{0, {1, 2, 3}}, 1},
  };
  EXPECT_EQ(out.painter_ops, ops);
}

// Slots: 0 native z 63, 1 native z 64, 2 native z 500, 3 screen midpoint,
// 4 no native point, 5 on the water surface, 6 the vector sum of 2 and 2 (the
// only vector sum: its count tells whether an end was resolved), 9 outside the table.
struct EdgeCase {
  const char* name;
  bool beam;
  // Indices into the slot table; check_edges turns them into slot ids.
  std::uint16_t start, end;
  ModelNativeEdge native;
  // Compared with whether exactly one vector sum was counted, so it speaks of the end only when
  // the end is slot 6. A case that ends elsewhere has false even if its end was resolved, and one
  // that starts at slot 6 has true because of its start.
  bool end_resolved;
};

// The position in this list is the index the cases use, so inserting a slot shifts the ones after
// it.
Model edge_model() {
  return {{s::point(0, 0, 0), s::point(1, 0, 0), s::point(2, 0, 0), s::screen_midpoint(slot_id(0), slot_id(1)),
           s::point(4, 0, 0), s::sky_pin(slot_id(2)), s::vector_sum(slot_id(2), slot_id(2))},
          {}};
}

// Native view and external frames are set as opposites, so each run exercises one of the two
// classifying branches. Slot 4 has no entry among the native points, which is what makes its view
// unavailable.
testkit::ModelResolverDouble edge_resolver(bool native_view) {
  testkit::ModelResolverDouble r;
  r.native_view = native_view;
  r.external_frames = !native_view;
  r.spatial_origin = Vec3i{0, 0, 0};
  r.native_points = {{slot_id(0), {0, 0, 63}}, {slot_id(1), {0, 0, 64}}, {slot_id(2), {7, 8, 500}}};
  // Copies the source and only adds the water flag, so slot 5 reads as slot 2 on the water: (7, 8,
  // 500) with flag 1.
  r.vertex_raw = [](bool, const vertex::ResolvedModelSlot& source) -> vertex::MaybeSlot {
    vertex::ResolvedModelSlot out = source;
    out.on_water_surface = 1;
    return out;
  };
  return r;
}

// The resolver and the stats are rebuilt for each case, so the vector sum count belongs to that
// case alone.
void check_edges(const std::vector<EdgeCase>& cases, bool native_view, bool require_ends) {
  for (const auto& c : cases) {
    testkit::ModelResolverDouble r = edge_resolver(native_view);
    r.native_edge_endpoints = require_ends;
    vertex::ModelContext context;
    context.resolver = &r;
    ModelProgramWriter p;
    if (c.beam) {
      p.beam_edge(1, 2, slot_id(c.start), slot_id(c.end));
    } else {
      p.line_edge(1, slot_id(c.start), slot_id(c.end));
    }
    StreamStats stats;
    const RawStream out = run(p, edge_model(), context, &stats);
    // Even an edge that is clipped or meets a boundary stays in the stream; only its native
    // verdict differs.
    ASSERT_EQ(out.edges.size(), 1u) << c.name;
    EXPECT_EQ(out.edges[0].native, c.native) << c.name;
    // Demanding native ends has no effect unless the resolver also owns a native view.
    EXPECT_EQ(out.edges[0].requires_native_endpoints, native_view && require_ends ? 1 : 0) << c.name;
    EXPECT_EQ(stats.vertex_kind_counts["vector_sum"] == 1, c.end_resolved) << c.name;
  }
}

NativeEdgeEndpoint endpoint(std::uint16_t index, Vec3i point, std::uint8_t water = 0) {
  return {point, slot_id(index), water};
}

TEST(ModelPrimitives, EdgeClassificationUnderANativeView) {
  const Vec3i e6 = {14, 16, 1000};  // slot 2 added to itself, origin 0
  // The limit itself passes: 63 is clipped, 64 projects. A clipped start ends the work at once,
  // while a boundary at the start still resolves the end, which is why the lines from slots 3, 4
  // and 9 count the vector sum.
  check_edges(
      {
          {"beam starting nearer than the near limit", true, 0, 6, Clipped{NearPlane{63}}, false},
          {"beam starting at the near limit", true, 1, 6, Projected{endpoint(1, {0, 0, 64}), endpoint(6, e6)}, true},
          {"beam ending too near", true, 2, 0, Clipped{NearPlane{63}}, false},
          {"beam starting on the water", true, 5, 6, Clipped{OnWaterSurface{}}, false},
          {"line starting at a screen midpoint", false, 3, 6, Boundary{{BKind::ScreenMidpoint, slot_id(3)}}, true},
          {"line starting without a native point", false, 4, 6, Boundary{{BKind::ViewUnavailable, slot_id(4)}}, true},
          {"line starting outside the table", false, 9, 6, Boundary{{BKind::SlotUnavailable, slot_id(9)}}, true},
          {"line ending without a native point", false, 2, 4, Boundary{{BKind::ViewUnavailable, slot_id(4)}}, false},
          {"line ignores water and near", false, 0, 5, Projected{endpoint(0, {0, 0, 63}), endpoint(5, {7, 8, 500}, 1)},
           false},
      },
      true, false);
  // With native ends required, a boundary on the start leaves the end alone.
  check_edges({{"required ends", false, 4, 6, Boundary{{BKind::ViewUnavailable, slot_id(4)}}, false}}, true, true);
}

TEST(ModelPrimitives, EdgeClassificationWithExternalFrames) {
  // This context yields clips or nothing, never a projection or a boundary. Start 9 is outside the
  // table, yet the beam goes on to its end and stays NotComputed. The beam from slot 6 to 0 counts
  // the vector sum through its start.
  check_edges(
      {
          {"a line is never classified", false, 5, 6, NotComputed{}, true},
          {"beam starting on the water", true, 5, 6, Clipped{OnWaterSurface{}}, false},
          {"beam starting too near", true, 0, 6, Clipped{NearPlane{63}}, false},
          {"beam ending too near", true, 6, 0, Clipped{NearPlane{63}}, true},
          {"beam with an unavailable start", true, 9, 6, NotComputed{}, true},
      },
      false, false);
}

// Links a child with code 6, which takes the current transform, and returns its basis. The program
// is copied, so callers can go on extending their own. It uses EXPECT because ASSERT cannot be
// used in a function that returns a value; a missing instance gives all zeros.
std::array<double, 9> instance_basis(const ModelProgramWriter& setup, const Model& model = {}) {
  ModelProgramWriter p = setup;
  p.linked_instance(6, 1, 0);
  const RawStream out = run(p, model);
  EXPECT_EQ(out.instances.size(), 1u);
  return out.instances.empty() ? std::array<double, 9>{} : out.instances[0].basis;
}

// A tolerance is needed because the cosine of a quarter turn is not exactly 0 in floating point.
void expect_near(const std::array<double, 9>& actual, const std::array<double, 9>& expected) {
  for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-12) << i;
}

TEST(ModelPrimitives, LinkedInstances) {
  vertex::ModelContext context;
  context.variables.words[9] = 99;
  ModelProgramWriter p;
  // The span counts bytes from the word after the opcode: 8 bytes are axis code, child, span and
  // anchor, so the anchor is the one link word.
  p.linked_instance(0x21, 12, slot_id(1), {}, 8).triangle(1, 0, {2, 4, 6});  // span 8: one link word
  StreamStats stats;
  const RawStream out = run(p, {{s::point(0, 0, 0), s::point(3, 4, 5)}, {}}, context, &stats);
  ASSERT_EQ(out.instances.size(), 1u);
  const RawInstance& i = out.instances[0];
  EXPECT_EQ(i.link_words, (std::vector<std::uint16_t>{slot_id(1)}));
  EXPECT_EQ(i.anchor_slot, slot_id(1));
  EXPECT_EQ(i.anchor_position, (Vec3d{3, 4, 5}));
  EXPECT_EQ(i.child_model, 12);
  EXPECT_EQ(i.word_snapshot[9], 99);
  EXPECT_FALSE(i.transform_log);
  // Read in threes as columns, this gives the rows (0, 0, 1), (-1, 0, 0) and (0, 1, 0).
  EXPECT_EQ(i.basis, (std::array<double, 9>{0, -1, 0, 0, 0, 1, 1, 0, 0}));
  EXPECT_EQ(out.faces.size(), 1u);  // the run went on after the link words
  EXPECT_EQ(stats.linked_instances, 1u);
  EXPECT_EQ(out.painter_ops[0], painter::ModelPainterOp{painter::Instance{0}});

  // Span 0 continues at the word after the opcode: here the axis code 0x10
  // (no operation), the child 0x10, then the span word 0 ends the run.
  ModelProgramWriter zero;
  zero.linked_instance(0x10, 0x10, 7, {}, 0).triangle(1, 0, {2, 4, 6});
  const RawStream z = run(zero);
  ASSERT_EQ(z.instances.size(), 1u);
  EXPECT_TRUE(z.instances[0].link_words.empty());
  // The anchor slot is read even though a span of 0 leaves no link words.
  EXPECT_EQ(z.instances[0].anchor_slot, 7);
  EXPECT_FALSE(z.instances[0].anchor_position);
  EXPECT_TRUE(z.faces.empty());

  // Link words beyond the program's end are cut at its end; a cut header stops the run.
  ModelProgramWriter past;
  // A span of 40 bytes claims far more words than were written, so the list stops after the anchor
  // and the two extra words.
  past.linked_instance(0, 1, 2, {3, 4}, 40);
  EXPECT_EQ(run(past).instances.at(0).link_words, (std::vector<std::uint16_t>{2, 3, 4}));
  ModelProgramWriter cut;
  // The span word is absent. The instruction is still counted as a linked instance, though none is
  // produced.
  cut.raw(0x0e).raw(0).raw(1);
  StreamStats cut_stats;
  EXPECT_TRUE(run(cut, {}, {}, &cut_stats).instances.empty());
  EXPECT_EQ(cut_stats.linked_instances, 1u);
}

TEST(ModelPrimitives, CurrentTransform) {
  using namespace transform_step;
  // Code 6 before any transform: identity, no log.
  {
    ModelProgramWriter p;
    p.linked_instance(6, 1, 0);
    const RawStream out = run(p);
    EXPECT_EQ(out.instances[0].basis, basis_of(IDENTITY));
    EXPECT_FALSE(out.instances[0].transform_log);
  }
  // An axis transform without rotation, then a child in it.
  {
    ModelProgramWriter p;
    // The angle is 0, so the log holds only the axes step. The basis equals that of a child linked
    // directly with code 0x21.
    p.axis_transform(0x21, 2, testkit::Operand::raw(0)).linked_instance(6, 1, 0);
    const RawStream out = run(p);
    EXPECT_EQ(out.instances[0].basis, (std::array<double, 9>{0, -1, 0, 0, 0, 1, 1, 0, 0}));
    EXPECT_EQ(out.instances[0].transform_log, (std::vector<TransformStep>{Axes{0x21}}));
  }
  // A quarter turn about axis 2 turns rows (r0, r1) into (r1, -r0).
  {
    ModelProgramWriter p;
    p.identity_transform().rotate_transform(2, 0x4000);
    // The rows are now (0, 1, 0), (-1, 0, 0) and (0, 0, 1), listed here by column.
    expect_near(instance_basis(p), {0, -1, 0, 1, 0, 0, 0, 0, 1});
    p.linked_instance(6, 1, 0);
    EXPECT_EQ(run(p).instances[0].transform_log, (std::vector<TransformStep>{Identity{}, Rotate{2, 0x4000}}));
  }
  // Axis 1 turns rows 2 and 0; any other axis rows 1 and 2; 0x5c rotates when its angle word is not 0.
  {
    ModelProgramWriter p;
    p.identity_transform().rotate_transform(1, 0x4000);
    // Row 2 becomes the old row 0, and row 0 the negated old row 2.
    expect_near(instance_basis(p), {0, 0, 1, 0, 1, 0, -1, 0, 0});
    ModelProgramWriter q;
    // Axis 7 falls under the other axes: row 1 becomes (0, 0, 1) and row 2 becomes (0, -1, 0).
    q.axis_transform(0, 7, 0x4000);
    expect_near(instance_basis(q), {1, 0, 0, 0, 0, -1, 0, 1, 0});
  }
  // Three points: u along p1 - p0, n from (p2 - p0) x u, v = u x n.
  const Model points{{s::point(0, 0, 0), s::point(0, 0, 10), s::point(5, 0, 0)}, {}};
  {
    ModelProgramWriter p;
    p.three_point_transform(slot_id(0), slot_id(1), slot_id(2));
    // Here u is (0, 0, 1), n is (5, 0, 0) x u scaled to (0, -1, 0), and v is (1, 0, 0). The matrix
    // rows are n, v, u in that order.
    expect_near(instance_basis(p, points), {0, 1, 0, -1, 0, 0, 0, 0, 1});
  }
  // Coincident points leave the transform as it was (absent) but replace the log;
  // a rotation without a transform still extends the log.
  {
    vertex::ModelContext context;
    context.variables.words[4] = 44;
    ModelProgramWriter p;
    // The first two points are the same slot, so p1 - p0 is zero and gives no direction for u.
    p.three_point_transform(slot_id(0), slot_id(0), slot_id(2)).rotate_transform(2, 0x4000).linked_instance(6, 1, 0);
    const RawStream out = run(p, points, context);
    // The rotation has no matrix to act on, so the child gets the identity although the log below
    // lists a quarter turn.
    EXPECT_EQ(out.instances[0].basis, basis_of(IDENTITY));
    ThreePoint step{{slot_id(0), slot_id(0), slot_id(2)}, {}};
    // The step keeps the variable words as they stood when it ran, so the whole array takes part
    // in the comparison.
    step.word_snapshot[4] = 44;
    EXPECT_EQ(out.instances[0].transform_log, (std::vector<TransformStep>{step, Rotate{2, 0x4000}}));
  }
}

}  // namespace
}  // namespace qel_formats::models::primitives_test
