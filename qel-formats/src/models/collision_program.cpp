#include "qel_formats/models/collision_program.hpp"

#include <fmt/format.h>

#include <cmath>

#include "qel_formats/fixed_math.hpp"
#include "qel_formats/models.hpp"
#include "qel_formats/models/collision_walk.hpp"
#include "qel_formats/models/primitives.hpp"
#include "qel_formats/models/sphere_query_tests.hpp"

namespace qel_formats::models {

namespace fm = qel_formats::fixed_math;
using collision_walk::test_result;
using collision_walk::TestResult;
using collision_walk::WalkFrame;
using collision_walk::WorkCounter;
using Kind = ModelCollisionError::Kind;

bool operator==(const ModelCollisionError& l, const ModelCollisionError& r) {
  if (l.kind != r.kind) return false;
  switch (l.kind) {
    case Kind::Truncated:
    case Kind::UnsupportedOpcode:
      return l.pc == r.pc && l.opcode == r.opcode;
    case Kind::InvalidBranch:
      return l.pc == r.pc;
    case Kind::MissingChild:
      return l.global_id == r.global_id;
    case Kind::NonSphereTerrainPrimitive:
      return l.opcode == r.opcode;
    case Kind::RecursionLimit:
      break;
  }
  return true;
}

std::string to_string(const ModelCollisionError& e) {
  switch (e.kind) {
    case Kind::Truncated:
      return fmt::format("Truncated {{ pc: {}, opcode: {:#04x} }}", e.pc, e.opcode);
    case Kind::UnsupportedOpcode:
      return fmt::format("UnsupportedOpcode {{ pc: {}, opcode: {:#04x} }}", e.pc, e.opcode);
    case Kind::InvalidBranch:
      return fmt::format("InvalidBranch {{ pc: {} }}", e.pc);
    case Kind::MissingChild:
      return fmt::format("MissingChild {{ global_id: {} }}", e.global_id);
    case Kind::RecursionLimit:
      return "RecursionLimit";
    case Kind::NonSphereTerrainPrimitive:
      return fmt::format("NonSphereTerrainPrimitive {{ opcode: {:#04x} }}", e.opcode);
  }
  return "?";
}

namespace {

// The memo of single-slot resolutions. Every call empties it first, so no
// call sees another's results; keeping it per thread only saves the
// allocations of a fresh one for every slot a walk places.
struct SlotScratch {
  vertex::PainterSlotCache cache;
  StreamStats stats;
  bool busy = false;

  vertex::MaybeSlot resolve(std::span<const VertexSlot> slots, std::uint16_t slot_id, const VariableBanks& variables,
                            std::span<const vertex::LinkedSlotPair> linked_slots,
                            vertex::ModelVertexResolver* resolver) {
    auto r = vertex::SlotResolver::with_linked(slots, variables, linked_slots, cache);
    r.resolver = resolver;
    r.process_random_available = false;
    return r.resolve(slot_id, stats);
  }
};

}  // namespace

vertex::MaybeSlot resolve_single_slot(std::span<const VertexSlot> slots, std::uint16_t slot_id,
                                      const VariableBanks& variables,
                                      std::span<const vertex::LinkedSlotPair> linked_slots,
                                      vertex::ModelVertexResolver* resolver) {
  thread_local SlotScratch shared;
  // A resolver may ask for another slot while one is being resolved.
  if (shared.busy) {
    SlotScratch own;
    return own.resolve(slots, slot_id, variables, linked_slots, resolver);
  }
  struct Lease {
    SlotScratch& s;
    explicit Lease(SlotScratch& scratch) : s(scratch) { s.busy = true; }
    ~Lease() { s.busy = false; }
  } lease(shared);
  return shared.resolve(slots, slot_id, variables, linked_slots, resolver);
}

Vec3d truncated_position(const vertex::ResolvedModelSlot& slot) {
  return {std::trunc(slot.position[0]), std::trunc(slot.position[1]), std::trunc(slot.position[2])};
}

std::optional<Vec3d> truncated_slot_position(std::span<const VertexSlot> slots, std::uint16_t slot_id,
                                             const VariableBanks& variables,
                                             std::span<const vertex::LinkedSlotPair> linked_slots) {
  // Literal points need no resolution task: nothing is cached or counted for them.
  if (const std::size_t index = slot_id >> 1; index < slots.size()) {
    const VertexSlot& slot = slots[index];
    if (slot.kind == vertex_kind::POINT || slot.kind == vertex_kind::AXIS_POINT)
      return vertex::literal_position(slot, (slot_id & 1u) != 0);
  }
  const vertex::MaybeSlot s = resolve_single_slot(slots, slot_id, variables, linked_slots);
  if (!s) return std::nullopt;
  return truncated_position(*s);
}

Vec3d turn_point(const Mat3& m, const Vec3d& p) {
  Vec3d out{};
  for (std::size_t i = 0; i < 3; ++i) out[i] = m[i][0] * p[0] + m[i][1] * p[1] + m[i][2] * p[2];
  return out;
}

Vec3d place_point(const Mat3& m, const Vec3d& o, const Vec3d& p) {
  Vec3d out = turn_point(m, p);
  for (std::size_t i = 0; i < 3; ++i) out[i] += o[i];
  return out;
}

ChildPlacement place_child(const Mat3& m, const Vec3d& o, const Mat3& frame, const Vec3d& mount_point) {
  ChildPlacement out;
  out.origin = place_point(m, o, mount_point);
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j)
      out.transform[i][j] = m[i][0] * frame[j][0] + m[i][1] * frame[j][1] + m[i][2] * frame[j][2];
  }
  return out;
}

