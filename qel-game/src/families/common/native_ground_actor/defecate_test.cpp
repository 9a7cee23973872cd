/*
 * Drives the wander step, the emission planner and the terrain step against small built worlds,
 * and pins results, generator states and task clocks to exact numbers. A case seeds the generator,
 * sets up one actor, runs a step bound to a test profile and then reads back what the step left in
 * the task, the particle pool or the recording writer. The generator state doubles as a draw
 * counter: an expected state after a step proves how many draws were taken and in what order.
 * Failure cases also check that the visit flag is clear again and whether the clock had moved,
 * which shows how far the step got before it gave up.
 */
#include "qel_game/families/common/native_ground_actor/defecate.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/native_ground_actor/frame_steps.hpp"
#include "testkit/doubles/slotted_ground_profiles.hpp"
#include "testkit/ground_walker.hpp"
#include "testkit/infection_actor.hpp"

namespace qel_game::native_ground_actor::defecate::defecate_test {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using testkit::GroundWalker;
using testkit::InfectionActorWorld;
using wander_near_location::RawPositionWords;
using Type107 = testkit::WalkerProfile<107>;
using KitType31 = testkit::KitType31;
namespace dm = defecate_morbex;
// Both are constants because they serve as template arguments of `make` and `get_if`.
constexpr auto WANDER = ActorTaskRuntimeFamily::DefecateMorbexWander;
constexpr auto TERRAIN = ActorTaskRuntimeFamily::DefecateMorbexTerrain;

// The generator states the tables start from, each named by what its first draw does.
constexpr std::uint32_t GATE_KEEPS = 3536188993u;   // first draw 0x00010000: bit 16 set
// The gate looks at bits 16 to 21 of the draw, so one value in 64 fires it. 0x00400000 has bit 22
// set and still fires, which shows that higher bits do not count.
constexpr std::uint32_t GATE_FIRES = 4138792513u;   // first draw 0x00400000: bits 16-21 clear
// The detailed chance compares the draw's upper 16 bits with a quarter of the frame's
// microseconds. These two seeds straddle the limit of a 20000 us frame: 20000 / 4 = 5000.
constexpr std::uint32_t CHANCE_4999 = 4098094657u;  // first draw >> 16 is 4999
constexpr std::uint32_t CHANCE_5000 = 630781505u;   // first draw >> 16 is 5000
// The same pair for a 125000 us frame, whose limit is 125000 / 4 = 31250.
constexpr std::uint32_t CHANCE_31249 = 1779824193u;  // first draw >> 16 is 31249
constexpr std::uint32_t CHANCE_31250 = 2607478337u;  // first draw >> 16 is 31250
// The two ends of the 16-bit range, for a limit of 0 and for one above every draw.
constexpr std::uint32_t DRAW_0 = 2708534849u;      // first draw 0
constexpr std::uint32_t DRAW_FFFF = 1880880705u;   // first draw 0xFFFF0000
// A draw is the whole new state, state * 214013 + 2531011 modulo 2^32. From 0 the first is 2531011
// (0x00269EC3) and the second 505908858 (0x1E27A27A); the expected offsets below come from these
// two.
constexpr std::uint32_t AFTER_TWO_DRAWS_FROM_0 = 505908858u;

// --- the wander -------------------------------------------------------------------------------

// A walker whose Primary task is the infection wander, at raw (x, 384, z).
struct Wandering : GroundWalker {
  // Takes raw units of 1/256, so x = 0x4000 puts the actor at 64.0. The task starts from the
  // walker's ready private state with just the target position replaced, and it must go into the
  // Primary slot before `task()` is called.
  Wandering(std::int32_t x, std::int32_t z, RawPositionWords target, std::uint32_t seed) {
    actor().position = {static_cast<float>(x) / 256.0f, 384.0f / 256.0f, static_cast<float>(z) / 256.0f};
    DefecateMorbexWanderTaskState task;
    task.private_state = w.target;
    task.private_state.target_position_raw = target;
    actor().actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary, ActorTaskRuntime::make<WANDER>(task));
    fx.random.state = seed;
  }
  // Goes from slot to task id to wrapper to state and dereferences at each step without a check.
  // It may therefore be called only while the Primary slot holds a wander task, not after a case
  // has emptied the slot or put another family there.
  const DefecateMorbexWanderTaskState& task() {
    const auto id = *actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    return *actor().actor_tasks.wrappers().find(id)->state->get_if<WANDER>();
  }
  // The wrappers are reached through a const view; the cast lets a test preset the clock before
  // the step runs.
  DefecateMorbexWanderTaskState& task_mut() { return const_cast<DefecateMorbexWanderTaskState&>(task()); }
  // The flag is set while a step works on the task. It has to be false again once the step
  // returns, on failure too, because a task still marked as in a visit is refused in the next
  // frame.
  bool in_visit() {
    const auto id = *actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    return actor().actor_tasks.wrappers().find(id)->flags.in_callback;
  }
};

