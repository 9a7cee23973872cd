// Fingerprints of everything that materialisation hands out for large random
// models: every output field, the statistics, the interpreter's raw stream and
// every call the drawing context's resolver saw. The models mix every slot
// kind (cycles, references past the table and unknown kinds included) with
// every instruction, under contexts from the load-time one to native views
// and external frames. A change of any value, order or count shows here.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "qel_formats/models.hpp"
#include "qel_formats/models/materialize.hpp"
#include "testkit/model_program_writer.hpp"
#include "testkit/doubles/model_resolver.hpp"
#include "testkit/models_writer.hpp"

namespace qel_formats::models::materialize_fingerprint_test {
namespace {

namespace s = testkit::slots;
using testkit::FaceOptions;
using testkit::ModelProgramWriter;

// FNV-1a over a canonical byte form; doubles and floats by their bits, so
// that -0.0 and 0.0 differ.
class Fingerprint {
 public:
  // Reading the value doesn't end the hash: add may go on afterwards. An object that was fed
  // nothing returns the start value of hash_.
  std::uint64_t value() const { return hash_; }

  // Each number is hashed at its own width, so the same value as 16 and as 32 bits gives different
  // results. The width is part of the expected numbers: changing a field's type changes the
  // fingerprint even where its values stay the same. Sizes go in as std::size_t, so they take that
  // type's width.
  template <class T>
  requires std::is_integral_v<T> || std::is_enum_v<T>
  void add(T v) { bytes(static_cast<std::uint64_t>(v), sizeof(T)); }
  // Being no template, this overload wins for bool over the integral one, so a flag always adds
  // one byte of 0 or 1.
  void add(bool v) { bytes(v ? 1 : 0, 1); }
  void add(float v) { bytes(std::bit_cast<std::uint32_t>(v), 4); }
  void add(double v) { bytes(std::bit_cast<std::uint64_t>(v), 8); }
  // No length goes in, since N is fixed by the type and can't vary between runs.
  template <class T, std::size_t N>
  void add(const std::array<T, N>& a) {
    for (const T& x : a) add(x);
  }
  // The length comes first so that values can't move unnoticed between neighbouring lists: {1, 2}
  // followed by {} would otherwise hash like {1} followed by {2}. The element calls find the
  // record overloads declared further down because member bodies see the whole class.
  template <class T>
  void add(const std::vector<T>& v) {
    add(v.size());
    for (const T& x : v) add(x);
  }
  // The presence flag keeps an empty optional apart from one that holds zero, and from a list of
  // optionals with the gap elsewhere.
  template <class T>
  void add(const std::optional<T>& o) {
    add(o.has_value());
    if (o) add(*o);
  }
  // The index goes in before the content. Alternatives without fields add nothing themselves, and
  // others hash the same kind of fields, so the index is what tells them apart.
  template <class... T>
  void add(const std::variant<T...>& v) {
    add(v.index());
    std::visit([this](const auto& x) { add(x); }, v);
  }
  // A std::map iterates in key order, so the order in which the entries were counted has no
  // effect.
  template <class K, class V>
  void add(const std::map<K, V>& m) {
    add(m.size());
    for (const auto& [k, v] : m) {
      add(k);
      add(v);
    }
  }
  void add(const std::string& text) {
    add(text.size());
    for (char c : text) add(c);
  }
  template <class A, class B>
  void add(const std::pair<A, B>& p) {
    add(p.first);
    add(p.second);
  }
  // The fold over the comma operator runs left to right, so the order of the arguments is part of
  // the fingerprint. Reordering the fields in any call below changes the expected values although
  // no output changed.
  template <class... T>
  void all(const T&... fields) {
    (add(fields), ...);
  }

