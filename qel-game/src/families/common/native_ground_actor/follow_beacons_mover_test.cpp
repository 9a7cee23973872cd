/*
 * Checks beacon following at two levels: the mover body called directly with a handmade snapshot,
 * and the whole task tick run on an entity store. The direct tests look at the target written into
 * the private state and at whether a refused frame leaves everything untouched. The store tests
 * build a walker with a following task plus a beacon entity, then check how the beacon's flags or
 * absence become the tick's answer. Both levels share one walker fixture and the same beacon
 * position.
 */
#include "qel_game/families/common/native_ground_actor/follow_beacons_mover.hpp"

#include <gtest/gtest.h>

#include "qel_game/actors/entity_manager.hpp"
#include "testkit/ground_walker.hpp"

namespace qel_game::native_ground_actor::live::follow_beacons_mover_test {

using follow_beacons::live_primary::FollowBeaconSnapshot;
using testkit::GroundWalker;
using Type107 = testkit::WalkerProfile<107>;
constexpr std::uint32_t BEACON = 44;

// A walker following beacon 44 from its first frame (direction 1, no detour).
struct Following : GroundWalker {
  // A copy of the walker's target, so a test can compare it before and after a run that is handed
  // it by reference.
  wander_near_location::WanderNearPrivateState state = w.target;
  Following() { state.tracked_entity_handle = BEACON; }
  // The same time is used for the step and the frame, so these tests do not tell the two apart.
  // The returned input refers to members of this fixture and must not outlive it.
  FollowBeaconsMoverInput input(std::uint32_t elapsed_micros = 20000) {
    return {.metadata = w.metadata, .terrain = w.terrain, .flag25_clear = true, .elapsed_micros = elapsed_micros,
            .frame_micros = elapsed_micros, .wave_clock = 0, .world_fx = fx};
  }
};

// Packs the position as the snapshot does, x in the low half and 384 in the high half, giving
// 0x01804000. `vx` fills only the low half of the velocity, so the middle axis is always at rest.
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
  // Equal speeds of opposite sign move the target by +61 and -62, not by 61 both ways, so the
  // expected offset is rounded down rather than toward zero. The cast stores -256 as 0xFF00, which
  // the mover's side reads back as signed.
  const Case cases[] = {
      {"at rest: its own position", 0, 0, 20000, {0x4000, 384, 0x5000}},
      {"(256, 0, -256) over 125000 us: +61 on x, -62 on z", 256, static_cast<std::uint16_t>(-256), 125000,
       {0x4000 + 61, 384, 0x5000 - 62}},
  };
  for (const Case& c : cases) {
    // A fresh fixture for each case, since the run rewrites the private state and a carried-over
    // target could hide a failure.
    Following g;
    const auto moved = run_follow_beacons_mover<Type107>(g.input(c.elapsed_micros), beacon(1, 0xFFFFFFFF, c.vx, c.vz),
                                                         g.actor(), g.state);
    // Must come before `*moved`, because reading the value of a result that holds an error is
    // undefined. The bool inside is a separate question, checked next.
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
  // 0xFFFFBFFF is all ones except 0x4000, so the third case lacks just that bit. The fourth has
  // the bit but not the rest, which shows that a zero state finishes the frame only when the
  // status word is all ones.
  const Case cases[] = {
      {"both words with 0x4000: finished", beacon(0x4000, 0xFFFFFFFF), false},
      {"state 0, status all ones: finished", beacon(0, 0xFFFFFFFF), false},
      {"status without 0x4000", beacon(1, 0xFFFFBFFF), std::nullopt},
      {"state 0, status not all ones", beacon(0, 0x4000), std::nullopt},
  };
  for (const Case& c : cases) {
    Following g;
    // Full copies taken before the run, so the comparisons at the end catch a change to any
    // compared field, for finished and blocked frames alike.
    const entity::Entity before = g.actor();
    const auto previous = g.state;
    const auto moved = run_follow_beacons_mover<Type107>(g.input(), c.beacon, g.actor(), g.state);
    // Tests whether an answer is expected at all, not whether it is true: the finished cases hold
    // `false` and still take this branch.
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

// A default snapshot has `found` false. The frame still runs to its end and returns true, so a
// missing beacon is neither a block nor an early finish at this level.
TEST(FollowBeaconsMover, AGoneBeaconLeavesTheStoredTarget) {
  Following g;
  const auto previous = g.state.target_position_raw;
  const auto moved = run_follow_beacons_mover<Type107>(g.input(), FollowBeaconSnapshot{}, g.actor(), g.state);
  ASSERT_TRUE(moved.has_value()) << debug_text(moved.error());
  EXPECT_TRUE(*moved);
  EXPECT_EQ(g.state.target_position_raw, previous);
}

// The following task's tick with the body, as the frame calls it: a walker
// in a store with its beacon, following it under the following behaviour.
struct FollowingInStore : Following {
  entity::EntityManager store;
  // Prepares the walker completely, with behaviour, axis and primary task, before it is appended.
  // From then on the tests must reach it through the store, which is where the tick looks it up.
  explicit FollowingInStore(entity_collision_state::RetailStateWord beacon_state) {
    const auto* program = entity_behavior::audited_behavior_program(33);
    actor().behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(
        *entity_behavior::BehaviorContextRuntime::named_audited(*program, 1, {}, {}, {},
                                                               *entity_behavior::audited_behavior_style(33, 1)));
    actor().actor_common_axis =
        entity_collision_state::RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known({});
    FollowBeaconsFollowingTaskState following;
    // The task takes over the state holding the beacon's handle, so the tick finds its beacon from
    // here and not from the fixture's `state`.
    following.private_state = state;
    actor().actor_tasks.replace_prepared_with_retirement(
        actor_task_owner::ActorTaskSlot::Primary,
        actor_task_dispatcher::ActorTaskRuntime::make<actor_task_dispatcher::ActorTaskRuntimeFamily::FollowBeaconsFollowing>(
            following));
    store.append_live_entity(actor());
    entity::Entity b;
    b.id = BEACON;
    // The raw words are these coordinates times 256: 64 gives 0x4000, 1.5 gives 384 and 80 gives
    // 0x5000.
    b.position = {64.0f, 1.5f, 80.0f};  // raw (0x4000, 384, 0x5000)
    b.state_flags = beacon_state;
    store.append_live_entity(b);
  }
  entity::Entity& walker() { return *store.find_entity(GroundWalker::ID); }
  GroundPrimaryResult tick() {
    const NativeGroundStepEnvironment environment{.metadata = w.metadata, .terrain = w.terrain, .draw = true,
                                                  .step_micros = 20000, .world_fx = &fx, .elapsed_micros = 20000,
                                                  .game_tick = 0};
    return tick_follow_beacons_with(mover::ground_mover_profile<Type107>(), store, GroundWalker::ID, environment, fx);
  }
};

// The beacon decides the tick's answer: a beacon whose both flag words carry
// 0x4000 ends the frame before any motion (0x4BE118); a status word without
// it cannot be followed (the mover's unresolved target); a gone beacon lets
// the walker finish its frame toward the stored target and then gives the
// following up (0x4BE120); a live beacon in range keeps the behaviour (the
// empty request's 0x4BE114), not the following task's failure.
TEST(FollowBeaconsTick, TheBeaconDecidesTheAnswer) {
  using Reason = follow_beacons::FollowBeaconsFollowingTransitionReason;
  struct Case {
    const char* what;
    entity_collision_state::RetailStateWord beacon_state;
    bool beacon_gone;
    // `Reason::None` is a present value and differs from an empty optional: the first expects an
    // answer that keeps the behaviour, the second expects an error.
    std::optional<Reason> identity;  // none: the unresolved beacon's block
    bool moves;
  };
  const Case cases[] = {
      {"both flag words with 0x4000", {0x4000, 0xFFFFFFFF}, false, Reason::MoverZero, false},
      {"status without 0x4000", {1, 0xFFFFBFFF}, false, std::nullopt, false},
      {"beacon gone", {1, 0xFFFFFFFF}, true, Reason::InvalidTarget, true},
      {"a live beacon in range", {1, 0xFFFFFFFF}, false, Reason::None, true},
  };
  for (const Case& c : cases) {
    FollowingInStore g(c.beacon_state);
    // The entity stays in the store and only its live mark is cleared, which is enough for the
    // tick to treat the beacon as gone.
    if (c.beacon_gone) g.store.find_entity(BEACON)->live = 0;
    // Copied by value, since a reference would follow the tick's changes and make the last check
    // compare the velocity with itself.
    const std::array<float, 3> velocity = g.walker().velocity;
    const GroundPrimaryResult r = g.tick();
    if (c.identity) {
      ASSERT_TRUE(r.has_value()) << c.what << ": " << debug_text(r.error());
      EXPECT_EQ(r->kind, GroundPrimaryAnswer::Kind::FollowBeacons) << c.what;
      EXPECT_EQ(r->callback_identity, static_cast<std::uint32_t>(*c.identity)) << c.what;
    } else {
      ASSERT_FALSE(r.has_value()) << c.what;
      const auto* mover = r.error().get_if<ground_block::Mover>();
      ASSERT_NE(mover, nullptr) << c.what << ": " << debug_text(r.error());
      // The block must carry the beacon's handle, 44, which shows that the tick passed on the id
      // stored in the task's private state.
      EXPECT_EQ(mover->block, common_mover::frame_machine::CommonMoverFrameBlock::target_prelude(
                                  common_mover::frame_machine::CommonMoverTargetPreludeBlock::unresolved_tracked_target(
                                      BEACON)))
          << c.what;
    }
    // A changed velocity stands for motion. It separates the gone beacon, where the walker still
    // moves before giving up, from the flagged one, where it must not.
    EXPECT_EQ(g.walker().velocity != velocity, c.moves) << c.what;
  }
}

}  // namespace qel_game::native_ground_actor::live::follow_beacons_mover_test