// The retarget, seen through a mover that refuses to run: the task keeps
// the rule's target, its clock and the draws all the same.
TEST(DefecateWander, RetargetsAroundTheCreatureBeforeTheMover) {
  // Expected offsets follow from the draws, x first and then z: the draw shifted right by 19,
  // minus 4096, which gives -4096 to 4095. From state 0, 0x00269EC3 >> 19 is 4, so x moves by
  // -4092; 0x1E27A27A >> 19 is 964, so z moves by -3132. A new target also takes the creature's
  // own height, hence 384.
  struct Case {
    const char* what;
    std::int32_t x, z;
    RawPositionWords target;
    std::uint32_t seed;
    RawPositionWords expected_target;
    std::uint32_t expected_seed;
  };
  // 2000 away on x and 2900 on z from the creature at (1000, 2100), so beyond 768 on both axes.
  constexpr RawPositionWords FAR{3000, 0, 5000};
  // One axis under 768 is enough to count as near, and a near target is replaced at once with two
  // draws and no gate draw. A far target costs one gate draw, and two more follow only if the gate
  // fires. Distances wrap at 16 bits: 65500 is stored as -36, and 100 - (-36) = 136.
  const Case cases[] = {
      {"a new task's target is the creature: offsets -4092 and -3132 from state 0", 1000, 2100, {1000, 384, 2100}, 0,
       {1000 - 4092, 384, 2100 - 3132}, AFTER_TWO_DRAWS_FROM_0},
      {"767 on x is near", 1000, 2100, {1767, 0, 2868}, 0, {1000 - 4092, 384, 2100 - 3132}, AFTER_TWO_DRAWS_FROM_0},
      {"768 on both axes is far: one draw, the gate keeps", 1000, 2100, {1768, 0, 2868}, GATE_KEEPS, {1768, 0, 2868},
       0x00010000},
      {"x 100 against 65500 is 136 apart, so near", 100, 2100, {static_cast<std::int16_t>(65500 - 65536), 0, 7100}, 0,
       {100 - 4092, 384, 2100 - 3132}, AFTER_TWO_DRAWS_FROM_0},
      {"far, the gate fires: three draws", 1000, 2100, FAR, GATE_FIRES, {1000 + 4076, 384, 2100 - 3060}, 543657594u},
  };
  for (const Case& c : cases) {
    Wandering g(c.x, c.z, c.target, c.seed);
    // The refusal flag is static and shared by every test that uses this profile. It is cleared
    // straight after the call, ahead of the first ASSERT, since a failing ASSERT leaves the
    // function and would let the refusal leak into later tests.
    Type107::metadata_refused = true;
    const StepResult r = primary<Type107>(g.actor(), g.step_input(), g.fx);
    Type107::metadata_refused = false;
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), NativeGroundActorBlock::metadata()) << c.what;
    EXPECT_EQ(g.task().private_state.target_position_raw, c.expected_target) << c.what;
    EXPECT_EQ(g.fx.random.state, c.expected_seed) << c.what;
    // The mover refused, yet the 20 ms are on the clock: time and target are committed first and
    // are not rolled back.
    EXPECT_EQ(g.task().elapsed_ms, 20u) << c.what;
    EXPECT_FALSE(g.in_visit()) << c.what;
  }
}

TEST(DefecateWander, AsksForANewBehaviourFrom2001Milliseconds) {
  // `elapsed_ms` is the clock before the step and `elapsed_after` the clock once the step has
  // added its whole milliseconds.
  struct Case {
    const char* what;
    std::uint32_t elapsed_ms;
    std::uint32_t step_micros;
    bool reselect;
    std::uint32_t elapsed_after;
  };
  // The limit is tested on the sum: 1981 + 20 = 2001 asks for a new behaviour, 1980 + 20 = 2000
  // does not. 999 us divide down to 0 ms and the rest is dropped. The 32-bit clock wraps,
  // 0xFFFFFFF0 + 20 = 4, and a wrapped clock counts as young again.
  const Case cases[] = {
      {"2000 goes on", 1980, 20000, false, 2000},
      {"2001 reselects", 1981, 20000, true, 2001},
      {"999 us add nothing", 2000, 999, false, 2000},
      {"the clock wraps", 0xFFFFFFF0u, 20000, false, 4},
  };
  for (const Case& c : cases) {
    // The target is 4096 raw units off on both axes, so it is far. Seed 9 draws 0x004402A8, whose
    // bit 18 is set, so the gate keeps the target and the creature has somewhere to walk.
    Wandering g(0x4000, 0x4000, {0x5000, 0, 0x5000}, 9);
    g.task_mut().elapsed_ms = c.elapsed_ms;
    NativeGroundStepInput input = g.step_input();
    input.step_micros = c.step_micros;
    const std::array<float, 3> before = g.actor().velocity;
    const StepResult r = primary<Type107>(g.actor(), input, g.fx);
    ASSERT_TRUE(r.has_value()) << c.what << ": " << debug_text(r.error());
    EXPECT_EQ(*r, c.reselect) << c.what;
    EXPECT_EQ(g.task().elapsed_ms, c.elapsed_after) << c.what;
    // A changed velocity proves that the mover really ran, also in the frame that asks for a new
    // behaviour.
    EXPECT_NE(g.actor().velocity, before) << c.what;
    // The mover's working target is the task's now.
    EXPECT_EQ(g.actor().kl_mover->sub_l_target_raw, g.task().private_state.target_position_raw) << c.what;
    EXPECT_FALSE(g.in_visit()) << c.what;
  }
}