std::vector<vertex::LinkedSlotPair> build_collision_child_links(std::span<const VertexSlot> parent_slots,
                                                                const VariableBanks& variables,
                                                                std::span<const vertex::LinkedSlotPair> parent_links,
                                                                std::span<const std::uint8_t> program,
                                                                std::size_t first, std::size_t end,
                                                                const Vec3d& mount_point, const Mat3& frame) {
  const auto carried = [&](std::uint16_t slot_id) -> vertex::MaybeSlot {
    const std::optional<Vec3d> position = truncated_slot_position(parent_slots, slot_id, variables, parent_links);
    if (!position) return std::nullopt;
    const Vec3d& p = *position;
    const Vec3d rel = {p[0] - mount_point[0], p[1] - mount_point[1], p[2] - mount_point[2]};
    vertex::ResolvedModelSlot out;
    out.position = turn_point(frame, rel);
    return out;
  };
  std::vector<vertex::LinkedSlotPair> links;
  links.reserve((end - first + 1) / 2);
  for (std::size_t at = first; at < end && at + 2 <= program.size(); at += 2) {
    const std::uint16_t w = bytes::load_u16(program, at);
    links.push_back({carried(w), carried(static_cast<std::uint16_t>(w ^ 1u))});
  }
  return links;
}

bool collision_mount_op(std::span<const std::uint8_t> program, std::size_t operand_base, std::size_t item_offset,
                        std::optional<Mat3>& mount_frame, const VariableBanks& variables) {
  const std::size_t m = operand_base + item_offset;
  if (m + 3 >= program.size()) return false;
  // Item 1 starts a fresh frame when its mode byte is set, item 2 when it is clear.
  const bool fresh = (program[m] != 0) == (item_offset == 1);
  const std::uint16_t angle_word = bytes::load_u16(program, m + 1);
  const std::uint8_t axis = program[m + 3];
  if (fresh) {
    mount_frame = axis_frame(static_cast<std::uint16_t>(axis >> 2));
    if (angle_word == 0) return true;
  } else if (!mount_frame) {
    return true;
  }
  rotate(*mount_frame, axis & 3u, eval_value_word(angle_word, variables));
  return true;
}

std::optional<std::size_t> run_mount_op(std::span<const std::uint8_t> program, std::size_t pc,
                                        std::optional<Mat3>& mount_frame, const VariableBanks& variables) {
  const std::size_t b = pc & ~std::size_t{1};
  if (!collision_mount_op(program, b + 2, 1, mount_frame, variables)) return std::nullopt;
  if (program[b + 2] == 0) return b + 7;
  if (!collision_mount_op(program, b + 2, 5, mount_frame, variables)) return std::nullopt;
  return b + 11;
}

