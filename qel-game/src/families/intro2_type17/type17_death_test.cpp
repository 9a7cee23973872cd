// The first world's type-17 followers hit, killed and dying: a projectile
// hit's knock-back, damage and death, the standard death's refusals, and the
// dying frames up to the body's removal.
#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_game/families/intro2_type17/actor_standard_death_live.hpp"
#include "qel_game/families/intro2_type17/type17_common_dying_production.hpp"
#include "qel_game/families/intro2_type17/type17_initial_behavior_live.hpp"
#include "qel_game/families/intro2_type17/type17_primary_hit_live.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/type17_follower_world.hpp"

namespace qel_game::intro2_type17::type17_death_test {
namespace {

namespace ecs = entity_collision_state;
namespace sdl = actor_standard_death_live;
namespace hit17 = type17_primary_hit_live;
namespace dying = type17_common_dying_production;
namespace tib = type17_initial_behavior_live;
using HitKind = hit17::LevelOneType17PrimaryHitOutcome::Kind;
using DeathKind = sdl::Type17CommonDyingPublicationError::Kind;
using TickKind = dying::Type17CommonDyingTick::Kind;

using testkit::FollowerWorld;
constexpr std::uint32_t FOLLOWER = FollowerWorld::FOLLOWER;

// Needs a known health, since an unresolved one has no value to point at.
std::uint32_t health_of(const entity::Entity& e) { return *e.health_state.known_value(); }

// The owner a lethal hit hands over.
Type17CommonDyingOwner owner_of(const hit17::LevelOneType17PrimaryHitOutcome& outcome) {
  // The dying record is optional and present after a lethal hit, so the tests assert it before
  // they come here.
  const auto& died = *outcome.completion.common_dying;
  return {died.entity_id};
}

// The hit takes health from 5000 to 4970, far from death, so no dying record appears. The starting
// velocity is set on x and z to show that the push adds to one and leaves the other alone.
TEST(Type17PrimaryHit, AHitKnocksTheFollowerBackAndItsHealthFalls) {
  FollowerWorld w;
  w.follower().velocity = {0.5f, 0.0f, -0.25f};
  const auto outcome = w.shoot(30);
  ASSERT_EQ(outcome.kind, HitKind::Complete) << hit17::debug_text(outcome);
  EXPECT_EQ(outcome.completion.primary.accepted_damage_raw, 30u);
  EXPECT_FALSE(outcome.completion.common_dying);
  EXPECT_EQ(health_of(w.follower()), 4970u);
  EXPECT_EQ(w.follower().checked_hit.last_hit_tick, 77u);
  // The push along +x: ((0x400000 / 100) × 30) >> 16 = 19, all of it on x.
  const auto* pushed = std::get_if<impact_reaction::AppliedImpactReaction>(&outcome.completion.impact_reaction);
  ASSERT_NE(pushed, nullptr);
  EXPECT_EQ(pushed->scale_raw, 19);
  // A gain of 19 arrives as 18 raw units on x. Velocity is kept in 1/256 units, so 0.5 is 128 and
  // the result is 146 / 256.
  EXPECT_EQ(pushed->linear_delta_xyz_raw, (std::array<std::int16_t, 3>{18, 0, 0}));
  EXPECT_FLOAT_EQ(w.follower().velocity[0], (128.0f + 18.0f) / 256.0f);
  EXPECT_FLOAT_EQ(w.follower().velocity[2], -0.25f);
}

// Push and spin are separate results of a hit: with a gain of 0 the velocity stays exactly equal,
// yet the three angles still turn.
TEST(Type17PrimaryHit, AHitWithoutImpulseStillSpinsTheBodyWithThreeDraws) {
  FollowerWorld w;
  w.follower().velocity = {0.5f, 0.25f, -0.25f};
  const std::uint16_t heading = hover::saturating_heading_word_from_radians(w.follower().heading);
  const std::uint32_t attitude = w.follower().attitude;
  // Channels 0 and 3 deliver damage but push nothing: the gain is 0.
  const auto outcome = w.shoot(30, {0, 3});
  ASSERT_EQ(outcome.kind, HitKind::Complete) << hit17::debug_text(outcome);
  const auto* spun = std::get_if<impact_reaction::AppliedImpactReaction>(&outcome.completion.impact_reaction);
  ASSERT_NE(spun, nullptr);
  EXPECT_EQ(spun->scale_raw, 0);
  EXPECT_EQ(w.follower().velocity, (std::array<float, 3>{0.5f, 0.25f, -0.25f}));
  EXPECT_EQ(spun->angular_delta_heading_pitch_roll_raw, (std::array<std::int16_t, 3>{-1024, -1024, -1024}));
  EXPECT_EQ(hover::saturating_heading_word_from_radians(w.follower().heading),
            static_cast<std::uint16_t>(heading - 1024));
  // Two angles share this word. The halves are compared separately and modulo 65,536, so a borrow
  // leaking from the low half into the high one would fail the next check.
  EXPECT_EQ(w.follower().attitude & 0xFFFF, (attitude - 1024) & 0xFFFF);
  EXPECT_EQ(w.follower().attitude >> 16, ((attitude >> 16) - 1024) & 0xFFFF);
  // Comparing the final state counts the draws: the hit must leave the generator where three draws
  // from state 0 leave it.
  qel_formats::world_random::WorldRandom expected{0};
  for (int i = 0; i < 3; ++i) expected.next();
  EXPECT_EQ(w.fx.random.state, expected.state);
}

TEST(Type17PrimaryHit, ALethalHitKillsThrowsTheBodyUpAndCreditsTheKillOnce) {
  // With 10 health, subtracting 30 as unsigned would wrap to 4,294,967,276; the hit must stop at 0
  // instead.
  for (const std::uint32_t health : {30u, 10u}) {  // exactly spent, and overkill
    FollowerWorld w;
    w.follower().health_state = ecs::RetailRuntimeValue<std::uint32_t>::known(health);
    const auto outcome = w.shoot(30);
    ASSERT_EQ(outcome.kind, HitKind::Complete) << health << ": " << hit17::debug_text(outcome);
    ASSERT_TRUE(outcome.completion.common_dying) << health;
    const entity::Entity& e = w.follower();
    EXPECT_EQ(health_of(e), 0u) << health;
    // Of the two bits in the mask, 0x4000 must be set and 0x2000 clear.
    EXPECT_EQ(e.state_flags.value & 0x6000, 0x4000u) << health;
    // 1.953125 is 500 / 256, an upward speed of 500 raw units.
    EXPECT_FLOAT_EQ(e.velocity[1], 1.953125f) << health;
    // Death leaves the dying task in Primary and nothing in Secondary, so no second task runs
    // beside it.
    EXPECT_FALSE(e.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Secondary)) << health;
    const auto* task = e.actor_task_state(actor_task_owner::ActorTaskSlot::Primary);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->family(), actor_task_dispatcher::ActorTaskRuntimeFamily::CommonDying);
    // Checked as a range, with both ends accepted.
    const std::int32_t speed = outcome.completion.common_dying->sub_a_target_speed_raw;
    EXPECT_TRUE(speed >= 250 && speed <= 274) << speed;
    EXPECT_TRUE(outcome.completion.player_kill_feedback_queued);
    EXPECT_EQ(w.feedback.cues[1], (player_feedback::PlayerFeedbackCue{229, 0, 77, 1}));
  }
  // A second kill in the frame finds the cue given: nothing stored, still reported.
  FollowerWorld w;
  w.follower().health_state = ecs::RetailRuntimeValue<std::uint32_t>::known(1);
  // With the flag set beforehand, the outcome still says the feedback was queued while the cue
  // slot keeps its default. The boolean therefore does not prove that a new cue was stored.
  w.feedback.one_shot_flags = player_feedback::PLAYER_KILL_CUE_GIVEN;
  const auto outcome = w.shoot(30);
  ASSERT_EQ(outcome.kind, HitKind::Complete) << hit17::debug_text(outcome);
  EXPECT_TRUE(outcome.completion.player_kill_feedback_queued);
  EXPECT_EQ(w.feedback.cues[1], player_feedback::PlayerFeedbackCue{});
}

