#include "qel_game/families/native_entity_weapons/launch.hpp"

#include <gtest/gtest.h>

namespace qel_game::native_entity_weapons::launch_test {
namespace {

// cos 0 widened to Q31, and its square and cube in Q31.
constexpr std::int32_t C = 0x7FFF7FFF;
constexpr std::int32_t C2 = 2147418110;
constexpr std::int32_t C3 = 2147385342;

TEST(EntityWeaponLaunch, EmitterBasis) {
  struct Case {
    const char* name;
    std::uint64_t words;
    hover::HoverBasis basis;
  };
  const Case cases[] = {
      {"level", 0, {{0, 0, -C2}, {0, C2, 0}, {C2, 0, 0}}},
      // A0 a quarter turn: the forward axis swings from +x to +z.
      {"A0 quarter", 0x4000, {{C2, 0, 0}, {0, C2, 0}, {0, 0, C2}}},
      // A1 a quarter turn: forward points down.
      {"A1 quarter", 0x4000'0000, {{0, 0, -C2}, {C3, 0, 0}, {0, -C, 0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(emitter_basis_q31(c.words), c.basis) << c.name;
}

TEST(EntityWeaponLaunch, LaunchDirections) {
  const hover::HoverBasis level = emitter_basis_q31(0);
  struct Case {
    const char* name;
    std::uint32_t kind;
    std::uint16_t elevation;
    LaunchDirection direction;
  };
  const Case cases[] = {
      {"rocket, no elevation", 5, 0, {C3, 0, 0}},
      {"grenade raised a quarter turn", 3, 0x4000, {0, C3, 0}},
      {"depth charge drops", 4, 0, {0, -C3, 0}},
      {"mine dropped with elevation goes forward", 9, 0x4000, {C3, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(launch_direction_q31(c.kind, level, c.elevation), c.direction) << c.name;
}

}  // namespace
}  // namespace qel_game::native_entity_weapons::launch_test