// A profile whose allocation check retires the Primary task, as a mover
// effect that ends the creature's task would.
struct RetiringType107 : testkit::WalkerProfile<107> {
  // The check receives a const actor, so the cast is needed to take the task away in the middle of
  // the mover's frame.
  static bool allocation_authenticates(const entity::Entity& e) {
    const_cast<entity::Entity&>(e).actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Primary);
    // The base profile still gives the verdict, so the failure the test sees comes from the lost
    // task and not from an allocation refusal.
    return testkit::WalkerProfile<107>::allocation_authenticates(e);
  }
};

TEST(DefecateWander, TasksItCannotVisitAreGraph) {
  // Each setup breaks the Primary task in one way before the step is called.
  struct Case {
    const char* what;
    void (*setup)(Wandering&);
  };
  const Case cases[] = {
      {"empty Primary slot",
       [](Wandering& g) { g.actor().actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Primary); }},
      {"task already in a visit",
       [](Wandering& g) {
         const auto id = *g.actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary);
         // Sets the flag by hand, as if a visit of this task were still open. The step must refuse
         // to enter it a second time.
         const_cast<actor_task_owner::ActorTaskWrapper<ActorTaskRuntime>*>(g.actor().actor_tasks.wrappers().find(id))
             ->flags.in_callback = true;
       }},
  };
  for (const Case& c : cases) {
    Wandering g(0x4000, 0x4000, {0x5000, 0, 0x5000}, 9);
    c.setup(g);
    const StepResult r = primary<Type107>(g.actor(), g.step_input(), g.fx);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), NativeGroundActorBlock::graph()) << c.what;
    // Seed 9 is untouched, so the refusal comes before the retarget takes its first draw.
    EXPECT_EQ(g.fx.random.state, 9u) << c.what;
  }

  // Retired while the mover ran: `Graph`, whatever the mover gave, and the wrapper is gone.
  Wandering retired(0x4000, 0x4000, {0x5000, 0, 0x5000}, 9);
  // The task disappears during its own visit, so there is nothing left to write the target back
  // to.
  const StepResult r = primary<RetiringType107>(retired.actor(), retired.step_input(), retired.fx);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), NativeGroundActorBlock::graph());
  // A retired wrapper stays until its visit ends and is dropped then; one left here would mean the
  // visit was never closed.
  EXPECT_TRUE(retired.actor().actor_tasks.wrappers().empty());

  // Another family's task in the slot is a state the frame never hands the step.
  Wandering other(0x4000, 0x4000, {0x5000, 0, 0x5000}, 9);
  // A wrong family is treated as a broken invariant, not as a refusal: the step stops the program
  // instead of returning a block.
  other.actor().actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                                              ActorTaskRuntime::make<ActorTaskRuntimeFamily::RunAway>());
  try {
    (void)primary<Type107>(other.actor(), other.step_input(), other.fx);
    // Reached only if the step returns normally; without it the test would pass when no stop is
    // raised.
    ADD_FAILURE() << "no stop";
  } catch (const qel_core::FatalStop& stop) {
    EXPECT_STREQ(stop.what(), "internal error: entered unreachable code");
  }
}

// The frame's tag-24 step is the wander of the actor's own profile.
TEST(DefecateWander, TheShippedFrameStepsWalkIt) {
  Wandering g(0x4000, 0x4000, {0x5000, 0, 0x5000}, 9);
  entity::EntityManager store;
  store.append_live_entity(g.actor());
  const NativeGroundStepInput input = g.step_input();
  const NativeGroundStepEnvironment environment{.metadata = g.w.metadata, .terrain = g.w.terrain, .draw = true,
                                                .step_micros = 20000, .world_fx = &g.fx, .elapsed_micros = 20000,
                                                .game_tick = 0};
  // Goes through the step table that the frame uses, with the mover profile handed over as a
  // pointer instead of a template argument. The results are read from the store's entity, since
  // the step finds its actor by id.
  const live::GroundPrimaryResult r = live::shipped_frame_steps().primary(
      live::GroundPrimaryStep::DefecateWander,
      {.manager = store, .entity_id = GroundWalker::ID, .input = input, .environment = environment,
       .world_fx = g.fx, .step_micros = 20000, .draw = true, .mover = &mover::ground_mover_profile<Type107>()});
  ASSERT_TRUE(r.has_value()) << debug_text(r.error());
  // `Kind::Reselect` says which sort of answer this is, and the flag holds its value. It is false
  // here because the clock stands at 20 ms, far below 2001.
  EXPECT_EQ(r->kind, live::GroundPrimaryAnswer::Kind::Reselect);
  EXPECT_FALSE(r->reselect);
  const auto id = *store.find_entity(GroundWalker::ID)->actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  EXPECT_EQ(store.find_entity(GroundWalker::ID)->actor_tasks.wrappers().find(id)->state->get_if<WANDER>()->elapsed_ms,
            20u);
}

