#include "qel_game/scheduler/pass_level.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testkit/cache_models.hpp"
#include "testkit/levels_writer.hpp"

namespace qel_game::specialized_actor_task_production::pass_level_test {
namespace {

using level::LevelState;
using resource_cache::ResourceCache;
using world_fx::TerrainCollisionContext;

// A layer of system `id` holding `count` models named after `prefix`.
LevelState models_layer(std::uint32_t id, std::size_t count, const std::string& prefix) {
  LevelState s;
  s.system_id = id;
  s.models = testkit::named_models(count, prefix);
  return s;
}

LevelState whole_level(std::uint32_t water_selector) {
  LevelState l;
  l.terrain.emplace().cells.resize(qel_formats::terrain::CELL_COUNT);
  const auto section = testkit::LevelDescWriter("L").selectors({water_selector, 1, 2, 3, 4, 5, 6, 7}).section();
  l.level_desc = qel_formats::levels::parse_level_descriptor(section.payload).value();
  return l;
}

ResourceCache loaded_cache() {
  std::vector<LevelState> preload;
  preload.push_back(models_layer(2, 12, "base"));
  ResourceCache cache(std::move(preload));
  cache.append_level(whole_level(2));
  return cache;
}

// Every answer is the cache's own, asked once or again, for more models than
// the pass keeps and for numbers the cache holds no model for.
void expect_answers_of(const PassLevel* pass, const ResourceCache& cache, const char* what) {
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(PassLevel::level_layer(pass, cache), cache.level_layer()) << what;
    EXPECT_EQ(PassLevel::collision(pass, cache), TerrainCollisionContext::from_current_level_cache(cache)) << what;
    for (std::uint64_t number = 0; number < 14; ++number) {
      EXPECT_EQ(PassLevel::global_model(pass, cache, number), cache.global_model(number)) << what << " " << number;
    }
  }
}

TEST(PassLevel, AnswersAsTheCacheForTheWholePass) {
  ResourceCache cache = loaded_cache();
  const PassLevel pass(cache);
  ASSERT_TRUE(pass.holds_for(cache));
  ASSERT_NE(PassLevel::collision(&pass, cache).terrain, nullptr);
  expect_answers_of(&pass, cache, "kept");
  expect_answers_of(nullptr, cache, "no pass");
  // Cells change within a pass: what the pass keeps does not read them.
  cache.level_terrain()->cells[0][0] = 7;
  EXPECT_TRUE(pass.holds_for(cache));
  expect_answers_of(&pass, cache, "a cell written");
}

// A layer coming or going, or another cache, is never answered from what the
// pass kept: the lookups are the cache's own again.
TEST(PassLevel, LayersChangedOrAnotherCacheAreLookedUpAfresh) {
  struct Case {
    const char* what;
    void (*change)(ResourceCache&);
  };
  const Case CASES[] = {
      {"newer models", [](ResourceCache& c) { c.add_auxiliary(models_layer(2, 3, "newer"), std::nullopt); }},
      {"another level", [](ResourceCache& c) { c.append_level(whole_level(5)); }},
      {"the level unloaded", [](ResourceCache& c) { c.unload_level(); }},
      {"the cache replaced", [](ResourceCache& c) { c = loaded_cache(); }},
  };
  for (const Case& c : CASES) {
    ResourceCache cache = loaded_cache();
    const PassLevel pass(cache);
    expect_answers_of(&pass, cache, c.what);
    c.change(cache);
    EXPECT_FALSE(pass.holds_for(cache)) << c.what;
    expect_answers_of(&pass, cache, c.what);
  }
  const ResourceCache cache = loaded_cache();
  const PassLevel pass(cache);
  const ResourceCache copy = cache;
  EXPECT_FALSE(pass.holds_for(copy));
  expect_answers_of(&pass, copy, "a copy");
}

}  // namespace
}  // namespace qel_game::specialized_actor_task_production::pass_level_test