  // Records of the model code, field by field.
  void add(const Placement& p) { all(p.kind, p.world_point, p.midpoint_ends[0], p.midpoint_ends[1]); }
  void add(const SourcePolygon& p) { all(p.shape, p.slots); }
  void add(const PlaneAnchor& a) { all(a.kind, a.literal_point, a.position, a.normal); }
  void add(const EdgeStyle& e) { all(e.tag, e.first, e.second); }
  void add(const MaterializedEdge& e) { all(e.style, e.start, e.end); }
  void add(const NativeEdgeEndpoint& e) { all(e.point, e.slot, e.on_water_surface); }
  // An empty body is enough here and for the other records without fields: the variant overload
  // has already added the index.
  void add(const native_edge::NotComputed&) {}
  void add(const native_edge::Projected& p) { all(p.start, p.end); }
  void add(const native_edge::OnWaterSurface&) {}
  void add(const native_edge::NearPlane& n) { add(n.z); }
  void add(const native_edge::Clipped& c) { add(c.reason); }
  void add(const ModelNativeEdgeBoundary& b) { all(b.kind, b.slot); }
  void add(const native_edge::Boundary& b) { add(b.boundary); }
  void add(const EdgeBoundaryRecord& r) { all(r.raw_edge, r.start, r.end, r.boundary); }
  void add(const MaterializedBillboard& b) { all(b.vertex, b.anchor, b.look, b.size, b.angle, b.is_sprite); }
  void add(const transform_step::Identity&) {}
  void add(const transform_step::Axes& a) { add(a.axis_code); }
  void add(const transform_step::ThreePoint& t) { all(t.slots, t.word_snapshot); }
  void add(const transform_step::Rotate& r) { all(r.axis, r.angle); }
  void add(const RawInstance& i) {
    all(i.anchor_position, i.link_words, i.transform_log, i.basis, i.word_snapshot, i.child_model, i.anchor_slot);
  }
  void add(const painter::Native& k) { add(k.depth); }
  void add(const painter::Point& k) { all(k.bias, k.position); }
  void add(const painter::Fixed& k) { add(k.depth); }
  void add(const painter::NearestOf& k) { add(k.points); }
  void add(const painter::FarthestOf& k) { add(k.points); }
  void add(const painter::Unresolved&) {}
  void add(const painter::FaceRange& op) { all(op.key, op.first, op.end); }
  void add(const painter::Edge& op) { all(op.key, op.index); }
  void add(const painter::Billboard& op) { all(op.key, op.index); }
  void add(const painter::Instance& op) { add(op.index); }
  void add(const painter::BeginGroup& op) { all(op.slots, op.key, op.group_kind); }
  void add(const painter::EndGroup&) {}
  void add(const RawFace& f) { all(f.uvs, f.corners, f.plane, f.material, f.corner_planes, f.source_polygon, f.kind); }
  void add(const RawEdge& e) { all(e.native, e.start, e.end, e.style, e.requires_native_endpoints); }
  void add(const RawBillboard& b) { all(b.anchor, b.look, b.size, b.angle, b.is_sprite); }
  void add(const RawStream& r) { all(r.faces, r.edges, r.billboards, r.instances, r.painter_ops, r.view_dependent); }
  void add(const VariableBanks& v) { all(v.slots, v.words); }
  // Lists the fields by hand, in the order the struct declares them. A field added to
  // MaterializedModel goes unnoticed by the test until it is named here as well; the same holds
  // for the other records.
  void add(const MaterializedModel& m) {
    all(m.positions, m.vertex_kinds, m.placements, m.on_water_surface, m.wave_surface, m.native_points, m.triangles,
        m.source_polygons, m.face_normals, m.plane_anchors, m.face_materials, m.face_uvs, m.corner_normals,
        m.plane_normals, m.face_kinds, m.spare_words, m.edges, m.edge_natives, m.edge_boundaries, m.billboards,
        m.instances, m.painter_ops, m.view_dependent);
  }
  // The counters are running totals, so what is hashed depends on how many runs have shared the
  // object so far.
  void add(const StreamStats& st) {
    all(st.oversized_opcode_words, st.unsupported_opcodes, st.unknown_vertex_kinds, st.vertex_kind_counts.as_map(),
        st.step_limit_stops, st.invalid_branches, st.branches_taken, st.linked_instances);
  }
  void add(const vertex::ResolvedModelSlot& r) {
    all(r.world_point, r.native_point, r.position, r.on_water_surface, r.wave_surface);
  }
  void add(const vertex::ModelNativeVertexBoundary& b) { all(b.kind, b.slot, b.type_flag); }
  void add(const vertex::ModelNativeVertexFailure& f) { all(f.boundary, f.slot, f.source); }
  void add(const vertex::ModelJitterRequest& j) { all(j.source, j.slot, j.jitter_word, j.process_random_available); }
  void add(const native_spatial::ModelNativeSpatialGenerator::PointReflect& g) { add(g.p); }
  void add(const native_spatial::ModelNativeSpatialGenerator::Midpoint& g) { all(g.p, g.q); }
  void add(const native_spatial::ModelNativeSpatialGenerator::Parallelogram& g) { all(g.p, g.q, g.r); }
  void add(const native_spatial::ModelNativeSpatialGenerator::VectorSum& g) { all(g.p, g.q); }
  void add(const native_spatial::ModelNativeSpatialGenerator::Lerp& g) { all(g.p, g.q, g.parameter); }
  void add(const native_spatial::ModelNativeSpatialGenerator::Bezier& g) { all(g.parameter, g.p0, g.p1, g.p2, g.p3); }
  void add(const native_spatial::ModelNativeSpatialGenerator& g) { add(g.value); }
  // The double's logs of what it was asked. Because they are hashed as lists, a repeated, dropped
  // or reordered call changes the result even if the model comes out the same.
  void add(const testkit::ModelResolverDouble& r) {
    all(r.failures, r.jitter_requests, r.generators, r.admitted_planes);
  }

