// A boulder born of a split, through the shipped family services: the
// boulder family checks its record, publishes it rolling where its
// construction placed it and adopts it.
#include "qel_game/population/rolling_boulder_construction.hpp"

#include <gtest/gtest.h>

#include "qel_game/families/rolling_boulder/native.hpp"
#include "testkit/in_play_world.hpp"
#include "testkit/rolling_boulder_world.hpp"

namespace qel_game::entity::rolling_boulder_construction_test {
namespace {

namespace rb = rolling_boulder;
using rolling_boulder_construction::construct_native_rolling_boulder;

// Ground at 64 raw units, the sea far below; the game's type table holds
// the level's records, the first release's boulders among them.
testkit::InPlayWorld boulder_world(testkit::CollisionSpec small = testkit::rolling_boulder_type(0)) {
  testkit::InPlayWorld w(60, {{3, std::move(small)}, {27, testkit::rolling_boulder_type(1)}},
                         testkit::terrain_grid(testkit::flat_terrain(2, -2000)), 700, {.shared_records = true});
  return w;
}

split_child::SplitChildRequest child_request() {
  split_child::SplitChildRequest r;
  r.child_type = rb::BOULDER_TYPE;
  r.position_xy = 0x0400'1000;  // x 0x1000, y 0x0400
  r.position_z = 0x2000;
  r.velocity = {-256, 16, 0};
  r.pose = {0x4000, 0, 0};
  return r;
}

TEST(RollingBoulderSplitChild, IsPublishedRollingWhereItWasPlacedAndAdoptedByItsFamily) {
  testkit::InPlayWorld w = boulder_world();
  const auto owner = construct_native_rolling_boulder(w.manager, child_request(), w.cache, w.world_fx, 0);
  ASSERT_TRUE(owner) << rolling_boulder_construction::debug_text(owner.error());
  const Entity& child = w.manager.entities().back();
  EXPECT_EQ(owner->entity_id, child.id);
  ASSERT_TRUE(child.rolling_boulder);
  EXPECT_EQ(child.rolling_boulder->native_handle, w.manager.actor_lease(child.id));
  EXPECT_EQ(child.rolling_boulder->flagged, 0);
  EXPECT_EQ(child.rolling_boulder->birth_raw[0], 0x1000);
  EXPECT_EQ(child.rolling_boulder->birth_raw[2], 0x2000);
  EXPECT_EQ(rb::current_style(child), rb::RollingBoulderStyle::Rolling);
  EXPECT_EQ(child.state_flags.value & rb::boulder_bit::ROLLING, rb::boulder_bit::ROLLING);
  const auto adopted = rb::adopt(w.manager, child.id);
  ASSERT_TRUE(adopted) << rb::debug_text(adopted.error());
  EXPECT_EQ(owner->frame_token, adopted->native_handle);
}

TEST(RollingBoulderSplitChild, AChildWhoseRecordIsNotTheBouldersIsRefusedByItsFamily) {
  testkit::CollisionSpec heavier = testkit::rolling_boulder_type(0);
  heavier.u16_at(4, 101);
  testkit::InPlayWorld w = boulder_world(heavier);
  const std::size_t before = w.manager.entities().size();
  const auto owner = construct_native_rolling_boulder(w.manager, child_request(), w.cache, w.world_fx, 0);
  ASSERT_FALSE(owner);
  EXPECT_EQ(rolling_boulder_construction::debug_text(owner.error()), "Metadata");
  EXPECT_EQ(w.manager.entities().size(), before);
}

}  // namespace
}  // namespace qel_game::entity::rolling_boulder_construction_test
