#include "qel_game/families/common/native_ground_actor/search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "qel_core/fatal.hpp"
#include "qel_core/verbose.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "testkit/chasing_walker.hpp"

namespace qel_game::native_ground_actor::search::search_test {

using chase_target::ChaseTargetControllerWrite;
using chase_target::ChaseTargetIdentity;
using testkit::ChasingWalker;
using wander_near_location::RawPositionWords;
using wander_near_location::WanderNearPrivateState;
using Type107 = testkit::WalkerProfile<107>;
namespace clp = chase_target::live_primary;
namespace ecs = entity_collision_state;

constexpr std::uint32_t ID = ChasingWalker::ID;
constexpr std::uint32_t TARGET = ChasingWalker::TARGET;

std::string text(const ChaseStepResult& r) {
  if (r) {
    if (r->tagged) return "Tagged " + std::to_string(static_cast<std::uint32_t>(*r->tagged));
    if (!r->controller_write) return "Continue";
    return "Continue(" + std::to_string(r->controller_write->primary_raw) + ", " +
           (r->controller_write->secondary_raw ? std::to_string(*r->controller_write->secondary_raw) : "-") + ")";
  }
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, NativeGroundActorBlock>) return "Block " + debug_text(e);
        else if constexpr (std::is_same_v<E, clp::ChaseActorMissing>) return "ActorMissing";
        else return "Runtime " + std::string(e.message);
      },
      r.error());
}

ChaseStepResult tagged(ChaseTargetIdentity identity) { return ChaseTargetCallbackResult::tag(identity); }
ChaseStepResult runtime(std::string_view message) {
  return std::unexpected(ChaseTargetLivePrimaryError{clp::ChaseUnresolved{message}});
}

// The world the seam movers below work on.
ChasingWalker* seam_world = nullptr;

// A mover that completes the frame where the creature stands, so that the
// controller sees the distances the test set.
mover::GroundMoverResult standing_still(const mover::GroundMoverProfile&, entity::Entity&, world_fx::WorldFx&,
                                        const mover::NativeGroundMoverInput&, WanderNearPrivateState&,
                                        const mover::TrackedTargetSnapshot&) {
  return true;
}
// A frame the target prelude ends before any motion.
mover::GroundMoverResult ended_at_prelude(const mover::GroundMoverProfile&, entity::Entity&, world_fx::WorldFx&,
                                          const mover::NativeGroundMoverInput&, WanderNearPrivateState&,
                                          const mover::TrackedTargetSnapshot&) {
  return false;
}
// A frame during which the target leaves the store.
mover::GroundMoverResult target_leaves(const mover::GroundMoverProfile&, entity::Entity&, world_fx::WorldFx&,
                                       const mover::NativeGroundMoverInput&, WanderNearPrivateState&,
                                       const mover::TrackedTargetSnapshot&) {
  const std::uint32_t gone[] = {TARGET};
  seam_world->store.remove_live_entity_ids(gone);
  return true;
}
// A frame after which the creature has no drive any more.
mover::GroundMoverResult drive_lost(const mover::GroundMoverProfile&, entity::Entity& creature, world_fx::WorldFx&,
                                    const mover::NativeGroundMoverInput&, WanderNearPrivateState&,
                                    const mover::TrackedTargetSnapshot&) {
  creature.propulsion_runtime = ecs::RetailOptional<entity::SubAPropulsionRuntime>::known(std::nullopt);
  return true;
}

ChaseStepResult step(ChasingWalker& g, WanderNearPrivateState& state, ChaseMover move = &mover::run_with) {
  seam_world = &g;
  return chase_mover_step_with(mover::ground_mover_profile<Type107>(), state, g.store, ID, g.input(), g.fx, 107,
                               move);
}

void place(entity::Entity& e, std::int32_t x, std::int32_t y, std::int32_t z) {
  e.position = {static_cast<float>(x) / 256.0f, static_cast<float>(y) / 256.0f, static_cast<float>(z) / 256.0f};
}