 private:
  // Feeds the low n bytes, least significant first, by shifting and not by reading memory, so the
  // byte order of the machine doesn't matter. The 16-bit value 0x1234 feeds 0x34 and then 0x12. A
  // negative number is sign-extended to 64 bits by the cast, but only its own n bytes are used.
  void bytes(std::uint64_t v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      // The exclusive or before the multiplication is what makes this FNV-1a; the other order is
      // FNV-1 and gives different values.
      hash_ ^= (v >> (8 * i)) & 0xffu;
      hash_ *= 0x100000001b3u;
    }
  }
  // The 64-bit FNV offset basis. The multiplier in bytes is the matching 64-bit prime, and the
  // product wraps modulo 2^64.
  std::uint64_t hash_ = 0xcbf29ce484222325u;
};

// A linear congruential generator kept in the test, so its sequence depends on the seed alone and
// not on a library's choice of engine or distribution.
class Random {
 public:
  explicit Random(std::uint32_t seed) : state_(seed) {}
  // Returns 0 to n - 1; n must not be 0. Only the upper 16 bits of the state are used, so n above
  // 65536 would never reach its highest values. Seed 11 gives the state 11 * 214013 + 2531011 =
  // 4885154, whose upper half is 74, so a first below(40) returns 34.
  unsigned below(unsigned n) {
    state_ = state_ * 214013u + 2531011u;
    return (state_ >> 16) % n;
  }
  // Always uses up one draw, whatever the answer. Where it stands behind && or in an else branch,
  // the draw happens only if that part is reached, and this shifts every later number.
  bool one_in(unsigned n) { return below(n) == 0; }

