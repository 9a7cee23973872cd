#include "qel_game/families/intro2_flyers/death.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "testkit/flyer_birth_world.hpp"

namespace qel_game::intro2_flyers::death::death_test {
namespace {

namespace ecs = entity_collision_state;

// Without a stated policy every static contact of a flyer is refused before
// it is tried; each flyer type meets static objects by the environment flags
// it is born with, the craft types are left to the craft's own rules, and a
// row that is not the flyer the code was written for is left alone.
TEST(FlyerContactPolicy, EachFlyerTypeMeetsStaticObjectsByItsStatePolicy) {
  testkit::FlyerBirthWorld world;
  auto& rows = world.store.type_metadata;
  rows[39].gkl_payloads = ecs::RetailRuntimeValue<ecs::CommonMoverGklPayloads>::unresolved();
  rows[87].common_dying.expected_effective_flags = 0x20;
  state_flyer_contact_policies(rows);
  for (const std::uint32_t type : {14u, 15u, 41u, 108u}) {
    ASSERT_TRUE(rows[type].initializer) << type;
    EXPECT_EQ(rows[type].common_dying.expected_effective_flags, rows[type].initializer->state_policy) << type;
  }
  EXPECT_EQ(rows[87].common_dying.expected_effective_flags, 0x20u) << "a stated policy is kept";
  EXPECT_EQ(rows[39].common_dying.expected_effective_flags, std::nullopt) << "not the flyer's metadata";
  EXPECT_EQ(rows[46].common_dying.expected_effective_flags, std::nullopt) << "the player craft";
  EXPECT_EQ(rows[51].common_dying.expected_effective_flags, std::nullopt) << "the peer craft";
}

}  // namespace
}  // namespace qel_game::intro2_flyers::death::death_test