// What makes the chase invalid, or stops it before the creature moves: no
// mover frame, no draw, the creature where it stood.
TEST(ChaseMoverStep, JudgesTheTargetAndTheCreatureBeforeAnyMotion) {
  struct Case {
    const char* what;
    void (*setup)(ChasingWalker&, WanderNearPrivateState&);
    ChaseStepResult expected;
  };
  const Case cases[] = {
      {"no target", [](ChasingWalker&, WanderNearPrivateState& s) { s.tracked_entity_handle = 0; },
       tagged(ChaseTargetIdentity::InvalidTarget)},
      {"no target, and the creature gone too",
       [](ChasingWalker& g, WanderNearPrivateState& s) {
         s.tracked_entity_handle = 0;
         const std::uint32_t gone[] = {ID};
         g.store.remove_live_entity_ids(gone);
       },
       tagged(ChaseTargetIdentity::InvalidTarget)},
      {"the target is not live", [](ChasingWalker& g, WanderNearPrivateState&) { g.target().live = 0; },
       tagged(ChaseTargetIdentity::InvalidTarget)},
      {"the target is dying", [](ChasingWalker& g, WanderNearPrivateState&) { g.target().state_flags.value = 0x4001; },
       tagged(ChaseTargetIdentity::InvalidTarget)},
      {"the target's state is known empty",
       [](ChasingWalker& g, WanderNearPrivateState&) { g.target().state_flags.value = 0; },
       tagged(ChaseTargetIdentity::InvalidTarget)},
      {"the target's dying bit is not known",
       [](ChasingWalker& g, WanderNearPrivateState&) { g.target().state_flags.known_mask = ~0x4000u; },
       runtime("Chase target dying bit")},
      {"an empty state not wholly known",
       [](ChasingWalker& g, WanderNearPrivateState&) { g.target().state_flags = {0, 0x4000}; },
       runtime("Chase target state")},
      {"the creature is gone",
       [](ChasingWalker& g, WanderNearPrivateState&) {
         const std::uint32_t gone[] = {ID};
         g.store.remove_live_entity_ids(gone);
       },
       std::unexpected(ChaseTargetLivePrimaryError{clp::ChaseActorMissing{}})},
      {"the creature's axis is unresolved",
       [](ChasingWalker& g, WanderNearPrivateState&) {
         g.chaser().actor_common_axis = ecs::RetailRuntimeValue<ecs::CommonAxisDescriptor>::unresolved();
       },
       runtime("Chase actor axis")},
  };
  for (const Case& c : cases) {
    ChasingWalker g;
    WanderNearPrivateState state = g.chase()->private_state;
    c.setup(g, state);
    const entity::Entity* before = g.store.find_entity(ID);
    const std::array<float, 3> position = before != nullptr ? before->position.world() : std::array<float, 3>{};
    const ChaseStepResult r = step(g, state);
    EXPECT_EQ(r, c.expected) << c.what << ": " << text(r);
    EXPECT_EQ(g.fx.random.state, 9u) << c.what;
    if (const entity::Entity* after = g.store.find_entity(ID)) {
      EXPECT_EQ(after->position, position) << c.what;
    }
  }
}

// The axis test, on the creature's raw position before it moves against the
// target's: a frame in range goes on to the controller, one out of range is
// `OutOfRange` after the creature has walked its frame.
TEST(ChaseMoverStep, TheAxisLimitIsTestedBeforeTheMove) {
  struct Case {
    const char* what;
    std::int32_t limit;
    RawPositionWords actor;
    RawPositionWords target;
    bool in_range;
  };
  constexpr std::int16_t X = 0x4000, Y = 384, Z = 0x4000;
  const Case cases[] = {
      {"limit 0: any distance", 0, {X, Y, Z}, {X + 0x3000, Y + 0x2000, Z - 0x3000}, true},
      {"limit 256: 255 on every axis", 256, {X, Y, Z}, {X + 255, Y + 255, Z - 255}, true},
      {"limit 256: 256 on x", 256, {X, Y, Z}, {X + 256, Y, Z}, false},
      {"limit 256: 256 on y", 256, {X, Y, Z}, {X, Y - 256, Z}, false},
      {"limit 256: 256 on z", 256, {X, Y, Z}, {X, Y, Z + 256}, false},
      {"0x7FF0 against 0x8010 is 32 apart: limit 33", 33, {0x7FF0, Y, Z}, {static_cast<std::int16_t>(0x8010), Y, Z},
       true},
      {"0x7FF0 against 0x8010 is 32 apart: limit 32", 32, {0x7FF0, Y, Z}, {static_cast<std::int16_t>(0x8010), Y, Z},
       false},
      {"a limit of 2^31 is never met", std::numeric_limits<std::int32_t>::min(), {X, Y, Z}, {X, Y, Z}, false},
      {"2^31 - 1 always is", std::numeric_limits<std::int32_t>::max(), {X, Y, Z}, {X + 0x3F00, Y, Z}, true},
  };
  for (const Case& c : cases) {
    ChasingWalker g(c.target, c.limit);
    // Raw words above 0x7FFF stand for positions past 128 world units.
    const auto unsigned_raw = [](std::int16_t w) { return static_cast<std::int32_t>(static_cast<std::uint16_t>(w)); };
    place(g.chaser(), unsigned_raw(c.actor[0]), c.actor[1], unsigned_raw(c.actor[2]));
    place(g.target(), unsigned_raw(c.target[0]), c.target[1], unsigned_raw(c.target[2]));
    const std::array<float, 3> velocity = g.chaser().velocity;
    WanderNearPrivateState state = g.chase()->private_state;
    const ChaseStepResult r = step(g, state);
    ASSERT_TRUE(r.has_value()) << c.what << ": " << text(r);
    if (c.in_range) {
      EXPECT_FALSE(r->tagged) << c.what << ": " << text(r);
      EXPECT_TRUE(r->controller_write) << c.what;
    } else {
      EXPECT_EQ(r->tagged, ChaseTargetIdentity::OutOfRange) << c.what;
    }
    // Either way the creature walked its frame toward the target.
    EXPECT_NE(g.chaser().velocity, velocity) << c.what;
  }
}