 private:
  std::uint32_t state_;
};

// Owns the three tables. Interpreter and materialisation get views of them, so the model has to
// outlive each run.
struct RandomModel {
  std::vector<VertexSlot> slots;
  std::vector<ModelPlane> planes;
  std::vector<std::uint16_t> program;
};

// Everything random_model needs: equal shapes lead to the same sequence of draws. The counts are
// exact, except that a branch and the end instruction come on top of the instructions.
struct Shape {
  std::uint32_t seed;
  unsigned points;
  unsigned derived;
  unsigned instructions;
  // References to later slots (so cycles) and past the end of the table.
  bool wild_references;
  // Variable writes, each of which empties the interpreter's slot cache.
  bool arithmetic = true;
};

// Builds slots, then planes, then the program, all from one generator. Each draw moves all that
// follow, so adding, removing or reordering a single one, even in a branch rarely taken, gives
// different models and needs new expected values.
RandomModel random_model(const Shape& shape) {
  Random rnd(shape.seed);
  RandomModel m;
  // Gives -2000 to 2000. The cast to int comes before the subtraction because unsigned arithmetic
  // would wrap below zero; a draw of 74 becomes -1926.
  const auto i16 = [&rnd] { return static_cast<std::int16_t>(static_cast<int>(rnd.below(4001)) - 2000); };
  for (unsigned i = 0; i < shape.points; ++i) {
    m.slots.push_back(i % 7 == 6 ? s::axis_point(i16(), i16(), i16()) : s::point(i16(), i16(), i16()));
  }
  // Track records low in the table, where a track-follow slot's byte reaches.
  m.slots[3] = s::track(testkit::slot_id(1), testkit::slot_id(2, true));
  // Slots 3 and 5 overwrite points that were already drawn, so the sequence of draws is
  // unaffected. The table must hold at least six points by now; the smallest shape has 64.
  m.slots[5] = s::make(20, 0, testkit::slot_id(4), testkit::slot_id(0));
  const unsigned total = shape.points + shape.derived;
  // Each pass appends exactly one slot, so slot i really sits at index i. The reference helper and
  // the total used for planes and faces rely on that.
  for (unsigned i = shape.points; i < total; ++i) {
    const auto ref = [&]() -> std::uint16_t {
      // Starts with an earlier slot. A wild reference then draws again from total + 3 values: with
      // 380 slots that is 0 to 382, so it may name the slot itself, a later one, or 380 to 382
      // past the end.
      unsigned index = rnd.below(i);
      if (shape.wild_references && rnd.one_in(12)) index = rnd.below(total + 3);
      return testkit::slot_id(index, rnd.one_in(4));
    };
    // Parameter bytes of all four modes; modes 2 and 3 read the variables.
    const auto parameter = [&rnd]() -> std::uint16_t {
      constexpr std::uint16_t kParameters[] = {0x00, 0x17, 0x3f, 0x45, 0x7f, 0x81, 0x82, 0xc0, 0xc1, 0xc2};
      return kParameters[rnd.below(std::size(kParameters))];
    };
    // Repeated labels are weights: midpoints and lerps come up twice as often as the other derived
    // kinds, and the two values left to the default give plain points.
    switch (rnd.below(18)) {
      case 0:
        m.slots.push_back(s::screen_midpoint(ref(), ref()));
        break;
      case 1:
        m.slots.push_back(s::point_reflect(ref()));
        break;
      case 2:
        m.slots.push_back(s::jitter(ref(), static_cast<std::uint16_t>(rnd.below(40))));
        break;
      case 3:
      case 4:
        m.slots.push_back(s::midpoint(ref(), ref()));
        break;
      case 5:
        m.slots.push_back(s::parallelogram(ref(), ref(), ref()));
        break;
      case 6:
        m.slots.push_back(s::vector_sum(ref(), ref()));
        break;
      case 7:
      case 8:
        m.slots.push_back(s::lerp(ref(), ref(), parameter()));
        break;
      case 9:
        m.slots.push_back(s::bezier(ref(), ref(), parameter()));
        break;
      case 10:
        // Track records, other slots, and indices past the table.
        m.slots.push_back(s::track_follow(static_cast<std::uint16_t>(rnd.below(256))));
        break;
      case 11:
        // The range 0 to 5 is wider than the four entries that linked_table returns.
        m.slots.push_back(s::linked_model(rnd.one_in(8) ? 0x8001 : static_cast<std::uint16_t>(rnd.below(6))));
        break;
      case 12:
        m.slots.push_back(s::alias(ref()));
        break;
      case 13:
        m.slots.push_back(s::sky_pin(ref()));
        break;
      case 14:
        m.slots.push_back(s::external_frame(i16(), i16(), i16()));
        break;
      case 15:
        // Puts a number from 15 to 22 in the first place with the same three references whatever
        // it is, without going through a helper for a particular kind.
        m.slots.push_back(s::make(static_cast<std::uint16_t>(15 + rnd.below(8)), ref(), ref(), ref()));
        break;
      default:
        m.slots.push_back(s::point(i16(), i16(), i16()));
        break;
    }
  }
  // The reference ranges further down follow from this count: faces draw from 0 to 29 and view
  // branches from 0 to 23. The shorter range is what keeps the last plane, whose point lies past
  // the table, out of the branches.
  const unsigned plane_count = 12;
  for (unsigned i = 0; i < plane_count; ++i) {
    // The last plane's point lies past the slot table.
    const unsigned point = i + 1 == plane_count ? total + 2 : rnd.below(total);
    m.planes.push_back(testkit::plane(testkit::slot_id(point, rnd.one_in(3)), i16(), i16(), i16()));
  }

  ModelProgramWriter w;
  // May name any slot of the finished table, derived ones included, as the program is written
  // after all slots exist. Shapes without wild references stay inside the table and skip the extra
  // draw.
  const auto slot = [&]() -> std::uint16_t {
    if (shape.wild_references && rnd.one_in(40)) return testkit::slot_id(total + rnd.below(3));
    return testkit::slot_id(rnd.below(total), rnd.one_in(5));
  };
  // Plane references: none, inside the table (mirrored or not) and past it.
  const auto plane = [&]() -> std::uint16_t { return static_cast<std::uint16_t>(rnd.below(2 * plane_count + 6)); };
  // View branches name planes whose point lies in the table, or none: any
  // other plane stops the run at the first branch that tests it.
  const auto branch_plane = [&]() -> std::uint16_t { return static_cast<std::uint16_t>(rnd.below(2 * plane_count)); };
  // Holds zero to four ids, so groups over an empty list occur too. Duplicates are possible.
  const auto list = [&] {
    std::vector<std::uint16_t> l(rnd.below(5));
    for (auto& id : l) id = slot();
    return l;
  };
  unsigned labels = 0;
  // Each pass writes an optional branch, one instruction, and then the branch's label. Jumps
  // therefore only go forward, over a single instruction, and the program can't loop.
  for (unsigned n = 0; n < shape.instructions; ++n) {
    // A forward jump lands past the instruction that follows it.
    std::optional<std::string> landing;
    // Six of the forty values, 34 to 39, put a branch in front of the instruction.
    const unsigned choice = rnd.below(40);
    if (choice >= 34) {
      // The counter makes each name unique within the program. The name is also used up for the
      // distance branch that isn't taken, which names no target; its label is still placed below.
      landing = "l" + std::to_string(labels++);
      switch (choice) {
        case 34:
          w.view_branch_not_negative(*landing, branch_plane());
          break;
        case 35:
          w.view_branch_negative(*landing, branch_plane());
          break;
        case 36:
          w.jump_if_equal(*landing, testkit::B(rnd.below(3)), static_cast<std::uint16_t>(rnd.below(3)));
          break;
        case 37:
          w.jump_if_different(*landing, testkit::B(rnd.below(3)), 1);
          break;
        case 38:
          w.distance_branch_taken(*landing);
          break;
        default:
          w.distance_branch_not_taken();
          break;
      }
    }
    // Options and material are drawn for every instruction, though only triangles and quads use
    // them. Moving them into those cases would change the sequence of draws.
    FaceOptions options;
    if (rnd.one_in(3)) options.mirrored();
    if (rnd.one_in(4)) options.textured();
    // Corner planes and the other face kind exclude each other: the second draw is made only when
    // the first one fails.
    if (rnd.one_in(5)) {
      options.corner_planes({plane(), plane(), plane(), plane()});
    } else if (rnd.one_in(5)) {
      options.kind1();
    }
    const auto material = static_cast<std::uint16_t>(rnd.below(0x10000));
    switch (rnd.below(30)) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 4: {
        // Four corner planes were drawn before it was known which face would follow. A triangle
        // has three corners, so the last one is dropped; a quad keeps all four.
        if (options.planes) options.planes->pop_back();
        w.triangle(material, plane(), {slot(), slot(), slot()}, options);
        break;
      }
      case 5:
      case 6:
      case 7:
      case 8:
      case 9:
      case 10: {
        // Kept in a variable so that the third corner can name the same slot again, as happens on
        // purpose in about one quad in six.
        const std::uint16_t first = slot();
        // Some quads repeat a corner: one of their triangles is skipped.
        w.quad(material, plane(), {first, slot(), rnd.one_in(6) ? first : slot(), slot()}, options);
        break;
      }
      case 11:
        w.line_edge(static_cast<std::uint16_t>(rnd.below(256)), slot(), slot());
        break;
      case 12:
        w.beam_edge(3, static_cast<std::uint16_t>(rnd.below(64)), slot(), slot());
        break;
      case 13:
        w.colour_billboard(slot(), 7, testkit::B(0), 0x4000, rnd.one_in(2) ? 0x68 : 0xe8);
        break;
      case 14:
        w.sprite_billboard(slot(), 9, 12, testkit::A(1), rnd.one_in(2) ? 0x78 : 0xf8);
        break;
      case 15:
        w.group_farthest(list());
        break;
      case 16:
        w.group_nearest(list());
        break;
      case 17:
        w.group_at_slot_kind0(slot());
        break;
      case 18:
        w.group_at_slot(slot());
        break;
      case 19:
        w.group_at_slot_with_bias(slot(), static_cast<std::int32_t>(rnd.below(200)) - 100);
        break;
      case 20:
        w.group_at_node_origin();
        break;
      case 21:
        w.group_fixed(static_cast<std::int32_t>(rnd.below(1000)));
        break;
      case 22:
      case 23:
        // Drawn without regard to open groups, so a group may be closed that was never opened and
        // others stay open at the end. Seven of the thirty cases open a group and only two close
        // one.
        w.end_group();
        break;
      case 24:
      case 25: {
        // A nop takes the place of the variable write, so the program keeps its number of
        // instructions. The operands aren't drawn in that case, so the rest of the program differs
        // from that of the same seed with arithmetic.
        if (!shape.arithmetic) {
          w.nop();
          break;
        }
        // Bank-B words 0-2 feed the lerp and Bezier parameters; destination 64 writes nothing.
        const auto destination = static_cast<std::uint16_t>(rnd.one_in(6) ? 64 : rnd.below(3));
        w.arithmetic(static_cast<testkit::Arith>(rnd.below(16)), destination, testkit::B(rnd.below(3)),
                     testkit::Operand::raw(static_cast<std::uint16_t>(rnd.below(0x10000))));
        break;
      }
      case 26:
        w.linked_instance(static_cast<std::uint16_t>(rnd.below(64)), static_cast<std::uint16_t>(rnd.below(50)), slot(),
                          {slot()});
        break;
      case 27:
        w.three_point_transform(slot(), slot(), slot());
        break;
      case 28:
        w.axis_transform(static_cast<std::uint16_t>(rnd.below(64)), 2, 0x2000);
        break;
      default:
        w.rotate_transform(static_cast<std::uint16_t>(rnd.below(3)), testkit::B(1));
        break;
    }
    // Placed after the instruction, so a taken branch skips exactly that one. If it was a group's
    // beginning or end, only one of the two paths sees it.
    if (landing) w.label(*landing);
  }
  // The end instruction also gives a label from the last pass something to land on. The words are
  // taken only after it, when every label has its place.
  w.end();
  m.program = w.words();
  return m;
}

