/*
 * Runs small model programs through the interpreter and compares the painter operations that come
 * out. Most programs run twice, with a native-view resolver and with none, because the same
 * instruction must give a finished depth in one case and model-space points in the other. The
 * later tests cover how faces are grouped into ranges and how a resolver with external frames
 * admits or refuses them by plane. The programs share one slot table, and each run starts with a
 * new context and new statistics.
 */
#include "qel_formats/models/painter.hpp"

#include <gtest/gtest.h>

#include "qel_formats/models/interpreter.hpp"
#include "testkit/model_program_writer.hpp"
#include "testkit/doubles/model_resolver.hpp"

namespace qel_formats::models::painter::painter_test {
namespace {

namespace s = testkit::slots;
using testkit::FaceOptions;
using testkit::ModelProgramWriter;
using testkit::slot_id;

// Slots 0-3 at native z 300, 200, 500 and (none); slot positions are literal.
const std::vector<VertexSlot> kSlots = {s::point(1, 0, 0), s::point(2, 0, 0), s::point(3, 0, 0), s::point(4, 0, 0)};

// The fourth slot is left out of native_points on purpose: it has a position but no native depth,
// which separates the two forms of key.
testkit::ModelResolverDouble native_resolver() {
  testkit::ModelResolverDouble r;
  r.native_view = true;
  r.native_points = {{slot_id(0), {0, 0, 300}}, {slot_id(1), {0, 0, 200}}, {slot_id(2), {0, 0, 500}}};
  return r;
}

// Passing a null resolver selects the model-space form of the keys.
std::vector<ModelPainterOp> ops(const ModelProgramWriter& p, vertex::ModelVertexResolver* resolver,
                                const std::vector<ModelPlane>& planes = {}) {
  vertex::ModelContext context;
  context.resolver = resolver;
  StreamStats stats;
  return interpret(context, p.words(), kSlots, planes, stats).stream.painter_ops;
}

// Each case gives one group instruction and the operation expected from it in both forms. The
// numbers in the expected slot lists are encoded ids: slot_id(1) appears as 2 and slot_id(9) as
// 18.
TEST(ModelPainter, GroupInstructions) {
  struct Case {
    const char* name;
    ModelProgramWriter program;
    ModelPainterOp native;  // under a native view
    ModelPainterOp plain;   // without a resolver
  };
  std::vector<Case> cases;
  const auto add = [&](const char* name, ModelProgramWriter p, ModelPainterOp native, ModelPainterOp plain) {
    cases.push_back({name, std::move(p), std::move(native), std::move(plain)});
  };
  {
    ModelProgramWriter p;
    p.group_farthest({});
    // An empty list returns the start value of the search, here MIN + 1 = -2147483647; the plain
    // key is an empty point list.
    add("empty farthest list", p, BeginGroup{{}, Native{-2147483647}, 1}, BeginGroup{{}, FarthestOf{}, 1});
  }
  {
    ModelProgramWriter p;
    p.group_nearest({});
    add("empty nearest list", p, BeginGroup{{}, Native{2147483647}, 1}, BeginGroup{{}, NearestOf{}, 1});
  }
  {
    ModelProgramWriter p;
    // The repeated slot stays in both the slot list and the point list; the native depth is
    // max(300, 200, 300) = 300.
    p.group_farthest({slot_id(0), slot_id(1), slot_id(0)});
    add("farthest keeps duplicates", p, BeginGroup{{0, 2, 0}, Native{300}, 1},
        BeginGroup{{0, 2, 0}, FarthestOf{{{1, 0, 0}, {2, 0, 0}, {1, 0, 0}}}, 1});
  }
  {
    ModelProgramWriter p;
    p.group_nearest({slot_id(0), slot_id(1)});
    add("nearest", p, BeginGroup{{0, 2}, Native{200}, 1}, BeginGroup{{0, 2}, NearestOf{{{1, 0, 0}, {2, 0, 0}}}, 1});
  }
  {
    ModelProgramWriter p;
    // Slot 3 spoils only the native key; the plain key needs just positions, so it keeps both
    // points.
    p.group_nearest({slot_id(0), slot_id(3)});
    add("a slot without a native point", p, BeginGroup{{0, 6}, Unresolved{}, 1},
        BeginGroup{{0, 6}, NearestOf{{{1, 0, 0}, {4, 0, 0}}}, 1});
  }
  {
    ModelProgramWriter p;
    // The table has four slots, so index 9 resolves in neither form, yet the group is still
    // recorded with its slot list.
    p.group_farthest({slot_id(9)});
    add("an unavailable slot", p, BeginGroup{{18}, Unresolved{}, 1}, BeginGroup{{18}, Unresolved{}, 1});
  }
  {
    ModelProgramWriter p;
    p.group_at_slot_kind0(slot_id(2));
    add("0x15", p, BeginGroup{{4}, Native{500}, 0}, BeginGroup{{4}, Point{0, {3, 0, 0}}, 0});
  }
  {
    ModelProgramWriter p;
    p.group_at_slot(slot_id(2));
    add("0x46", p, BeginGroup{{4}, Native{500}, 1}, BeginGroup{{4}, Point{0, {3, 0, 0}}, 1});
  }
  {
    ModelProgramWriter p;
    // The native key folds the bias in, 500 - 10 = 490, while the plain key carries -10
    // separately.
    p.group_at_slot_with_bias(slot_id(2), -10);
    add("0xc6 with bias -10", p, BeginGroup{{4}, Native{490}, 1}, BeginGroup{{4}, Point{-10, {3, 0, 0}}, 1});
  }
  {
    ModelProgramWriter p;
    // A fixed depth uses no slot, so both forms agree.
    p.group_fixed(16);
    add("0xa6", p, BeginGroup{{}, Fixed{16}, 1}, BeginGroup{{}, Fixed{16}, 1});
  }
  {
    ModelProgramWriter p;
    p.group_fixed_minus_one();
    add("0x86", p, BeginGroup{{}, Fixed{-1}, 1}, BeginGroup{{}, Fixed{-1}, 1});
  }
  {
    ModelProgramWriter p;
    // The -7 is the z of the node origin set on the resolver in the loop below.
    p.group_at_node_origin();
    add("0x66", p, BeginGroup{{}, Native{-7}, 1}, BeginGroup{{}, Point{0, {0, 0, 0}}, 1});
  }
  {
    ModelProgramWriter p;
    // An end with no open group is still recorded as an operation.
    p.end_group();
    add("0xe6", p, EndGroup{}, EndGroup{});
  }
  for (const auto& c : cases) {
    ModelProgramWriter p = c.program;
    // The triangle adds a second operation, so the size checks below show that the program carries
    // on after the group instruction.
    p.triangle(1, 0, {slot_id(0), slot_id(1), slot_id(2)});  // runs after the group instruction
    testkit::ModelResolverDouble r = native_resolver();
    r.node_origin = Vec3i{0, 0, -7};
    const auto native = ops(p, &r);
    const auto plain = ops(p, nullptr);
    // These size checks must stop the test on failure, since the first element is read next.
    ASSERT_EQ(native.size(), 2u) << c.name;
    ASSERT_EQ(plain.size(), 2u) << c.name;
    EXPECT_EQ(native[0], c.native) << c.name;
    EXPECT_EQ(plain[0], c.plain) << c.name;
  }
}

TEST(ModelPainter, NodeOriginWithoutAnOriginIsUnresolved) {
  ModelProgramWriter p;
  p.group_at_node_origin();
  // Unlike the loop above, this leaves node_origin unset on the resolver.
  testkit::ModelResolverDouble r = native_resolver();
  EXPECT_EQ(ops(p, &r).at(0), (ModelPainterOp{BeginGroup{{}, Unresolved{}, 1}}));
}

TEST(ModelPainter, FaceRanges) {
  testkit::ModelResolverDouble r = native_resolver();
  // The mirrored twin of slot 1 gets its own native point, so a range keyed by the plain corner
  // would show 200 instead of 111.
  r.native_points[slot_id(1, true)] = {0, 0, 111};
  ModelProgramWriter p;
  // The quad starts at slot 1 so that its key, 200, differs from that of slot 0. Slot 3 has no
  // native point, which does no harm because only the first corner sets the key.
  p.quad(1, 0, {slot_id(1), slot_id(0), slot_id(2), slot_id(3)}, FaceOptions().mirrored())
      .triangle(1, 0, {slot_id(0), slot_id(0), slot_id(2)})  // degenerate: no face, no range
      .triangle(1, 0, {slot_id(0), slot_id(1), slot_id(2)});
  // The mirrored quad makes four faces in two ranges. The degenerate triangle leaves no gap, so
  // the last range starts at 4.
  const std::vector<ModelPainterOp> expected = {FaceRange{Native{200}, 0, 2}, FaceRange{Native{111}, 2, 4},
                                                FaceRange{Native{300}, 4, 5}};
  EXPECT_EQ(ops(p, &r), expected);
  // The twin's first corner is slot 1 with x negated, hence -2.
  const std::vector<ModelPainterOp> plain = {FaceRange{Point{0, {2, 0, 0}}, 0, 2},
                                             FaceRange{Point{0, {-2, 0, 0}}, 2, 4},
                                             FaceRange{Point{0, {1, 0, 0}}, 4, 5}};
  EXPECT_EQ(ops(p, nullptr), plain);
}

// A resolver that owns external-frame slots admits faces by their plane.
TEST(ModelPainter, FaceAdmissionWithExternalFrames) {
  // The first plane lies at slot 2; the second names slot 9, which is beyond the table.
  const std::vector<ModelPlane> planes = {testkit::plane(slot_id(2), 5, 6, 7), testkit::plane(slot_id(9), 1, 1, 1)};
  struct Case {
    const char* name;
    std::uint16_t plane;
    bool admit;
    ModelPainterDepthKey key;
    std::size_t admission_calls;
  };
  // The call count tells a refusal by the resolver (one call) from a plane that cannot be looked
  // up (no call). A face with no plane is admitted without asking, even though the callback would
  // refuse.
  const Case cases[] = {
      {"no plane", 0, false, Point{0, {1, 0, 0}}, 0},
      {"admitted", testkit::plane_ref(0), true, Point{0, {1, 0, 0}}, 1},
      {"refused", testkit::plane_ref(0), false, Unresolved{}, 1},
      {"plane beyond the table", testkit::plane_ref(2), true, Unresolved{}, 0},
      {"point slot beyond the slot table", testkit::plane_ref(1), true, Unresolved{}, 0},
  };
  for (const auto& c : cases) {
    testkit::ModelResolverDouble r;
    r.external_frames = true;
    r.admit = [&](const Vec3i&, const Vec3i&) { return c.admit; };
    ModelProgramWriter p;
    p.quad(1, c.plane, {slot_id(0), slot_id(1), slot_id(2), slot_id(3)});
    vertex::ModelContext context;
    context.resolver = &r;
    StreamStats stats;
    const RawStream out = interpret(context, p.words(), kSlots, planes, stats).stream;
    // A refused face keeps its range of two triangles; only the key changes.
    EXPECT_EQ(out.painter_ops, (std::vector<ModelPainterOp>{FaceRange{c.key, 0, 2}})) << c.name;
    EXPECT_EQ(r.admitted_planes.size(), c.admission_calls) << c.name;
  }
  // The admission sees the plane as its reference does: the mirror negates
  // the normal's x and, for an even point slot id, the point's x.
  testkit::ModelResolverDouble r;
  r.external_frames = true;
  ModelProgramWriter p;
  // The second argument of plane_ref asks for the mirrored plane.
  p.triangle(1, testkit::plane_ref(0, true), {slot_id(0), slot_id(1), slot_id(2)});
  vertex::ModelContext context;
  context.resolver = &r;
  StreamStats stats;
  (void)interpret(context, p.words(), kSlots, planes, stats);
  ASSERT_EQ(r.admitted_planes.size(), 1u);
  // Slot 2 at (3, 0, 0) becomes (-3, 0, 0), and the normal (5, 6, 7) becomes (-5, 6, 7).
  EXPECT_EQ(r.admitted_planes[0], (std::pair<Vec3i, Vec3i>{{-3, 0, 0}, {-5, 6, 7}}));
}

}  // namespace
}  // namespace qel_formats::models::painter::painter_test
