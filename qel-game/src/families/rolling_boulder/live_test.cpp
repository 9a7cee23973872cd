// The boulder's frame: gravity while it rolls, coming to rest after more
// than ten unchanged visits, waking by its own speed, and the owner it hands
// back (kept, parked, fresh or none).
#include "qel_game/families/rolling_boulder/live.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "testkit/rolling_boulder_world.hpp"

namespace qel_game::rolling_boulder::live_test {
namespace {

using actor_task_owner::ActorTaskSlot;
using testkit::RollingBoulderWorld;

// The default step of 125'000 microseconds is the full step the fall numbers below are written
// for. The context refers to the world's own cache and random source, so ticks run on one world
// share them instead of starting afresh.
RollingBoulderTick tick(RollingBoulderWorld& w, const RollingBoulderOwner& owner, std::uint32_t micros = 125'000) {
  return tick_rolling_boulder(w.manager, owner, {w.cache, w.random, micros});
}

// The cast gives write access to a task state that is handed out as const; this is legal because
// the entity itself is not const. Neither pointer is checked, so call this only while the Primary
// task holds the rolling family.
BoulderRollingTaskState& rolling_state(entity::Entity& e) {
  auto* state = const_cast<ActorTaskRuntime*>(e.actor_task_state(ActorTaskSlot::Primary));
  return *state->get_if<ActorTaskRuntimeFamily::BoulderRolling>();
}

TEST(RollingBoulderTick, ARollingBoulderFalls183RawAFullStepAndMovesByItsSpeed) {
  RollingBoulderWorld w;
  // With no speed to begin with, whatever vertical speed is read after the tick came from gravity
  // alone, which lets the test ask for exactly -183.
  entity::set_velocity_raw(w.boulder(), {0, 0, 0});
  const std::int16_t y = entity::raw_position(w.boulder()).y;
  const RollingBoulderTick ticked = tick(w, w.owner());
  const auto* advanced = std::get_if<tick_outcome::Advanced>(&ticked.outcome);
  ASSERT_NE(advanced, nullptr);
  EXPECT_EQ(*advanced, (tick_outcome::Advanced{w.id(), 125'000, RollingBoulderStyle::Rolling, false}));
  EXPECT_EQ(entity::raw_velocity(w.boulder())[1], -183);
  EXPECT_LT(entity::raw_position(w.boulder()).y, y);
  EXPECT_EQ(w.boulder().mass, BOULDER_MASS);
  ASSERT_TRUE(ticked.owner);
  EXPECT_EQ(*ticked.owner, w.owner());
}

TEST(RollingBoulderTick, TheEleventhUnchangedVisitRestsTheBoulderWithNoGravityThatTick) {
  struct Case {
    std::uint32_t visits_before;
    bool rests;
  };
  // The visit made by this tick counts too: 9 before it becomes 10 and the boulder keeps rolling,
  // 10 becomes 11 and it rests.
  for (const Case c : {Case{9, false}, Case{10, true}}) {
    RollingBoulderWorld w;
    entity::set_velocity_raw(w.boulder(), {0, 0, 0});
    rolling_state(w.boulder()).stationary_visits = c.visits_before;
    const RollingBoulderOwner before = w.owner();
    const RollingBoulderTick ticked = tick(w, before);
    const auto* advanced = std::get_if<tick_outcome::Advanced>(&ticked.outcome);
    ASSERT_NE(advanced, nullptr) << c.visits_before;
    EXPECT_EQ(advanced->switched, c.rests) << c.visits_before;
    EXPECT_EQ(advanced->style, c.rests ? RollingBoulderStyle::Resting : RollingBoulderStyle::Rolling);
    EXPECT_EQ(entity::raw_velocity(w.boulder())[1], c.rests ? 0 : -183) << c.visits_before;
    ASSERT_TRUE(ticked.owner);
    EXPECT_EQ(ticked.owner->style, advanced->style);
    // Resting installs a new Primary task, so its id must change with the style. An owner kept
    // from before the switch would no longer match, which is why the tick hands back a fresh one.
    EXPECT_EQ(ticked.owner->primary_task != before.primary_task, c.rests);
    EXPECT_EQ(*ticked.owner, w.owner());
  }
}

TEST(RollingBoulderTick, ARestingBoulderWakesAtSquaredSpeed10201AndNotBelow) {
  struct Case {
    hover::RawVelocity velocity;
    bool gate;
    bool wakes;
    hover::RawVelocity after_visit;
  };
  // The third component matters at the edge: 100² + 10² + 10² falls one short of 101². The 30000
  // case sums to 2,700,000,000, beyond a signed 32-bit value, so a narrower sum would turn
  // negative and leave the boulder asleep. A gated visit that does not wake it also clears the
  // velocity.
  const Case cases[] = {
      {{100, 0, 0}, true, false, {0, 0, 0}},
      {{100, 10, 10}, true, false, {0, 0, 0}},  // 10,200
      {{101, 0, 0}, true, true, {101, 0, 0}},   // 10,201
      {{-30000, 30000, -30000}, true, true, {-30000, 30000, -30000}},
      {{500, 0, 0}, false, false, {500, 0, 0}},  // off the gate it never wakes by itself
  };
  for (const Case& c : cases) {
    BoulderRestingTaskState state;
    hover::RawVelocity v = c.velocity;
    EXPECT_EQ(rest_step(state, v, 125'000, c.gate), c.wakes) << c.velocity[0] << "," << c.velocity[1];
    EXPECT_EQ(v, c.after_visit) << c.velocity[0];
    // The task's clock moves in all five cases, because rest_step adds the time before it looks at
    // the gate.
    EXPECT_EQ(state.elapsed_ms, 125u);
  }

  // Through the frame: a resting boulder struck to 10,201 rolls again and
  // already falls that tick.
  for (const bool fast : {false, true}) {
    RollingBoulderWorld w;
    ASSERT_TRUE(switch_style(w.boulder(), RollingBoulderStyle::Resting));
    entity::set_velocity_raw(w.boulder(), fast ? hover::RawVelocity{101, 0, 0} : hover::RawVelocity{100, 10, 10});
    const RollingBoulderTick ticked = tick(w, w.owner(), 20'000);
    const auto* advanced = std::get_if<tick_outcome::Advanced>(&ticked.outcome);
    ASSERT_NE(advanced, nullptr);
    EXPECT_EQ(advanced->switched, fast);
    EXPECT_EQ(current_style(w.boulder()), fast ? RollingBoulderStyle::Rolling : RollingBoulderStyle::Resting);
    // The vertical speed starts at 0 or 10, so a negative value can only come from gravity in this
    // tick. That proves the woken boulder was stepped as a rolling one at once, not a frame later.
    EXPECT_EQ(entity::raw_velocity(w.boulder())[1] < 0, fast);
  }
}

// The owner adopted the boulder with one of its two task families. A
// Primary of any other family no longer adopts, so the tick lets the owner go
// before its visit (where such a Primary would stop the program) and changes
// nothing.
TEST(RollingBoulderTick, APrimaryOfAnotherFamilyLetsTheOwnerGoBeforeTheVisit) {
  RollingBoulderWorld w;
  // Take the owner while the boulder still adopts; after the task is swapped below, adopt would
  // answer Graph.
  const RollingBoulderOwner owner = w.owner();
  auto* state = const_cast<ActorTaskRuntime*>(w.boulder().actor_task_state(ActorTaskSlot::Primary));
  ASSERT_NE(state, nullptr);
  *state = ActorTaskRuntime::make<ActorTaskRuntimeFamily::DieWhenMoved>();
  // Copied after the swap, so the comparison at the end shows only what the tick itself changed.
  const entity::Entity before = w.boulder();
  const RollingBoulderTick ticked = tick(w, owner);
  EXPECT_EQ(ticked.outcome, RollingBoulderTickOutcome(tick_outcome::OwnerMismatch{w.id()}));
  EXPECT_FALSE(ticked.owner);
  EXPECT_EQ(w.boulder(), before);
}

TEST(RollingBoulderTick, WithoutTheTaskBitOnlyMasterMotionRuns) {
  RollingBoulderWorld w;
  w.boulder().state_flags.value &= ~boulder_bit::TASK_DRIVEN;
  entity::set_velocity_raw(w.boulder(), {256, 0, 0});
  // This holds the task's elapsed milliseconds. A visit would add the step's 125, so an equal
  // value afterwards shows that the task was not run.
  const std::uint32_t visits = rolling_state(w.boulder()).elapsed_ms;
  const RollingBoulderTick ticked = tick(w, w.owner());
  ASSERT_TRUE(std::holds_alternative<tick_outcome::Advanced>(ticked.outcome));
  EXPECT_EQ(entity::raw_velocity(w.boulder())[1], 0);  // no gravity
  EXPECT_EQ(rolling_state(w.boulder()).elapsed_ms, visits);  // no visit
}

TEST(RollingBoulderTick, HeldBoulderStaleAndParkedOwners) {
  struct Case {
    const char* name;
    std::function<void(entity::Entity&)> change;
    std::string_view message;
  };
  // The case with both bits fixes the order of the checks: the terminal or remote test answers
  // before the attached one.
  const Case cases[] = {
      {"attached", [](auto& e) { e.state_flags.value |= boulder_bit::ATTACHED; }, "attached body"},
      {"terminal", [](auto& e) { e.state_flags.value |= boulder_bit::TERMINAL; }, "terminal or remote body"},
      {"remote and attached", [](auto& e) { e.state_flags.value |= boulder_bit::REMOTE | boulder_bit::ATTACHED; },
       "terminal or remote body"},
      {"state not known", [](auto& e) { e.state_flags.known_mask &= ~0x8000000u; }, "scheduler state"},
      {"an unpublished basis", [](auto& e) { e.physical_body_matrix = 1; }, "physical basis"},
  };
  for (const Case& c : cases) {
    RollingBoulderWorld w;
    const RollingBoulderOwner owner = w.owner();
    c.change(w.boulder());
    const entity::Entity before = w.boulder();
    const RollingBoulderTick ticked = tick(w, owner);
    EXPECT_EQ(ticked.outcome, RollingBoulderTickOutcome(tick_outcome::Blocked{RollingBoulderBlock::runtime(c.message)}))
        << c.name;
    // A refusal before anything was written hands back the same owner, not parked, so the boulder
    // can be stepped again once the cause is gone.
    EXPECT_EQ(ticked.owner, owner) << c.name;
    EXPECT_EQ(w.boulder(), before) << c.name;
  }

  RollingBoulderWorld w;
  RollingBoulderOwner stale = w.owner();
  // An id one higher is not the boulder's current Primary task, so the owner no longer equals what
  // adopt reads from the entity and is dropped.
  stale.primary_task = *stale.primary_task + 1;
  const RollingBoulderTick dropped = tick(w, stale);
  EXPECT_EQ(dropped.outcome, RollingBoulderTickOutcome(tick_outcome::OwnerMismatch{w.id()}));
  EXPECT_FALSE(dropped.owner);

  // A failure after the prefix committed parks the owner, and a parked owner
  // does nothing more.
  w.boulder().attached_particles.update_flag = 1;
  const RollingBoulderTick parked = tick(w, w.owner());
  EXPECT_EQ(parked.outcome, RollingBoulderTickOutcome(tick_outcome::Blocked{RollingBoulderBlock::runtime("callback B2")}));
  ASSERT_TRUE(parked.owner);
  EXPECT_TRUE(parked.owner->parked);
  const entity::Entity held = w.boulder();
  // The update flag is still 1, yet the answer is now the parked message and not the callback one,
  // so parking is tested before the body is looked at again.
  const RollingBoulderTick again = tick(w, *parked.owner);
  EXPECT_EQ(again.outcome, RollingBoulderTickOutcome(tick_outcome::Blocked{RollingBoulderBlock::runtime("parked prefix")}));
  EXPECT_EQ(w.boulder(), held);

  // A world without the boulder's model cannot step it.
  RollingBoulderWorld bare;
  // The cache is replaced only after the world is built, so the boulder and its owner stay valid
  // and the model lookup is the one thing that fails.
  bare.cache = resource_cache::ResourceCache(testkit::extent_model_overlays(600));
  EXPECT_EQ(tick(bare, bare.owner()).outcome,
            RollingBoulderTickOutcome(tick_outcome::Blocked{RollingBoulderBlock::of(RollingBoulderBlock::Kind::Model)}));
}

}  // namespace
}  // namespace qel_game::rolling_boulder::live_test
