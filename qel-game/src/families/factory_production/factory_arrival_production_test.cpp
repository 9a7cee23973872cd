/*
 * Drives the factory owner frame by frame and checks the notice, the task's clock, production,
 * release and the queued arrival. A fixture holds a placed factory with its owner and feeds the
 * owner returned by one tick into the next, so latches and queues carry over as they would in
 * play. Refusals are tested by changing one thing on a fresh fixture and comparing the exact
 * error, then checking that production state did not move. The last test goes through the
 * scheduler's family table instead of calling the tick directly.
 */
#include "qel_game/families/factory_production/factory_arrival_production.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>

#include "qel_game/scheduler/family_table.hpp"
#include "testkit/level_one_factory.hpp"

namespace qel_game::factory_arrival_production::factory_arrival_production_test {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using gameplay_notifications::SlotState;
using N = WorkingFactoryNotificationOutcome;
using VisitKind = LevelOneFactoryTaskVisit::Kind;
namespace error = fal::error;

// The first world's factory with its owner, ticked frame by frame.
struct OwnedFactory {
  // Must stay declared before owner: members are built in that order, and the owner's initialiser
  // reads placed.id.
  testkit::LevelOneFactory placed;
  LevelOneFactoryArrivalOwner owner;
  bool abort_under_way = false;

  OwnedFactory() : owner{{0, 0}, placed.id} { placed.placed(); }