// After a frame that ends in range, the controller drives by the x and z
// distances: far (1024 on either) and near (within 895 on both) at the
// type's speed, near also backing off; in between at speed 1.
TEST(ChaseMoverStep, TheControllerDrivesByTheDistanceAfterTheMove) {
  struct Case {
    std::int16_t dx;
    std::int16_t dz;
    bool type_speed;
    bool backs_off;
  };
  constexpr Case cases[] = {
      {895, 895, true, true},     {-895, 0, true, true},  {896, 0, false, false},
      {1023, 0, false, false},    {0, -1023, false, false}, {1024, 0, true, false},
      {0, 1024, true, false},     {1024, 895, true, false},
  };
  for (const Case& c : cases) {
    ChasingWalker g({static_cast<std::int16_t>(0x4000 + c.dx), 384, static_cast<std::int16_t>(0x4000 + c.dz)});
    WanderNearPrivateState state = g.chase()->private_state;
    const ChaseStepResult r = step(g, state, &standing_still);
    ASSERT_TRUE(r.has_value()) << c.dx << "," << c.dz << ": " << text(r);
    const std::int32_t type_speed = (*g.w.metadata.propulsion.known_value())->target_speed_base_raw;
    const std::int32_t speed = c.type_speed ? type_speed : 1;
    const ChaseTargetControllerWrite write{speed, c.backs_off ? std::optional<std::int32_t>(-1) : std::nullopt};
    EXPECT_EQ(*r, ChaseTargetCallbackResult::go_on(write)) << c.dx << "," << c.dz << ": " << text(r);
    const entity::SubAPropulsionRuntime& drive = **g.chaser().propulsion_runtime.known_value();
    EXPECT_EQ(drive.target_speed_raw, ecs::RetailRuntimeValue<std::int32_t>::known(speed));
    EXPECT_EQ(drive.direction_multiplier, c.backs_off ? -1.0f : 1.0f) << c.dx << "," << c.dz;
    EXPECT_EQ(state.direction, c.backs_off ? -1 : 1) << c.dx << "," << c.dz;
  }
}

