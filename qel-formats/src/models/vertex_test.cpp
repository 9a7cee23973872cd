#include "qel_formats/models/vertex.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "testkit/model_program_writer.hpp"
#include "testkit/doubles/model_resolver.hpp"

namespace qel_formats::models::vertex::vertex_test {
namespace {

namespace s = testkit::slots;
using testkit::slot_id;
using BKind = ModelNativeVertexBoundary::Kind;
using G = ModelNativeSpatialGenerator;

// One resolution task over a slot table.
struct Task {
  explicit Task(std::vector<VertexSlot> slots, ModelVertexResolver* r = nullptr) : table(std::move(slots)) {
    resolver.emplace(SlotResolver::with_linked(table, variables, linked, cache));
    resolver->resolver = r;
  }
  MaybeSlot operator()(std::uint16_t id) { return resolver->resolve(id, stats); }
  Vec3d position(std::uint16_t id) {
    const MaybeSlot slot = (*this)(id);
    EXPECT_TRUE(slot.has_value()) << "slot id " << id;
    return slot ? slot->position : Vec3d{NAN, NAN, NAN};
  }
  bool cached(std::uint16_t id) const { return cache.find(id) != nullptr; }

  std::vector<VertexSlot> table;
  VariableBanks variables;
  std::vector<LinkedSlotPair> linked;
  PainterSlotCache cache;
  StreamStats stats;
  std::optional<SlotResolver> resolver;
};

ResolvedModelSlot at(Vec3d p) {
  ResolvedModelSlot r;
  r.position = p;
  return r;
}

TEST(VertexSlots, LiteralKindsAndMirrors) {
  Task t({s::point(0, 5, -6), s::axis_point(7, 8, 9), s::external_frame(-3, 4, 5), s::point(-2, 1, 1)});
  struct Case {
    std::uint16_t id;
    Vec3d position;
    bool negative_x;  // sign bit of x, telling -0.0 from +0.0
  };
  const Case cases[] = {
      {slot_id(0), {0, 5, -6}, false},
      {slot_id(0, true), {-0.0, 5, -6}, true},  // the sign of x flips even at zero
      {slot_id(1), {7, 8, 9}, false},
      {slot_id(1, true), {0, 8, 9}, false},  // an axis point has x = +0.0 in the mirror
      {slot_id(2, true), {-3, 4, 5}, true},  // an external frame without a resolver is literal, unmirrored
      {slot_id(3, true), {2, 1, 1}, false},
  };
  for (const auto& c : cases) {
    const MaybeSlot slot = t(c.id);
    ASSERT_TRUE(slot) << c.id;
    EXPECT_EQ(slot->position, c.position) << c.id;
    EXPECT_EQ(std::signbit(slot->position[0]), c.negative_x) << c.id;
    EXPECT_FALSE(slot->native_point);
  }
}

TEST(VertexSlots, DerivedKindsWithoutResolver) {
  const std::uint16_t p0 = slot_id(0), p1 = slot_id(1), p2 = slot_id(2), p3 = slot_id(3);
  Task t({
      s::point(2, 4, 6),             // 0
      s::point(10, 20, 30),          // 1
      s::point(100, 0, -100),        // 2
      s::point(1, 1, 1),             // 3
      s::midpoint(p0, p1),           // 4
      s::screen_midpoint(p0, p1),    // 5
      s::point_reflect(p1),          // 6
      s::parallelogram(p2, p0, p1),  // 7: B + A - C = p0 + p2 - p1
      s::vector_sum(p0, p1),         // 8
      s::lerp(p0, p2, 0x45),         // 9: parameter 5 x 1024
      s::bezier(p0, p1, 0x00),       // 10: parameter 0 gives the first control point
      s::track(p0, p2),              // 11: a track record
      s::track_follow(slot_id(11)),  // 12
      s::track_follow(p3),           // 13: not a track record: resolved as that slot
      s::alias(p1),                  // 14
      s::sky_pin(p2),                // 15
      s::jitter(p0, 4),              // 16
  });
  struct Case {
    std::uint16_t index;
    Vec3d position;
  };
  const Case cases[] = {
      {4, {6, 12, 18}},
      {5, {6, 12, 18}},
      {6, {-10, -20, -30}},
      {7, {92, -16, -124}},
      {8, {12, 24, 36}},
      // Offsets floor(d x 5120 / 65536) with bit 0 cleared: 98 -> 6, -4 -> -2, -106 -> -10.
      {9, {8, 2, -4}},
      {10, {2, 4, 6}},
      {12, {51, 2, -47}},
      {13, {1, 1, 1}},
      {14, {10, 20, 30}},
      {15, {100, 0, -100}},
      {16, {2, 4, 6}},
  };
  for (const auto& c : cases) EXPECT_EQ(t.position(slot_id(c.index)), c.position) << "slot " << c.index;
  // The mirror reaches every operand.
  EXPECT_EQ(t.position(slot_id(4, true)), (Vec3d{-6, 12, 18}));
  EXPECT_EQ(t.position(slot_id(7, true)), (Vec3d{-92, -16, -124}));
  EXPECT_EQ(t.stats.vertex_kind_counts["midpoint"], 3u);  // kinds 1 and 5 share the name
  EXPECT_EQ(t.stats.vertex_kind_counts["track_follow"], 2u);
  EXPECT_EQ(t.stats.vertex_kind_counts["jitter"], 1u);
  EXPECT_TRUE(t.stats.unknown_vertex_kinds.empty());
}

TEST(VertexSlots, LerpAndBezierParametersComeFromVariables) {
  const std::uint16_t p0 = slot_id(0);
  Task t({s::point(0, 0, 0), s::point(100, -100, 101), s::lerp(p0, slot_id(1), 0xc3),     // bank-B word 3
          s::point(0, 100, 0), s::point(100, 300, 0), s::bezier(p0, slot_id(3), 0x82)});  // bank-A slot 2
  t.variables.words[3] = 65535;
  t.variables.slots[2] = 0x00018000;  // low 16 bits: 32768
  EXPECT_EQ(t.position(slot_id(2)), (Vec3d{98, -100, 100}));
  // Controls b, c, c + 2, b + 2 are slots 0, 3, 4, 1: x 0 0 100 100, y 0 100 300 -100, z 0 0 0 101.
  EXPECT_EQ(t.position(slot_id(5)), (Vec3d{40, 134, 8}));
}

TEST(VertexSlots, CyclesAndBoundsEndAsUnavailable) {
  Task t({s::midpoint(slot_id(0), slot_id(2)), s::point(1, 1, 1),                    // 0 names itself
          s::midpoint(slot_id(3), slot_id(1)), s::midpoint(slot_id(2), slot_id(1)),  // 2 and 3 name each other
          s::make(15, 0, 0, 0)});
  EXPECT_FALSE(t(slot_id(0)));
  EXPECT_TRUE(t.cached(slot_id(0)));
  EXPECT_FALSE(t(slot_id(2)));
  EXPECT_TRUE(t.cached(slot_id(2)));
  EXPECT_TRUE(t.cached(slot_id(3)));
  EXPECT_FALSE(*t.cache.find(slot_id(3)));

  const std::uint32_t midpoints = t.stats.vertex_kind_counts["midpoint"];
  EXPECT_FALSE(t(slot_id(5)));  // index = table length
  EXPECT_FALSE(t.cached(slot_id(5)));
  EXPECT_EQ(t.stats.vertex_kind_counts["midpoint"], midpoints);

  EXPECT_FALSE(t(slot_id(4)));
  EXPECT_FALSE(t(slot_id(4)));
  EXPECT_EQ(t.stats.unknown_vertex_kinds, (std::map<std::uint16_t, std::uint32_t>{{15, 1}}));
}

// A task continuing from another task's memo answers and counts exactly as a
// task with an empty memo, and takes over what it can.
TEST(VertexSlots, ContinuingTaskMatchesAFreshOne) {
  // Slot 2 is a bezier through slot 3, an alias of slot 2: which of the two
  // is asked for first decides whether slot 3 resolves.
  const std::vector<VertexSlot> cycle = {
      s::point(10, 0, 0),   s::point(20, 0, 0), s::bezier(slot_id(0), slot_id(3), 0x20),
      s::alias(slot_id(2)), s::point(30, 4, 0), s::midpoint(slot_id(0), slot_id(1, true))};
  const std::vector<VertexSlot> acyclic = {s::point(2, 4, 6),
                                           s::axis_point(8, -2, 4),
                                           s::midpoint(slot_id(0), slot_id(1, true)),
                                           s::vector_sum(slot_id(2), slot_id(0)),
                                           s::lerp(slot_id(3), slot_id(1), 0x81),
                                           s::track(slot_id(0), slot_id(3)),
                                           s::track_follow(slot_id(5)),
                                           s::make(17, slot_id(4), slot_id(3), slot_id(2)),
                                           s::point_reflect(slot_id(9)),
                                           s::parallelogram(slot_id(4), slot_id(3, true), slot_id(2))};
  struct Case {
    const char* name;
    const std::vector<VertexSlot>& table;
    std::vector<std::uint16_t> first;   // asked by the task that leaves the memo
    std::vector<std::uint16_t> second;  // asked by the continuing task
    bool takes_over;
  };
  const Case cases[] = {
      {"acyclic",
       acyclic,
       {slot_id(9), slot_id(4, true)},
       {slot_id(6), slot_id(9), slot_id(4), slot_id(4, true), slot_id(7), slot_id(8), slot_id(3), slot_id(12)},
       true},
      {"cycle cut by the first task", cycle, {slot_id(2)}, {slot_id(3), slot_id(2)}, false},
      {"cycle first met when continuing", cycle, {slot_id(5), slot_id(4)}, {slot_id(3), slot_id(5), slot_id(2)}, true},
  };
  for (const Case& c : cases) {
    VariableBanks variables;
    variables.slots[1] = 0x4000;
    PainterSlotCache cache;
    StreamStats first_stats;
    SlotResolver first = SlotResolver::with_linked(c.table, variables, {}, cache);
    for (std::uint16_t id : c.first) (void)first.resolve(id, first_stats);
    EXPECT_EQ(cache.order_independent(), c.takes_over) << c.name;

    const std::uint64_t work_before = cache.work();
    StreamStats continued_stats;
    SlotResolver continued = SlotResolver::continuing(c.table, variables, {}, cache);
    PainterSlotCache fresh_cache;
    StreamStats fresh_stats;
    SlotResolver fresh = SlotResolver::with_linked(c.table, variables, {}, fresh_cache);
    for (std::uint16_t id : c.second) {
      EXPECT_EQ(continued.resolve(id, continued_stats), fresh.resolve(id, fresh_stats)) << c.name << " id " << id;
    }
    EXPECT_EQ(continued_stats, fresh_stats) << c.name;
    if (c.takes_over) {
      EXPECT_LT(cache.work() - work_before, fresh_cache.work()) << c.name;
    }
  }
}

TEST(VertexSlots, LinkedAndTrackSlots) {
  Task t({s::linked_model(1), s::linked_model(0x8000), s::linked_model(5), s::point(9, 9, 9),
          s::track_follow(0x0106)});  // only the low byte counts: slot id 6
  t.linked = {LinkedSlotPair{}, LinkedSlotPair{at({1, 2, 3}), at({-1, 2, 3})}};
  t.resolver.emplace(SlotResolver::with_linked(t.table, t.variables, t.linked, t.cache));
  EXPECT_EQ(t.position(slot_id(0)), (Vec3d{1, 2, 3}));
  EXPECT_EQ(t.position(slot_id(0, true)), (Vec3d{-1, 2, 3}));
  EXPECT_FALSE(t(slot_id(1)));  // bit 15 set, even with a long table
  EXPECT_FALSE(t(slot_id(2)));  // beyond the table
  EXPECT_EQ(t.position(slot_id(4)), (Vec3d{9, 9, 9}));
  EXPECT_EQ(t.position(slot_id(4, true)), (Vec3d{-9, 9, 9}));
}

TEST(VertexSlots, LongChainsResolveWithoutRecursion) {
  // Slot i = slot i+1 + the last slot; the last is (1, 0, 0).
  constexpr std::size_t n = 30000;
  std::vector<VertexSlot> table;
  for (std::size_t i = 0; i + 1 < n; ++i) table.push_back(s::vector_sum(slot_id(i + 1), slot_id(n - 1)));
  table.push_back(s::point(1, 0, 0));
  Task t(std::move(table));
  EXPECT_EQ(t.position(slot_id(0)), (Vec3d{double(n), 0, 0}));
}

// With a native view: leaf points from the resolver, derived ones as generators.
TEST(VertexSlots, NativePointsFromTheResolver) {
  testkit::ModelResolverDouble r;
  r.native_view = true;
  r.spatial_origin = Vec3i{100, 100, 100};
  r.native_points = {{slot_id(0), {10, 20, 300}}, {slot_id(1), {30, 40, 500}}, {slot_id(2), {1, 1, 1}}};
  Task t({s::point(1, 0, 0), s::point(0, 1, 0), s::point(0, 0, 1), s::midpoint(slot_id(0), slot_id(1)),
          s::parallelogram(slot_id(2), slot_id(0), slot_id(1)), s::screen_midpoint(slot_id(0), slot_id(1)),
          s::bezier(slot_id(0), slot_id(1), 0)},  // c + 2 is slot 2, b + 2 is slot 1
         &r);
  EXPECT_EQ(t(slot_id(0))->native_point, (Vec3i{10, 20, 300}));
  EXPECT_FALSE(t(slot_id(0, true))->native_point);  // no native point for the mirror
  EXPECT_EQ(t(slot_id(3))->native_point, (Vec3i{20, 30, 400}));
  EXPECT_EQ(t(slot_id(4))->native_point, (Vec3i{-19, -19, -199}));  // A + B - C with A = slot 2
  EXPECT_FALSE(t(slot_id(5))->native_point);                        // screen midpoints never carry one
  EXPECT_EQ(t(slot_id(6))->native_point, (Vec3i{10, 20, 300}));
  ASSERT_EQ(r.generators.size(), 3u);
  EXPECT_EQ(r.generators[0], (G{G::Midpoint{{10, 20, 300}, {30, 40, 500}}}));
  EXPECT_EQ(r.generators[1], (G{G::Parallelogram{{1, 1, 1}, {10, 20, 300}, {30, 40, 500}}}));
  EXPECT_EQ(r.generators[2].number(), 5);
}

TEST(VertexSlots, BezierWithAMissingControlIsItsFirstPoint) {
  testkit::ModelResolverDouble r;
  r.native_view = true;
  r.spatial_origin = Vec3i{0, 0, 0};
  r.native_points = {{slot_id(0), {1, 1, 1}}, {slot_id(1), {2, 2, 2}}, {slot_id(3), {3, 3, 3}}};
  // Controls 0, 1, 3 and 2 (b + 2); slot 2 is unknown.
  Task t({s::point(5, 6, 7), s::point(9, 9, 9), s::make(15, 0, 0, 0), s::point(1, 2, 3),
          s::bezier(slot_id(0), slot_id(1), 0x20)},
         &r);
  const MaybeSlot b = t(slot_id(4));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->position, (Vec3d{5, 6, 7}));
  EXPECT_FALSE(b->native_point);
  EXPECT_TRUE(r.generators.empty());
}

TEST(VertexSlots, AliasUnderANativeViewNeedsANativeSource) {
  testkit::ModelResolverDouble r;
  r.native_view = true;
  r.native_points = {{slot_id(0), {10, 20, 300}}};
  std::vector<bool> surfaces;
  r.vertex_raw = [&](bool surface, const ResolvedModelSlot& source) -> MaybeSlot {
    surfaces.push_back(surface);
    ResolvedModelSlot out = source;
    out.world_point = Vec3d{7, 7, 7};
    out.on_water_surface = surface;
    return out;
  };
  r.spatial_origin = Vec3i{0, 0, 0};
  Task t({s::point(1, 2, 3), s::point(4, 5, 6), s::midpoint(slot_id(0), slot_id(1)), s::alias(slot_id(2)),
          s::alias(slot_id(0)), s::sky_pin(slot_id(0))},
         &r);
  EXPECT_FALSE(t(slot_id(3)));
  ASSERT_EQ(r.failures.size(), 1u);
  // The midpoint's second end is cached without a native point.
  EXPECT_EQ(r.failures[0], (ModelNativeVertexFailure{{BKind::ViewUnavailable, slot_id(1), 0}, slot_id(3), slot_id(2)}));

  const MaybeSlot alias = t(slot_id(4));
  const MaybeSlot sky = t(slot_id(5));
  ASSERT_TRUE(alias && sky);
  EXPECT_EQ(surfaces, (std::vector<bool>{false, true}));
  EXPECT_EQ(alias->world_point, (Vec3d{7, 7, 7}));
  EXPECT_EQ(sky->on_water_surface, 1);
  EXPECT_EQ(r.failures.size(), 1u);
}

TEST(VertexSlots, JitterGoesToTheResolverWithTheRandomFlag) {
  testkit::ModelResolverDouble r;
  r.jitter = [](const ModelJitterRequest& q) -> MaybeSlot {
    return at({q.source.position[0] + 1, q.source.position[1], q.source.position[2]});
  };
  Task t({s::point(4, 5, 6), s::jitter(slot_id(0), 0x0305)}, &r);
  EXPECT_EQ(t.position(slot_id(1, true)), (Vec3d{-3, 5, 6}));
  t.resolver->process_random_available = false;
  t.cache.clear();
  EXPECT_EQ(t.position(slot_id(1)), (Vec3d{5, 5, 6}));
  ASSERT_EQ(r.jitter_requests.size(), 2u);
  EXPECT_EQ(r.jitter_requests[0].slot, slot_id(1, true));
  EXPECT_EQ(r.jitter_requests[0].jitter_word, 0x0305);
  EXPECT_TRUE(r.jitter_requests[0].process_random_available);
  EXPECT_FALSE(r.jitter_requests[1].process_random_available);
}

TEST(VertexSlots, ExternalFrames) {
  std::vector<std::uint64_t> operands;
  testkit::ModelResolverDouble r;
  r.native_points = {{slot_id(1), {0, 0, 77}}};
  // Answers slot 1 with slot 0's position moved by 100 in x, through the callback; refuses slot 2.
  r.external_frame = [&](std::uint16_t id, std::uint64_t ops, const ResolveSlotCallback& resolve) -> MaybeSlot {
    operands.push_back(ops);
    if (id != slot_id(1)) return std::nullopt;
    MaybeSlot base = resolve(slot_id(0));
    base->position[0] += 100;
    return base;
  };
  Task t({s::point(1, 2, 3), s::external_frame(1, 2, 3), s::external_frame(-1, -2, -3)}, &r);
  const MaybeSlot one = t(slot_id(1));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->position, (Vec3d{101, 2, 3}));
  EXPECT_EQ(one->native_point, (Vec3i{0, 0, 77}));  // a leaf asks for its native point afterwards
  EXPECT_EQ(operands[0], 0x0003'0002'0001u);
  EXPECT_EQ(t.position(slot_id(2)), (Vec3d{-1, -2, -3}));  // refused: the literal point

