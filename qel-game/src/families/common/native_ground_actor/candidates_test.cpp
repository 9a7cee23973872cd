/*
 * Pins down the records, the nearby queries and the choice lists at their edges: rounding, dead
 * entities, the smallest searched range, missing layers and unknown types. The query tests pass in
 * a finder that logs each search and returns a preset answer, so they can tell a search that found
 * nothing from one that was never made. That log is one shared object, which the fixture's
 * constructor resets before each test.
 */
#include "qel_game/families/common/native_ground_actor/candidates.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qel_game/data/resource_cache.hpp"
#include "testkit/ground_behavior_world.hpp"

namespace qel_game::native_ground_actor::candidates_test {

using entity_collision_state::CommonAxisDescriptor;
using entity_collision_state::RetailRuntimeValue;

TEST(GroundCandidate, RawCoordinatesRoundHalfAwayAndKeepTheirLow16Bits) {
  struct Case {
    float x, y;
    std::uint16_t raw_x, raw_y;
  };
  // The two half cases tell the rounding rule apart from others: truncation and rounding to even
  // would both give 0 for raw 0.5 and raw -0.5, where 1 and 0xFFFF are expected.
  const Case cases[] = {
      {255.999f, 0.0f, 0x0000, 0},                                   // 65535.744 rounds to 65536
      {0.5f / 256.0f, 0.0f, 0x0001, 0},                              // raw 0.5 rounds up
      {-0.5f / 256.0f, 0.0f, 0xFFFF, 0},                             // raw -0.5 rounds down
      {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0x0000, 0},    // NaN gives 0
      {1.0f, -1.0f, 0x0100, static_cast<std::uint16_t>(-256)},       // a height below 0
  };
  for (const Case& c : cases) {
    entity::Entity e;
    e.id = 3;
    e.entity_type = 30;
    e.position = {c.x, c.y, 2.0f};
    e.capability_flags = 0x401;
    e.state_flags = {0x10, 0x5000};
    // A set handle, so that a record which copied it would fail the last check below.
    e.attached_entity_handle = RetailRuntimeValue<std::optional<std::uint32_t>>::known(7u);
    const GuardLocationEntityRef r = candidate(e);
    EXPECT_EQ(r.position_raw[0], c.raw_x) << c.x;
    EXPECT_EQ(r.position_raw[1], c.raw_y) << c.y;
    EXPECT_EQ(r.position_raw[2], 0x200);
    EXPECT_EQ(r.id, 3u);
    EXPECT_EQ(r.entity_type, 30u);
    EXPECT_EQ(r.state_flags_raw.value, 0x10u);
    EXPECT_EQ(r.capability_flags, RetailRuntimeValue<std::uint32_t>::known(0x401));
    // The entity's own handle is not the record's: the querying actor adds its own.
    EXPECT_EQ(r.attached_entity_handle, RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt));
  }
}

TEST(GroundCandidate, TheListHoldsLiveEntitiesInStoreOrderAndKeepsItsStorage) {
  testkit::GroundBehaviorWorld w;
  w.creature(1, 33);
  // The dead entity sits between two live ones, so the test sees both that it is skipped and that
  // the order of the others holds.
  w.other(2, 0x100, 10.0f, 10.0f).live = 0;
  w.other(3, 0x1, 20.0f, 20.0f);
  std::vector<GuardLocationEntityRef> list;
  collect_candidates(w.store.entities(), list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, 1u);  // the querying actor is its own neighbour too
  EXPECT_EQ(list[1].id, 3u);
  // An unchanged address after the second call shows that the list was refilled in place.
  const GuardLocationEntityRef* storage = list.data();
  collect_candidates(w.store.entities(), list);
  EXPECT_EQ(list.data(), storage);
  EXPECT_EQ(list.size(), 2u);

  std::vector<GuardLocationEntityRef> empty;
  collect_candidates({}, empty);
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.capacity(), 0u);
}