// Four links for linked-model slots; the third is unavailable.
std::vector<vertex::LinkedSlotPair> linked_table() {
  // New entries are empty, and the loop leaves index 2 that way.
  std::vector<vertex::LinkedSlotPair> table(4);
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (i == 2) continue;
    vertex::ResolvedModelSlot plain;
    plain.position = {static_cast<double>(i) * 10.0, -5.0, 2.5};
    plain.native_point = Vec3i{static_cast<std::int32_t>(i), 7, 300};
    vertex::ResolvedModelSlot mirrored = plain;
    // The two halves of a pair differ in x and in the water flag, so a mix-up of plain and
    // mirrored shows. Entry 3 has x = 30 and -30. For entry 0 the mirrored x is -0.0, which the
    // fingerprint tells apart from 0.0.
    mirrored.position[0] = -mirrored.position[0];
    mirrored.on_water_surface = 1;
    table[i] = {plain, mirrored};
  }
  return table;
}

// The contexts build on each other: all but LoadTime share the view flag, variables and linked
// slots, and the last three add a resolver set up in its own way.
enum class Context {
  LoadTime,         // no flags, zero variables, nothing linked, no resolver
  VariablesLinked,  // view branches, set variables, linked slots, no resolver
  NativeView,       // a resolver with a native view that needs native edge ends
  ExternalFrames,   // a resolver that owns external frames, jitter and random draws
  Frontend,         // a resolver without native view or external frames
};