// The cases break one precondition at a time. A refused hit must leave both the entity and the
// random generator as they were, since even one stray draw would shift the results that follow.
TEST(Type17PrimaryHit, RefusalsChangeNothing) {
  using RK = hit17::LevelOneType17PrimaryHitRejection::Kind;
  const struct {
    const char* what;
    bool first_world;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(entity::Entity&);
    RK refused;
  } cases[] = {
      {"a later world", false, [](entity::Entity&) {}, RK::NotFreshNewGameFirstWorld},
      {"a peer's actor", true, [](entity::Entity& e) { e.state_flags.value |= 0x80000000u; },
       RK::ImpactReactionWouldRequestNetwork},
      {"no mass", true, [](entity::Entity& e) { e.mass = 0; }, RK::ZeroMass},
      {"a health not known", true,
       [](entity::Entity& e) { e.health_state = ecs::RetailRuntimeValue<std::uint32_t>::unresolved(); },
       RK::RuntimeFieldUnresolved},
  };
  for (const auto& c : cases) {
    FollowerWorld w(17, c.first_world);
    c.change(w.follower());
    // Copied after the change, so the comparison shows what the shot did and not what the setup
    // did.
    const entity::Entity before = w.follower();
    const std::uint32_t random = w.fx.random.state;
    const auto outcome = w.shoot(30);
    ASSERT_EQ(outcome.kind, HitKind::PreflightRejected) << c.what;
    EXPECT_EQ(outcome.rejection.kind, c.refused) << c.what;
    EXPECT_EQ(w.follower(), before) << c.what;
    EXPECT_EQ(w.fx.random.state, random) << c.what;
  }
}

