#include "qel_game/families/common/native_ground_actor/follow_beacons_mover.hpp"

#include <gtest/gtest.h>

#include "testkit/ground_walker.hpp"

namespace qel_game::native_ground_actor::live::follow_beacons_mover_test {

using follow_beacons::live_primary::FollowBeaconSnapshot;
using testkit::GroundWalker;
using Type107 = testkit::WalkerProfile<107>;
constexpr std::uint32_t BEACON = 44;

// A walker following beacon 44 from its first frame (direction 1, no detour).
struct Following : GroundWalker {
  wander_near_location::WanderNearPrivateState state = w.target;
  Following() { state.tracked_entity_handle = BEACON; }
  FollowBeaconsMoverInput input(std::uint32_t elapsed_micros = 20000) {
    return {.metadata = w.metadata, .terrain = w.terrain, .flag25_clear = true, .elapsed_micros = elapsed_micros,
            .frame_micros = elapsed_micros, .wave_clock = 0, .world_fx = fx};
  }
};

FollowBeaconSnapshot beacon(std::uint32_t state, std::uint32_t known, std::uint16_t vx = 0, std::uint16_t vz = 0) {
  return {.found = true,
          .state_word = {state, known},
          .position_xy = 0x4000 | (std::uint32_t{384} << 16),
          .position_z = 0x5000,
          .velocity_xy = vx,
          .velocity_z = vz};
}

TEST(FollowBeaconsMover, SteersForTheBeaconCarriedForwardByItsVelocity) {
  struct Case {
    const char* what;
    std::uint16_t vx, vz;
    std::uint32_t elapsed_micros;
    wander_near_location::RawPositionWords target;
  };
  const Case cases[] = {
      {"at rest: its own position", 0, 0, 20000, {0x4000, 384, 0x5000}},
      {"(256, 0, -256) over 125000 us: +61 on x, -62 on z", 256, static_cast<std::uint16_t>(-256), 125000,
       {0x4000 + 61, 384, 0x5000 - 62}},
  };
  for (const Case& c : cases) {
    Following g;
    const auto moved = run_follow_beacons_mover<Type107>(g.input(c.elapsed_micros), beacon(1, 0xFFFFFFFF, c.vx, c.vz),
                                                         g.actor(), g.state);
    ASSERT_TRUE(moved.has_value()) << c.what << ": " << debug_text(moved.error());
    EXPECT_TRUE(*moved) << c.what;
    EXPECT_EQ(g.state.target_position_raw, c.target) << c.what;
  }
}

TEST(FollowBeaconsMover, TheBeaconsFlagWordsDecideBeforeAnyMotion) {
  struct Case {
    const char* what;
    FollowBeaconSnapshot beacon;
    std::optional<bool> flag;  // none: `Mover` with the unresolved target
  };
  const Case cases[] = {
      {"both words with 0x4000: finished", beacon(0x4000, 0xFFFFFFFF), false},
      {"state 0, status all ones: finished", beacon(0, 0xFFFFFFFF), false},
      {"status without 0x4000", beacon(1, 0xFFFFBFFF), std::nullopt},
      {"state 0, status not all ones", beacon(0, 0x4000), std::nullopt},
  };
  for (const Case& c : cases) {
    Following g;
    const entity::Entity before = g.actor();
    const auto previous = g.state;
    const auto moved = run_follow_beacons_mover<Type107>(g.input(), c.beacon, g.actor(), g.state);
    if (c.flag) {
      ASSERT_TRUE(moved.has_value()) << c.what << ": " << debug_text(moved.error());
      EXPECT_EQ(*moved, *c.flag) << c.what;
    } else {
      ASSERT_FALSE(moved.has_value()) << c.what;
      EXPECT_NE(moved.error().get_if<ground_block::Mover>(), nullptr) << c.what << ": " << debug_text(moved.error());
    }
    EXPECT_EQ(g.actor(), before) << c.what;
    EXPECT_EQ(g.state, previous) << c.what;
  }
}

TEST(FollowBeaconsMover, AGoneBeaconLeavesTheStoredTarget) {
  Following g;
  const auto previous = g.state.target_position_raw;
  const auto moved = run_follow_beacons_mover<Type107>(g.input(), FollowBeaconSnapshot{}, g.actor(), g.state);
  ASSERT_TRUE(moved.has_value()) << debug_text(moved.error());
  EXPECT_TRUE(*moved);
  EXPECT_EQ(g.state.target_position_raw, previous);
}

}  // namespace qel_game::native_ground_actor::live::follow_beacons_mover_test