// Interprets the program once, then materialises it twice, and hashes each result as it comes.
// Resolver, context and statistics are made anew per call, so contexts can't influence one another
// and may run in any order.
std::uint64_t fingerprint(const RandomModel& m, Context kind) {
  const std::vector<vertex::LinkedSlotPair> linked = linked_table();
  testkit::ModelResolverDouble r;
  vertex::ModelContext context;
  if (kind != Context::LoadTime) {
    context.flags = vertex::EVALUATE_VIEW_BRANCHES;
    context.view_offset = {120, -40, 3000};
    context.variables.words = {0x1234, 0x8000, 0x00ff};
    context.variables.slots = {0x11, 0xfffe, 0x4000, 0x7};
    context.linked_slots = linked;
  }
  switch (kind) {
    case Context::NativeView:
      r.native_view = true;
      r.native_edge_endpoints = true;
      r.node_origin = Vec3i{5, 6, 700};
      r.spatial_origin = Vec3i{1, 2, 500};
      // Every third literal slot has no native point.
      for (std::size_t i = 0; i < m.slots.size(); ++i) {
        // Leaves gaps at indices 2, 5, 8 and so on, so some lookups find no native point. The loop
        // covers derived slots too, whose words are references and are simply read as coordinates
        // here.
        if (i % 3 == 2) continue;
        const VertexSlot& v = m.slots[i];
        // The cast brings back the sign of the 16-bit word: 0xf830 is -2000. Dividing by 16 and
        // adding 60 puts z on both sides of zero: a word of 2000 gives 185 and one of -2000 gives
        // -65.
        const Vec3i p = {static_cast<std::int16_t>(v.a), static_cast<std::int16_t>(v.b),
                         static_cast<std::int16_t>(v.c) / 16 + 60};
        // A slot's id is twice its index, plus one for the mirrored form: index 4 has ids 8 and 9.
        // The mirrored point differs only in the sign of x.
        r.native_points[static_cast<std::uint16_t>(2 * i)] = p;
        r.native_points[static_cast<std::uint16_t>(2 * i + 1)] = {-p[0], p[1], p[2]};
      }
      break;
    case Context::ExternalFrames:
      r.external_frames = true;
      r.process_random = true;
      // The answer depends on the arguments alone, so repeated runs over the same planes get the
      // same ones.
      r.admit = [](const Vec3i& point, const Vec3i& normal) { return point[1] * normal[1] + point[2] >= 0; };
      r.jitter = [](const vertex::ModelJitterRequest& request) -> vertex::MaybeSlot {
        // Bit 1 of the id is the lowest bit of the slot index, so without random draws odd indices
        // are refused: ids 6 and 7 (index 3) fail, ids 4 and 5 (index 2) are answered.
        if (!request.process_random_available && (request.slot & 2) != 0) return std::nullopt;
        vertex::ResolvedModelSlot out = request.source;
        out.position[2] += request.jitter_word;
        return out;
      };
      r.external_frame = [](std::uint16_t id, std::uint64_t operands,
                            const vertex::ResolveSlotCallback& resolve) -> vertex::MaybeSlot {
        // Refuses each fourth slot index in both its forms: 8 & 6 is 0, so ids 8 and 9 (index 4)
        // fail, while id 10 (index 5) goes on.
        if ((id & 6) == 0) return std::nullopt;
        // Masking and doubling gives multiples of 4 up to 252, which are the plain ids of even
        // indices up to 126. Each shape has at least 254 slots, so the target exists. In the shape
        // with 64 points it may be a derived slot, even another external frame.
        vertex::MaybeSlot base = resolve(static_cast<std::uint16_t>((operands & 0x7e) * 2));
        // The id goes into the world point so that the output shows which slot asked. A base that
        // couldn't be resolved is handed back empty.
        if (base) base->world_point = Vec3d{1.0, 2.0, static_cast<double>(id)};
        return base;
      };
      break;
    case Context::Frontend:
      r.process_random = true;
      r.jitter = [](const vertex::ModelJitterRequest& request) -> vertex::MaybeSlot {
        vertex::ResolvedModelSlot out = request.source;
        out.position[0] += 0.5;
        return out;
      };
      break;
    default:
      break;
  }
  // The other two contexts run without a resolver. The double is hashed for them as well, but its
  // logs are then empty.
  if (kind == Context::NativeView || kind == Context::ExternalFrames || kind == Context::Frontend) {
    context.resolver = &r;
  }

  Fingerprint f;
  StreamStats stats;
  // Run on its own first, because materialisation doesn't hand out the raw stream or the final
  // variables.
  const InterpretResult run = interpret(context, m.program, m.slots, m.planes, stats);
  f.all(run.stream, run.variables, stats);
  // Twice into one output and one set of statistics: both runs must agree
  // with a fresh one, and the statistics add up.
  MaterializedModel out;
  // The output isn't cleared in between, so anything left over from the first pass would show in
  // the second hash. The statistics are hashed after each pass and hold the totals of two and then
  // three runs.
  for (int pass = 0; pass < 2; ++pass) {
    materialize_into_with_context(out, ModelProgram{m.program, m.slots, m.planes}, context, stats);
    f.all(out, stats);
  }
  // Comes last because the logs collect the calls of all three runs.
  f.add(r);
  return f.value();
}