// --- the planner ------------------------------------------------------------------------------

TEST(DefecatePlan, CoarseFramesWriteACellWithinOneOfTheCreatures) {
  // A cell is the high byte of z followed by the high byte of x, so the creature at (0x1234,
  // 0x5678) stands in 0x5612.
  struct Case {
    std::uint16_t x, z;
    std::uint16_t cell;
    std::array<std::uint16_t, 2> position;
  };
  // The offsets fit a draw shifted right by 23, minus 256, with z drawn first. From state 0 the
  // first draw gives 0, so z moves by -256: 0x5678 becomes 0x5578. The second gives 60, so x moves
  // by -196: 0x1234 becomes 0x1170, and the cell is 0x5511. A span of -256 to 255 can change the
  // high byte by one at most. In the second row x wraps in 16 bits, 0x0040 - 0xC4 = 0xFF7C.
  const Case cases[] = {
      {0x1234, 0x5678, 0x5511, {0x1170, 0x5578}},
      {0x0040, 0xFFC0, 0xFEFF, {0xFF7C, 0xFEC0}},  // across the world's edge
  };
  for (const Case& c : cases) {
    InfectionActorWorld world(c.x, 0x0200, c.z);
    world.fx.random.state = 0;
    const PlanResult plan = plan_callback(world.actor(), world.cache, world.fx, 1, 20000);
    ASSERT_TRUE(plan.has_value()) << c.x;
    EXPECT_EQ(*plan, dm::DefecateMorbexCallbackPlan(dm::plan::CoarseTerrainMutation{{c.cell, c.position, true}}))
        << c.x;
    EXPECT_EQ(world.fx.random.state, AFTER_TWO_DRAWS_FROM_0) << c.x;
  }
}

TEST(DefecatePlan, DetailedChanceGrowsWithTheFrame) {
  // The burst is thrown when the draw's upper half is strictly below a quarter of the frame time.
  // A longer frame thus has a proportionally larger chance, which keeps the rate over time about
  // the same at different frame rates.
  struct Case {
    const char* what;
    std::uint32_t elapsed_micros;
    std::uint32_t seed;
    bool emits;
  };
  // At 0 us the limit is 0 and no draw lies below it. At 262144 us it is 65536, above the largest
  // draw of 0xFFFF, so the burst is certain.
  const Case cases[] = {
      {"20 ms, 4999 < 5000", 20000, CHANCE_4999, true},
      {"20 ms, 5000 is not below", 20000, CHANCE_5000, false},
      {"the 125 ms cap, 31249 < 31250", 125000, CHANCE_31249, true},
      {"the 125 ms cap, 31250 is not below", 125000, CHANCE_31250, false},
      {"0 us never", 0, CHANCE_4999, false},
      {"0 us never, even a draw of 0", 0, DRAW_0, false},
      {"262144 us always, even a draw of 0xFFFF", 262144, DRAW_FFFF, true},
  };
  for (const Case& c : cases) {
    InfectionActorWorld world;
    world.fx.random.state = c.seed;
    const PlanResult plan = plan_callback(world.actor(), world.cache, world.fx, 0, c.elapsed_micros);
    ASSERT_TRUE(plan.has_value()) << c.what << ": " << debug_text(plan.error());
    EXPECT_EQ(std::holds_alternative<dm::plan::DetailedParticle>(*plan), c.emits) << c.what;
    // A lost chance is a plan of its own, not an error.
    if (!c.emits) {
      EXPECT_TRUE(std::holds_alternative<dm::plan::DetailedChanceRejected>(*plan)) << c.what;
    }
    // The draw is taken even when the outcome is already settled, as at 0 us. Skipping it would
    // shift every later draw of a run and break its repeatability.
    EXPECT_EQ(world.fx.random.state, c.seed * 214013u + 2531011u) << c.what;  // one draw
  }
}