// The ends of a frame that are not the controller's: a mover block, a frame
// ended at its prelude, and each of the controller's own failures.
TEST(ChaseMoverStep, MoverAndControllerFailures) {
  struct Case {
    const char* what;
    void (*setup)(ChasingWalker&);
    ChaseMover move;
    ChaseStepResult expected;
  };
  const Case cases[] = {
      {"the mover's metadata check refuses", [](ChasingWalker&) { Type107::metadata_refused = true; },
       &mover::run_with, std::unexpected(ChaseTargetLivePrimaryError{NativeGroundActorBlock::metadata()})},
      {"the mover's allocation check refuses",
       [](ChasingWalker& g) { g.kit.state().refused_ids.insert(ID); }, &mover::run_with,
       std::unexpected(ChaseTargetLivePrimaryError{NativeGroundActorBlock::allocation()})},
      {"a prelude end in range", [](ChasingWalker&) {}, &ended_at_prelude,
       tagged(ChaseTargetIdentity::InRangeZeroMover)},
      {"a prelude end out of range",
       [](ChasingWalker& g) {
         g.chaser().actor_common_axis = ecs::RetailRuntimeValue<ecs::CommonAxisDescriptor>::known({16, 0});
       },
       &ended_at_prelude, tagged(ChaseTargetIdentity::OutOfRange)},
      {"no row of the type in the store", [](ChasingWalker& g) { g.store.type_metadata.clear(); }, &mover::run_with,
       runtime("Chase component topology")},
      {"the type's row has no topology",
       [](ChasingWalker& g) {
         g.store.type_metadata[107].topology = ecs::RetailRuntimeValue<ecs::CommonMoverComponentTopology>::unresolved();
       },
       &mover::run_with, runtime("Chase component topology")},
      {"the target leaves during the frame", [](ChasingWalker&) {}, &target_leaves,
       runtime("Chase post-mover target")},
      {"the type has no drive descriptor",
       [](ChasingWalker& g) {
         g.store.type_metadata[107].propulsion =
             ecs::RetailOptional<ecs::SubAPropulsionDescriptor>::known(std::nullopt);
       },
       &mover::run_with, runtime("Chase Sub-A descriptor")},
      {"the creature has lost its drive", [](ChasingWalker&) {}, &drive_lost, runtime("Chase Sub-A runtime")},
      {"without Sub-H the controller leaves the drive alone",
       [](ChasingWalker& g) { g.store.type_metadata[107].topology.known_value()->sub_h = false; }, &mover::run_with,
       ChaseTargetCallbackResult::go_on()},
  };
  for (const Case& c : cases) {
    ChasingWalker g;
    c.setup(g);
    WanderNearPrivateState state = g.chase()->private_state;
    const ChaseStepResult r = step(g, state, c.move);
    Type107::metadata_refused = false;
    EXPECT_EQ(r, c.expected) << c.what << ": " << text(r);
  }
}

// The mover rewrites the route state it is handed: the chase's copy carries
// the target the frame steered to.
TEST(ChaseMoverStep, TheFrameSteersForTheTarget) {
  ChasingWalker g({0x4800, 384, 0x4400});
  WanderNearPrivateState state = g.chase()->private_state;
  const ChaseStepResult r = step(g, state);
  ASSERT_TRUE(r.has_value()) << text(r);
  EXPECT_EQ(state.tracked_entity_handle, TARGET);
  EXPECT_EQ(state.target_position_raw, (RawPositionWords{0x4800, 384, 0x4400}));
}

// --- the chase task's frame ---------------------------------------------------------------

using actor_task_owner::ActorTaskSlot;
using F = actor_task_dispatcher::ActorTaskRuntimeFamily;

// The walker chasing a target 48 world units off on x with no axis limit: a
// frame that goes on in the far band.
struct FarChase : ChasingWalker {
  FarChase() : ChasingWalker({0x7000, 384, 0x4000}) {}
  live::PrimaryStepResult tick(std::uint32_t step_micros = 20000) {
    NativeGroundStepInput input = step_input();
    input.step_micros = step_micros;
    return tick_primary<Type107>(store, ID, input, fx);
  }
  // The tick with the chase step replaced by `step`.
  template <class Step>
  live::PrimaryStepResult tick_with(Step&& step) {
    return detail::tick_chase_over(mover::ground_mover_profile<Type107>(), store, ID, 20000,
                                   [&](WanderNearPrivateState& s, entity::EntityManager& m, std::uint32_t type) {
                                     EXPECT_EQ(type, 107u);
                                     return step(s, m);
                                   });
  }
  bool visit_open() { return chaser().actor_tasks.wrappers().find(chase_id())->flags.in_callback; }
};

// The chase's time grows by whole milliseconds before the step runs; past
// 5000 ms the frame asks for a new behaviour.
TEST(ChaseTick, TheChaseEndsPastFiveSeconds) {
  struct Case {
    std::uint32_t elapsed_ms;
    std::uint32_t step_micros;
    std::uint32_t elapsed_after;
    bool reselect;
  };
  constexpr Case cases[] = {
      {4990, 9999, 4999, false},
      {4999, 1000, 5000, false},
      {5000, 1000, 5001, true},
      {4999, 1999, 5000, false},
      {0, 20000, 20, false},
      {0xFFFFFFFFu, 1000, 0, false},  // the count wraps
  };
  for (const Case& c : cases) {
    FarChase g;
    g.chase()->lifetime.elapsed_ms = c.elapsed_ms;
    const live::PrimaryStepResult r = g.tick(c.step_micros);
    ASSERT_TRUE(r.has_value()) << c.elapsed_ms << ": " << debug_text(r.error());
    EXPECT_EQ(*r, c.reselect) << c.elapsed_ms << " + " << c.step_micros;
    EXPECT_EQ(g.chase()->lifetime.elapsed_ms, c.elapsed_after) << c.elapsed_ms << " + " << c.step_micros;
    EXPECT_FALSE(g.visit_open());
  }
  // Steps under a millisecond never count, however many frames pass.
  FarChase g;
  g.chase()->lifetime.elapsed_ms = 4000;
  for (int k = 0; k < 100; ++k) ASSERT_EQ(g.tick(999), live::PrimaryStepResult(false)) << k;
  EXPECT_EQ(g.chase()->lifetime.elapsed_ms, 4000u);
}

