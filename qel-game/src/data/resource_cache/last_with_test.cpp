/*
 * Checks that the search runs from the newest layer backwards, skips layers without the part and
 * yields null when it finds none.
 */
#include "qel_game/data/resource_cache/last_with.hpp"

#include <gtest/gtest.h>

namespace qel_game::resource_cache::last_with_test {
namespace {

level::LevelState layer(std::string name, bool gradient) {
  level::LevelState level;
  level.name = std::move(name);
  if (gradient) level.fog_gradient = std::vector<std::uint32_t>{};
  return level;
}

TEST(LastWith, TheNewestLayerCarryingThePartOrNone) {
  // Two layers carry the gradient and the last does not, so neither taking the last layer nor
  // scanning from the front would pass.
  ResourceCache cache({layer("older", true), layer("newer", true), layer("newest", false)});
  const CacheLayer* found = last_with(cache, &level::LevelState::fog_gradient);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->level.name, "newer");  // an empty part still counts as carried
  EXPECT_EQ(last_with(cache, &level::LevelState::terrain), nullptr);
  EXPECT_EQ(last_with(ResourceCache({}), &level::LevelState::fog_gradient), nullptr);
}

}  // namespace
}  // namespace qel_game::resource_cache::last_with_test