// Position ties each shape to its row of expected values. SectionLoad walks the same list, so a
// new or changed shape alters its single value too.
constexpr Shape kShapes[] = {
    // Derived slots only name earlier ones: no cycles, nothing past the table.
    {11, 192, 64, 400, false}, {29, 200, 180, 700, true},         {47, 64, 190, 900, true},
    {83, 300, 40, 250, false}, {101, 256, 96, 500, false, false}, {131, 150, 150, 600, true, false},
};

// The order fixes the columns of the table below. Swapping two entries still compiles and fails
// only when the test runs.
constexpr Context kContexts[] = {Context::LoadTime, Context::VariablesLinked, Context::NativeView,
                                 Context::ExternalFrames, Context::Frontend};

// One row per shape, one column per context (in the order of kContexts).
constexpr std::array<std::uint64_t, std::size(kContexts)> kFingerprints[] = {
    {18186166307479553103u, 13693839875042909263u, 311436956142367990u, 17404947033128962080u, 3508479532903918918u},
    {4142509712193036448u, 3715909348200711541u, 17028885756561072898u, 17063489487678683250u, 1613646805950102996u},
    {14308823900246479500u, 12911636103841402244u, 7769444008683342912u, 18126670181644729182u, 17721648770320318272u},
    {18185666871483958217u, 4071867990986636992u, 3952807877703080113u, 7927898659519441751u, 14587192014612597783u},
    {10158551737557021761u, 17302665273318826337u, 5949857572842830988u, 10967503288201432795u, 13294920359196840289u},
    {695639898213539985u, 6206127061789403737u, 6237360565487366102u, 6511105162007663542u, 7468235303977088633u},
};
// Catches a shape added without its row. The number of columns is fixed by the array type instead,
// which fills missing values with zeros.
static_assert(std::size(kFingerprints) == std::size(kShapes));