// The burst starts one model extent behind the body, 100 raw units up; the
// slot comes from bits 13 and 14 alone.
TEST(DefecatePlan, DetailedParticleLeavesOneExtentBehindTheBody) {
  // `extent` is used only in the failure message; the expected positions already contain it.
  struct Case {
    const char* what;
    std::uint32_t state_bits;
    std::uint16_t extent;  // the selected slot's model
    std::array<std::int32_t, 3> forward;
    std::array<std::uint16_t, 3> position;
    bool no_impact;
  };
  // Half of full length, as the basis vectors are fixed point with 2^31 standing for 1.
  constexpr std::int32_t HALF = 1 << 30;
  // The slot index is bit 13 times 2 plus bit 14. The step back is extent * forward / 2^31,
  // rounded down and then subtracted, so 300 at +half gives -150. Odd extents show the rounding:
  // 301 at -half is -150.5, rounded to -151, which moves z by +151, while 303 at +half is 151.5,
  // rounded to 151. Only y gets the extra 100.
  const Case cases[] = {
      {"slot 0, forward +x", 0, 300, {HALF, 0, 0}, {0x1234 - 150, 0x0200 + 100, 0x5678}, false},
      {"bit 14 alone: slot 1", 0x4000, 301, {0, 0, -HALF}, {0x1234, 0x0200 + 100, 0x5678 + 151}, false},
      {"bit 13 alone: slot 2", 0x2000, 302, {0, HALF, 0}, {0x1234, 0x0200 - 151 + 100, 0x5678}, false},
      {"both: slot 3, bit 31 keeps impacts off", 0x80006000, 303, {-HALF, 0, HALF},
       {0x1234 + 152, 0x0200 + 100, 0x5678 - 151}, true},
  };
  for (const Case& c : cases) {
    InfectionActorWorld world;
    world.actor().state_flags.value = c.state_bits;
    world.actor().body_basis->forward = c.forward;
    world.fx.random.state = 1;  // a draw of 0x0030 against 5000
    const PlanResult plan = plan_callback(world.actor(), world.cache, world.fx, 0, 20000);
    ASSERT_TRUE(plan.has_value()) << c.what << ": " << debug_text(plan.error());
    const auto* particle = std::get_if<dm::plan::DetailedParticle>(&*plan);
    ASSERT_NE(particle, nullptr) << c.what;
    EXPECT_EQ(particle->emission, (dm::DefecateMorbexParticleEmission{c.position, InfectionActorWorld::ID,
                                                                      dm::TerrainContactMode::Infect, c.no_impact}))
        << c.what << " (extent " << c.extent << ")";
  }
}

TEST(DefecatePlan, RefusalsNameWhatIsMissing) {
  // `draws` tells whether the generator had been stepped before the refusal, and so on which side
  // of the chance the missing item is read.
  struct Case {
    const char* what;
    void (*setup)(InfectionActorWorld&);
    std::uint8_t coarse;
    std::string_view text;
    bool draws;
  };
  // Clearing a bit in `known_mask` makes it unknown, which is not the same as 0. Bit 12 is read
  // before anything is drawn, because it can suppress the frame. The other items are needed only
  // for a burst, so they are looked at after the chance is won.
  const Case cases[] = {
      {"bit 12 unknown", [](InfectionActorWorld& w) { w.actor().state_flags.known_mask &= ~0x1000u; }, 1,
       "state bits", false},
      {"bit 31 unknown past the chance", [](InfectionActorWorld& w) { w.actor().state_flags.known_mask &= ~0x80000000u; },
       0, "state bits", true},
      {"bit 13 unknown past the chance", [](InfectionActorWorld& w) { w.actor().state_flags.known_mask &= ~0x2000u; },
       0, "state bits", true},
      {"selected slot empty", [](InfectionActorWorld& w) { w.actor().model_slots[0].reset(); }, 0,
       "class4 selected model", true},
      {"no such model", [](InfectionActorWorld& w) { w.actor().model_slots[0] = 4000; }, 0, "class4 model extent", true},
      {"no body basis", [](InfectionActorWorld& w) { w.actor().body_basis.reset(); }, 0, "class4 body basis", true},
  };
  for (const Case& c : cases) {
    InfectionActorWorld world;
    c.setup(world);
    // Seed 1 draws far below the limit of 5000, so the detailed rows get past the chance to the
    // item they lack.
    world.fx.random.state = 1;
    const PlanResult plan = plan_callback(world.actor(), world.cache, world.fx, c.coarse, 20000);
    ASSERT_FALSE(plan.has_value()) << c.what;
    EXPECT_EQ(plan.error(), NativeGroundActorBlock::runtime(c.text)) << c.what;
    EXPECT_EQ(world.fx.random.state != 1u, c.draws) << c.what;
  }
}

// --- the terrain task -------------------------------------------------------------------------

TEST(DefecateTerrain, CoarseFrameWritesTheCellThroughTheLevel) {
  InfectionActorWorld world;
  world.fx.random.state = 0;
  const StepResult r = tertiary<KitType31>(world.store, InfectionActorWorld::ID, world.frame(), world.fx, 1, 20000);
  ASSERT_TRUE(r.has_value()) << debug_text(r.error());
  // The success value answers whether to choose a new behaviour, not whether something was
  // emitted: a cell was written and it is still false.
  EXPECT_FALSE(*r);
  ASSERT_EQ(world.writer.writes.size(), 1u);
  EXPECT_EQ(world.writer.writes[0],
            (infection_listeners::InfectionCellWrite{.cell = 0x5511, .infected = 1, .x_raw = 0x1170, .z_raw = 0x5578}));
  EXPECT_EQ(world.task().elapsed_ms, 20u);
  EXPECT_FALSE(world.task_in_visit());

  // Two frames in a row: two cells of their own, four draws.
  (void)tertiary<KitType31>(world.store, InfectionActorWorld::ID, world.frame(), world.fx, 1, 20000);
  // The first write stays in the recorder, so the count is cumulative.
  ASSERT_EQ(world.writer.writes.size(), 2u);
  for (const auto& w : world.writer.writes) {
    // The low byte is the x cell and the high byte the z cell, compared with the creature's 0x12
    // and 0x56.
    EXPECT_LE(std::abs(static_cast<int>(w.cell & 0xFF) - 0x12), 1);
    EXPECT_LE(std::abs(static_cast<int>(w.cell >> 8) - 0x56), 1);
  }
}

