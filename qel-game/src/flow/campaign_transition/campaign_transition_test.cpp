/*
 * Checks how warp markers are read from a level's terrain grid, how route records are joined to
 * those markers, and how a pending trigger then takes one of the routes. Level builds a grid and
 * object table in memory, and RoutedWorld sets up one ready route for the polling tests. Besides
 * results, the tests compare what has to stay untouched when a call fails or declines: the old
 * routes, the pending trigger and the campaign progress. Errors are compared as debug text, so its
 * wording and field order count too.
 */
#include "qel_game/flow/campaign_transition/campaign_transition.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "testkit/levels_writer.hpp"

namespace qel_game::campaign_transition::campaign_transition_test {
namespace {

using qel_formats::anim_frames::AnimFrameRecord;
using qel_formats::terrain::TerrainCell;
using Record = std::array<std::uint8_t, 32>;

// A level's terrain and objects: object 1 is a tree, objects 2 to 6 are the
// markers of kinds 22 to 26 (subtypes 1 to 5).
struct Level {
  std::vector<TerrainCell> cells = std::vector<TerrainCell>(qel_formats::terrain::CELL_COUNT);
  std::vector<AnimFrameRecord> objects = std::vector<AnimFrameRecord>(256);

  Level() {
    objects[1] = {{1, 1, 1, 1}, 0};
    for (std::uint32_t kind = 22; kind <= 26; ++kind) {
      // Every marker kind gets four frames of its own, kind × 10 plus 0 to 3, so an expected value
      // tells both kind and frame: 242 is frame 2 of kind 24.
      const auto f = static_cast<std::uint16_t>(kind * 10);
      objects[kind - 20] = {
          {f, static_cast<std::uint16_t>(f + 1), static_cast<std::uint16_t>(f + 2), static_cast<std::uint16_t>(f + 3)},
          kind};
    }
  }
  Level& place(std::uint8_t x, std::uint8_t z, std::uint8_t object, std::int8_t height = 0,
               std::uint8_t attribute = 0) {
    // x is the high byte of the index and z the low one, so cell (3, 100) is index 868. A negative
    // height is kept as its two's complement byte, -2 as 0xFE.
    cells[std::size_t{x} << 8 | z] = {static_cast<std::uint8_t>(height), object, attribute};
    return *this;
  }
  // Subtype s is object s + 1 and so kind s + 21: subtype 3 is object 4, of kind 24.
  Level& marker(std::uint8_t x, std::uint8_t z, std::uint8_t subtype) { return place(x, z, subtype + 1); }
};

TEST(WarpMarkers, AMarkerCellGivesItsSubtypeRawPositionAndChosenFrame) {
  Level level;
  level.place(3, 100, /*object*/ 4, /*height*/ -2, /*attribute*/ 0x10 | 0x05);  // kind 24
  const auto markers = collect_authored_warp_markers(level.cells, level.objects);
  ASSERT_TRUE(markers);
  ASSERT_EQ(markers->size(), 1u);
  // The raw position is the middle of the cell at 256 units per cell: 3 × 256 + 128 = 896 and 100
  // × 256 + 128 = 25728. Height adds 32 units a step to a base of 512, so -2 gives 448.
  EXPECT_EQ((*markers)[0], (WarpMarker{.kind = 24,
                                       .cell_x = 3,
                                       .cell_z = 100,
                                       .value = 242,  // frame 2: attribute bits 3 and 4 read 2
                                       .raw_x = 896,
                                       .raw_y = -2 * 32 + 512,
                                       .raw_z = 25728,
                                       .object_index = 4,
                                       .attribute = 0x15,
                                       .subtype = 3}));
}

TEST(WarpMarkers, ComeColumnByColumnAndOnlyFromMarkerKinds) {
  Level level;
  // The placement order differs from the grid order (indices 519, 712 and 2305), so the expected
  // list shows a walk by cell index. The tree at (0, 0) has kind 0 and yields nothing.
  level.marker(9, 1, 5).marker(2, 200, 1).marker(2, 7, 2).place(0, 0, 1);
  level.objects[7] = {{}, 21};  // next to the marker kinds, not one
  level.objects[8] = {{}, 27};
  level.place(1, 1, 7).place(1, 2, 8);
  const auto markers = collect_authored_warp_markers(level.cells, level.objects);
  ASSERT_TRUE(markers);
  std::vector<std::pair<int, int>> cells;
  for (const auto& m : *markers) cells.emplace_back(m.cell_x, m.cell_z);
  EXPECT_EQ(cells, (std::vector<std::pair<int, int>>{{2, 7}, {2, 200}, {9, 1}}));
}

TEST(WarpMarkers, AnObjectPastTheTableIsAMissingDescriptor) {
  Level level;
  // The error counts cells the other way round from the grid: this cell is stored at 5 × 256 + 3 =
  // 1283 but reported as 773. The error's attribute field carries the object index.
  level.marker(4, 2, 1).place(5, 3, 40);
  const auto too_few = std::span(level.objects).first(40);
  const auto markers = collect_authored_warp_markers(level.cells, too_few);
  // The good marker at (4, 2) is reached before the bad cell, yet no partial list comes back.
  ASSERT_FALSE(markers);
  EXPECT_EQ(debug_text(markers.error()), "MissingDescriptor { cell: 773, attribute: 40 }");  // 5 + 3 × 256
  EXPECT_TRUE(collect_authored_warp_markers(level.cells, std::span(level.objects).first(41)));
  // The first 100 cells are z 0 to 99 of column 0, so neither placed cell, at 1026 and 1283, is
  // looked at.
  EXPECT_TRUE(collect_authored_warp_markers(std::span(level.cells).first(100), too_few))
      << "a grid cut short holds nothing past its end";
}

TEST(WarpRuntime, RebuildMakesARoutePerRouteRecord) {
  Level level;
  level.marker(10, 20, 1).marker(30, 40, 3).marker(50, 60, 3);
  const std::vector<Record> records = {
      testkit::campaign_route(5, {0x1000, 0x200, 0x3000}, 3, 2, 1),
      testkit::campaign_record(0x80 | 3),  // not a route, whatever its kind
      testkit::campaign_route(36, {1, 2, 3}, 1),
  };
  CampaignWarpRuntime runtime;
  runtime.trigger = {.pending = true, .tick = 5};
  ASSERT_TRUE(runtime.rebuild(20, records, level.cells, level.objects));
  // A destination level is the world number plus 12: 5 gives 17 and 36 gives 48. The arrival packs
  // x, y and z into the three low 16-bit words, x lowest, under a top word of 0x4000. The record
  // index counts skipped records as well, so the second route has 2 and not 1.
  EXPECT_EQ(runtime.routes, (std::vector<WarpRoute>{
                                {.arrival = 0x4000'3000'0200'1000,
                                 .level_id = 20,
                                 .marker_kind = 24,
                                 .destination_world = 5,
                                 .destination_level_id = 17,
                                 .cell_x = 30,
                                 .cell_z = 40,  // the first marker of the subtype
                                 .match = {2, 1},
                                 .subtype = 3,
                                 .record_index = 0},
                                {.arrival = 0x4000'0003'0002'0001,
                                 .level_id = 20,
                                 .marker_kind = 22,
                                 .destination_world = 36,
                                 .destination_level_id = 48,
                                 .cell_x = 10,
                                 .cell_z = 20,
                                 .match = {2, 2},
                                 .subtype = 1,
                                 .record_index = 2},
                            }));
  EXPECT_FALSE(runtime.trigger.pending) << "a rebuild clears the trigger";
}

TEST(WarpRuntime, AFailedRebuildKeepsThePreviousRoutes) {
  Level level;
  level.marker(10, 20, 1);
  struct Case {
    std::vector<Record> records;
    std::string error;
  };
  // The first list has a good route before the bad record, so routes gathered up to the failure
  // must be dropped too. Subtype 129 without its top bit would be 1, which the level does have, so
  // the subtype must be compared whole. Worlds 0 and 37 are refused, while 36 passes in the test
  // above.
  const Case cases[] = {
      {{testkit::campaign_route(2, {}, 1), testkit::campaign_record(3, 2)},
       "UnsupportedRouteFlags { level_id: 13, record_index: 1, flags: 3 }"},
      {{testkit::campaign_route(2, {}, 4)}, "MissingRouteMarker { level_id: 13, record_index: 0, subtype: 4 }"},
      {{testkit::campaign_route(2, {}, 129)}, "MissingRouteMarker { level_id: 13, record_index: 0, subtype: 129 }"},
      {{testkit::campaign_route(0, {}, 1)}, "InvalidDestinationLevel { level_id: 13, destination_logical_level: 0 }"},
      {{testkit::campaign_route(37, {}, 1)}, "InvalidDestinationLevel { level_id: 13, destination_logical_level: 37 }"},
  };
  for (const Case& c : cases) {
    CampaignWarpRuntime runtime;
    // The good rebuild is for level 14 and the failing one for level 13, so a replaced list would
    // show in its level_id.
    ASSERT_TRUE(
        runtime.rebuild(14, std::vector<Record>{testkit::campaign_route(9, {}, 1)}, level.cells, level.objects));
    const auto before = runtime.routes;
    // This has to follow the good rebuild, because a successful rebuild clears the trigger.
    runtime.trigger = {.pending = true, .tick = 7, .subtype = 1};
    const auto trigger = runtime.trigger;
    const auto rebuilt = runtime.rebuild(13, c.records, level.cells, level.objects);
    ASSERT_FALSE(rebuilt) << c.error;
    EXPECT_EQ(debug_text(rebuilt.error()), c.error);
    EXPECT_EQ(runtime.routes, before) << c.error;
    EXPECT_EQ(runtime.trigger, trigger) << c.error;
  }
}

// World 8 (level 20) with one route, record 2, subtype 3, matching (2, 1).
struct RoutedWorld {
  CampaignWarpRuntime runtime;
  CampaignProgress progress{.valid = true, .current_world = 8};

