#include "qel_formats/models/vertex_pool.hpp"

#include <gtest/gtest.h>

#include "testkit/model_program_writer.hpp"
#include "testkit/doubles/model_resolver.hpp"

namespace qel_formats::models::vertex_pool_test {
namespace {

namespace s = testkit::slots;
using testkit::slot_id;

struct PoolTask {
  explicit PoolTask(std::vector<VertexSlot> slots, std::size_t cap = ResolvedVertexPool::MAX_ENTRIES)
      : table(std::move(slots)),
        resolver(vertex::SlotResolver::with_linked(table, variables, {}, cache)),
        pool(table.size(), cap) {}
  std::optional<std::uint16_t> get(std::uint16_t id) { return pool.get(id, resolver, stats); }

  std::vector<VertexSlot> table;
  VariableBanks variables;
  vertex::PainterSlotCache cache;
  StreamStats stats;
  vertex::SlotResolver resolver;
  ResolvedVertexPool pool;
};

TEST(VertexPool, FirstRequestsFixTheOrderAndEachIdPoolsOnce) {
  PoolTask t({s::point(1, 0, 0), s::point(2, 0, 0), s::midpoint(slot_id(0), slot_id(1)), s::make(16, 0, 0, 0)});
  EXPECT_EQ(t.get(slot_id(2)), 0);
  EXPECT_EQ(t.get(slot_id(0)), 1);
  EXPECT_EQ(t.get(slot_id(2)), 0);
  EXPECT_EQ(t.get(slot_id(0, true)), 2);  // the mirror is a vertex of its own
  EXPECT_EQ(t.get(slot_id(3)), std::nullopt);
  EXPECT_EQ(t.get(slot_id(9)), std::nullopt);
  EXPECT_EQ(t.pool.positions, (std::vector<Vec3d>{{1.5, 0, 0}, {1, 0, 0}, {-1, 0, 0}}));
  EXPECT_EQ(t.pool.kinds, (std::vector<std::uint16_t>{5, 0, 0}));
  EXPECT_EQ(t.pool.placements, std::vector<Placement>(3));
}

TEST(VertexPool, ScreenMidpointsBringTheirEnds) {
  // 2 is the screen midpoint of 0 and 3; 3 is the screen midpoint of 0 and 1.
  PoolTask t({s::point(0, 0, 0), s::point(4, 0, 0), s::screen_midpoint(slot_id(0), slot_id(3)),
              s::screen_midpoint(slot_id(0), slot_id(1))});
  EXPECT_EQ(t.get(slot_id(2)), 0);
  EXPECT_EQ(t.pool.size(), 4u);
  // 2 -> 0, its end 0 -> 1, its end 3 -> 2, whose ends are 0 (pooled) and 1 -> 3.
  EXPECT_EQ(t.pool.placements[0], Placement::screen_midpoint(1, 2));
  EXPECT_EQ(t.pool.placements[2], Placement::screen_midpoint(1, 3));
  EXPECT_EQ(t.pool.positions[0], (Vec3d{1, 0, 0}));
  EXPECT_EQ(t.get(slot_id(3)), 2);
}

TEST(VertexPool, LongMidpointChainsPoolWithoutRecursion) {
  constexpr std::size_t n = 20000;
  std::vector<VertexSlot> table;
  for (std::size_t i = 0; i + 1 < n; ++i) table.push_back(s::screen_midpoint(slot_id(i + 1), slot_id(n - 1)));
  table.push_back(s::point(2, 0, 0));
  PoolTask t(std::move(table));
  EXPECT_EQ(t.get(slot_id(0)), 0);
  EXPECT_EQ(t.pool.size(), n);
  EXPECT_EQ(t.pool.placements[0], Placement::screen_midpoint(1, static_cast<std::uint16_t>(n - 1)));
}

TEST(VertexPool, CarriesWorldPointsFlagsAndNativePoints) {
  testkit::ModelResolverDouble r;
  r.native_points = {{slot_id(0), {5, 6, 7}}};
  r.vertex_raw = [](bool, const vertex::ResolvedModelSlot& source) -> vertex::MaybeSlot {
    vertex::ResolvedModelSlot out = source;
    out.world_point = Vec3d{9, 9, 9};
    out.on_water_surface = 1;
    out.wave_surface = 1;
    return out;
  };
  PoolTask t({s::point(1, 1, 1), s::sky_pin(slot_id(0))});
  t.resolver.resolver = &r;
  EXPECT_EQ(t.get(slot_id(1)), 0);
  EXPECT_EQ(t.get(slot_id(0)), 1);
  EXPECT_EQ(t.pool.placements[0], Placement::world({9, 9, 9}));
  EXPECT_EQ(t.pool.on_water_surface, (std::vector<std::uint8_t>{1, 0}));
  EXPECT_EQ(t.pool.wave_surface, (std::vector<std::uint8_t>{1, 0}));
  EXPECT_EQ(t.pool.native_points[1], (Vec3i{5, 6, 7}));
}

// Pool indices are 16-bit: a full pool answers unavailable rather than
// handing out an index that wraps onto vertex 0.
TEST(VertexPool, AFullPoolAnswersUnavailable) {
  PoolTask t({s::point(1, 0, 0), s::point(2, 0, 0), s::screen_midpoint(slot_id(0), slot_id(1)), s::point(3, 0, 0)}, 3);
  EXPECT_EQ(t.get(slot_id(3)), 0);
  EXPECT_EQ(t.get(slot_id(0)), 1);
  // The midpoint fits, its second end does not: unavailable, its entry stays unindexed.
  EXPECT_EQ(t.get(slot_id(2)), std::nullopt);
  EXPECT_EQ(t.pool.size(), 3u);
  EXPECT_EQ(t.get(slot_id(2)), std::nullopt);
  EXPECT_EQ(t.get(slot_id(1)), std::nullopt);
  EXPECT_EQ(t.pool.size(), 3u);
  EXPECT_EQ(t.get(slot_id(0)), 1);

  // The real cap: every slot id of a full table pools, at indices that all fit.
  std::vector<VertexSlot> table(32768, s::point(1, 2, 3));
  PoolTask full(std::move(table));
  for (std::uint32_t id = 0; id < 65536; ++id) ASSERT_EQ(full.get(static_cast<std::uint16_t>(id)), id);
  EXPECT_EQ(full.pool.size(), ResolvedVertexPool::MAX_ENTRIES);
}

}  // namespace
}  // namespace qel_formats::models::vertex_pool_test