// A tagged verdict ends the chase on its frame, whatever its time, unless the
// step retired the task: then the frame asks for nothing.
TEST(ChaseTick, TaggedVerdictsAndRetiredTasks) {
  {
    FarChase g;
    g.chaser().actor_common_axis = ecs::RetailRuntimeValue<ecs::CommonAxisDescriptor>::known({16, 0});
    EXPECT_EQ(g.tick(), live::PrimaryStepResult(true));  // OutOfRange at 20 ms
    EXPECT_EQ(g.chase()->lifetime.elapsed_ms, 20u);
  }
  {
    FarChase g;
    g.target().live = 0;
    EXPECT_EQ(g.tick(999), live::PrimaryStepResult(true));  // InvalidTarget at 0 ms
    EXPECT_EQ(g.chase()->lifetime.elapsed_ms, 0u);
  }
  struct Case {
    const char* what;
    std::uint32_t elapsed_ms;
    ChaseTargetCallbackResult result;
  };
  const Case retired[] = {
      {"tagged", 0, ChaseTargetCallbackResult::tag(ChaseTargetIdentity::OutOfRange)},
      {"past its time", 6000, ChaseTargetCallbackResult::go_on()},
  };
  for (const Case& c : retired) {
    FarChase g;
    g.chase()->lifetime.elapsed_ms = c.elapsed_ms;
    const auto id = g.chase_id();
    const live::PrimaryStepResult r = g.tick_with([&](WanderNearPrivateState&, entity::EntityManager& m) {
      m.find_entity(ID)->actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Primary);
      return ChaseStepResult(c.result);
    });
    EXPECT_EQ(r, live::PrimaryStepResult(false)) << c.what;
    EXPECT_EQ(g.chaser().actor_tasks.wrappers().find(id), nullptr) << c.what;  // reclaimed at the visit's end
  }
}

// A step's failure is the frame's block, after the step's copy went back
// into the task and the visit ended.
TEST(ChaseTick, StepFailuresAreBlocksAfterTheWriteBack) {
  struct Case {
    ChaseTargetLivePrimaryError error;
    NativeGroundActorBlock block;
  };
  const Case cases[] = {
      {NativeGroundActorBlock::metadata(), NativeGroundActorBlock::metadata()},
      {clp::ChaseActorMissing{}, NativeGroundActorBlock::allocation()},
      {clp::ChaseUnresolved{"Chase Sub-A runtime"}, NativeGroundActorBlock::runtime("Chase Sub-A runtime")},
  };
  for (const Case& c : cases) {
    FarChase g;
    const live::PrimaryStepResult r = g.tick_with([&](WanderNearPrivateState& s, entity::EntityManager&) {
      s.target_position_raw = {1, 2, 3};
      s.direction = -1;
      return ChaseStepResult(std::unexpected(c.error));
    });
    EXPECT_EQ(r, live::PrimaryStepResult(std::unexpected(c.block))) << debug_text(c.block);
    EXPECT_EQ(g.chase()->private_state.target_position_raw, (RawPositionWords{1, 2, 3}));
    EXPECT_EQ(g.chase()->private_state.direction, -1);
    EXPECT_EQ(g.chase()->lifetime.elapsed_ms, 20u);
    EXPECT_FALSE(g.visit_open());
  }
}

