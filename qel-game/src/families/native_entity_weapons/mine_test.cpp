/*
 * Checks the mine's movement arithmetic and its arming without a running game. The stepping
 * functions are called directly on bare attitude and spin words, so each expected number can be
 * worked out by hand. Arming is tested on a whole entity, which must already hold a behavior
 * context and a Primary mine task in its falling phase. Refusals are checked by comparing the
 * entity with a copy taken beforehand, so a partial change would show.
 */
#include "qel_game/families/native_entity_weapons/mine.hpp"

#include <gtest/gtest.h>

#include "qel_game/actors/actor_task_dispatcher.hpp"
#include "qel_game/actors/entity_behavior.hpp"

namespace qel_game::native_entity_weapons::mine_test {
namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_dispatcher::ProximityMinePhase;
using actor_task_owner::ActorTaskSlot;

// Landing is measured from the higher of ground and sea, and the reach of 300 is strict. With the
// sea at 500, step 2 stands at 800, exactly 300 above it, and does not land; step 3 at 700 does.
TEST(ProximityMine, FallingSpinsAndArmsWithinReachOfGroundOrSea) {
  struct Case {
    const char* name;
    std::int16_t ground, sea;
    int arming_step;  // the first step that reports landed, falling 100 raw a step from 1000 above the ground
  };
  const Case cases[] = {
      {"flat ground", 0, -2000, 8},  // 1000 - 8 × 100 = 200 < 300
      {"the sea above the ground", 0, 500, 3},
      {"the ground above the sea", 400, 0, 8},
  };
  for (const Case& c : cases) {
    std::array<std::uint16_t, 2> attitude{}, spin{};
    int landed_at = 0;
    for (int step = 1; step <= 12 && landed_at == 0; ++step) {
      const auto y = static_cast<std::int16_t>(c.ground + 1000 - 100 * step);
      const std::array<std::uint16_t, 2> spin_before = spin;
      if (step_falling_mine(attitude, spin, y, c.ground, c.sea, 20000)) landed_at = step;
      // Each step adds a quarter of the frame time, 5000, to the spin word, and the cast keeps the
      // difference modulo 2^16 should the word wrap.
      EXPECT_EQ(static_cast<std::uint16_t>(spin[0] - spin_before[0]), 20000 >> 2) << c.name;
      EXPECT_EQ(spin[1], 0) << c.name;
    }
    EXPECT_EQ(landed_at, c.arming_step) << c.name;
    // The attitude word gains a sixteenth of the frame time, 1250 a step, on the landing step too:
    // 10000 after 8 steps, 3750 after 3.
    EXPECT_EQ(attitude[0], (20000 >> 4) * c.arming_step) << c.name;
  }
}

TEST(ProximityMine, FallingTiltsTowardItsAttitudeTarget) {
  struct Case {
    std::uint16_t tilt;
    std::uint32_t dt;
    std::uint16_t next;
  };
  const Case cases[] = {
      {0, 0, 0},             // no time: (0 + 0) ÷ 4
      {4096, 20000, 3072},   // at the target the term is 0: 3 × 4096 ÷ 4
      {0, 1048576, 1024},    // a whole 2^20 µs closes the gap: 4096, then ÷ 4
      {1000, 524288, 1137},  // (2^30 × 3096 ≫ 31 = 1548) + 3000 = 4548, ÷ 4
  };
  for (const Case& c : cases) {
    std::array<std::uint16_t, 2> attitude{0, c.tilt}, spin{};
    // A height of 1000 over ground and sea at 0 is far from landing, so the tilt is all that
    // matters here and the result is dropped.
    step_falling_mine(attitude, spin, 1000, 0, 0, c.dt);
    EXPECT_EQ(attitude[1], c.next) << c.tilt << " " << c.dt;
  }
}

entity::Entity falling_mine() {
  entity::Entity mine = entity::Entity::unresolved_port_entity(9, 5, 48, 48);
  const entity_behavior::BehaviorProgram* program = entity_behavior::audited_behavior_program(MINE_BEHAVIOR_CLASS);
  mine.behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(
      entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*program));
  mine.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary,
      actor_task_dispatcher::ActorTaskRuntime::make<ActorTaskRuntimeFamily::ProximityMine>(ProximityMinePhase::Falling));
  return mine;
}

TEST(ProximityMine, ArmingTurnsTheStyleAndStartsTheFuse) {
  entity::Entity mine = falling_mine();
  ASSERT_TRUE(arm_mine(mine));
  const auto& context = **mine.behavior_context.known_value();
  EXPECT_EQ(context.active_style.audited()->frame_address, MINE_FALLING_STYLE + 72) << "the program's style 1";
  EXPECT_EQ(*mine.actor_task_state(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::ProximityMine>(),
            ProximityMinePhase::Armed);
  // The mine's fuse shares its task family with the rocket's, but starts in state 0 where the
  // rocket's starts in 1.
  const auto* fuse = mine.actor_task_state(ActorTaskSlot::Secondary)->get_if<ActorTaskRuntimeFamily::GuardLocationAcquisition>();
  ASSERT_NE(fuse, nullptr);
  EXPECT_EQ(fuse->constructor_filter_override_raw, 0u);

  // Armed once, it is no longer in its falling style: a second arming is refused and changes nothing.
  const entity::Entity armed = mine;
  EXPECT_FALSE(arm_mine(mine));
  EXPECT_EQ(mine, armed);

  // This context is known to be absent, which is not the same as unresolved; arming must refuse it
  // before touching any task.
  entity::Entity no_context = falling_mine();
  no_context.behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
  const entity::Entity before = no_context;
  EXPECT_FALSE(arm_mine(no_context));
  EXPECT_EQ(no_context, before);
}

TEST(ProximityMine, ArmedSettlesAndTurns) {
  std::array<std::uint16_t, 2> attitude{0, 400}, spin{100, 0};
  settle_armed_mine(attitude, spin, 20000);
  // The tilt is unsigned, so a step that overshot below 0 would wrap to a large value and fail
  // this check.
  EXPECT_LT(attitude[1], 400);
  // Once armed, the spin word grows by a sixteenth of the frame time, 1250 here, not by the
  // quarter it gains while falling.
  EXPECT_EQ(spin[0], 100 + (20000 >> 4));
  EXPECT_GT(spin[1], 0);
  EXPECT_LT(spin[1], 0x4000);
}

}  // namespace
}  // namespace qel_game::native_entity_weapons::mine_test
