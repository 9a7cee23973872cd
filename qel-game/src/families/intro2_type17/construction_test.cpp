#include "qel_game/families/intro2_type17/construction.hpp"

#include <gtest/gtest.h>

#include "testkit/world_random.hpp"

namespace qel_game::intro2_type17::construction {
namespace {

TEST(Type17BirthChecks, TheOpeningScenesActorsStandWhereTheirSpawnsPutThem) {
  const struct {
    const char* what;
    std::uint64_t spawn;
    std::uint32_t x, z;
    bool holds;
  } cases[] = {
      {"spawn 4", 4, 0x8C00, 0x9000, true},
      {"spawn 4, one unit off on x", 4, 0x8C01, 0x9000, false},
      {"spawn 4, one unit off on z", 4, 0x8C00, 0x8FFF, false},
      {"spawn 4, only the low 16 bits count", 4, 0x18C00, 0x29000, true},
      {"spawn 30", 30, 0xC100, 0x8000, true},
      {"spawn 30 at spawn 4's place", 30, 0x8C00, 0x9000, false},
      {"another spawn", 5, 0x8C00, 0x9000, false},
  };
  for (const auto& c : cases) EXPECT_EQ(intro2_spawn_position_holds(c.spawn, c.x, c.z), c.holds) << c.what;
  EXPECT_EQ(intro2_birth_seed(4), 4);
  EXPECT_EQ(intro2_birth_seed(30), 23);
  EXPECT_EQ(intro2_birth_seed(17), std::nullopt);
}

TEST(Type17BirthChecks, OnlyTheSurfaceBitsMayBeSetInTheSpawnFlags) {
  EXPECT_TRUE(surface_bits_hold(0));
  EXPECT_TRUE(surface_bits_hold(0x200000));
  EXPECT_TRUE(surface_bits_hold(0x600000));
  EXPECT_FALSE(surface_bits_hold(0x100000));
  EXPECT_FALSE(surface_bits_hold(0x600001));
  EXPECT_FALSE(surface_bits_hold(0x80000000u));
}

TEST(Type17BirthChecks, TheDrawnSpeedLiesWithinATenthAboveTheBase) {
  const struct {
    std::uint32_t top_byte;
    std::int32_t speed;
  } cases[] = {{0, 250}, {10, 250}, {11, 251}, {255, 274}};
  for (const auto& c : cases) {
    qel_formats::world_random::WorldRandom random{testkit::world_random_state_before(c.top_byte << 24)};
    EXPECT_EQ(draw_target_speed(250, random), c.speed) << c.top_byte;
  }
}

}  // namespace
}  // namespace qel_game::intro2_type17::construction
