/*
 * Builds small caches in memory and compares the context taken from each with the sections put in.
 * The helpers make a level with or without its two required sections and mark object records, so
 * that a test can tell which layer they came from.
 */
#include "qel_game/world_fx/terrain_collision_context.hpp"

#include <gtest/gtest.h>

#include "qel_game/data/resource_cache.hpp"
#include "testkit/levels_writer.hpp"

namespace qel_game::world_fx::terrain_collision_context_test {
namespace {

using level::LevelState;
using resource_cache::ResourceCache;

LevelState level(bool terrain, bool description, std::uint32_t water_selector = 2) {
  LevelState l;
  if (terrain) l.terrain.emplace().cells.resize(qel_formats::terrain::CELL_COUNT);
  if (description) {
    // The second value is wider than a byte: the context's one-byte parameters are expected to
    // hold 3 for 0x103.
    const auto section = testkit::LevelDescWriter("L").selectors({water_selector, 0x103, 4, 5, 6, 7, 8, 9}).section();
    l.level_desc = qel_formats::levels::parse_level_descriptor(section.payload).value();
  }
  return l;
}

LevelState with_objects(LevelState l, std::uint32_t marker) {
  l.anim_frames.emplace(256);
  l.anim_frames->front().value = marker;
  return l;
}

TEST(TerrainCollisionContext, FromTheLoadedLevel) {
  // The level itself has no object records, so they must be found in a layer beneath it.
  ResourceCache cache({with_objects({}, 1), with_objects({}, 2)});
  cache.append_level(level(true, true));
  EXPECT_TRUE(TerrainCollisionContext::available_in(cache));
  const auto context = TerrainCollisionContext::from_current_level_cache(cache);
  // Comparing addresses shows that the grid is borrowed from the cache, not copied.
  EXPECT_EQ(context.terrain, &*cache.level_layer()->level.terrain);
  ASSERT_NE(context.alternate_terrain, nullptr);
  EXPECT_EQ(context.alternate_terrain->front().value, 2u);  // the newest layer with objects
  EXPECT_EQ(context.parameters, (std::array<std::uint8_t, 8>{3, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(context.surface_kind, (std::array<std::uint8_t, 8>{2, 2, 2, 2, 2, 2, 2, 2}));

  ResourceCache all_water({});
  all_water.append_level(with_objects(level(true, true, 7), 3));
  const auto water = TerrainCollisionContext::from_current_level_cache(all_water);
  EXPECT_EQ(water.parameters[0], 7);  // a water selector of 7 stands for ground type 0 too
  EXPECT_EQ(water.alternate_terrain->front().value, 3u);
}

TEST(TerrainCollisionContext, EmptyAndUnavailableWithoutAWholeLevel) {
  const TerrainCollisionContext empty{};
  // Object records alone must not give a half-filled context, in which only alternate_terrain is
  // set.
  ResourceCache nothing_loaded({with_objects({}, 1)});
  EXPECT_EQ(TerrainCollisionContext::from_current_level_cache(nothing_loaded), empty);
  EXPECT_FALSE(TerrainCollisionContext::available_in(nothing_loaded));
  // Each pair leaves out one required section, and a failure prints which as 01 or 10.
  for (auto [terrain, description] : {std::pair{false, true}, std::pair{true, false}}) {
    ResourceCache cache({});
    cache.append_level(level(terrain, description));
    EXPECT_EQ(TerrainCollisionContext::from_current_level_cache(cache), empty) << terrain << description;
    EXPECT_FALSE(TerrainCollisionContext::available_in(cache)) << terrain << description;
  }
}

}  // namespace
}  // namespace qel_game::world_fx::terrain_collision_context_test
