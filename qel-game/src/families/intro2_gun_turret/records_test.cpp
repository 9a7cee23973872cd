#include "qel_game/families/intro2_gun_turret/records.hpp"

#include <gtest/gtest.h>

#include "testkit/gun_turret_fixture.hpp"

namespace qel_game::intro2_gun_turret::records_test {
namespace {

using entity::Entity;
using testkit::GUN_TURRET_ID;
using testkit::scene_gun_turret;

TEST(GunTurretShotQueue, GrowsByDoublingInOrderAcrossTheWrap) {
  ShotQueue q;
  const auto request = [](std::uint32_t n) {
    GenericEmitterAppendRequest r{};
    r.method = n;
    return r;
  };
  for (std::uint32_t n = 0; n < 5; ++n) ASSERT_TRUE(q.try_append(request(n)));
  EXPECT_EQ(q.capacity(), 8u);
  for (std::uint32_t n = 0; n < 5; ++n) EXPECT_EQ(q[n].method, n);

  // Wrapped round the end of a full ring, the records keep their order when it grows.
  ShotQueue ring;
  for (std::uint32_t n = 0; n < 4; ++n) ring.try_append(request(n));
  ring.pop_front();
  ring.pop_front();
  ring.try_append(request(4));
  ring.try_append(request(5));  // the ring holds 2 3 | 4 5, wrapped
  ASSERT_EQ(ring.capacity(), 4u);
  ring.try_append(request(6));
  EXPECT_EQ(ring.capacity(), 8u);
  for (std::uint32_t n = 0; n < 5; ++n) EXPECT_EQ(ring[n].method, n + 2);
}

}  // namespace
}  // namespace qel_game::intro2_gun_turret::records_test