  RoutedWorld() {
    Level level;
    level.marker(30, 40, 3);
    // The two leading records are no routes; they only move the real one to index 2, the number
    // that the polls must pass.
    const std::vector<Record> records = {testkit::campaign_record(0x80), testkit::campaign_record(0x80),
                                         testkit::campaign_route(9, {0x100, 0x200, 0x300}, 3, 2, 1)};
    EXPECT_TRUE(runtime.rebuild(20, records, level.cells, level.objects));
  }
  void trigger(std::uint32_t tick, std::uint8_t match_a, std::uint8_t match_b, std::uint8_t subtype = 3) {
    runtime.trigger = {.pending = true, .tick = tick, .value = 0xBEEF, .match = {match_a, match_b}, .subtype = subtype};
  }
};

TEST(WarpRuntime, ATriggerIsTakenOnItsTickOrTheNextByAMatchingRoute) {
  struct Case {
    std::uint32_t trigger_tick, poll_tick;
    std::uint8_t match_a, match_b, subtype;
    bool taken;
  };
  // The route's match (2, 1) takes 0 or 1 in the first place, since 2 fits either, but only 1 in
  // the second. A trigger of tick 100 is good for polls at 100 and 101, not at 99 or 102. The last
  // case shows that the tick difference wraps: 0 follows 0xffffffff.
  constexpr Case cases[] = {
      {100, 100, 0, 1, 3, true},  {100, 101, 1, 1, 3, true},  {100, 102, 0, 1, 3, false},     {100, 99, 0, 1, 3, false},
      {100, 100, 1, 0, 3, false}, {100, 100, 0, 1, 2, false}, {0xffffffff, 0, 0, 1, 3, true},
  };
  for (const Case& c : cases) {
    RoutedWorld world;
    world.trigger(c.trigger_tick, c.match_a, c.match_b, c.subtype);
    const auto outcome = world.runtime.poll_route(world.progress, c.poll_tick, 2);
    EXPECT_EQ(outcome.has_value(), c.taken) << c.trigger_tick << " " << c.poll_tick << " " << int{c.match_a}
                                            << int{c.match_b} << " subtype " << int{c.subtype};
    // A refused trigger stays pending, even one that is already too old at tick 102.
    EXPECT_EQ(world.runtime.trigger.pending, !c.taken);
  }
}

TEST(WarpRuntime, ATakenRouteIsMarkedInTheWorldsStatus) {
  RoutedWorld world;
  world.progress.world_status[8] = 1;
  world.trigger(50, 0, 1);
  EXPECT_FALSE(world.runtime.poll_route(world.progress, 50, 1)) << "another record's route";
  const auto outcome = world.runtime.poll_route(world.progress, 50, 2);
  ASSERT_TRUE(outcome);
  // The outcome reports the route's own match (2, 1), not the trigger's (0, 1), and passes the
  // trigger's value through.
  EXPECT_EQ(*outcome, (RouteOutcome{.arrival = 0x4000'0300'0200'0100,
                                    .level_id = 20,
                                    .marker_kind = 24,
                                    .destination_world = 9,
                                    .destination_level_id = 21,
                                    .trigger_value = 0xBEEF,
                                    .match = {2, 1},
                                    .subtype = 3}));
  // Bit 0 was set before the poll and survives, so the new bits are added to the status instead of
  // replacing it.
  EXPECT_EQ(world.progress.world_status[8], 1u | 1u << 11 | 1u << 6);  // record 2 and subtype 3
  EXPECT_FALSE(world.runtime.poll_route(world.progress, 50, 2)) << "the trigger was consumed";
}

TEST(WarpRuntime, ATriggerWaitsWhileTheProgressIsNotInTheRoutesWorld) {
  const CampaignProgress elsewhere[] = {{.valid = false, .current_world = 8}, {.valid = true, .current_world = 7}};
  for (const CampaignProgress& progress : elsewhere) {
    RoutedWorld world;
    world.progress = progress;
    world.trigger(50, 0, 1);
    EXPECT_FALSE(world.runtime.poll_route(world.progress, 50, 2));
    EXPECT_TRUE(world.runtime.trigger.pending);
    EXPECT_EQ(world.progress, progress);
  }
}

}  // namespace
}  // namespace qel_game::campaign_transition::campaign_transition_test