// A receipt can be begun once. A second begin is fatal after completion, as with {1, 1}, and also
// while the first is still open, as with {1, 2}, so the journal has to remember finished receipts
// too.
TEST(Type17PrimaryHit, AReplayedReceiptIsAFatalStop) {
  hit17::SynchronousActionJournal journal;
  journal.begin({1, 1});
  journal.complete({1, 1});
  EXPECT_THROW(journal.begin({1, 1}), qel_core::FatalStop);
  journal.begin({1, 2});
  EXPECT_THROW(journal.begin({1, 2}), qel_core::FatalStop);
}

TEST(Type17StandardDeath, RefusalsAndRepeats) {
  // These two spawn indices are refused, and the error carries the index back. The follower must
  // be unchanged, so the spawn check has to come out before death has any lasting effect.
  for (const std::uint64_t spawn : {16u, 21u}) {
    FollowerWorld w(spawn);
    const entity::Entity before = w.follower();
    const auto died = sdl::publish_fresh_level_one_type17_standard_death(
        w.store, FOLLOWER, w.metadata(testkit::Type17World::TYPE17), w.fx);
    ASSERT_FALSE(died) << spawn;
    EXPECT_EQ(died.error(), (sdl::Type17CommonDyingPublicationError{DeathKind::UnauthenticatedSpawn, spawn, {}}));
    EXPECT_EQ(w.follower(), before) << spawn;
  }
  {
    // Death is published directly, without a hit, and gives the same zero health and upward speed
    // as a lethal shot.
    FollowerWorld w;
    const auto& m = w.metadata(testkit::Type17World::TYPE17);
    const auto first = sdl::publish_fresh_level_one_type17_standard_death(w.store, FOLLOWER, m, w.fx);
    ASSERT_TRUE(first) << sdl::debug_text(first.error());
    EXPECT_EQ(first->kind, sdl::Type17StandardDeathOutcome::Kind::Published);
    EXPECT_EQ(health_of(w.follower()), 0u);
    EXPECT_FLOAT_EQ(w.follower().velocity[1], 1.953125f);
    // A repeat counts as success, not as an error, so callers must read `kind` to tell a new death
    // from an earlier one.
    const auto second = sdl::publish_fresh_level_one_type17_standard_death(w.store, FOLLOWER, m, w.fx);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->kind, sdl::Type17StandardDeathOutcome::Kind::AlreadyDying);
  }
  {
    FollowerWorld w;
    // The follower has not died yet but is already queued for removal, and that alone must refuse
    // the death.
    w.store.queue_actor_deferred_destroy(FOLLOWER);
    const auto died = sdl::publish_fresh_level_one_type17_standard_death(
        w.store, FOLLOWER, w.metadata(testkit::Type17World::TYPE17), w.fx);
    ASSERT_FALSE(died);
    EXPECT_EQ(died.error().kind, DeathKind::DeferredDestroyAlreadyQueued);
  }
}