TEST(DefecateTerrain, DetailedFrameThrowsTwoInfectingParticles) {
  InfectionActorWorld world;
  world.fx.random.state = 1;
  const StepResult r = tertiary<KitType31>(world.store, InfectionActorWorld::ID, world.frame(), world.fx, 0, 20000);
  ASSERT_TRUE(r.has_value()) << debug_text(r.error());
  // The single burst of amount 2048 puts two particles into the pool. A detailed frame never
  // touches the writer: no cell has been written when the step returns.
  EXPECT_EQ(world.fx.pool.live_count, 2u);
  EXPECT_TRUE(world.writer.writes.empty());

  // A rejected chance throws nothing.
  InfectionActorWorld rejected;
  rejected.fx.random.state = CHANCE_5000;
  // Tests that the step succeeded, not the flag inside the result, which is false here.
  ASSERT_TRUE(tertiary<KitType31>(rejected.store, InfectionActorWorld::ID, rejected.frame(), rejected.fx, 0, 20000));
  EXPECT_EQ(rejected.fx.pool.live_count, 0u);
}

TEST(DefecateTerrain, AsksForANewBehaviourOnlyPastALifetime) {
  // `elapsed_ms` is the clock before a step that adds 20 ms.
  struct Case {
    const char* what;
    std::uint32_t lifetime_ms;
    std::uint32_t elapsed_ms;
    bool suppressed;
    bool due;
  };
  // The comparison is strict: 980 + 20 = 1000 equals the lifetime and goes on, 981 + 20 = 1001 is
  // past it. A lifetime of 0 means no limit, even with the clock close to its end.
  const Case cases[] = {
      {"lifetime 0 never", 0, 0xFFFFFF00u, false, false},
      {"equal is not yet due", 1000, 980, false, false},
      {"1 ms past is due", 1000, 981, false, true},
      {"suppressed: no draw, the task still ages", 1000, 981, true, true},
  };
  for (const Case& c : cases) {
    InfectionActorWorld world(0x1234, 0x0200, 0x5678, c.lifetime_ms);
    const_cast<DefecateMorbexTerrainTaskState&>(world.task()).elapsed_ms = c.elapsed_ms;
    // Bit 12 holds back the emission and its draws but not the clock, so a suppressed creature
    // still reaches the end of its behaviour.
    if (c.suppressed) world.actor().state_flags.value |= 0x1000;
    world.fx.random.state = 7;
    const StepResult r = tertiary<KitType31>(world.store, InfectionActorWorld::ID, world.frame(), world.fx, 1, 20000);
    ASSERT_TRUE(r.has_value()) << c.what << ": " << debug_text(r.error());
    EXPECT_EQ(*r, c.due) << c.what;
    EXPECT_EQ(world.task().elapsed_ms, c.elapsed_ms + 20) << c.what;
    EXPECT_EQ(world.writer.writes.size(), c.suppressed ? 0u : 1u) << c.what;
    EXPECT_EQ(world.fx.random.state == 7u, c.suppressed) << c.what;
  }
}

// A writer that retires the terrain task, or stops the program, while it writes.
class MeddlingWriter final : public infection_listeners::InfectionWriter {
 public:
  // Borrowed, and must be set before a write unless `stop` is true.
  entity::Entity* actor = nullptr;
  bool stop = false;
  std::expected<bool, std::string_view> write_infection(const infection_listeners::InfectionCellWrite&) override {
    // Tested first, so a stopping writer needs no actor.
    if (stop) qel_core::fatal_stop("the level's cell journal is consistent");
    actor->actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
    // Reports success although the task is gone; the failure must then come from the step noticing
    // the loss, not from the writer.
    return true;
  }
};

