/*
 * Runs the dying tick, the surface step and the motion commit against small fixture worlds and
 * checks what each leaves in the actor, its task, the removal queue and the random state. Dying
 * publishes an actor into common dying and ticks the owner it got back; Surface calls the surface
 * step directly, with no task involved. A tick's successor is handed back and not stored, so a
 * test that follows an owner into its next state must assign it itself. Expected numbers are
 * traced with 20 ms steps unless a test picks another length.
 */
#include "qel_game/families/intro2_common_dying/world.hpp"

#include <gtest/gtest.h>

#include "qel_game/scheduler/task_states/common_dying_task_state.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/common_dying_world.hpp"
#include "testkit/doubles/common_dying_families.hpp"

namespace qel_game::intro2_common_dying::world_test {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using testkit::CommonDyingWorld;
using Kind = world::Intro2CommonDyingOutcome::Kind;

constexpr std::uint32_t ID = CommonDyingWorld::ACTOR;

// A killed walker in common dying, and its owner.
struct Dying {
  // Each fixture has a world of its own, with its own random state, so two of them can be stepped
  // side by side and compared.
  CommonDyingWorld w;
  Intro2CommonDyingOwner owner;
  std::uint32_t step_micros = 20000;

  explicit Dying(std::uint32_t clear_bits = 0) {
    // The bits are cleared before publication, so the actor enters common dying without them. Only
    // their value changes; the known mask is left alone, so they read as known and zero.
    w.actor().state_flags.value &= ~clear_bits;
    auto published = publish_common_dying(w.store(), ID, w.world.world_fx, false);
    // The result has two layers: an error, or a success that may hold no owner. Either one throws,
    // because gtest's fatal assertions cannot be used in a constructor and a test must not go on
    // with a default owner.
    if (!published || !*published) throw std::runtime_error("the fixture's actor did not enter common dying");
    owner = **published;
  }
  // Passing no scratch makes the frame build its own storage. The same owner is used on every call
  // until a test replaces it.
  world::Intro2CommonDyingTick tick(world::DyingFrameScratch* scratch = nullptr) {
    return world::tick_intro2_common_dying(w.store(), owner,
                                           {w.world.cache, w.world.world_fx, step_micros, 100, scratch});
  }
  std::uint32_t elapsed_ms() {
    // Dereferences the primary task without a check, so call it only while the task exists; once
    // the terminal transition is staged the slot reads as null.
    return w.actor().actor_task_state(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::CommonDying>()->elapsed_ms;
  }
  // Reaches the task state through an exact visit keyed by the owner's task id, and finishes that
  // visit under the same id so that none is left open when the next tick runs.
  void set_elapsed_ms(std::uint32_t ms) {
    (void)w.actor().actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary, owner.visit.task_id,
                                                       [&](ActorTaskRuntime& r) {
                                                         r.get_if<ActorTaskRuntimeFamily::CommonDying>()->elapsed_ms = ms;
                                                       });
    (void)w.actor().actor_tasks.finish_exact_visit(owner.visit.task_id);
  }
  bool queued_for_removal() { return std::ranges::find(w.store().actor_terminal_queue, ID) != w.store().actor_terminal_queue.end(); }
};

// The block is set only for a blocked outcome, so a failure message must not dereference it
// blindly.
std::string text(const world::Intro2CommonDyingTick& t) {
  return t.outcome.block ? debug_text(*t.outcome.block) : std::string("no block");
}

TEST(CommonDyingFrame, FullStepsAgeTheTaskUntilItsLifetimeEnds) {
  // 20 ms a step: the step that reaches 9020 ms ends the dying, the one reaching 9000 does not.
  for (const auto& [before, staged] : {std::pair{8980u, false}, std::pair{9000u, true}}) {
    Dying d;
    d.set_elapsed_ms(before);
    const auto ticked = d.tick();
    ASSERT_EQ(ticked.outcome.kind, Kind::Advanced) << text(ticked);
    EXPECT_TRUE(ticked.outcome.full_step);
    EXPECT_EQ(ticked.outcome.elapsed_micros, 20000u);
    EXPECT_EQ(ticked.outcome.terminal_staged, staged) << before;
    EXPECT_EQ(ticked.successor.has_value(), !staged) << before;
    EXPECT_EQ(d.queued_for_removal(), staged) << before;
    if (staged) {
      EXPECT_NE(d.w.actor().state_flags.value & 0x10000u, 0u);  // the terminal bit, and no task left
      EXPECT_EQ(d.w.actor().actor_task_state(ActorTaskSlot::Primary), nullptr);
    } else {
      EXPECT_EQ(d.elapsed_ms(), before + 20);
    }
  }
}

TEST(CommonDyingFrame, TheDyingBodyFallsAndStepsOnFromFrameToFrame) {
  Dying d, again;
  const float start = d.w.actor().position[1];
  for (int i = 0; i < 40; ++i) {
    const auto t = d.tick();
    ASSERT_EQ(t.outcome.kind, Kind::Advanced) << i << ": " << text(t);
    ASSERT_EQ(again.tick().outcome.kind, Kind::Advanced);
  }
  // 40 steps of 20 ms add up to 800 ms.
  EXPECT_EQ(d.elapsed_ms(), 800u);
  EXPECT_NE(d.w.actor().position[1], start);
  EXPECT_EQ(d.w.actor(), again.w.actor());  // the same in every run
  // Equal random states show that both runs also drew equally, which equal actors alone would not
  // prove.
  EXPECT_EQ(d.w.world.world_fx.random.state, again.w.world.world_fx.random.state);
}

TEST(CommonDyingFrame, FramesWorkedInKeptStorageAreTheFramesOfEachActor) {
  // Two bodies that fall differently, their frames taken in turn through one
  // storage kept from frame to frame, step as each does through storage of
  // its own: nothing of one body's frame is left over for the other's.
  const auto set_apart = [](Dying& d) {
    // Applied to b and b_alone alike: each pair must start the same for the final comparison to
    // mean anything, while a and b must differ for leftovers to show.
    d.w.actor().position.set(0, d.w.actor().position[0] + 40.0f);
    d.w.actor().velocity = {3.0f, 6.0f, -2.0f};
  };
  Dying a, b, a_alone, b_alone;
  set_apart(b);
  set_apart(b_alone);
  world::DyingFrameScratch kept;
  for (int i = 0; i < 30; ++i) {
    // Taking a and b in turn puts the other body's frame in the kept storage before each of these
    // frames, apart from the very first.
    ASSERT_EQ(a.tick(&kept).outcome.kind, Kind::Advanced) << i;
    ASSERT_EQ(b.tick(&kept).outcome.kind, Kind::Advanced) << i;
    ASSERT_EQ(a_alone.tick().outcome.kind, Kind::Advanced) << i;
    ASSERT_EQ(b_alone.tick().outcome.kind, Kind::Advanced) << i;
  }
  // Guards the test itself: if both bodies moved alike, a mix-up between their frames would go
  // unseen.
  EXPECT_NE(a.w.actor().position, b.w.actor().position);
  EXPECT_EQ(a.w.actor(), a_alone.w.actor());
  EXPECT_EQ(b.w.actor(), b_alone.w.actor());
  EXPECT_EQ(a.w.world.world_fx.random.state, a_alone.w.world.world_fx.random.state);
  EXPECT_EQ(b.w.world.world_fx.random.state, b_alone.w.world.world_fx.random.state);
}

TEST(CommonDyingFrame, ShortStepsNeverAgeTheTask) {
  Dying d;
  // One microsecond short of a millisecond. Each step counts as 0 whole ms and the remainder is
  // not carried into the task's age: 30 steps make 29970 microseconds, yet the age stays 0.
  d.step_micros = 999;
  for (int i = 0; i < 30; ++i) ASSERT_EQ(d.tick().outcome.kind, Kind::Advanced);
  EXPECT_EQ(d.elapsed_ms(), 0u);
}

TEST(CommonDyingFrame, WithoutBit25TheFirstFullStepEndsTheDying) {
  // Clears state bit 25.
  Dying d(0x2000000);
  for (int i = 0; i < 50; ++i) {
    const auto t = d.tick();
    // A deferred frame has taken no step, so the loop tries again with the same owner; only the
    // first frame that advances is judged.
    if (t.outcome.kind == Kind::Deferred) continue;
    ASSERT_EQ(t.outcome.kind, Kind::Advanced) << text(t);
    EXPECT_FALSE(t.outcome.full_step);
    EXPECT_TRUE(t.outcome.terminal_staged);
    EXPECT_FALSE(t.successor);
    EXPECT_TRUE(d.queued_for_removal());
    return;
  }
  FAIL() << "the prefix never granted a step";
}

TEST(CommonDyingFrame, WithoutBit17OnlyTheMotionCommits) {
  // Clears state bit 17 alone. That is enough to make full_step false, and unlike the case without
  // bit 25 it neither ages the task nor stages the terminal transition.
  Dying d(0x20000);
  const auto t = d.tick();
  ASSERT_EQ(t.outcome.kind, Kind::Advanced) << text(t);
  EXPECT_FALSE(t.outcome.full_step);
  EXPECT_FALSE(t.outcome.terminal_staged);
  EXPECT_EQ(d.elapsed_ms(), 0u);
}

TEST(CommonDyingFrame, AnOwnerOfAnotherStoreIsDetached) {
  Dying d;
  // Flipping a single bit is enough to make the token differ from the store's. The one is widened
  // to 64 bits first, since shifting a 32-bit value by 32 is undefined.
  d.owner.frame_token ^= std::uint64_t{1} << 32;
  const auto t = d.tick();
  EXPECT_EQ(t.outcome.kind, Kind::Detached);
  EXPECT_FALSE(t.successor);
  EXPECT_EQ(d.elapsed_ms(), 0u);
}

TEST(CommonDyingFrame, AFailureAfterThePrefixParksTheOwner) {
  Dying d;
  d.w.actor().surface_timer = {};  // the surface step refuses an unknown timer
  const auto failed = d.tick();
  ASSERT_EQ(failed.outcome.kind, Kind::Blocked);
  EXPECT_EQ(*failed.outcome.block, Intro2CommonDyingBlock::runtime("surface timer"));
  EXPECT_TRUE(failed.outcome.pending);
  ASSERT_TRUE(failed.successor);
  EXPECT_TRUE(failed.successor->pending);

  d.owner = *failed.successor;
  // A full copy, taken after the failed frame, so that any change made by the parked tick shows in
  // the comparison below.
  const entity::Entity parked = d.w.actor();
  const auto next = d.tick();
  EXPECT_EQ(next.outcome.kind, Kind::Pending);
  EXPECT_EQ(next.successor, d.owner);
  EXPECT_EQ(d.w.actor(), parked);
}

// Each case breaks one precondition after publication, so the refusal comes from the frame and not
// from entering common dying. The refusal must come before the timing step: the owner is kept with
// pending false, and no random number has been drawn.
TEST(CommonDyingFrame, APreflightRefusalIsTriedAgainNextTick) {
  struct Case {
    const char* name;
    void (*setup)(CommonDyingWorld&);
    Intro2CommonDyingBlock block;
  };
  const Case cases[] = {
      {"effective flags unknown", [](CommonDyingWorld& w) { w.actor().effective_flags = {}; },
       Intro2CommonDyingBlock::runtime("default flags")},
      {"effective flags of another class",
       [](CommonDyingWorld& w) { w.actor().effective_flags = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0x48); },
       Intro2CommonDyingBlock::runtime("class12 effective flags")},
      {"no active model", [](CommonDyingWorld& w) { w.actor().active_model.reset(); },
       Intro2CommonDyingBlock::runtime("active model")},
      {"world effects", [](CommonDyingWorld& w) { w.metadata().common_dying.world_effects_profile.reset(); },
       Intro2CommonDyingBlock::metadata("world effects")},
      {"world effects profile", [](CommonDyingWorld& w) { w.metadata().common_dying.world_effects_profile = 1; },
       Intro2CommonDyingBlock::metadata("world effects profile")},
      {"initializer", [](CommonDyingWorld& w) { w.metadata().initializer.reset(); },
       Intro2CommonDyingBlock::metadata("initializer")},
      {"carried", [](CommonDyingWorld& w) { w.actor().carrier_id = 9; },
       Intro2CommonDyingBlock::runtime("local unattached owner")},
      {"looping sound", [](CommonDyingWorld& w) { w.actor().looping_sound_attachment = 2; },
       Intro2CommonDyingBlock::runtime("looping sound attachment")},
  };
  for (const Case& c : cases) {
    Dying d;
    c.setup(d.w);
    // Read after the setup, so only draws made by the tick itself can change it.
    const std::uint32_t random = d.w.world.world_fx.random.state;
    const auto t = d.tick();
    ASSERT_EQ(t.outcome.kind, Kind::Blocked) << c.name;
    EXPECT_EQ(*t.outcome.block, c.block) << c.name << ": " << text(t);
    EXPECT_FALSE(t.outcome.pending) << c.name;
    ASSERT_TRUE(t.successor) << c.name;
    EXPECT_FALSE(t.successor->pending) << c.name;
    EXPECT_EQ(d.w.world.world_fx.random.state, random) << c.name;
  }
}