  Entity& factory() { return placed.factory(); }
  gameplay_notifications::GameplayNotifications& notifications() { return placed.w.notifications; }
  // Reads the state without a null check, so it may be called only while the primary slot holds
  // the Working Factory task.
  const WorkingFactoryTaskState& task() {
    const ActorTaskRuntime* state = factory().actor_task_state(ActorTaskSlot::Primary);
    return *state->get_if<ActorTaskRuntimeFamily::WorkingFactory>();
  }
  // Passes the owner by value, so the fixture's own owner is unchanged whatever the tick returns.
  LevelOneFactoryArrivalProductionOutcome tick(std::uint32_t level_tick, std::uint32_t micros = 20'000) {
    return tick_level_one_factory_arrival_owner(placed.w.manager, owner,
                                                {.effects = placed.w.effects,
                                                 .terrain = placed.w.terrain,
                                                 .notifications = placed.w.notifications,
                                                 .level_tick = level_tick,
                                                 .frame_micros = micros,
                                                 .abort_under_way = abort_under_way});
  }
  // A tick that keeps the owner, which it takes on.
  LevelOneFactoryArrivalTicked kept(std::uint32_t level_tick, std::uint32_t micros = 20'000) {
    auto outcome = tick(level_tick, micros);
    EXPECT_TRUE(std::holds_alternative<LevelOneFactoryArrivalTicked>(outcome)) << level_tick;
    // If the owner was released, std::get throws here after the failed expectation, which ends the
    // test instead of going on with a wrong outcome.
    auto ticked = std::get<LevelOneFactoryArrivalTicked>(std::move(outcome));
    // Without this an arrival already taken out would still be queued on the next tick.
    owner = ticked.owner;
    return ticked;
  }
  N notice(std::uint32_t level_tick) {
    const auto ticked = kept(level_tick);
    EXPECT_EQ(ticked.visit.kind, VisitKind::WorkingFactory) << level_tick;
    return ticked.visit.notification;
  }
  // Writes just the tick of the last hit; health is untouched, so the production checks are not
  // affected.
  void hit_at(std::uint32_t level_tick) { factory().checked_hit.last_hit_tick = level_tick; }
};

TEST(LevelOneFactoryArrivalOwner, AHitIsAnnouncedOnceAfterTheLevelsFirstWindow) {
  OwnedFactory f;
  // A hit at tick 100 counts only from tick 250, 150 ticks after it.
  f.hit_at(100);
  EXPECT_EQ(f.notice(100), N::NoAttackAndLatchCleared);
  // 249 - 100 is 149 ticks, one short of the window.
  EXPECT_EQ(f.notice(249), N::NoAttackAndLatchCleared);
  EXPECT_EQ(f.notifications().primary.state, SlotState::Empty);
  EXPECT_EQ(f.notice(250), N::NotificationRequested);
  // The slot carries text 211 and the tick at which the notice was raised, 250, not the tick of
  // the hit.
  EXPECT_EQ(f.notifications().primary, (gameplay_notifications::NotificationSlot{211, 0, 250, SlotState::Shown}));
  EXPECT_TRUE(f.task().under_attack_notification_latched);

  // A hit at 300 is announced once; one 200 ticks later is not; 250 ticks
  // after the last hit the latch lets go.
  OwnedFactory g;
  g.hit_at(300);
  EXPECT_EQ(g.notice(300), N::NotificationRequested);
  // Empties the slots so that a second announcement would show up in the check further down.
  g.notifications().reset_for_level();
  EXPECT_EQ(g.notice(301), N::AlreadyLatched);
  g.hit_at(500);
  EXPECT_EQ(g.notice(500), N::AlreadyLatched);
  // 749 - 500 is 249, so the latch still holds; at 750 the distance reaches 250. The count runs
  // from the later hit at 500, not from the announced one at 300.
  EXPECT_EQ(g.notice(749), N::AlreadyLatched);
  EXPECT_EQ(g.notifications().primary.state, SlotState::Empty) << "nothing raised again";
  EXPECT_EQ(g.notice(750), N::NoAttackAndLatchCleared);
  EXPECT_FALSE(g.task().under_attack_notification_latched);
}

TEST(LevelOneFactoryArrivalOwner, TheAbortAndNotificationTwoSeventeenHoldTheNoticeBack) {
  OwnedFactory aborting;
  aborting.abort_under_way = true;
  // A hit one tick old would be announced at 300, so the abort alone accounts for the suppression.
  // The latch stays clear, which leaves the hit unannounced.
  aborting.hit_at(299);
  EXPECT_EQ(aborting.notice(300), N::SuppressedByMainBaseAbort);
  EXPECT_FALSE(aborting.task().under_attack_notification_latched);
  EXPECT_EQ(aborting.notifications().primary.state, SlotState::Empty);

  OwnedFactory held;
  // A notice with text 217 already fills the primary slot. The request is still reported, but the
  // slot must keep this exact content, including its tick 280.
  const gameplay_notifications::NotificationSlot line{217, 0, 280, SlotState::Shown};
  held.notifications().primary = line;
  held.hit_at(299);
  EXPECT_EQ(held.notice(300), N::NotificationRequested);
  EXPECT_EQ(held.notifications().primary, line);
  EXPECT_TRUE(held.task().under_attack_notification_latched) << "latched all the same";
}

TEST(LevelOneFactoryArrivalOwner, TheVisitKeepsTheTasksTimeAndEndsWithTheTick) {
  OwnedFactory f;
  // The id is saved before the tick so that the same wrapper can be checked afterwards.
  const auto task = *f.factory().actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  const std::uint32_t before = f.task().elapsed_ms;
  // 20,999 / 1000 gives 20; the remaining 999 microseconds are dropped.
  f.kept(10, 20'999);
  EXPECT_EQ(f.task().elapsed_ms, before + 20) << "whole milliseconds only";
  const auto* wrapper = f.factory().actor_tasks.wrappers().find(task);
  ASSERT_NE(wrapper, nullptr);
  // A flag left set would make the task unvisitable in the next frame, and its clock and notice
  // would stop.
  EXPECT_FALSE(wrapper->flags.in_callback);

  // A factory whose primary task is not its Working Factory task still runs
  // its production frame.
  OwnedFactory other;
  other.factory().actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::Class0Timer>());
  const auto ticked = other.kept(10);
  EXPECT_EQ(ticked.visit.kind, VisitKind::Unavailable);
  // The streamed text is evaluated only when the expectation fails, so error() is not called on a
  // frame that holds a value.
  EXPECT_TRUE(ticked.production.has_value()) << fal::debug_text(ticked.production.error());
}

TEST(LevelOneFactoryArrivalOwner, TheProductionFrameRunsEveryTick) {
  OwnedFactory f;
  auto& block = *f.factory().factory_block;
  block.runtime.current_scientists_raw = 2;
  // Both counts are set together; a published count above the runtime's would be refused before
  // production ran.
  block.published_current = 2;
  // Starts 10,000 short of 6,000,000; the default frame of 20,000 is larger than that gap, so a
  // product is due within this single tick.
  block.runtime.production_progress_micros_raw = 6'000'000 - 10'000;
  // Version and counter are copied out now because the block they come from is changed by the
  // tick.
  const auto version = block.live_owner_state_version;
  const auto counter = block.transaction_counter;
  const auto ticked = f.kept(10);
  ASSERT_TRUE(ticked.production.has_value()) << fal::debug_text(ticked.production.error());
  EXPECT_EQ(ticked.production->factory_id, f.placed.id);
  // Asserted rather than expected, since the next line dereferences the entity found under this
  // id.
  ASSERT_NE(ticked.production->product.id, 0u);
  EXPECT_EQ(f.placed.w.manager.find_entity(ticked.production->product.id)->entity_type, 61u);
  EXPECT_EQ(f.factory().factory_block->live_owner_state_version, version + 1);
  // A frame takes two transaction ids but raises the version by one.
  EXPECT_EQ(f.factory().factory_block->transaction_counter, counter + 2);
  EXPECT_EQ(ticked.arrival, LevelOneFactoryArrivalFrame{LevelOneFactoryArrivalNone{}});
}

TEST(LevelOneFactoryArrivalOwner, WhatBlocksTheProductionFrame) {
  struct Case {
    const char* name;
    std::function<void(OwnedFactory&)> change;
    // The expected refusal. Where it carries a factory id, 0 is written in the table and the loop
    // fills in the real one.
    fal::FactoryActivationLiveError error;
  };
  const Case cases[] = {
      {"a running progressive death, at full health",
       [](OwnedFactory& f) { f.factory().factory_block->progressive_death_clock = 40'000; },
       error::FactoryProgressiveDeathActive{40'000}},
      {"another pickup record",
       [](OwnedFactory& f) { f.placed.w.manager.type_metadata[61].initializer.reset(); },
       error::PickupConstructorUnavailable{}},
      {"a place shown that it does not have",
       [](OwnedFactory& f) { f.factory().factory_block->published_current = 1; },
       error::FactoryPublishedProjectionMismatch{1, 2, 0, 2}},
      {"no transaction ids left",
       [](OwnedFactory& f) {
         // The smallest high value that is refused: adding two ids to it would wrap past the
         // maximum to 0.
         f.factory().factory_block->transaction_counter = std::numeric_limits<std::uint64_t>::max() - 1;
       },
       error::FactoryTransactionSpaceExhausted{0, std::numeric_limits<std::uint64_t>::max() - 1}},
      {"no version left",
       [](OwnedFactory& f) {
         f.factory().factory_block->live_owner_state_version = std::numeric_limits<std::uint64_t>::max();
       },
       error::FactoryStateVersionExhausted{0}},
      {"moved one raw unit",
       [](OwnedFactory& f) { f.factory().set_position_raw(f.factory().position_raw() + 1); },
       error::FactoryIdentityMismatch{0}},
  };
  for (const auto& c : cases) {
    OwnedFactory f;
    c.change(f);
    auto expected = c.error;
    std::visit(
        [&](auto& e) {
          // The requires test lets one visitor serve all alternatives: errors without a
          // factory_id, such as the progressive death's, are left as written.
          if constexpr (requires { e.factory_id; }) e.factory_id = f.placed.id;
        },
        expected);
    // A copy, not a reference, so that it still shows the block as it was before the tick.
    const auto before = *f.factory().factory_block;
    const auto entities = f.placed.w.manager.entities().size();
    const auto ticked = f.kept(10);
    EXPECT_EQ(ticked.production, std::unexpected(expected)) << c.name;
    EXPECT_EQ(f.factory().factory_block->transaction_counter, before.transaction_counter) << c.name;
    EXPECT_EQ(f.factory().factory_block->runtime, before.runtime) << c.name;
    EXPECT_EQ(f.placed.w.manager.entities().size(), entities) << c.name;
    EXPECT_EQ(ticked.owner, f.owner) << c.name << ": kept";
  }
}

TEST(LevelOneFactoryArrivalOwner, AFactoryThatNoLongerQualifiesReleasesItsOwner) {
  struct Case {
    const char* name;
    std::function<void(OwnedFactory&)> change;
    LevelOneFactoryRelease reason;
  };
  const Case cases[] = {
      {"gone", [](OwnedFactory& f) { f.owner.entity_id += 100; }, LevelOneFactoryRelease::FactoryMissing},
      {"no longer waiting", [](OwnedFactory& f) { f.factory().state_word = 22; },
       LevelOneFactoryRelease::NotLevelOneFactory},
      {"no waiting state", [](OwnedFactory& f) { f.factory().state_word.reset(); },
       LevelOneFactoryRelease::NotLevelOneFactory},
      {"another type", [](OwnedFactory& f) { f.factory().entity_type = 82; }, LevelOneFactoryRelease::NotLevelOneFactory},
      {"a native allocation", [](OwnedFactory& f) {
         // The fields' values do not matter to the tick; it tests just whether an allocation is
         // present.
         f.factory().type66_allocation = decltype(f.factory().type66_allocation)::value_type{1, f.placed.id};
       },
       LevelOneFactoryRelease::NativelyOwned},
  };
  for (const auto& c : cases) {
    OwnedFactory f;
    c.change(f);
    const auto task = f.task();
    // Uses tick instead of kept, because kept expects the owner to survive.
    const auto outcome = f.tick(300);
    const auto* released = std::get_if<LevelOneFactoryArrivalReleased>(&outcome);
    ASSERT_NE(released, nullptr) << c.name;
    EXPECT_EQ(*released, (LevelOneFactoryArrivalReleased{f.owner.entity_id, c.reason})) << c.name;
    if (c.reason != LevelOneFactoryRelease::FactoryMissing) {
      // A visit would have added 20 ms to the task's clock, so equal states show that the release
      // came first.
      EXPECT_EQ(f.task(), task) << c.name << ": not visited";
    }
  }
}

TEST(LevelOneFactoryArrivalOwner, AQueuedArrivalIsTakenOutAndApplied) {
  OwnedFactory f;
  // No entity has id 900, so preparing the arrival is refused. This shows that a blocked arrival
  // also leaves the queue.
  queue_arrival(f.owner, 900);
  const auto ticked = f.kept(10);
  const LevelOneFactoryArrivalFrame blocked = LevelOneFactoryArrivalBlocked{900, "ScientistUnavailable { scientist_id: 900 }"};
  EXPECT_EQ(ticked.arrival, blocked);
  EXPECT_FALSE(arrival_queued(ticked.owner));
  // kept has stored the emptied owner, so the second tick finds nothing to apply.
  EXPECT_EQ(f.kept(11).arrival, LevelOneFactoryArrivalFrame{LevelOneFactoryArrivalNone{}}) << "applied once";
}

TEST(LevelOneFactoryArrivalOwner, TheFamilyTableTicksAndReleasesIt) {
  namespace sched = specialized_actor_task_production;
  OwnedFactory f;
  const sched::SpecializedActorTaskFamilyOperations* family =
      sched::shipped_family_table().find(sched::SpecializedActorTaskFamily::LevelOneFactoryArrival);
  ASSERT_NE(family, nullptr);
  sched::FamilyTickContext context;
  context.world_fx = &f.placed.w.effects;
  context.terrain = &f.placed.w.terrain;
  context.notifications = &f.placed.w.notifications;
  context.tick = 300;
  context.frame_micros = 20'000;
  f.hit_at(299);
  auto owner = sched::SpecializedActorTaskOwner::make<sched::SpecializedActorTaskFamily::LevelOneFactoryArrival>(f.owner);
  // The tick takes its owner as an rvalue, so a copy is passed and the original stays usable for
  // the calls below.
  auto ticked = family->tick(f.placed.w.manager, sched::SpecializedActorTaskOwner(owner), context);
  ASSERT_TRUE(ticked.successor.has_value());
  const auto* kept = ticked.successor->get_if<sched::SpecializedActorTaskFamily::LevelOneFactoryArrival>();
  ASSERT_NE(kept, nullptr);
  // Nothing was queued, so the successor equals the owner that went in.
  EXPECT_EQ(*kept, f.owner);
  // Shows that the context's notifications reached the tick and not the adapter's temporary ones.
  EXPECT_EQ(f.notifications().primary.text, 211u);
  EXPECT_TRUE(family->completed_boundary(owner, f.placed.w.manager));

  f.factory().state_word = 22;
  // The entity still exists, so it is the changed state that makes the family return no successor.
  EXPECT_FALSE(family->tick(f.placed.w.manager, sched::SpecializedActorTaskOwner(owner), context).successor.has_value());
}

}  // namespace

}  // namespace qel_game::factory_arrival_production::factory_arrival_production_test