TEST(DefecateTerrain, FailuresAndTheirResults) {
  // `ages` separates the two stages of the step. Failures found while checking the actor, its
  // behaviour and its task leave the clock at 0; failures during the emission come after the clock
  // has moved to 20.
  struct Case {
    const char* what;
    void (*setup)(InfectionActorWorld&);
    bool with_writer;
    NativeGroundActorBlock block;
    bool ages;
  };
  // The behaviour must be present, have its auxiliary word resolved and run a real style with the
  // infection frame address; each of these rows spoils one of those conditions and gets `Graph`.
  // Failures of the emission instead carry a text, and the writer's own text is passed on
  // unchanged.
  const Case cases[] = {
      {"the profile refuses the actor", [](InfectionActorWorld& w) { w.kit.state().refused_ids.insert(w.ID); }, true,
       NativeGroundActorBlock::allocation(), false},
      {"no behaviour",
       [](InfectionActorWorld& w) {
         // Known to have no behaviour, as opposed to a value that has not been resolved.
         w.actor().behavior_context =
             entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
       },
       true, NativeGroundActorBlock::graph(), false},
      {"auxiliary word unresolved",
       [](InfectionActorWorld& w) {
         (**w.actor().behavior_context.known_value()).auxiliary_word_at_0x0c =
             entity_collision_state::RetailRuntimeValue<std::uint32_t>{};
       },
       true, NativeGroundActorBlock::graph(), false},
      {"initializer-failure fallback style",
       [](InfectionActorWorld& w) {
         (**w.actor().behavior_context.known_value()).active_style.style = entity_behavior::InitializerFailureFallback{};
       },
       true, NativeGroundActorBlock::graph(), false},
      {"another style's frame",
       [](InfectionActorWorld& w) {
         std::get<entity_behavior::BehaviorStyle>((**w.actor().behavior_context.known_value()).active_style.style)
             .frame_address = 0x4C79C0;
       },
       true, NativeGroundActorBlock::graph(), false},
      {"empty Tertiary slot",
       [](InfectionActorWorld& w) { w.actor().actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary); }, true,
       NativeGroundActorBlock::graph(), false},
      {"coarse frame without the level's writer", [](InfectionActorWorld&) {}, false,
       NativeGroundActorBlock::runtime("live class4 terrain writer"), true},
      {"the writer's own failure", [](InfectionActorWorld& w) { w.writer.fail_with = "cell journal full"; }, true,
       NativeGroundActorBlock::runtime("cell journal full"), true},
      {"bit 12 unknown", [](InfectionActorWorld& w) { w.actor().state_flags.known_mask &= ~0x1000u; }, true,
       NativeGroundActorBlock::runtime("state bits"), true},
  };
  for (const Case& c : cases) {
    InfectionActorWorld world;
    c.setup(world);
    const StepResult r =
        tertiary<KitType31>(world.store, InfectionActorWorld::ID, world.frame(c.with_writer), world.fx, 1, 20000);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), c.block) << c.what << ": " << debug_text(r.error());
    // One row empties the Tertiary slot, and `task()` may not be called then.
    if (world.actor().actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)) {
      EXPECT_EQ(world.task().elapsed_ms, c.ages ? 20u : 0u) << c.what;
      EXPECT_FALSE(world.task_in_visit()) << c.what;
    }
  }

  // Retired by the write: `Graph`, and the wrapper is reclaimed.
  InfectionActorWorld retired;
  MeddlingWriter meddling;
  meddling.actor = &retired.actor();
  // Works on a local frame context and redirects its writer pointer, so the writer has to outlive
  // the call.
  NativeGroundFrameContext frame = retired.frame();
  frame.terrain_writer = &meddling;
  const StepResult r = tertiary<KitType31>(retired.store, InfectionActorWorld::ID, frame, retired.fx, 1, 20000);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), NativeGroundActorBlock::graph());
  // The visit was still closed although its task was retired inside it; otherwise the wrapper
  // would remain.
  EXPECT_TRUE(retired.actor().actor_tasks.wrappers().empty());

  // A stop inside the emission goes on once the task is out of its visit.
  InfectionActorWorld stopped;
  MeddlingWriter stopping;
  stopping.stop = true;
  NativeGroundFrameContext stop_frame = stopped.frame();
  stop_frame.terrain_writer = &stopping;
  // The stop travels as an exception through the open visit, so the flag has to be cleared on that
  // path as well as on a normal return.
  EXPECT_THROW((void)tertiary<KitType31>(stopped.store, InfectionActorWorld::ID, stop_frame, stopped.fx, 1, 20000),
               qel_core::FatalStop);
  EXPECT_FALSE(stopped.task_in_visit());
  // Time is added before the emission and is kept when the emission stops.
  EXPECT_EQ(stopped.task().elapsed_ms, 20u);

  // Another family's task in the slot is a state the frame never hands the step.
  InfectionActorWorld other;
  other.actor().actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Tertiary,
                                                              ActorTaskRuntime::make<ActorTaskRuntimeFamily::RunAway>());
  try {
    (void)tertiary<KitType31>(other.store, InfectionActorWorld::ID, other.frame(), other.fx, 1, 20000);
    ADD_FAILURE() << "no stop";
  } catch (const qel_core::FatalStop& stop) {
    EXPECT_STREQ(stop.what(), "internal error: entered unreachable code");
  }
}

TEST(DefecateTerrain, PlansThatCannotBeCarriedOut) {
  InfectionActorWorld world;
  // Some plans describe why no burst could be planned; carrying one out turns it into the matching
  // block.
  const std::optional<NativeGroundActorBlock> missing =
      carry_out_plan(dm::plan::DetailedModelExtentUnavailable{2}, world.frame(), world.fx);
  EXPECT_EQ(missing, NativeGroundActorBlock::runtime("class4 model extent"));
  // This task only ever infects, so a particle plan in cleansing mode can only come from a
  // programming error and is a stop, not a block.
  try {
    (void)carry_out_plan(
        dm::plan::DetailedParticle{{{1, 2, 3}, InfectionActorWorld::ID, dm::TerrainContactMode::Cleanse, false}},
        world.frame(), world.fx);
    ADD_FAILURE() << "no stop";
  } catch (const qel_core::FatalStop& stop) {
    EXPECT_STREQ(stop.what(), "class-4 Defecate Morbex emission cannot carry cleansing mode");
  }
  // The mode is checked before the burst is thrown, so the pool is still empty after the stop.
  EXPECT_EQ(world.fx.pool.live_count, 0u);
}