std::optional<Mat3> mount_child_axes(std::uint16_t axis_code, const std::optional<Mat3>& mount_frame) {
  if ((axis_code & 7u) == 6) return mount_frame;
  return axis_frame(axis_code);
}

namespace {

constexpr Vec3d kZero{};

template <class Query>
CollisionWalkResult walk(const CollisionModelPool& pool, const WalkFrame& frame, std::uint8_t depth, const Query& query,
                         WorkCounter& work);

// What each primitive instruction tests in a walk against `Query`.
template <class Query>
class QueryRules {
 public:
  static constexpr bool FOLLOWS_CHILDREN = true;

  QueryRules(const CollisionModelPool& pool, const Query& query, WorkCounter& work)
      : pool_(pool), query_(query), work_(work) {
    if constexpr (std::is_same_v<Query, SphereQuery>) ints_ = sphere_query_tests::SphereQueryInts::of(query);
  }

  const CollisionModelPool& pool() const { return pool_; }
  WorkCounter& work() { return work_; }
  const ModelCollisionError& error() const { return error_; }

  TestResult sphere(const WalkFrame&, std::size_t, const Vec3d& c, std::uint32_t r, CollisionHit& hit) {
    if constexpr (std::is_same_v<Query, SphereQuery>) {
      return test_result(sphere_query_tests::sphere(ints_, c, r), hit);
    } else if constexpr (std::is_same_v<Query, BoxQuery>) {
      const std::int32_t e = fm::wrap_cast<std::int32_t>(r);
      return test_result(box_separation_hit(query_box(), IntBox{floor32(c), {e, e, e}}), hit);
    } else if constexpr (std::is_same_v<Query, CylinderQuery>) {
      return test_result(CollisionPrimitiveTable<CylinderQuery>::sphere(query_, c, fm::wrap_cast<std::int32_t>(r)),
                         hit);
    } else {
      return nested(SphereQuery{c, static_cast<double>(r)}, hit);
    }
  }

  TestResult box(const WalkFrame&, std::size_t, const Vec3d& c, const Vec3i& e, CollisionHit& hit) {
    if constexpr (std::is_same_v<Query, SphereQuery>) {
      const std::int32_t half = ints_.radius;
      return test_result(box_separation_hit(IntBox{ints_.centre, {half, half, half}}, IntBox{floor32(c), e}), hit);
    } else if constexpr (std::is_same_v<Query, BoxQuery>) {
      return test_result(box_separation_hit(query_box(), IntBox{floor32(c), e}), hit);
    } else if constexpr (std::is_same_v<Query, CylinderQuery>) {
      return test_result(box_overlap_hit(query_box(), IntBox{floor32(c), e}), hit);
    } else {
      return nested(BoxQuery{c, e}, hit);
    }
  }

  TestResult cylinder(const WalkFrame&, std::size_t, const Vec3d& c, std::int32_t r, std::int32_t h,
                      CollisionHit& hit) {
    if constexpr (std::is_same_v<Query, SphereQuery>) {
      return test_result(sphere_query_tests::cylinder(ints_, c, r, h), hit);
    } else if constexpr (std::is_same_v<Query, BoxQuery> || std::is_same_v<Query, CylinderQuery>) {
      return test_result(box_overlap_hit(query_box(), IntBox{floor32(c), {r, h, r}}), hit);
    } else {
      return nested(CylinderQuery{c, r, h}, hit);
    }
  }

  TestResult plane(const WalkFrame& frame, std::size_t, std::uint8_t, const std::array<std::uint16_t, 3>& slots,
                   CollisionHit& hit) {
    if constexpr (std::is_same_v<Query, SphereQuery>) {
      PlanePoints points;
      points.resolved = true;
      for (std::size_t i = 0; i < 3; ++i) {
        const std::optional<Vec3d> p = frame.place(slots[i]);
        if (!p) return TestResult::Miss;
        points.points[i] = *p;
      }
      return test_result(sphere_query_tests::plane(ints_, points), hit);
    } else {
      // Only the sphere walk tests planes; the others take every plane as
      // touched, pointing from this model's origin toward the query.
      const Vec3i o = floor32(frame.origin);
      Vec3i towards{};
      if constexpr (std::is_same_v<Query, ModelPairQuery>) {
        // Model B sits at the zero of the frame.
        for (std::size_t k = 0; k < 3; ++k) towards[k] = fm::wrap_neg(o[k]);
      } else {
        const Vec3i q = trunc32(query_.centre);
        for (std::size_t k = 0; k < 3; ++k) towards[k] = fm::wrap_sub(q[k], o[k]);
      }
      hit = CollisionHit{q12_direction(towards), 1.0};
      return TestResult::Hit;
    }
  }