// The searches the queries made, and what the grid answers.
struct FinderLog {
  std::vector<TerrainObjectSearch> searches;
  // The high half is set on purpose: a find with this answer shows that only the low 16 bits are
  // compared.
  std::uint64_t answer = 0x1234'0001;
  // A finder is a plain function pointer and can capture nothing, so the log has to be reached
  // through a static.
  static FinderLog& current() {
    static FinderLog log;
    return log;
  }
};
// Copies the search, but the cells and the table in it still belong to the cache; read them only
// while that cache lives.
std::uint64_t logging_finder(const TerrainObjectSearch& search) {
  FinderLog::current().searches.push_back(search);
  return FinderLog::current().answer;
}

// Gives none for both true and false results, so a comparison with a block also proves that the
// query failed.
std::optional<NativeGroundActorBlock> blocked(const NearbyResult& result) {
  if (result) return std::nullopt;
  return result.error();
}

// The grid and the four records are default-made: the logging finder never looks inside them, only
// their presence matters.
level::LevelState level_with(bool terrain, bool objects) {
  level::LevelState level;
  if (terrain) level.terrain = qel_formats::terrain::TerrainGrid{};
  if (objects) level.anim_frames = std::vector<qel_formats::anim_frames::AnimFrameRecord>(4);
  return level;
}

// Starts with one layer that has both grid and table, and leaves the axis limit unset, so a test
// that needs a range has to call limit first.
struct NearbyFixture : ::testing::Test {
  NearbyFixture() : cache({}) {
    FinderLog::current() = {};
    cache.append_level(level_with(true, true));
    actor.position = {1.0f, 2.0f, 3.0f};
  }
  // Takes the raw bits unsigned so that a test can pass 0x80000000, which the cast turns into the
  // lowest negative limit.
  void limit(std::uint32_t raw) {
    actor.actor_common_axis =
        RetailRuntimeValue<CommonAxisDescriptor>::known({static_cast<std::int32_t>(raw), 0});
  }
  resource_cache::ResourceCache cache;
  entity::Entity actor;
};

TEST_F(NearbyFixture, RangesComeFromTheAxisLimitAndSmallOrNegativeRangesSearchNothing) {
  limit(2047);
  EXPECT_EQ(furniture_nearby(actor, cache, &logging_finder), false);  // range 511: no search
  EXPECT_TRUE(FinderLog::current().searches.empty());
  // The same limit of 2047 is enough here, because buildings use it whole.
  EXPECT_EQ(buildings_nearby(actor, cache, &logging_finder), true);
  ASSERT_EQ(FinderLog::current().searches.size(), 1u);
  const TerrainObjectSearch& s = FinderLog::current().searches[0];
  EXPECT_EQ(s.range, 2047);
  EXPECT_EQ(s.kind_filter, 3);
  EXPECT_EQ(s.position_raw, actor.position_raw());

  limit(2048);
  EXPECT_EQ(furniture_nearby(actor, cache, &logging_finder), true);
  EXPECT_EQ(FinderLog::current().searches.back().range, 512);
  EXPECT_EQ(FinderLog::current().searches.back().kind_filter, -1);

  // Clears the earlier searches; otherwise the check for an empty log below would fail on them.
  FinderLog::current() = {};
  limit(0x80000000u);
  EXPECT_EQ(furniture_nearby(actor, cache, &logging_finder), false);
  EXPECT_EQ(buildings_nearby(actor, cache, &logging_finder), false);
  EXPECT_TRUE(FinderLog::current().searches.empty());

  limit(4096);
  // The limit of 4096 gives a range of 1024, so the search does run and the answer alone makes the
  // result false.
  FinderLog::current().answer = 0x0002;  // only a low word of 1 is a find
  EXPECT_EQ(furniture_nearby(actor, cache, &logging_finder), false);
}