// Outside its pursuit graph, or with its chase not there to visit, the
// creature's frame is `Graph` and its chase's time stands still.
TEST(ChaseTick, OutsideThePursuitGraphNothingCounts) {
  struct Case {
    const char* what;
    void (*setup)(FarChase&);
  };
  const Case cases[] = {
      {"not the profile's creature", [](FarChase& g) { g.kit.state().refused_ids.insert(ID); }},
      {"a Secondary task",
       [](FarChase& g) {
         g.chaser().actor_tasks.replace_prepared_with_retirement(
             ActorTaskSlot::Secondary, actor_task_dispatcher::ActorTaskRuntime::make<F::GuardLocationAcquisition>());
       }},
      {"aiming at another entity",
       [](FarChase& g) {
         g.chaser().actor_tasks.replace_prepared_with_retirement(
             ActorTaskSlot::Tertiary, actor_task_dispatcher::ActorTaskRuntime::make<F::AimAndFire>());
       }},
      {"no style", [](FarChase& g) {
         auto context = *g.chaser().behavior_context.known_value();
         context->active_style.style = entity_behavior::InitializerFailureFallback{};
         g.chaser().behavior_context = ecs::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(*context);
       }},
  };
  for (const Case& c : cases) {
    FarChase g;
    c.setup(g);
    EXPECT_EQ(g.tick(), live::PrimaryStepResult(std::unexpected(NativeGroundActorBlock::graph()))) << c.what;
    EXPECT_EQ(g.chase()->lifetime.elapsed_ms, 0u) << c.what;
  }
  // A chase already inside its visit is not visited again: a tick from
  // within the step is `Graph` and counts nothing.
  FarChase g;
  std::optional<live::PrimaryStepResult> nested;
  const live::PrimaryStepResult outer = g.tick_with([&](WanderNearPrivateState&, entity::EntityManager&) {
    nested = g.tick();
    return ChaseStepResult(ChaseTargetCallbackResult::go_on());
  });
  EXPECT_EQ(outer, live::PrimaryStepResult(false));
  EXPECT_EQ(nested, live::PrimaryStepResult(std::unexpected(NativeGroundActorBlock::graph())));
  EXPECT_EQ(g.chase()->lifetime.elapsed_ms, 20u);
  // The creature not in the store.
  FarChase gone;
  const std::uint32_t ids[] = {ID};
  gone.store.remove_live_entity_ids(ids);
  EXPECT_EQ(gone.tick(), live::PrimaryStepResult(std::unexpected(NativeGroundActorBlock::graph())));
}

// A stop raised in the step goes on once the copy is back and the visit is
// over; when the creature or its task went meanwhile it is dropped, with
// one line under --verbose, and the frame is `Allocation` or `Graph`.
TEST(ChaseTick, AStopInTheStepOutlivesTheVisit) {
  {
    FarChase g;
    EXPECT_THROW(g.tick_with([](WanderNearPrivateState& s, entity::EntityManager&) -> ChaseStepResult {
      s.direction = -1;
      qel_core::fatal_stop("Sub-D state");
    }),
                 qel_core::FatalStop);
    EXPECT_EQ(g.chase()->private_state.direction, -1);
    EXPECT_EQ(g.chase()->lifetime.elapsed_ms, 20u);
    EXPECT_FALSE(g.visit_open());
  }
  struct Case {
    const char* what;
    void (*leave)(entity::EntityManager&);
    NativeGroundActorBlock block;
  };
  const Case cases[] = {
      {"the creature leaves",
       [](entity::EntityManager& m) {
         const std::uint32_t ids[] = {ID};
         m.remove_live_entity_ids(ids);
       },
       NativeGroundActorBlock::allocation()},
      {"its task's visit is ended",
       [](entity::EntityManager& m) {
         entity::Entity& e = *m.find_entity(ID);
         e.actor_tasks.finish_exact_visit(*e.actor_tasks.task_in_slot(ActorTaskSlot::Primary));
       },
       NativeGroundActorBlock::graph()},
  };
  for (const Case& c : cases) {
    FarChase g;
    qel_core::VERBOSE.store(true);
    testing::internal::CaptureStderr();
    const live::PrimaryStepResult r = g.tick_with([&](WanderNearPrivateState&, entity::EntityManager& m) -> ChaseStepResult {
      c.leave(m);
      qel_core::fatal_stop("Sub-D state");
    });
    const std::string said = testing::internal::GetCapturedStderr();
    qel_core::VERBOSE.store(false);
    EXPECT_EQ(r, live::PrimaryStepResult(std::unexpected(c.block))) << c.what;
    EXPECT_NE(said.find("chase of actor 30"), std::string::npos) << c.what << ": " << said;
    EXPECT_NE(said.find("Sub-D state"), std::string::npos) << c.what << ": " << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << c.what << ": " << said;
  }
}

}  // namespace qel_game::native_ground_actor::search::search_test