  r.external_frames = true;
  t.cache.clear();
  EXPECT_FALSE(t(slot_id(2)));  // a resolver that owns external frames has the last word
}

TEST(VertexSlots, NativeBoundaries) {
  // 0 point (native), 1 point (no native), 2 midpoint(0, 1), 3 screen midpoint, 4 track follow,
  // 5 unknown, 6 external frame, 7 alias(2), 8 and 9 midpoints naming each other, 10 point unresolved.
  testkit::ModelResolverDouble r;
  r.native_view = true;
  r.native_points = {{slot_id(0), {1, 1, 100}}};
  Task t(
      {s::point(0, 0, 0), s::point(1, 0, 0), s::midpoint(slot_id(0), slot_id(1)),
       s::screen_midpoint(slot_id(0), slot_id(1)), s::track_follow(0), s::make(20, 0, 0, 0), s::external_frame(0, 0, 0),
       s::alias(slot_id(2)), s::midpoint(slot_id(9), 0), s::midpoint(slot_id(8), 0), s::point(5, 5, 5)},
      &r);
  (void)t(slot_id(2));  // caches 0 with, 1 without a native point
  struct Case {
    std::uint16_t id;
    ModelNativeVertexBoundary boundary;
  };
  const Case cases[] = {
      {slot_id(2), {BKind::ViewUnavailable, slot_id(1), 0}},
      {slot_id(7), {BKind::ViewUnavailable, slot_id(1), 0}},
      {slot_id(3), {BKind::ScreenMidpoint, slot_id(3), 0}},
      {slot_id(4), {BKind::UnsupportedGenerator, slot_id(4), 10}},
      {slot_id(5), {BKind::UnsupportedGenerator, slot_id(5), 20}},
      {slot_id(6), {BKind::ExternalFrameUnavailable, slot_id(6), 0}},
      {slot_id(8), {BKind::SlotUnavailable, slot_id(8), 0}},    // the walk comes back to 8
      {slot_id(10), {BKind::SlotUnavailable, slot_id(10), 0}},  // never resolved
      {slot_id(11), {BKind::SlotUnavailable, slot_id(11), 0}},  // outside the table
  };
  for (const auto& c : cases) EXPECT_EQ(t.resolver->native_boundary(c.id), c.boundary) << c.id;

  // type_flag only separates ViewUnavailable and UnsupportedGenerator boundaries.
  EXPECT_EQ((ModelNativeVertexBoundary{BKind::SlotUnavailable, 4, 1}),
            (ModelNativeVertexBoundary{BKind::SlotUnavailable, 4, 2}));
  EXPECT_NE((ModelNativeVertexBoundary{BKind::ViewUnavailable, 4, 1}),
            (ModelNativeVertexBoundary{BKind::ViewUnavailable, 4, 2}));
}

}  // namespace
}  // namespace qel_formats::models::vertex::vertex_test