// --- the surface step ----------------------------------------------------------

struct Surface {
  CommonDyingWorld w;
  world_fx::BirthContext birth{};
  std::int32_t sea_fine = 0;  // sea level 0
  // A quarter of this is taken off the sea level, which puts the water line at raw height 0 - (40
  // >> 2) = -10.
  std::uint16_t extent = 40;

  Surface() {
    // The first value is the lifetime in ms, the second the selector. With selector 1 the timer
    // counts up under water.
    w.metadata().surface_effects = entity_collision_state::RetailRuntimeValue<entity_collision_state::SurfaceEffects>::known({1000, 1});
  }
  std::expected<void, Intro2CommonDyingBlock> run(std::uint32_t micros) {
    return world::run_surface(w.actor(), w.metadata(), sea_fine, extent, micros, 0, birth, w.world.world_fx);
  }
  void set_timer(std::uint32_t ms) { w.actor().surface_timer = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(ms); }
  std::uint32_t timer() { return *w.actor().surface_timer.known_value(); }
  // Raw heights are in 1/256 of a position unit, the scale a 16.16 sea level has after >> 8. Every
  // 16-bit height divided by 256 is exact in a float, so a test can sit right on the water line.
  void at_raw_height(std::int16_t y) { w.actor().position.set(1, static_cast<float>(y) / 256.0f); }
};