 private:
  // The query as an integer box: a box query as it is, a cylinder query with
  // extents (radius, height, radius) around its centre.
  IntBox query_box() const {
    if constexpr (std::is_same_v<Query, BoxQuery>) {
      return IntBox{trunc32(query_.centre), query_.half_extents};
    } else {
      return IntBox{trunc32(query_.centre), {query_.radius, query_.height, query_.radius}};
    }
  }

  // A walk of model B against a query built from one of model A's primitives.
  template <class Nested>
  TestResult nested(const Nested& nested_query, CollisionHit& hit) {
    const WalkFrame b{query_.entry, query_.transform, kZero, query_.variables, {}, &b_slots_};
    return test_result(walk(query_.pool, b, 0, nested_query, work_), hit, error_);
  }

  struct NoSlots {};
  struct NoInts {};
  const CollisionModelPool& pool_;
  const Query& query_;
  WorkCounter& work_;
  ModelCollisionError error_;
  // A sphere query's centre and radius as every test takes them.
  [[no_unique_address]] std::conditional_t<std::is_same_v<Query, SphereQuery>, sphere_query_tests::SphereQueryInts,
                                           NoInts>
      ints_;
  // Model B's places, the same for every walk of it under this pair.
  [[no_unique_address]] std::conditional_t<std::is_same_v<Query, ModelPairQuery>, collision_walk::PlacedSlots, NoSlots>
      b_slots_;
};

template <class Query>
CollisionWalkResult walk(const CollisionModelPool& pool, const WalkFrame& frame, std::uint8_t depth, const Query& query,
                         WorkCounter& work) {
  QueryRules<Query> rules(pool, query, work);
  return collision_walk::run(rules, frame, depth);
}

}  // namespace

template <class Query>
CollisionWalkResult walk_collision_program(const CollisionModelPool& pool, const ModelEntry& entry,
                                           const Mat3& transform, const Vec3d& origin, const VariableBanks& variables,
                                           std::span<const vertex::LinkedSlotPair> linked_slots, std::uint8_t depth,
                                           const Query& query) {
  WorkCounter work;
  return walk(pool, WalkFrame{entry, transform, origin, variables, linked_slots}, depth, query, work);
}

template CollisionWalkResult walk_collision_program<SphereQuery>(const CollisionModelPool&, const ModelEntry&,
                                                                 const Mat3&, const Vec3d&, const VariableBanks&,
                                                                 std::span<const vertex::LinkedSlotPair>, std::uint8_t,
                                                                 const SphereQuery&);
template CollisionWalkResult walk_collision_program<BoxQuery>(const CollisionModelPool&, const ModelEntry&, const Mat3&,
                                                              const Vec3d&, const VariableBanks&,
                                                              std::span<const vertex::LinkedSlotPair>, std::uint8_t,
                                                              const BoxQuery&);
template CollisionWalkResult walk_collision_program<CylinderQuery>(const CollisionModelPool&, const ModelEntry&,
                                                                   const Mat3&, const Vec3d&, const VariableBanks&,
                                                                   std::span<const vertex::LinkedSlotPair>,
                                                                   std::uint8_t, const CylinderQuery&);
template CollisionWalkResult walk_collision_program<ModelPairQuery>(const CollisionModelPool&, const ModelEntry&,
                                                                    const Mat3&, const Vec3d&, const VariableBanks&,
                                                                    std::span<const vertex::LinkedSlotPair>,
                                                                    std::uint8_t, const ModelPairQuery&);

}  // namespace qel_formats::models