// --- the profiles in front of the steps -------------------------------------------------------

TEST(DefecateProfiles, EachActorIsCheckedAgainstItsOwnProfile) {
  using testkit::doubles::SlottedFamilyState;
  using testkit::doubles::Type109ProfileDouble;
  using testkit::doubles::Type129ProfileDouble;
  using testkit::doubles::Type38ProfileDouble;
  // The profile is a template argument, so each row brings a function that names its own;
  // captureless lambdas convert to the plain pointer `step`.
  struct Case {
    const char* what;
    std::uint32_t entity_type;
    std::uint8_t slot_byte;
    StepResult (*step)(InfectionActorWorld&);
    std::optional<NativeGroundActorBlock> block;
  };
  // A profile accepts an actor only if both the entity type and the slot byte fit. Byte 3 goes
  // with type 109 and byte 1 with type 129, so type 109 with byte 0 is refused even though its
  // type is right.
  const Case cases[] = {
      {"type 129 under Type38Profile: the family passes, the slot does not", 129, 1,
       [](InfectionActorWorld& w) {
         return tertiary<Type38ProfileDouble>(w.store, InfectionActorWorld::ID, w.frame(), w.fx, 1, 20000);
       },
       NativeGroundActorBlock::allocation()},
      {"type 129 under its own profile", 129, 1,
       [](InfectionActorWorld& w) {
         return tertiary<Type129ProfileDouble>(w.store, InfectionActorWorld::ID, w.frame(), w.fx, 1, 20000);
       },
       std::nullopt},
      {"type 109 in slot 3", 109, 3,
       [](InfectionActorWorld& w) {
         return tertiary<Type109ProfileDouble>(w.store, InfectionActorWorld::ID, w.frame(), w.fx, 1, 20000);
       },
       std::nullopt},
      {"type 109 whose slot byte names type 31", 109, 0,
       [](InfectionActorWorld& w) {
         return tertiary<Type109ProfileDouble>(w.store, InfectionActorWorld::ID, w.frame(), w.fx, 1, 20000);
       },
       NativeGroundActorBlock::allocation()},
  };
  for (const Case& c : cases) {
    InfectionActorWorld world;
    world.actor().entity_type = c.entity_type;
    // The slot state is shared between the profile doubles and outlives a row, so it is reset
    // before the row's own byte is set.
    SlottedFamilyState::current() = {};
    SlottedFamilyState::current().slot_bytes[InfectionActorWorld::ID] = c.slot_byte;
    const StepResult r = c.step(world);
    if (c.block) {
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_EQ(r.error(), *c.block) << c.what;
      // The profile check runs ahead of the clock, so a refused actor has not aged.
      EXPECT_EQ(world.task().elapsed_ms, 0u) << c.what;
    } else {
      // Accepted, with no new behaviour wanted after one 20 ms frame.
      EXPECT_EQ(r, StepResult(false)) << c.what << ": " << (r ? "" : debug_text(r.error()));
    }
  }
}

// A type-121 actor (Sub-L only, no Sub-H) whose metadata also has Sub-H, the
// topology that type-38 actors need, fails the wander with `Metadata`.
TEST(DefecateProfiles, TopologyOfAnotherProfileIsMetadata) {
  using Type121 = testkit::WalkerProfile<121>;
  Wandering g(0x4000, 0x4000, {0x5000, 0, 0x5000}, 9);
  g.actor().entity_type = 121;
  // Starts from the row that type 121 really has and adds one component, so the extra Sub-H is the
  // only difference that can cause the refusal.
  entity_collision_state::CommonMoverComponentTopology topology = mover::find_ground_mover_row(121)->topology;
  topology.sub_h = true;
  g.set_topology(topology);
  const StepResult r = primary<Type121>(g.actor(), g.step_input(), g.fx);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), NativeGroundActorBlock::metadata());
  EXPECT_EQ(static_cast<int>(r.error().tag()), 26);
  // The topology is examined inside the mover, after the wander has advanced its clock.
  EXPECT_EQ(g.task().elapsed_ms, 20u);

  // Its own topology walks.
  Wandering own(0x4000, 0x4000, {0x5000, 0, 0x5000}, 9);
  // The control case: the same actor and target with the unchanged topology, which shows that the
  // refusal above is due to Sub-H alone.
  own.actor().entity_type = 121;
  own.set_topology(mover::find_ground_mover_row(121)->topology);
  const StepResult walked = primary<Type121>(own.actor(), own.step_input(), own.fx);
  EXPECT_TRUE(walked.has_value()) << debug_text(walked.error());
}

}  // namespace qel_game::native_ground_actor::defecate::defecate_test
