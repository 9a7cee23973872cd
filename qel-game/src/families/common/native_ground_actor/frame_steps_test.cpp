/*
 * Drives the shipped steps through the public `primary` call, as a frame would, on test walkers
 * held in an entity store. One helper builds the call for a 20 ms frame. The first test runs a
 * table over the walking steps and the missing mover; the second runs the chase with and without
 * its pursuit graph.
 */
#include "qel_game/families/common/native_ground_actor/frame_steps.hpp"

#include <gtest/gtest.h>

#include "qel_game/actors/entity_manager.hpp"
#include "testkit/chasing_walker.hpp"
#include "testkit/ground_walker.hpp"

namespace qel_game::native_ground_actor::live::frame_steps_test {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using testkit::GroundWalker;
using Type107 = testkit::WalkerProfile<107>;

// The shipped steps' answer for the walker `g` in `store`, on a frame of 20 ms.
GroundPrimaryResult shipped_primary(GroundPrimaryStep step, entity::EntityManager& store, GroundWalker& g,
                                    bool with_mover = true) {
  // The call holds references to the input and the environment, so both are named locals that
  // outlive it.
  const NativeGroundStepInput input = g.step_input();
  const NativeGroundStepEnvironment environment{
      .metadata = g.w.metadata, .terrain = g.w.terrain, .draw = true, .step_micros = 20000, .world_fx = &g.fx,
      .elapsed_micros = 20000, .game_tick = 0};
  // `actor` is left null, so the steps must find the walker by id; the store passed in has to
  // contain it already. `common_axis` is null as well, which is why the furniture step is not
  // driven through this helper.
  return shipped_frame_steps().primary(step, {.manager = store,
                                              .entity_id = GroundWalker::ID,
                                              .input = input,
                                              .environment = environment,
                                              .world_fx = g.fx,
                                              .step_micros = 20000,
                                              .draw = true,
                                              .mover = with_mover ? &mover::ground_mover_profile<Type107>() : nullptr});
}

// The shipped steps walk the creature for the shared retarget (and every tag
// no other step serves), the guard wander and the beacon follower; only a
// call without the profile's mover is `Graph`.
TEST(ShippedFrameSteps, TheWalkingStepsWalk) {
  struct Case {
    const char* what;
    GroundPrimaryStep step;
    std::optional<ActorTaskRuntime> primary;
    bool with_mover;
    GroundPrimaryResult expected;
  };
  SharedRetargetTaskState retarget;
  retarget.private_state = GroundWalker().w.target;
  // One frame of 20 ms stays far below 1000 ms, in keeping with the expected flag of false.
  retarget.lifetime_ms = 1000;
  OrdinaryType9WanderTaskState wander;
  wander.private_state = retarget.private_state;
  // The follower's failure is expected as a value with a failed `kind`, not as an error; only the
  // case without a mover expects `std::unexpected`.
  const Case cases[] = {
      {"empty slot", GroundPrimaryStep::SharedRetarget, std::nullopt, true, GroundPrimaryAnswer::reselect_flag(false)},
      {"shared retarget", GroundPrimaryStep::SharedRetarget,
       ActorTaskRuntime::make<ActorTaskRuntimeFamily::SharedRetarget>(retarget), true,
       GroundPrimaryAnswer::reselect_flag(false)},
      {"guard wander", GroundPrimaryStep::GuardWander,
       ActorTaskRuntime::make<ActorTaskRuntimeFamily::OrdinaryType9Wander>(wander), true,
       GroundPrimaryAnswer::reselect_flag(false)},
      {"follow beacons without its behaviour", GroundPrimaryStep::FollowBeacons, std::nullopt, true,
       GroundPrimaryAnswer::failed(GroundPrimaryAnswer::Kind::FollowBeaconsFailed)},
      {"no mover", GroundPrimaryStep::SharedRetarget, std::nullopt, false,
       std::unexpected(NativeGroundActorBlock::graph())},
  };
  for (const Case& c : cases) {
    // Each case gets its own walker and store, so no clock, target or velocity carries over from
    // the case before.
    GroundWalker g;
    if (c.primary) g.actor().actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary, *c.primary);
    entity::EntityManager store;
    store.append_live_entity(g.actor());
    const GroundPrimaryResult r = shipped_primary(c.step, store, g, c.with_mover);
    // Both sides must agree on success first; the branches below then read the value or the error
    // of both without checking again.
    ASSERT_EQ(r.has_value(), c.expected.has_value()) << c.what;
    if (r) {
      EXPECT_EQ(r->kind, c.expected->kind) << c.what;
      EXPECT_EQ(r->reselect, c.expected->reselect) << c.what;
    } else {
      EXPECT_EQ(r.error(), c.expected.error()) << c.what;
    }
  }
}

// The chase (tag 16) walks a creature in its pursuit graph toward its target
// and counts the chase's time; outside the graph it is `Graph`.
TEST(ShippedFrameSteps, TheChaseWalksACreatureInItsPursuitGraph) {
  for (const bool in_graph : {true, false}) {
    testkit::ChasingWalker g({0x7000, 384, 0x4000});
    // Emptying the Tertiary slot is enough to break the pursuit graph, even though the rest of the
    // chaser stays as it was built.
    if (!in_graph) g.chaser().actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
    // A copy taken before the step, because the walk writes the velocity in the actor itself.
    const std::array<float, 3> velocity = g.chaser().velocity;
    const GroundPrimaryResult r = shipped_primary(GroundPrimaryStep::Chase, g.store, g);
    if (!in_graph) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), NativeGroundActorBlock::graph());
      continue;
    }
    ASSERT_TRUE(r.has_value()) << debug_text(r.error());
    EXPECT_EQ(r->kind, GroundPrimaryAnswer::Kind::Reselect);
    EXPECT_FALSE(r->reselect);
    EXPECT_NE(g.chaser().velocity, velocity);
    // The step's 20000 microseconds add 20 ms to a chase clock that began at 0.
    EXPECT_EQ(g.chase()->lifetime.elapsed_ms, 20u);
  }
}

}  // namespace qel_game::native_ground_actor::live::frame_steps_test
