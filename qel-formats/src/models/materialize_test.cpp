/*
 * Runs small hand-built model programs through materialisation and compares the resulting arrays:
 * vertex pool, faces, edges, billboards, child instances and painter operations. The earlier tests
 * pin down particular outputs, with a resolver double switching on external frames, a native view
 * or jitter where a case needs them. The later ones send one request-heavy model down two routes:
 * full materialisation against the walk for instances alone, then resolving afresh against going
 * on from the run's slots. Their resolvers number their draws, so a request that is missing, added
 * or moved changes the answers after it. The last test stands apart and feeds raw words to the
 * preflight check.
 */
#include "qel_formats/models/materialize.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "qel_core/fatal.hpp"
#include "qel_formats/models/materialize_instances.hpp"
#include "testkit/model_program_writer.hpp"
#include "testkit/doubles/model_resolver.hpp"

namespace qel_formats::models::materialize_test {
namespace {

namespace s = testkit::slots;
using testkit::FaceOptions;
using testkit::ModelProgramWriter;
using testkit::plane_ref;
using testkit::slot_id;

// Owns the three tables of a test model, so that one literal can be materialised several times or
// under different resolvers.
struct Model {
  std::vector<std::uint16_t> program;
  std::vector<VertexSlot> slots;
  std::vector<ModelPlane> planes;