// Each model is built once and only read by the five contexts. The check doesn't stop at a
// mismatch, so one run reports every differing pair with its actual value.
TEST(ModelMaterializeFingerprint, LargeRandomModelsInEveryContext) {
  for (std::size_t shape = 0; shape < std::size(kShapes); ++shape) {
    const RandomModel m = random_model(kShapes[shape]);
    for (std::size_t c = 0; c < std::size(kContexts); ++c) {
      EXPECT_EQ(fingerprint(m, kContexts[c]), kFingerprints[shape][c]) << "shape " << shape << ", context " << c;
    }
  }
}

// The section reader's load-time materialisation of every entry, with the
// statistics the section shares.
TEST(ModelMaterializeFingerprint, SectionLoad) {
  // Takes the same models through the section writer and parser, so the encoding of slots, planes
  // and programs is covered along with the load-time result.
  std::vector<testkit::ModelSpec> blueprints;
  for (const Shape& shape : kShapes) {
    const RandomModel m = random_model(shape);
    blueprints.push_back(testkit::model_spec(m.slots, m.planes, m.program));
  }
  const auto section = testkit::ModelsWriter().block(std::move(blueprints)).section();
  const auto models = parse_models(section.header, section.payload);
  // Stops here on a failed parse, since the lines below read through the result. The count check
  // keeps a missing entry from showing up merely as a different hash.
  ASSERT_TRUE(models) << models.error().to_string();
  ASSERT_EQ(models->entries.size(), std::size(kShapes));
  Fingerprint f;
  // Hashed once, as the counters cover all entries together.
  f.add(models->stats);
  for (const ModelEntry& e : models->entries) {
    // Names the entry's fields one by one and leaves out native points, plane normals, edge
    // natives and edge boundaries. The value therefore can't be compared with the load-time column
    // of the first test.
    f.all(e.positions, e.vertex_kinds, e.placements, e.on_water_surface, e.wave_surface, e.triangles, e.source_polygons,
          e.face_normals, e.plane_anchors, e.face_materials, e.face_uvs, e.corner_normals, e.face_kinds, e.spare_words,
          e.edges, e.billboards, e.instances, e.painter_ops, e.view_dependent);
  }
  EXPECT_EQ(f.value(), 15149736563353266889u);
}

}  // namespace
}  // namespace qel_formats::models::materialize_fingerprint_test