TEST(CommonDyingSurface, TheTimerCountsDownAboveTheWaterAndUpBelowIt) {
  Surface s;
  s.set_timer(10);
  s.at_raw_height(100);
  // A 30 ms step against a timer of 10 would go to -20; it stops at 0 and does not wrap.
  ASSERT_TRUE(s.run(30000));
  EXPECT_EQ(s.timer(), 0u);  // not below zero

  // Exactly at the water line (sea >> 8) - (extent >> 2) counts as surfaced.
  s.set_timer(50);
  s.at_raw_height(-10);
  ASSERT_TRUE(s.run(20000));
  EXPECT_EQ(s.timer(), 30u);
  s.at_raw_height(-11);
  ASSERT_TRUE(s.run(20000));
  EXPECT_EQ(s.timer(), 50u);
}

TEST(CommonDyingSurface, ADrowningBodyReleasesItsRelationAndBubblesSilently) {
  Surface s;
  s.at_raw_height(-500);
  s.w.actor().carrier_id = 4;
  s.w.actor().state_flags.value |= 0x20000000u;  // surface disabled: nothing happens
  // One 20 ms step short of the 1000 ms lifetime, so the first step that is let through lands
  // exactly on it.
  s.set_timer(980);
  ASSERT_TRUE(s.run(20000));
  EXPECT_EQ(s.timer(), 980u);
  EXPECT_EQ(s.w.actor().carrier_id, 4u);

  s.w.actor().state_flags.value &= ~0x20000000u;
  s.w.actor().state_flags.value |= 0x4000u;  // dying
  const std::uint32_t random = s.w.world.world_fx.random.state;
  ASSERT_TRUE(s.run(20000));  // R = 0: released, and the bubble's gate is drawn
  EXPECT_EQ(s.timer(), 1000u);
  EXPECT_FALSE(s.w.actor().carrier_id);
  EXPECT_NE(s.w.actor().state_flags.value & 0x800u, 0u);  // the release sets bit 11
  EXPECT_NE(s.w.world.world_fx.random.state, random);
  EXPECT_TRUE(testkit::queued_sounds(s.w.world.world_fx).empty());  // a dying body never gurgles
}