TEST(Type17Dying, TheBodyIsRemovedOnceItsTaskHasRunNineSeconds) {
  // A frame of 6000 µs adds 6 ms: 8995 reaches 9001 and ends the task, 8994 reaches 9000 and does
  // not. The third row repeats the first row's times, so the relation alone changes its result.
  const struct {
    std::uint32_t task_ms;
    std::uint32_t elapsed_us;
    bool attached;
    TickKind expected;
  } cases[] = {
      {8995, 6000, false, TickKind::DeferredDestroyStaged},
      {8994, 6000, false, TickKind::Continue},
      {8995, 6000, true, TickKind::TransitionSuppressed},
  };
  for (const auto& c : cases) {
    FollowerWorld w;
    w.follower().health_state = ecs::RetailRuntimeValue<std::uint32_t>::known(1);
    const auto killed = w.shoot(30);
    ASSERT_TRUE(killed.completion.common_dying) << hit17::debug_text(killed);
    if (c.attached) {
      // It hangs from a local owner that still holds it.
      entity::Entity holder = entity::Entity::unresolved_port_entity(7, 5, 9, 9);
      holder.live = 1;
      // No flag is raised and every bit is known, so the holder is local and leaves no state bit
      // unresolved.
      holder.state_flags = {0, 0xFFFFFFFFu};
      // The hold is recorded on both sides: the holder lists the follower in its one slot, and the
      // follower names the holder as its carrier and later gets the relation bit.
      holder.sub_j_runtime = ecs::RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(
          sub_j_attachment::SubJAttachmentRuntime{.ids = {FOLLOWER}, .authored_slots = 1, .capacity = 1});
      w.store.append_live_entity(std::move(holder));
      w.follower().carrier_id = 7;
    }
    // Looked up after the holder has joined the store, since adding an entity may move the others.
    entity::Entity& e = w.follower();
    // Without this bit the frame would be coarse and ask for removal at once, so the 8994 row
    // could not continue.
    e.state_flags.value |= dying::DETAILED_BIT;
    if (c.attached) e.state_flags.value |= dying::RELATION_BIT;
    const Type17CommonDyingOwner owner = owner_of(killed);
    const actor_task_owner::ActorTaskId outcome_task = killed.completion.common_dying->primary_task;
    // The clock is set through a visit to the exact task, which is finished before the tick begins
    // its own.
    e.actor_tasks.begin_exact_visit_with(
        actor_task_owner::ActorTaskSlot::Primary, outcome_task, [&](actor_task_dispatcher::ActorTaskRuntime& state) {
          state.get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::CommonDying>()->elapsed_ms = c.task_ms;
        });
    e.actor_tasks.finish_exact_visit(outcome_task);
    const auto ticked = w.tick(c.elapsed_us, owner);
    EXPECT_EQ(ticked.kind, c.expected) << c.task_ms << ": " << dying::debug_text(ticked);
    // The reported kind and the store must agree: a continuing or suppressed body may not be in
    // the removal queue.
    const bool queued = std::ranges::find(w.store.actor_terminal_queue, FOLLOWER) != w.store.actor_terminal_queue.end();
    EXPECT_EQ(queued, c.expected == TickKind::DeferredDestroyStaged) << c.task_ms;
  }
}

// 130,000 µs is 5,000 over the cap. The refusal must carry the full elapsed time, not the excess
// or the capped step.
TEST(Type17Dying, AFrameBeyondTheRetailCapIsRefusedUnchanged) {
  FollowerWorld w;
  w.follower().health_state = ecs::RetailRuntimeValue<std::uint32_t>::known(1);
  const auto killed = w.shoot(30);
  ASSERT_TRUE(killed.completion.common_dying);
  w.follower().state_flags.value |= dying::DETAILED_BIT;
  const entity::Entity before = w.follower();
  const auto refused = w.tick(130'000, owner_of(killed));
  EXPECT_EQ(refused.kind, TickKind::Blocked);
  EXPECT_EQ(refused.block,
            (dying::Type17CommonDyingProductionBlock{
                dying::Type17CommonDyingProductionBlock::Kind::DetailedElapsedExceedsRetailCap, 130'000}));
  EXPECT_EQ(w.follower(), before);
  // The body falls: gravity and drag over 20,000 µs at mass 100.
  const auto fell = w.tick(20'000, owner_of(killed));
  // A refusal does not use up the owner: the same one ticks normally at a shorter step. 20 ms is
  // far from the end of the task, so the body continues.
  EXPECT_EQ(fell.kind, TickKind::Continue) << dying::debug_text(fell);
}

TEST(Type17Dying, FallAndDragAndTheSubmergedTimer) {
  // Gravity takes 29 raw over 20,000 µs; drag 75/32768 of each lane, rounded down.
  EXPECT_EQ(dying::fall_and_drag({0, 500, 0}, 100, 20'000), (hover::RawVelocity{0, 470, 0}));
  // Lane 0 has no gravity, so drag acts alone. The product falls just short of 75 × 32,768, hence
  // 74.
  EXPECT_EQ(dying::fall_and_drag({32767, 0, 0}, 100, 20'000)[0], 32767 - 74);  // 75 × 32767 >> 15
  // The step is 20 ms. 480 reaches 500 with 1500 ms left: 75 percent and no cue. 481 reaches 501,
  // which truncates to 74 and cues. 1980 reaches 2000, where nothing is left and the timer
  // expires. Above water, 600 falls to 580 and the second field holds the frame's 20 ms.
  const struct {
    std::uint32_t timer_ms;
    bool under;
    dying::SurfaceLifetimePlan plan;
  } cases[] = {
      {480, true, {500, 75, false, false}},
      {481, true, {501, 74, true, false}},
      {1980, true, {2000, 0, true, true}},
      {600, false, {580, 20, false, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dying::plan_surface_lifetime(c.timer_ms, c.under, 20'000), c.plan) << c.timer_ms;
  }
  // 77 raw below the sea's height is above water, 79 below is under.
  EXPECT_FALSE(dying::body_under_water(1000 - 77, 1000 * 256));
  // The sea argument is scaled by 256 because the function discards the low byte. The limit is
  // 922: 923 is above water and 921 is under.
  EXPECT_TRUE(dying::body_under_water(1000 - 79, 1000 * 256));
}

}  // namespace
}  // namespace qel_game::intro2_type17::type17_death_test
