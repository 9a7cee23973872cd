#include "qel_game/population/in_play_construction.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "qel_game/families/intro2_type10/records.hpp"
#include "testkit/type10_family_types.hpp"
#include "testkit/type13_type.hpp"

namespace qel_game::entity::in_play_construction::in_play_construction_test {
namespace {

// The rows of the type-10 family, the hive flyer (57) and the gunner (13),
// each as its family writes it.
std::vector<EntityTypeRuntimeMetadata> airborne_rows() {
  std::vector<EntityTypeRuntimeMetadata> rows(127);
  for (std::uint32_t type : {5u, 10u, 29u, 55u, 80u, 81u, 126u}) {
    rows[type] = testkit::metadata_from_entry(testkit::type10_family_collision_type(*intro2_type10::slot_of_type(type)));
  }
  rows[57] = testkit::metadata_from_entry(testkit::type57_collision_type());
  rows[13] = testkit::metadata_from_entry(testkit::type13_collision_type());
  return rows;
}

// Without a stated policy every static contact of these flyers is refused
// before it is tried: each type meets static objects by the environment
// flags it is born with; a policy already stated stays, and a row that is
// not its family's is left alone.
TEST(AirborneContactPolicy, EachAirborneTypeMeetsStaticObjectsByItsStatePolicy) {
  std::vector<EntityTypeRuntimeMetadata> rows = airborne_rows();
  rows[81].common_dying.expected_effective_flags = 0x20;
  rows[29].initializer->state_policy = 0x39;  // not the family's
  state_type_records(rows);
  for (const std::uint32_t type : {5u, 10u, 13u, 55u, 57u, 80u, 126u}) {
    ASSERT_TRUE(rows[type].initializer) << type;
    EXPECT_EQ(rows[type].common_dying.expected_effective_flags, rows[type].initializer->state_policy) << type;
    EXPECT_EQ(rows[type].common_dying.expected_effective_flags, 8u) << type;
  }
  EXPECT_EQ(rows[81].common_dying.expected_effective_flags, 0x20u) << "a stated policy is kept";
  EXPECT_EQ(rows[29].common_dying.expected_effective_flags, std::nullopt) << "not the family's metadata";
}

}  // namespace
}  // namespace qel_game::entity::in_play_construction::in_play_construction_test