TEST(CommonDyingSurface, RefusalsAndTheSelectorWithoutLifetime) {
  Surface s;
  // Makes the bit unknown, whatever its value: the step refuses and does not take an unknown bit
  // for zero.
  s.w.actor().state_flags.known_mask &= ~0x20000000u;
  EXPECT_EQ(s.run(20000).error(), Intro2CommonDyingBlock::runtime("surface owner bit"));
  Surface decays;
  // With selector 0 the timer runs down even far below the water line, 100 - 20 = 80, and a
  // lifetime of 0 is accepted. With selector 1 the same lifetime is refused.
  decays.w.metadata().surface_effects = entity_collision_state::RetailRuntimeValue<entity_collision_state::SurfaceEffects>::known({0, 0});
  decays.set_timer(100);
  decays.at_raw_height(-500);
  ASSERT_TRUE(decays.run(20000));
  EXPECT_EQ(decays.timer(), 80u);
  Surface no_lifetime;
  no_lifetime.w.metadata().surface_effects = entity_collision_state::RetailRuntimeValue<entity_collision_state::SurfaceEffects>::known({0, 1});
  EXPECT_EQ(no_lifetime.run(20000).error(), Intro2CommonDyingBlock::metadata("surface lifetime"));
}

TEST(CommonDyingMotion, TheCommitNeedsTheMotionBitsAndClearsTheAttachmentRecord) {
  CommonDyingWorld w;
  w.actor().attached_particles.attached_mass = 30;
  w.actor().velocity = {1.0f, 0.0f, 0.0f};
  const float x = w.actor().position[0];
  ASSERT_TRUE(world::commit_motion(w.actor(), 20000));
  EXPECT_EQ(w.actor().attached_particles.attached_mass, 0u);
  EXPECT_GT(w.actor().position[0], x);
  // Only the knowledge of bit 27 is taken away. The commit that succeeded a moment ago is now
  // refused, so the bit must be known before any motion is committed.
  w.actor().state_flags.known_mask &= ~0x8000000u;
  EXPECT_EQ(world::commit_motion(w.actor(), 20000).error(), Intro2CommonDyingBlock::runtime("master motion"));
}

}  // namespace qel_game::intro2_common_dying::world_test