  // Starts from a default context, an empty output and fresh statistics on each call, so nothing
  // carries over between calls. A null resolver is a case of its own: the tests expect edges
  // without native data and anchors of kind Resolved then. The statistics are copied out when a
  // place for them is given.
  MaterializedModel materialize(vertex::ModelVertexResolver* resolver = nullptr,
                                StreamStats* stats_out = nullptr) const {
    vertex::ModelContext context;
    context.resolver = resolver;
    StreamStats stats;
    MaterializedModel out;
    materialize_into_with_context(out, ModelProgram{program, slots, planes}, context, stats);
    if (stats_out != nullptr) *stats_out = stats;
    return out;
  }
};

// None of the three items puts a vertex in the pool: the triangle names slot 0 twice, the edge
// ends as a boundary, and a child instance needs no vertex of its own. The output then falls back
// to the model's literal points.
TEST(ModelMaterialize, NothingDrawableFallsBackToTheLiteralPoints) {
  testkit::ModelResolverDouble r;
  // The view demands native edge ends while the double's native point table stays empty, so no
  // edge end can be given one.
  r.native_view = true;
  r.native_edge_endpoints = true;
  ModelProgramWriter p;
  p.group_fixed(3)
      .triangle(1, 0, {slot_id(0), slot_id(0), slot_id(2)})  // degenerate
      .line_edge(5, slot_id(0), slot_id(2))                  // no native points: a boundary
      .linked_instance(0, 9, slot_id(0))
      .end_group();
  const Model m{p.words(), {s::point(1, 2, 3), s::midpoint(slot_id(0), slot_id(2)), s::point(-4, 5, 6)}, {}};
  const MaterializedModel out = m.materialize(&r);
  // Slots 0 and 2 are literal and are taken in table order; slot 1, a midpoint, is derived and
  // left out. The parallel arrays below keep one default entry for each of the two vertices, while
  // the native points stay empty.
  EXPECT_EQ(out.positions, (std::vector<Vec3d>{{1, 2, 3}, {-4, 5, 6}}));
  EXPECT_EQ(out.vertex_kinds, (std::vector<std::uint16_t>{0, 0}));
  EXPECT_EQ(out.placements, std::vector<Placement>(2));
  EXPECT_EQ(out.on_water_surface, (std::vector<std::uint8_t>{0, 0}));
  EXPECT_EQ(out.wave_surface, (std::vector<std::uint8_t>{0, 0}));
  EXPECT_TRUE(out.native_points.empty());
  EXPECT_TRUE(out.triangles.empty());
  ASSERT_EQ(out.edge_boundaries.size(), 1u);
  // The boundary's detail names the end that failed, here the first one.
  EXPECT_EQ(
      out.edge_boundaries[0],
      (EdgeBoundaryRecord{0, slot_id(0), slot_id(2), {ModelNativeEdgeBoundary::Kind::ViewUnavailable, slot_id(0)}}));
  EXPECT_EQ(out.instances.size(), 1u);
  // The boundary leaves no Edge operation behind, so the group holds the instance alone. An
  // instance keeps its operation even when nothing is drawable.
  const std::vector<painter::ModelPainterOp> ops = {painter::BeginGroup{{}, painter::Fixed{3}, 1}, painter::Instance{0},
                                                    painter::EndGroup{}};
  EXPECT_EQ(out.painter_ops, ops);
}

// Pool order: each face's source polygon, then its corners; a screen midpoint
// brings its ends at once; then edge ends; then billboard anchors.
TEST(ModelMaterialize, VertexOrderAndFaceArrays) {
  // With this program pool indices happen to equal slot indices. Slot 0 becomes 0, the midpoint
  // slot 1 becomes 1 and at once brings its ends, slots 2 and 3; slot 4 follows as the last
  // corner. The edge then adds slot 5 and finds slot 0 already there, and the billboard adds slot
  // 6.
  ModelProgramWriter p;
  p.triangle(0x8005, plane_ref(0), {slot_id(0), slot_id(1), slot_id(4)},
             FaceOptions().corner_planes({plane_ref(0, true), 0, plane_ref(1)}))
      .line_edge(3, slot_id(5), slot_id(0))
      .colour_billboard(slot_id(6), 9, 4, 0)
      .group_at_slot(slot_id(0));
  const Model m{p.words(),
                {s::point(0, 0, 0), s::screen_midpoint(slot_id(2), slot_id(3)), s::point(2, 0, 0), s::point(4, 0, 0),
                 s::point(0, 9, 0), s::point(5, 5, 5), s::point(6, 6, 6)},
                {testkit::plane(slot_id(3), 0, 3, 4), testkit::plane(slot_id(2, true), 8, 0, 0)}};
  StreamStats stats;
  const MaterializedModel out = m.materialize(nullptr, &stats);
  // Vertex 1 is the midpoint of (2, 0, 0) and (4, 0, 0), hence (3, 0, 0). Its placement below
  // names its ends by pool index, which is why both ends must be in the pool as well.
  EXPECT_EQ(out.positions,
            (std::vector<Vec3d>{{0, 0, 0}, {3, 0, 0}, {2, 0, 0}, {4, 0, 0}, {0, 9, 0}, {5, 5, 5}, {6, 6, 6}}));
  EXPECT_EQ(out.vertex_kinds, (std::vector<std::uint16_t>{0, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(out.placements[1], Placement::screen_midpoint(2, 3));
  EXPECT_EQ(out.triangles, (std::vector<std::array<std::uint16_t, 3>>{{0, 1, 4}}));
  EXPECT_EQ(out.source_polygons, (std::vector<SourcePolygon>{{SourcePolygon::Shape::Triangle, {0, 1, 4, 0}}}));
  EXPECT_EQ(out.face_materials, (std::vector<std::uint16_t>{5}));  // bit 15 comes from the opcode only
  EXPECT_EQ(out.face_kinds, (std::vector<std::uint8_t>{2}));
  EXPECT_EQ(out.face_uvs[0], (std::array<Uv, 3>{Uv{0, 0}, Uv{1, 0}, Uv{1, 1}}));
  // The raw normal (0, 3, 4) has length 5, which gives (0, 0.6, 0.8).
  EXPECT_EQ(out.face_normals[0], (Normal3f{0.0f, 0.6f, 0.8f}));
  EXPECT_EQ(out.corner_normals[0],
            (std::array<Normal3f, 3>{Normal3f{0.0f, 0.6f, 0.8f}, Normal3f{}, Normal3f{1, 0, 0}}));
  // The first entry is the face's own plane and the other three belong to the corners. Corner 0
  // uses plane 0 mirrored, which changes the sign of x and so leaves 0 as it is; corner 1 has no
  // plane and stays zero; corner 2 takes plane 1.
  EXPECT_EQ(out.plane_normals[0], (std::array<Vec3i, 4>{Vec3i{0, 3, 4}, Vec3i{0, 3, 4}, Vec3i{}, Vec3i{8, 0, 0}}));
  // Plane 0 is anchored at slot 3, whose position is (4, 0, 0); the anchor need not be a corner of
  // the face.
  EXPECT_EQ(out.plane_anchors[0], (PlaneAnchor{PlaneAnchor::Kind::Resolved, {4, 0, 0}, {4, 0, 0}, {0, 3, 4}}));
  // Edge ends are pool indices, not slot words: 5 was added for this edge and 0 is shared with the
  // triangle.
  EXPECT_EQ(out.edges, (std::vector<MaterializedEdge>{{EdgeStyle::line(3), 5, 0}}));
  EXPECT_EQ(out.edge_natives, (std::vector<ModelNativeEdge>{native_edge::NotComputed{}}));
  EXPECT_EQ(out.billboards, (std::vector<MaterializedBillboard>{{6, slot_id(6), 9, 4, 0, 0}}));
  EXPECT_TRUE(out.spare_words.empty());
  const std::vector<painter::ModelPainterOp> ops = {
      painter::FaceRange{painter::Point{0, {0, 0, 0}}, 0, 1},
      painter::Edge{painter::Point{0, {5, 5, 5}}, 0},
      painter::Billboard{painter::Point{0, {6, 6, 6}}, 0},
      painter::BeginGroup{{0}, painter::Point{0, {0, 0, 0}}, 1},
  };
  // The depth keys here match the first corner of the face, the first end of the edge and the
  // anchor of the billboard. The group is opened last and never closed by the program, and no
  // EndGroup is expected for it.
  EXPECT_EQ(out.painter_ops, ops);
}

TEST(ModelMaterialize, PlaneReferences) {
  // Plane 0: point slot 1 = (4, 5, 6), normal (3, 0, 4). Plane 1: an unknown point slot.
  const std::vector<VertexSlot> slots = {s::point(0, 0, 0), s::point(4, 5, 6), s::point(0, 1, 0), s::point(1, 0, 0),
                                         s::make(15, 0, 0, 0)};
  // The second plane names a slot of unknown kind and the third names slot 7 of a five-entry
  // table. Both keep a usable normal, so a failed anchor can be told apart from a failed plane.
  const std::vector<ModelPlane> planes = {testkit::plane(slot_id(1), 3, 0, 4), testkit::plane(slot_id(4), 1, 0, 0),
                                          testkit::plane(slot_id(7), 1, 0, 0)};
  // One plane word with what the face should carry for it: the unit normal, the integer normal
  // before scaling, and the anchor. `external` decides whether the resolver is passed at all.
  struct Case {
    const char* name;
    std::uint16_t plane;
    bool external;
    Normal3f normal;
    Vec3i raw;
    PlaneAnchor anchor;
  };
  using K = PlaneAnchor::Kind;
  // Plane words 0 and 1 both mean no plane and leave a default anchor, whereas a reference that
  // fails gives Unavailable. Plane 0 has normal (3, 0, 4) of length 5, hence (0.6, 0, 0.8).
  // Mirroring negates x in the normal and in the anchor point alike, so (4, 5, 6) becomes (-4, 5,
  // 6). With external frames the coordinates stay the same but the kind changes from Resolved to
  // Literal.
  const Case cases[] = {
      {"no plane", 0, false, {}, {}, {}},
      {"no plane, 1", 1, false, {}, {}, {}},
      {"plane", plane_ref(0), false, {0.6f, 0, 0.8f}, {3, 0, 4}, {K::Resolved, {4, 5, 6}, {4, 5, 6}, {3, 0, 4}}},
      {"mirrored plane",
       plane_ref(0, true),
       false,
       {-0.6f, 0, 0.8f},
       {-3, 0, 4},
       {K::Resolved, {-4, 5, 6}, {-4, 5, 6}, {-3, 0, 4}}},
      {"literal anchor with external frames",
       plane_ref(0, true),
       true,
       {-0.6f, 0, 0.8f},
       {-3, 0, 4},
       {K::Literal, {-4, 5, 6}, {-4, 5, 6}, {-3, 0, 4}}},
      {"unresolvable point slot", plane_ref(1), false, {1, 0, 0}, {1, 0, 0}, {K::Unavailable, {}, {}, {}}},
      {"point slot beyond the table", plane_ref(2), false, {1, 0, 0}, {1, 0, 0}, {K::Unavailable, {}, {}, {}}},
      {"plane beyond the table", plane_ref(3), false, {}, {}, {K::Unavailable, {}, {}, {}}},
  };
  for (const auto& c : cases) {
    ModelProgramWriter p;
    p.triangle(1, c.plane, {slot_id(0), slot_id(2), slot_id(3)});
    testkit::ModelResolverDouble r;
    r.external_frames = true;
    // External frames bring face admission with them; admitting each face keeps the triangle in
    // the output so that its anchor can be checked.
    r.admit = [](const Vec3i&, const Vec3i&) { return true; };
    const MaterializedModel out = Model{p.words(), slots, planes}.materialize(c.external ? &r : nullptr);
    // The triangle must survive even when its plane is beyond the table, and the assertion also
    // guards the [0] accesses below. Dropping a face for such a plane needs external frames.
    ASSERT_EQ(out.triangles.size(), 1u) << c.name;
    EXPECT_EQ(out.face_normals[0], c.normal) << c.name;
    EXPECT_EQ(out.plane_normals[0][0], c.raw) << c.name;
    EXPECT_EQ(out.plane_anchors[0], c.anchor) << c.name;
  }
}

TEST(ModelMaterialize, DroppedFacesAndTheirRanges) {
  const std::vector<VertexSlot> slots = {s::point(0, 0, 0), s::point(1, 0, 0), s::point(1, 1, 0), s::point(0, 1, 0),
                                         s::make(15, 0, 0, 0)};
  // A quad whose fourth slot is unknown is dropped before its corners are
  // requested; the pool keeps its first three slots.
  {
    // The quad leaves slots 3, 0 and 1 at pool indices 0, 1 and 2 before slot 4 fails. The
    // triangle reuses the last two and adds slot 2 as index 3, hence {1, 2, 3}. Its painter range
    // starts at face 0, because the dropped quad takes up no face number.
    ModelProgramWriter p;
    p.quad(1, 0, {slot_id(3), slot_id(0), slot_id(1), slot_id(4)}).triangle(2, 0, {slot_id(0), slot_id(1), slot_id(2)});
    const MaterializedModel out = Model{p.words(), slots, {}}.materialize();
    EXPECT_EQ(out.positions, (std::vector<Vec3d>{{0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}}));
    EXPECT_EQ(out.triangles, (std::vector<std::array<std::uint16_t, 3>>{{1, 2, 3}}));
    EXPECT_EQ(out.face_materials, (std::vector<std::uint16_t>{2}));
    EXPECT_EQ(out.painter_ops,
              (std::vector<painter::ModelPainterOp>{painter::FaceRange{painter::Point{0, {0, 0, 0}}, 0, 1}}));
  }
  // A range whose faces were partly refused is narrowed; one refused whole disappears.
  {
    // The quad becomes two faces, each admitted separately. Calls 1 and 2 are the depth keys,
    // calls 3 and 4 the two halves of the quad, and call 5 the triangle. Refusing 4 and 5 leaves
    // one face of material 1, so the quad's range shrinks to that face and the triangle's range
    // goes.
    testkit::ModelResolverDouble r;
    r.external_frames = true;
    int calls = 0;
    // Calls: interpreter key for the quad, then the triangle; then materialisation per face.
    r.admit = [&](const Vec3i&, const Vec3i&) {
      ++calls;
      return calls != 4 && calls != 5;
    };
    ModelProgramWriter p;
    p.quad(1, plane_ref(0), {slot_id(0), slot_id(1), slot_id(2), slot_id(3)})
        .triangle(2, plane_ref(0), {slot_id(0), slot_id(1), slot_id(2)});
    const MaterializedModel out = Model{p.words(), slots, {testkit::plane(slot_id(0), 0, 0, 1)}}.materialize(&r);
    EXPECT_EQ(out.face_materials, (std::vector<std::uint16_t>{1}));
    EXPECT_EQ(out.painter_ops,
              (std::vector<painter::ModelPainterOp>{painter::FaceRange{painter::Point{0, {0, 0, 0}}, 0, 1}}));
  }
  // With external frames, a face whose plane lies outside the table is dropped before any pool request.
  {
    // The plane table is empty, so plane 5 lies outside it. The billboard's slot 3 is then the
    // first vertex in the pool, which shows that none of the triangle's corners was requested.
    testkit::ModelResolverDouble r;
    r.external_frames = true;
    ModelProgramWriter p;
    p.triangle(1, plane_ref(5), {slot_id(0), slot_id(1), slot_id(2)}).colour_billboard(slot_id(3), 1, 1, 0);
    const MaterializedModel out = Model{p.words(), slots, {}}.materialize(&r);
    EXPECT_TRUE(out.triangles.empty());
    EXPECT_EQ(out.positions, (std::vector<Vec3d>{{0, 1, 0}}));
    EXPECT_EQ(out.painter_ops,
              (std::vector<painter::ModelPainterOp>{painter::Billboard{painter::Point{0, {0, 1, 0}}, 0}}));
  }
}

// Items that fail must leave no gap: painter operations refer to positions in the kept lists, so
// the survivors are numbered from 0 again.
TEST(ModelMaterialize, EdgesAndBillboardsThatCannotBeResolved) {
  const std::vector<VertexSlot> slots = {s::point(0, 0, 0), s::point(1, 0, 0), s::point(2, 0, 0)};
  {
    // Slots 9 and 8 lie beyond the three-entry table, so the first edge and the first billboard
    // go. The second edge and the second billboard each become number 0 of their list.
    ModelProgramWriter p;
    p.line_edge(1, slot_id(0), slot_id(9))
        .line_edge(2, slot_id(0), slot_id(1))
        .colour_billboard(slot_id(8), 1, 1, 0)
        .colour_billboard(slot_id(2), 3, 1, 0);
    const MaterializedModel out = Model{p.words(), slots, {}}.materialize();
    EXPECT_EQ(out.edges, (std::vector<MaterializedEdge>{{EdgeStyle::line(2), 0, 1}}));
    EXPECT_EQ(out.billboards, (std::vector<MaterializedBillboard>{{2, slot_id(2), 3, 1, 0, 0}}));
    const std::vector<painter::ModelPainterOp> ops = {painter::Edge{painter::Point{0, {0, 0, 0}}, 0},
                                                      painter::Billboard{painter::Point{0, {2, 0, 0}}, 0}};
    EXPECT_EQ(out.painter_ops, ops);
  }
  // Under a native view requiring native ends: a clipped beam is left out, a
  // boundary is listed, a projected line is kept with its classification.
  {
    testkit::ModelResolverDouble r;
    r.native_view = true;
    r.native_edge_endpoints = true;
    // The beam runs from depth 10 to 100 and is left out, while the line from 100 to 200 is kept.
    // The table is keyed by the whole slot word, so the mirrored slot 1 has no entry even though
    // the plain one has.
    r.native_points = {{slot_id(0), {0, 0, 10}}, {slot_id(1), {0, 0, 100}}, {slot_id(2), {0, 0, 200}}};
    ModelProgramWriter p;
    p.beam_edge(1, 1, slot_id(0), slot_id(1))
        .line_edge(2, slot_id(1, true), slot_id(2))
        .line_edge(3, slot_id(1), slot_id(2));
    const MaterializedModel out = Model{p.words(), slots, {}}.materialize(&r);
    // Ends 0 and 1 are slots 1 and 2. Neither the beam's slot 0 nor the mirrored slot 1 has
    // entered the pool, as the two native points below confirm.
    EXPECT_EQ(out.edges, (std::vector<MaterializedEdge>{{EdgeStyle::line(3), 0, 1}}));
    EXPECT_EQ(out.edge_natives, (std::vector<ModelNativeEdge>{native_edge::Projected{{{0, 0, 100}, slot_id(1), 0},
                                                                                     {{0, 0, 200}, slot_id(2), 0}}}));
    // The leading 1 is the edge's place among the edges the program issued, with the left-out beam
    // counted as 0. It is not an index into the kept edges.
    EXPECT_EQ(
        out.edge_boundaries,
        (std::vector<EdgeBoundaryRecord>{
            {1, slot_id(1, true), slot_id(2), {ModelNativeEdgeBoundary::Kind::ViewUnavailable, slot_id(1, true)}}}));
    EXPECT_EQ(out.native_points, (std::vector<std::optional<Vec3i>>{Vec3i{0, 0, 100}, Vec3i{0, 0, 200}}));
    // In a native view the depth key comes from the native point, here depth 100, instead of from
    // a model-space point.
    EXPECT_EQ(out.painter_ops, (std::vector<painter::ModelPainterOp>{painter::Edge{painter::Native{100}, 0}}));
  }
}

// A jittered slot is asked for twice, once for its depth key while the program runs and once for
// the pool. The second request must not offer the process's random source, or the vertex could
// land elsewhere than the key that sorts it, and later random draws would shift.
TEST(ModelMaterialize, JitterIsNotDrawnAnew) {
  testkit::ModelResolverDouble r;
  r.process_random = true;
  // Returning the source unmoved keeps the billboard resolvable; what matters here is the recorded
  // requests.
  r.jitter = [](const vertex::ModelJitterRequest& q) -> vertex::MaybeSlot { return q.source; };
  ModelProgramWriter p;
  p.colour_billboard(slot_id(1), 1, 1, 0);
  const MaterializedModel out = Model{p.words(), {s::point(3, 3, 3), s::jitter(slot_id(0), 2)}, {}}.materialize(&r);
  ASSERT_EQ(r.jitter_requests.size(), 2u);
  EXPECT_TRUE(r.jitter_requests[0].process_random_available);   // while the program ran
  EXPECT_FALSE(r.jitter_requests[1].process_random_available);  // while materialising
  EXPECT_EQ(out.billboards.size(), 1u);
}

// The context flags stay at their default here, and a view branch in the program still marks the
// model as view dependent.
TEST(ModelMaterialize, ViewDependenceAndInstancesAreCopied) {
  ModelProgramWriter p;
  p.view_branch_not_negative(0, 0)
      .linked_instance(0x21, 4, slot_id(0), {7})
      .triangle(1, 0, {slot_id(0), slot_id(1), slot_id(2)});
  const Model m{p.words(), {s::point(0, 0, 0), s::point(1, 0, 0), s::point(2, 0, 1)}, {}};
  const MaterializedModel out = m.materialize();
  EXPECT_EQ(out.view_dependent, 1);
  ASSERT_EQ(out.instances.size(), 1u);
  // The anchor slot comes first among the link words and the extra words follow it.
  EXPECT_EQ(out.instances[0].link_words, (std::vector<std::uint16_t>{slot_id(0), 7}));
  EXPECT_EQ(out.instances[0].child_model, 4);
}

// The first model fills face and billboard arrays that the second one has no use for. Comparing
// the whole output with a fresh one shows any list that was not emptied.
TEST(ModelMaterialize, ReplacesWhatTheOutputHeld) {
  ModelProgramWriter a, b;
  a.triangle(1, 0, {slot_id(0), slot_id(1), slot_id(2)}).colour_billboard(slot_id(0), 1, 1, 0);
  b.line_edge(1, slot_id(0), slot_id(1));
  const std::vector<VertexSlot> slots = {s::point(0, 0, 0), s::point(1, 0, 0), s::point(2, 0, 1)};
  MaterializedModel out;
  StreamStats stats;
  materialize_into_with_context(out, ModelProgram{a.words(), slots, {}}, {}, stats);
  // Held in a local because both the reused output and the fresh model are built from the same
  // words.
  const std::vector<std::uint16_t> words = b.words();
  materialize_into_with_context(out, ModelProgram{words, slots, {}}, {}, stats);
  EXPECT_EQ(out, (Model{words, slots, {}}.materialize()));
}

// What the drawing resolvers below own, and the native points of the leaf
// slots of the model they are asked about.
void set_drawing_view(testkit::ModelResolverDouble& r, bool external, bool native) {
  r.external_frames = external;
  // Native edge ends are demanded together with the native view, so edges whose ends get no native
  // point become boundaries in that mode.
  r.native_view = native;
  r.native_edge_endpoints = native;
  r.process_random = true;
  // Slots 0, 2 and 3 are the literal points of RequestingModel. Native points of its external
  // frames come from the resolvers' own callbacks.
  r.native_points = {{slot_id(0), {1, 2, 30}}, {slot_id(2), {4, 5, 60}}, {slot_id(3), {7, 8, 90}}};
  r.spatial_origin = Vec3i{0, 0, 0};
}

// A resolver whose answers depend on everything asked before, as a random
// source's do: every request is logged in order, and each answer and face
// admission comes from a running count of draws.
struct DrawingResolver : testkit::ModelResolverDouble {
  enum class Request : std::uint8_t { External, Jitter, Pinned, Admit };
  // Requests in the order they arrive. The number beside the kind is the slot word for External
  // and Jitter, 1 or 0 for the surface flag of Pinned, and the x of the point for Admit.
  std::vector<std::pair<Request, std::int64_t>> log;
  // Shared by the four callbacks, so one request too many or too few alters the later answers of
  // the other kinds too.
  std::uint32_t draws = 0;

  // The callbacks capture `this`, so a resolver must stay where it was built: a copy's callbacks
  // would go on writing to the first object's log and count.
  DrawingResolver(bool external, bool native) {
    set_drawing_view(*this, external, native);
    external_frame = [this](std::uint16_t slot, std::uint64_t operands,
                            const vertex::ResolveSlotCallback& resolve) -> vertex::MaybeSlot {
      // Logged before the other slot is resolved, so that requests made inside `resolve` come
      // after the one that caused them.
      log.emplace_back(Request::External, slot);
      // A frame that places its parameter relative to another slot of the model.
      const vertex::MaybeSlot other = resolve(static_cast<std::uint16_t>(operands & 0xffu));
      // A refused frame still uses up its draw; draws 3, 6 and 9 fail if they fall on external
      // frames. The count moves after `resolve`, so nested requests draw first.
      if (++draws % 3 == 0) return std::nullopt;
      vertex::ResolvedModelSlot out;
      // If the first draw falls on slot 1, which is relative to slot 2 at (-4, 5, 6), the answer
      // is (1, 5, 0). When the other slot cannot be resolved, y is -1 and the frame itself still
      // succeeds.
      out.position = {static_cast<double>(draws), other ? other->position[1] : -1.0, 0.0};
      // The native depth carries the draw number as well, so depth keys in a native view also
      // depend on the order of requests.
      if (native_view) out.native_point = Vec3i{0, 0, static_cast<std::int32_t>(draws)};
      return out;
    };
    jitter = [this](const vertex::ModelJitterRequest& q) -> vertex::MaybeSlot {
      log.emplace_back(Request::Jitter, q.slot);
      vertex::ResolvedModelSlot out = q.source;
      // Each asking moves the point by a new amount, so a slot asked for twice gets two different
      // answers.
      out.position[0] += ++draws;
      return out;
    };
    vertex_raw = [this](bool surface, const vertex::ResolvedModelSlot& source) -> vertex::MaybeSlot {
      log.emplace_back(Request::Pinned, surface ? 1 : 0);
      vertex::ResolvedModelSlot out = source;
      out.position[1] = ++draws;
      return out;
    };
    // Refuses when the shared count reaches a multiple of 4. Which face is dropped therefore
    // depends on all the requests before it, not on the face alone.
    admit = [this](const Vec3i& point, const Vec3i&) {
      log.emplace_back(Request::Admit, point[0]);
      return ++draws % 4 != 0;
    };
  }
};

// A model whose slots ask the resolver every kind of request (external frames
// relative to other slots, jitter, pins), drawn by programs with faces, edges,
// billboards, painter groups, a variable write and children.
struct RequestingModel {
  struct Case {
    const char* name;
    ModelProgramWriter program;
  };
  // Several slots lean on others, so one request can cascade: slot 9 is an alias of 5, which needs
  // 1 and 4, and those need an external frame and a jitter of slot 3. The low byte of a frame's
  // operands is a slot word, so 0x0004 leads to slot 2 and 0x0006 to slot 3.
  std::vector<VertexSlot> slots = {
      s::point(1, 2, 3),                                   // 0
      s::make(vertex_kind::EXTERNAL_FRAME, 0x0004, 0, 0),  // 1: relative to slot 2
      s::point(-4, 5, 6),                                  // 2
      s::point(7, -8, 9),                                  // 3
      s::jitter(slot_id(3), 2),                            // 4
      s::screen_midpoint(slot_id(1), slot_id(4)),          // 5
      s::make(vertex_kind::SKY_PIN, slot_id(2), 0, 0),     // 6
      s::make(vertex_kind::EXTERNAL_FRAME, 0x0006, 0, 0),  // 7: relative to slot 3
      s::midpoint(slot_id(7), slot_id(0)),                 // 8
      s::make(vertex_kind::ALIAS, slot_id(5), 0, 0),       // 9
      s::lerp(slot_id(1), slot_id(7, true), 0x80),         // 10
  };
  std::vector<ModelPlane> planes = {testkit::plane(slot_id(0), 0, 0, 1), testkit::plane(slot_id(3), 1, 0, 0)};

  // Appends the items without ending the program, so a caller can put groups around them. The
  // result is the writer passed in, and the caller has to add end().
  static ModelProgramWriter& items(ModelProgramWriter& p) {
    return p.triangle(1, plane_ref(0), {slot_id(0), slot_id(1), slot_id(5)})
        .quad(2, plane_ref(1), {slot_id(2), slot_id(7), slot_id(8), slot_id(6)}, FaceOptions().mirrored())
        .triangle(3, plane_ref(1, true), {slot_id(9), slot_id(3), slot_id(10)},
                  FaceOptions().corner_planes({plane_ref(0), plane_ref(1), 0}))
        .line_edge(4, slot_id(7), slot_id(4))
        .beam_edge(5, 2, slot_id(10), slot_id(1, true))
        .colour_billboard(slot_id(8), 6, 1, 0)
        .sprite_billboard(slot_id(4, true), 7, 2, 0);
  }
  // In the third case slots 1 and 4 are used on both sides of the variable write, so they have to
  // be asked for again after it. In the last case the transform and the child links name slots
  // too, among edges and faces that the instance walk has to resolve without building them.
  static std::vector<Case> cases() {
    return {
        {"faces, edges and billboards",
         [] {
           ModelProgramWriter p;
           items(p).end();
           return p;
         }()},
        {"painter groups around them",
         [] {
           // The group keys name slots themselves, so external frames and jitter are asked for
           // before the first item is reached.
           ModelProgramWriter p;
           p.group_farthest({slot_id(7), slot_id(4), slot_id(1)})
               .group_at_slot(slot_id(10))
               .group_at_slot_with_bias(slot_id(5), -3)
               .group_at_node_origin();
           // Four groups are open around the items and a fifth is opened after them with nothing
           // inside, hence five end_group calls.
           items(p).group_nearest({slot_id(6), slot_id(9)}).end_group().end_group().end_group().end_group().end_group();
           p.end();
           return p;
         }()},
        {"a variable write between items forgets every slot",
         ModelProgramWriter()
             .line_edge(1, slot_id(1), slot_id(4))
             .arithmetic(testkit::Arith::Add, 0, 1, 2)
             .triangle(1, plane_ref(0), {slot_id(1), slot_id(4), slot_id(7)})
             .colour_billboard(slot_id(4), 1, 1, 0)
             .end()},
        {"children and their anchors", ModelProgramWriter()
                                           .three_point_transform(slot_id(0), slot_id(7), slot_id(4))
                                           .linked_instance(6, 11, slot_id(7), {slot_id(1), slot_id(10)})
                                           .line_edge(1, slot_id(5), slot_id(9))
                                           .linked_instance(0x21, 12, slot_id(4, true))
                                           .triangle(1, 0, {slot_id(8), slot_id(7), slot_id(1)})
                                           .end()},
    };
  }
};

// Walking a model for its children alone resolves exactly what materialising
// it resolves, in the same order, and finds the same children.
TEST(ModelMaterialize, InstancesAloneRequestWhatMaterialisingRequests) {
  const RequestingModel fixture;
  const std::vector<VertexSlot>& slots = fixture.slots;
  const std::vector<ModelPlane>& planes = fixture.planes;
  for (const RequestingModel::Case& c : RequestingModel::cases()) {
    const std::vector<std::uint16_t> words = c.program.words();
    const ModelProgram model{words, slots, planes};
    for (const bool external : {false, true}) {
      for (const bool native : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.name << (external ? ", external frames" : "")
                                        << (native ? ", native view" : ""));
        // Two separate resolvers with equal settings start from a count of 0, so any difference
        // between them comes from the walk and not from the setup.
        DrawingResolver whole(external, native), lean(external, native);
        vertex::ModelContext context;
        context.flags = vertex::EVALUATE_VIEW_BRANCHES;
        StreamStats whole_stats, lean_stats;
        MaterializedModel materialized;
        context.resolver = &whole;
        materialize_into_with_context(materialized, model, context, whole_stats);
        // Through a workspace that held another model's lists before.
        MaterializationWorkspace workspace;
        // Leaves the workspace with lists from a run of the same words over empty slot and plane
        // tables. No resolver is set, so `lean` is not asked and its log stays empty until the
        // walk under test.
        MaterializedModel other;
        context.resolver = nullptr;
        materialize_into_with_context(other, ModelProgram{words, {}, {}}, context, lean_stats, workspace);
        // The warm-up run wrote its figures here; without the reset they could mix with those
        // compared below.
        lean_stats = {};
        // Three default entries that the walk has to replace rather than add to.
        std::vector<ModelInstance> instances(3);
        context.resolver = &lean;
        materialize_instances_with_context(instances, model, context, lean_stats, workspace);

        // Two empty logs would be equal as well, so the comparison below counts for something only
        // if requests were made.
        ASSERT_FALSE(whole.log.empty());
        // Compares kind, subject and order of the requests. Equal draw counts and equal failures
        // then show that both resolvers are left in the same state for whatever model is walked
        // next.
        EXPECT_EQ(lean.log, whole.log);
        EXPECT_EQ(lean.draws, whole.draws);
        EXPECT_EQ(lean.failures, whole.failures);
        EXPECT_EQ(lean.generators, whole.generators);
        EXPECT_EQ(lean_stats, whole_stats);
        EXPECT_EQ(instances, materialized.instances);
      }
    }
    // Without a resolver the walk takes over what the run resolved.
    StreamStats whole_stats, lean_stats;
    // Runs once per program, outside the loops over views, because a default context has neither
    // external frames nor a native view to vary.
    MaterializedModel materialized;
    materialize_into_with_context(materialized, model, {}, whole_stats);
    MaterializationWorkspace workspace;
    std::vector<ModelInstance> instances;
    materialize_instances_with_context(instances, model, {}, lean_stats, workspace);
    EXPECT_EQ(lean_stats, whole_stats) << c.name;
    EXPECT_EQ(instances, materialized.instances) << c.name;
  }
}

// A resolver that draws its external frames and jitter offsets once per slot
// and answers everything else from what it is asked about alone: a second
// asking answers as the first.
struct MemoisingResolver : testkit::ModelResolverDouble {
  // Advances on the first asking for a slot and not on repeats, so it numbers slots in the order
  // they are first met.
  std::uint32_t draws = 0;
  // Holds failures too: a slot whose draw was refused is stored as nullopt and fails again without
  // a new draw.
  std::map<std::uint16_t, vertex::MaybeSlot> frames;
  std::map<std::uint16_t, double> offsets;

  // External frames are on in both modes. As the callbacks capture `this`, the object must not be
  // copied or moved once it is built.
  explicit MemoisingResolver(bool native) {
    set_drawing_view(*this, true, native);
    external_frame = [this](std::uint16_t slot, std::uint64_t operands,
                            const vertex::ResolveSlotCallback& resolve) -> vertex::MaybeSlot {
      // Looked up before anything else, so a repeat neither resolves the other slot again nor
      // advances the count.
      if (const auto known = frames.find(slot); known != frames.end()) return known->second;
      const vertex::MaybeSlot other = resolve(static_cast<std::uint16_t>(operands & 0xffu));
      vertex::MaybeSlot out;
      // The other slot is resolved before this draw, so a frame or jitter behind it gets the lower
      // number. Each third draw leaves `out` empty, and that failure is stored like a success.
      if (++draws % 3 != 0) {
        out.emplace().position = {static_cast<double>(draws), other ? other->position[1] : -1.0, 0.0};
        if (native_view) out->native_point = Vec3i{0, 0, static_cast<std::int32_t>(draws)};
      }
      return frames.emplace(slot, out).first->second;
    };
    jitter = [this](const vertex::ModelJitterRequest& q) -> vertex::MaybeSlot {
      // try_emplace puts in 0.0 as a placeholder and reports whether the slot is new; the draw
      // replaces it on that first asking. Later askings add the same offset to the source they are
      // given.
      const auto [known, first] = offsets.try_emplace(q.slot, 0.0);
      if (first) known->second = ++draws;
      vertex::ResolvedModelSlot out = q.source;
      out.position[0] += known->second;
      return out;
    };
    // Looks at the point alone and draws nothing, so asking again cannot change a verdict. Testing
    // for != 0 also admits odd negative values, as -7 % 2 is -1.
    admit = [](const Vec3i& point, const Vec3i&) { return point[0] % 2 != 0; };
  }
};

// Each failure once, in the order first met.
std::vector<vertex::ModelNativeVertexFailure> distinct(const std::vector<vertex::ModelNativeVertexFailure>& all) {
  // Keeps the first of equal failures. The search is linear over the kept ones and needs equality
  // but no ordering, which suits the short lists here.
  std::vector<vertex::ModelNativeVertexFailure> out;
  for (const auto& f : all)
    if (std::ranges::find(out, f) == out.end()) out.push_back(f);
  return out;
}

// A resolver that answers a second asking as the first lets materialisation
// go on from the slots its run resolved: the result, the statistics and what
// the resolver drew are those of resolving every slot afresh.
TEST(ModelMaterialize, RepeatableResolverGoesOnFromTheRun) {
  const RequestingModel fixture;
  for (const RequestingModel::Case& c : RequestingModel::cases()) {
    const std::vector<std::uint16_t> words = c.program.words();
    const ModelProgram model{words, fixture.slots, fixture.planes};
    for (const bool native : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (native ? ", native view" : ""));
      // Both answer alike; only the second then declares itself repeatable, so the two runs differ
      // in whether materialisation may go on from the slots already resolved.
      MemoisingResolver afresh(native), going_on(native);
      going_on.repeatable = true;
      vertex::ModelContext context;
      context.flags = vertex::EVALUATE_VIEW_BRANCHES;
      StreamStats afresh_stats, going_on_stats;
      MaterializedModel afresh_model, going_on_model;
      context.resolver = &afresh;
      materialize_into_with_context(afresh_model, model, context, afresh_stats);
      context.resolver = &going_on;
      materialize_into_with_context(going_on_model, model, context, going_on_stats);
      // Positions contain draw numbers, so equal models also mean that the slots were first met in
      // the same order, not merely that as many were drawn.
      EXPECT_EQ(going_on_model, afresh_model);
      EXPECT_EQ(going_on_stats, afresh_stats);
      EXPECT_EQ(going_on.draws, afresh.draws);
      // Going on from the run asks less often, so a failure may be recorded fewer times. The lists
      // are therefore compared without their repeats.
      EXPECT_EQ(distinct(going_on.failures), distinct(afresh.failures));
      // Reusing resolved slots may save requests but must not add any. Equality is allowed, since
      // a program may leave nothing to reuse.
      EXPECT_LE(going_on.jitter_requests.size(), afresh.jitter_requests.size());

      // The walk for instances alone has to hold to the same results when its resolver is
      // repeatable. The frames and offsets compared below hold the draw numbers, so a slot skipped
      // or met in another order would show there.
      MemoisingResolver lean(native);
      lean.repeatable = true;
      context.resolver = &lean;
      StreamStats lean_stats;
      MaterializationWorkspace workspace;
      std::vector<ModelInstance> instances;
      materialize_instances_with_context(instances, model, context, lean_stats, workspace);
      EXPECT_EQ(instances, afresh_model.instances);
      EXPECT_EQ(lean_stats, afresh_stats);
      EXPECT_EQ(lean.draws, afresh.draws);
      EXPECT_EQ(lean.frames, afresh.frames);
      EXPECT_EQ(lean.offsets, afresh.offsets);
    }
  }
}

// The walk follows the fall-through and the branch targets and reports the first error it meets,
// or nullopt if the program is accepted. The number in an error is the word index at which the
// failing instruction starts.
TEST(ModelPreflight, WalksEveryPath) {
  using namespace preflight;
  struct Case {
    const char* name;
    std::vector<std::uint16_t> program;
    std::optional<NativePainterRootError> result;
  };
  // A branch offset counts from the offset word itself. In the loop case 0xffff is -1 and sits at
  // word 1, so the target is word 0; 0xfffd gives -2, before the program. For 0x002b the offset is
  // unsigned: 1 + 4 is word 5, one past a program of five words. Both bad targets are charged to
  // the branch at word 0. Running off the end reports the index just past it, which is 0 for an
  // empty program. Lists end at 0xffff, and the loop has to end although its target was already
  // walked.
  const Case cases[] = {
      {"empty", {}, MalformedInstruction{0}},
      {"ends without 0x00", {0x0010}, MalformedInstruction{1}},
      {"plain", {0x0003, 1, 0, 2, 4, 6, 0x001d, 0, 0, 0, 0x0000}, std::nullopt},
      {"loop back to the start", {0x000b, 0xffff, 0x0002, 0x0000}, std::nullopt},
      {"signed offset before word 0", {0x000b, 0xfffd, 0x0002, 0x0000}, MalformedInstruction{0}},
      {"unsigned target at the end", {0x002b, 0x0004, 0, 0, 0x0000}, MalformedInstruction{0}},
      {"branch cut short", {0x0010, 0x002c, 0x0000, 0x0000}, MalformedInstruction{1}},
      {"face cut short", {0x0003, 1, 0, 2, 4}, MalformedInstruction{0}},
      {"list without an end", {0x0006, 2, 4}, MalformedInstruction{0}},
      {"list opcode as the last word", {0x0010, 0x0026}, MalformedInstruction{1}},
      {"lists", {0x0006, 2, 0xffff, 0x0038, 0xffff, 0x0000}, std::nullopt},
      {"word above 0xff", {0x0100}, UnknownOpcode{0, 0x0100}},
      {"arithmetic with a high byte", {0x011d, 0, 0, 0, 0}, UnknownOpcode{0, 0x011d}},
      {"0xfe", {0x0010, 0x00fe}, UnknownOpcode{1, 0x00fe}},
      {"child instance", {0x0010, 0x000e, 0, 0, 8, 0}, ChildInstance{1}},
      {"distance branch", {0x0014, 0, 0, 0}, UnsupportedDistanceBranch{0, 0x0014}},
      // The fall-through path is walked before the branch target.
      {"fall-through first", {0x000b, 0x0003, 0x0000, 0x0013, 0x0000, 0x000e}, UnsupportedDistanceBranch{3, 0x0013}},
      {"then the target", {0x000b, 0x0004, 0x0000, 0x0000, 0x0000, 0x000e}, ChildInstance{5}},
      {"jump over a bad word", {0x002c, 0x0003, 0, 0, 0x00ff, 0x0000}, UnknownOpcode{4, 0x00ff}},
  };
  for (const auto& c : cases) EXPECT_EQ(native_painter_root_preflight(c.program), c.result) << c.name;
}

}  // namespace
}  // namespace qel_formats::models::materialize_test
