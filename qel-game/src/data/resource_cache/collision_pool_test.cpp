/*
 * Loads one overlay into a cache held in memory and runs collision programs through the pool, so
 * that mounting a child has to go through the global number lookup. The pool's direct answers are
 * checked first, then a collision walk and the staged effect points that depend on them.
 */
#include "qel_game/data/resource_cache/collision_pool.hpp"

#include <gtest/gtest.h>

#include "testkit/collision_printers.hpp"
#include "testkit/collision_program_writer.hpp"

namespace qel_game::resource_cache::collision_pool_test {
namespace {

namespace models = qel_formats::models;
namespace s = testkit::slots;
using testkit::CollisionProgramWriter;
using testkit::slot_id;

// System overlay 3, whose models are numbered from 13: a child with one
// sphere at its (100, 0, 0), a parent mounting global model 13 and one
// mounting global model 12, which no loaded overlay holds.
ResourceCache cache_with_models() {
  LevelState overlay;
  overlay.system_id = 3;
  overlay.models.emplace();
  auto& entries = overlay.models->entries;
  // Push order fixes the global numbers: this sphere is 13, the two mounting models are 14 and 15.
  // Anything inserted before it would shift what mount_child(13) reaches.
  entries.push_back(
      testkit::collision_model(CollisionProgramWriter().sphere(60, slot_id(0)).end().bytes(), {s::point(100, 0, 0)}));
  entries.push_back(testkit::collision_model(CollisionProgramWriter().mount_child(13, 0, slot_id(0)).end().bytes(),
                                             {s::point(0, 0, 0)}));
  entries.push_back(testkit::collision_model(CollisionProgramWriter().mount_child(12, 0, slot_id(0)).end().bytes(),
                                             {s::point(0, 0, 0)}));
  std::vector<LevelState> preload;
  preload.push_back(std::move(overlay));
  return ResourceCache(std::move(preload));
}

TEST(CacheCollisionModelPool, MountsModelsByGlobalNumber) {
  const ResourceCache cache = cache_with_models();
  // The pool keeps only a pointer to the cache, so the cache must outlive it.
  const CacheCollisionModelPool pool(cache);
  EXPECT_EQ(pool.collision_model(14), cache.global_model(14));
  // Three models from 13 end at 15, so 16 is the first number past the overlay.
  EXPECT_EQ(pool.collision_model(16), nullptr);

  const models::VariableBanks variables;
  const models::SphereQuery at_origin{{0, 0, 0}, 50};
  const auto walk = [&](std::uint64_t number) {
    return models::walk_collision_program(pool, *cache.global_model(number), models::IDENTITY, {0, 0, 0}, variables, {},
                                          0, at_origin);
  };
  // The centres lie 100 apart and the radii add up to 60 + 50 = 110, which leaves a depth of 10.
  // The direction runs from the child's sphere towards the query.
  EXPECT_EQ(walk(14), (models::CollisionWalkResult{models::CollisionHit{{-1, 0, 0}, 10}}));
  // A mount that finds no model ends the walk with an error naming the number, not with a plain
  // miss.
  EXPECT_EQ(walk(15), (models::CollisionWalkResult{std::unexpected(models::ModelCollisionError::missing_child(12))}));

  const auto points =
      cache.global_model(14)->staged_effect_points_raw({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, variables, pool);
  ASSERT_TRUE(points.has_value());
  EXPECT_EQ(*points, (std::vector<models::StagedEffectPoint>{{100, 0, 0, 60, slot_id(0)}}));
}

}  // namespace
}  // namespace qel_game::resource_cache::collision_pool_test