TEST_F(NearbyFixture, AnUnresolvedAxisComesBeforeAMissingTerrain) {
  resource_cache::ResourceCache bare({});
  EXPECT_EQ(blocked(furniture_nearby(actor, bare, &logging_finder)), NativeGroundActorBlock::runtime("furniture selector axis"));
  EXPECT_EQ(blocked(buildings_nearby(actor, bare, &logging_finder)), NativeGroundActorBlock::runtime("buildings selector axis"));
  limit(4096);
  EXPECT_EQ(blocked(furniture_nearby(actor, bare, &logging_finder)), NativeGroundActorBlock::runtime("furniture selector terrain"));
  EXPECT_EQ(blocked(buildings_nearby(actor, bare, &logging_finder)), NativeGroundActorBlock::runtime("buildings selector terrain"));
  // A level layer without its grid is no terrain either, whatever came before it.
  resource_cache::ResourceCache gridless({level_with(true, true)});
  gridless.append_level(level_with(false, true));
  EXPECT_EQ(blocked(furniture_nearby(actor, gridless, &logging_finder)), NativeGroundActorBlock::runtime("furniture selector terrain"));
}

TEST_F(NearbyFixture, TheObjectTableIsTheLastLayersThatHasOne) {
  limit(4096);
  resource_cache::ResourceCache without_table({});
  without_table.append_level(level_with(true, false));
  EXPECT_EQ(furniture_nearby(actor, without_table, &logging_finder), false);
  EXPECT_TRUE(FinderLog::current().searches.empty());

  // The older layer brings only the table and the newer only the grid; the query has to combine
  // them. The address check below also shows that the table is passed on without a copy.
  resource_cache::ResourceCache earlier_table({level_with(false, true)});
  earlier_table.append_level(level_with(true, false));
  EXPECT_EQ(furniture_nearby(actor, earlier_table, &logging_finder), true);
  EXPECT_EQ(FinderLog::current().searches.back().objects, &*earlier_table.layers().front().level.anim_frames);
}

TEST(ChoiceListSelectors, EachProfileListNamesTheSelectorsOfItsRules) {
  namespace k = selector_kind;
  // Runs past both ends of the named kinds: 0 is NONE, which matches no list, and 10 and 11 belong
  // to no rule.
  for (std::uint8_t kind = 0; kind < 12; ++kind) {
    EXPECT_FALSE(choice_list_uses_selector(ground_choice_list(33), kind)) << int(kind);
    // The rule is the first number of each triple: 1 names no selector and 5 names RULE5. Reading
    // the last number instead would name BADDIE through the 7.
    const entity_behavior::BehaviorChoice rule5_only[] = {{1, 1, 5}, {5, 2, 7}};
    EXPECT_EQ(choice_list_uses_selector(rule5_only, kind), kind == k::RULE5) << int(kind);
  }
  struct Case {
    std::uint32_t type;
    std::vector<std::uint8_t> kinds;
  };
  const Case cases[] = {
      {30, {k::PLAYER}},
      {12, {k::PLAYER, k::BUILDINGS, k::PEOPLE}},
      {28, {k::UNDER_ATTACK, k::FURNITURE, k::PEOPLE}},
      {32, {k::BEACON}},
      {107, {k::BADDIE, k::BASE}},
      {119, {}},
      {77, {k::UNDER_ATTACK, k::FURNITURE}},
  };
  for (const Case& c : cases) {
    // Goes through all nine kinds, so a selector that a list names beyond the expected ones fails
    // too.
    for (std::uint8_t kind = 1; kind <= 9; ++kind) {
      const bool listed = std::find(c.kinds.begin(), c.kinds.end(), kind) != c.kinds.end();
      EXPECT_EQ(choice_list_uses_selector(ground_choice_list(c.type), kind), listed) << c.type << " " << int(kind);
    }
  }
  EXPECT_TRUE(ground_choice_list(200).empty());
  EXPECT_EQ(ground_choice_list(107)[2].weight, 0x7d00);
}

}  // namespace qel_game::native_ground_actor::candidates_test
