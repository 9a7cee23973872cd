/*
 * Checks the factory's tick from its smallest rules up to whole lives. The notice and timer rules
 * are called directly with chosen numbers, while the frame tests build a small world and tick its
 * factories through FactoryRun, which feeds each tick the owner the last one returned. The last
 * tests step outside that loop, with owners that must not run and with a frame that is driven by
 * hand and left unfinished.
 */
#include "qel_game/families/intro2_type66/live.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "qel_game/families/intro2_type66/death.hpp"
#include "testkit/working_factory_world.hpp"

namespace qel_game::intro2_type66::live_test {

namespace {

namespace gn = gameplay_notifications;
using N = UnderAttackNotification;

// The rows share one latch and run in order, so each depends on those before it. The window is
// open at its end: 749 - 500 = 249 still counts as an attack, while 750 - 500 = 250 clears the
// latch.
TEST(Intro2Type66UnderAttack, OnePerAttack) {
  // One factory's frames: the level tick, its last hit, and what the frame raises.
  struct Frame {
    std::uint32_t tick;
    std::uint32_t last_hit;
    N outcome;
    bool latched_after;
  };
  const Frame frames[] = {
      {100, 100, N::NoAttackAndLatchCleared, false},  // the first window of the level counts no hit
      {300, 300, N::NotificationRequested, true},
      {301, 300, N::AlreadyLatched, true},
      {500, 500, N::AlreadyLatched, true},  // a second hit 200 ticks later
      {749, 500, N::AlreadyLatched, true},
      {750, 500, N::NoAttackAndLatchCleared, false},  // 250 ticks after the last hit
      {760, 755, N::NotificationRequested, true},
  };
  bool latched = false;
  gn::GameplayNotifications notifications{};
  int raised = 0;
  for (const auto& f : frames) {
    // Kept to show that a frame which raises nothing leaves the line exactly as it was.
    const auto before = notifications.primary;
    EXPECT_EQ(notify_under_attack(latched, f.tick, f.last_hit, false, notifications), f.outcome) << f.tick;
    EXPECT_EQ(latched, f.latched_after) << f.tick;
    if (f.outcome == N::NotificationRequested) {
      ++raised;
      EXPECT_EQ(notifications.primary,
                (gn::NotificationSlot{211, 0, static_cast<std::int32_t>(f.tick), gn::SlotState::Shown}))
          << f.tick;
    } else {
      EXPECT_EQ(notifications.primary, before) << f.tick;
    }
  }
  EXPECT_EQ(raised, 2);
}

// Two ways for a hit one tick old to show no new text. The abort leaves the latch clear, so the
// attack can still be announced later; a 217 on the line sets it, so this attack is over as far as
// notices go.
TEST(Intro2Type66UnderAttack, HeldBackButLatched) {
  bool latched = false;
  gn::GameplayNotifications notifications{};
  EXPECT_EQ(notify_under_attack(latched, 300, 299, true, notifications), N::SuppressedByMainBaseAbort);
  EXPECT_FALSE(latched) << "the abort leaves the latch clear";
  EXPECT_EQ(notifications.primary.state, gn::SlotState::Empty);

  notifications.primary = {217, 0, 280, gn::SlotState::Shown};
  const auto shown = notifications.primary;
  // The outcome is the same as for a text that was shown; only the slot tells that 217 was kept.
  EXPECT_EQ(notify_under_attack(latched, 300, 299, false, notifications), N::NotificationRequested);
  EXPECT_TRUE(latched);
  EXPECT_EQ(notifications.primary, shown) << "217 stays on the line";
}

// The limit itself is not yet due.
TEST(Intro2Type66Dormant, PublishedAgainOnlyPastNineSeconds) {
  EXPECT_FALSE(dormant_timer_due(9000));
  EXPECT_TRUE(dormant_timer_due(9001));
}


using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;

// Frames in this world last 20000 microseconds, so the threshold of 1000000 is reached in frame
// 50.
constexpr testkit::FactoryTemplate PRODUCER{.capacity = 0, .threshold_micros = 1'000'000};
// The understaffed limit of 2000000 microseconds runs out in frame 100, well before the production
// threshold, which would take 300 frames.
constexpr testkit::FactoryTemplate UNSTAFFED{.capacity = 2,
                                             .threshold_micros = 6'000'000,
                                             .understaffed_limit_micros = 2'000'000,
                                             .template_flags = 0};

// Ticks the world's factories frame after frame, as the scheduler does, each
// with the owner its last tick handed back.
struct FactoryRun {
  testkit::WorkingFactoryWorld world;
  // An entry is empty once a tick has returned no owner, and that factory is then no longer
  // ticked.
  std::vector<std::optional<Intro2Type66Owner>> owners;
  // The first step makes this 1, which leaves 0 free for until to say that its condition was not
  // met.
  std::uint32_t frame = 0;
  std::vector<std::uint64_t> effects;

  explicit FactoryRun(const std::vector<testkit::LevelDescWriter::Spawn>& spawns) : world(spawns) {
    // Each spawned factory has to be adoptable from the start, since the result is used without a
    // check.
    for (std::uint32_t id : world.ids) owners.push_back(*adopt(world.manager, id));
  }
  // Runs one frame; the reports of its ticks.
  std::vector<Intro2Type66TickReport> step() {
    ++frame;
    std::vector<Intro2Type66TickReport> reports(owners.size());
    for (std::size_t i = 0; i < owners.size(); ++i) {
      if (!owners[i]) continue;
      tick_intro2_type66_owner(reports[i], world.manager, *owners[i], world.frame(frame));
      // Checked here so that a refusal in any frame fails the test that ran it, along with the
      // reason.
      EXPECT_NE(reports[i].status, Intro2Type66TickStatus::Blocked)
          << "frame " << frame << ": " << (reports[i].refusal ? debug_text(*reports[i].refusal) : "");
      // The next frame needs this owner, because a finished production frame has moved the
      // sequence and the one before it would be stale.
      owners[i] = reports[i].owner;
      effects.insert(effects.end(), reports[i].effects.begin(), reports[i].effects.end());
    }
    return reports;
  }
  // Frames until `done` holds (at most `limit`); the frame it held in, or 0.
  std::uint32_t until(const std::function<bool()>& done, std::uint32_t limit) {
    // A frame runs before the condition is first asked, so a condition that holds already still
    // costs one frame.
    for (std::uint32_t n = 0; n < limit; ++n) {
      step();
      if (done()) return frame;
    }
    return 0;
  }
  Entity& factory(std::size_t n = 0) { return world.factory(n); }
  std::int32_t health(std::size_t n = 0) { return static_cast<std::int32_t>(*factory(n).health_state.known_value()); }
};

// The first entity of type 61, the pickup type, or null when there is none.
const Entity* pickup_of(const entity::EntityManager& m) {
  for (const Entity& e : m.entities())
    if (e.entity_type == 61) return &e;
  return nullptr;
}

TEST(WorkingFactoryFrame, AFinishedFrameCommitsItsBlock) {
  FactoryRun run({testkit::working_factory_spawn(4, 0x5000, 0x3C00, PRODUCER)});
  const auto reports = run.step();
  ASSERT_EQ(reports[0].status, Intro2Type66TickStatus::Stepped);
  EXPECT_TRUE(reports[0].callback_ran);
  const auto& block = *run.factory().factory_block;
  // The block's version, its transaction counter and the task's sequence each move when a frame is
  // finished, and the owner handed back already carries the new sequence.
  EXPECT_EQ(block.live_owner_state_version, 2u);
  EXPECT_EQ(block.transaction_counter, 3u);
  EXPECT_EQ(run.owners[0]->sequence, std::optional<std::uint64_t>(2));
}

TEST(WorkingFactoryFrame, AProducerWithoutStaffMakesAPickupAfterASecond) {
  FactoryRun run({testkit::working_factory_spawn(4, 0x5000, 0x3C00, PRODUCER)});
  // 50 frames of 20000 microseconds make the one second of the threshold.
  EXPECT_EQ(run.until([&] { return pickup_of(run.world.manager) != nullptr; }, 100), 50u);
  const Entity* pickup = pickup_of(run.world.manager);
  ASSERT_NE(pickup, nullptr);
  // Linked to its factory, which remembers it and has no more stock.
  EXPECT_EQ(pickup->owner_link, (entity::OwnerLink{entity::OwnerLink::LINKED, run.factory().id}));
  EXPECT_EQ(run.factory().factory_block->runtime.spawned_pickup_handle, pickup->id);
  EXPECT_EQ(run.factory().factory_block->runtime.remaining_stock_raw, 0);
  // Nothing more comes of a factory of one product.
  for (int n = 0; n < 100; ++n) run.step();
  std::size_t pickups = 0;
  for (const Entity& e : run.world.manager.entities()) pickups += e.entity_type == 61 ? 1 : 0;
  EXPECT_EQ(pickups, 1u);
}

TEST(WorkingFactoryFrame, AnUnstaffedFactoryDiesAndLiesAsAWreck) {
  FactoryRun run({testkit::working_factory_spawn(4, 0x5000, 0x3C00, UNSTAFFED)});
  // 100 frames of 20000 microseconds use up the understaffed limit of two seconds.
  EXPECT_EQ(run.until([&] { return run.health() == DYING_HEALTH; }, 200), 100u);
  EXPECT_EQ(run.world.notifications.primary.text, 207u);
  EXPECT_EQ(run.factory().factory_block->progressive_death_clock, 1);
  // The frame that ends in the death does not count up the new task, because it looks for the task
  // it started with.
  EXPECT_EQ(run.owners[0]->sequence, std::optional<std::uint64_t>(1)) << "the death published a fresh task";

  const std::uint32_t died = run.frame;
  const std::uint32_t wrecked = run.until([&] { return run.health() == 0; }, 400);
  ASSERT_NE(wrecked, 0u);
  // Counted from the death, with a few frames allowed either way.
  EXPECT_NEAR(static_cast<double>(wrecked - died), 160.0, 5.0);
  EXPECT_FALSE(run.effects.empty()) << "the progressive death fires the model's staged explosions";
  const Entity& wreck = run.factory();
  EXPECT_EQ(wreck.active_model, std::optional<std::uint16_t>(225));
  EXPECT_EQ(wreck.factory_block->primary_voice_gain_raw_16_16, 0);
  ASSERT_TRUE(run.owners[0].has_value());
  // The dormant task is a plain timer without a sequence, so its owner has none to compare.
  EXPECT_FALSE(run.owners[0]->sequence.has_value()) << "dormant";
  EXPECT_EQ(style_of(*context_of(wreck)), DORMANT_STYLE);
  // The wreck keeps ticking as a dormant factory.
  for (int n = 0; n < 10; ++n) run.step();
  EXPECT_EQ(run.health(), 0);
}

// Calls run_dormant directly with a timer set by hand, which saves running nine seconds of frames
// and hits the limit to the millisecond.
TEST(WorkingFactoryDormant, PublishesItsGraphAgainOnlyPastNineSeconds) {
  FactoryRun run({testkit::working_factory_spawn(4, 0x5000, 0x3C00, UNSTAFFED)});
  ASSERT_NE(run.until([&] { return run.health() == 0; }, 400), 0u);
  Entity& wreck = run.factory();
  // Remembered so that the republish can be told by the primary slot holding another task.
  const auto task = *wreck.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  const auto set_timer = [&](std::uint32_t ms) {
    auto* w = wreck.actor_tasks.wrappers().find(task);
    const_cast<Class0TimerTaskState*>(w->state->get_if<ActorTaskRuntimeFamily::Class0Timer>())->elapsed_ms = ms;
  };
  set_timer(8990);
  // 8990 + 10 = 9000, which is not past the limit, so the same task stays in the slot.
  ASSERT_TRUE(run_dormant(run.world.manager, wreck.id, task, 10'000).has_value());  // 9000 ms
  EXPECT_EQ(wreck.actor_tasks.task_in_slot(ActorTaskSlot::Primary), task);
  // One more millisecond makes 9001, and the graph is published again.
  ASSERT_TRUE(run_dormant(run.world.manager, wreck.id, task, 1'000).has_value());  // 9001 ms
  const auto republished = wreck.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  ASSERT_TRUE(republished.has_value());
  EXPECT_NE(*republished, task);
  // The new task starts with a fresh timer, so the count begins again from nothing.
  EXPECT_EQ(*wreck.actor_task_state(ActorTaskSlot::Primary),
            ActorTaskRuntime::make<ActorTaskRuntimeFamily::Class0Timer>(Class0TimerTaskState{}));
}

TEST(WorkingFactoryFrame, AStaleOrPendingOwnerRunsNothing) {
  FactoryRun run({testkit::working_factory_spawn(4, 0x5000, 0x3C00, PRODUCER)});
  Intro2Type66Owner owner = *run.owners[0];
  // A copy, compared at the end to show that neither refused tick touched the block.
  const auto block = run.factory().factory_block;
  Intro2Type66TickReport report;
  owner.pending = true;
  tick_intro2_type66_owner(report, run.world.manager, owner, run.world.frame(1));
  EXPECT_EQ(report.status, Intro2Type66TickStatus::Pending);
  EXPECT_EQ(report.owner, owner);
  owner.pending = false;
  // No frame has been run yet, so the factory's own sequence is not 7 and the owner no longer
  // matches it.
  owner.sequence = 7;
  tick_intro2_type66_owner(report, run.world.manager, owner, run.world.frame(1));
  EXPECT_EQ(report.status, Intro2Type66TickStatus::Stale);
  EXPECT_EQ(run.factory().factory_block, block);
}

TEST(WorkingFactoryFrame, AFrameThatStopsAfterItsSpawnKeepsTheProduct) {
  // The frame of the product is driven by hand and stops at the action after
  // the spawn, as a frame the world refuses there does: the prefix written
  // before that action already holds the product, so no later frame makes it again.
  namespace fpl = factory_production_live;
  namespace fpo = factory_production_owner;
  FactoryRun run({testkit::working_factory_spawn(4, 0x5000, 0x3C00, PRODUCER)});
  // One frame short of the product, so the next one starts with the spawn.
  for (int n = 0; n < 49; ++n) run.step();
  ASSERT_EQ(pickup_of(run.world.manager), nullptr);
  const auto before = *run.factory().factory_block;

  // Given the same step as a frame of the run, 20000 microseconds, which brings the clock to the
  // threshold.
  auto machine = fpo::FactoryProductionOwnerMachine::admit(
      fpo::inputs_from_block(before, run.factory().id, run.health(), run.factory().position_raw(), 20'000));
  ASSERT_TRUE(machine.has_value());
  auto polled = machine->poll();
  auto* spawn = std::get_if<fpo::FactoryProductionOwnerAction>(&polled);
  ASSERT_NE(spawn, nullptr);
  const auto* production = std::get_if<fpl::FactoryProductionAction>(&spawn->payload);
  ASSERT_NE(production, nullptr);
  ASSERT_EQ(production->phase, fpl::FactoryProductionActionPhase::SpawnPickup);
  // Same order as in run_factory: the prefix is written first, then the action is carried out,
  // then the machine gets its answer.
  ASSERT_TRUE(fpo::persist_factory_production_owner_prefix(run.factory(), spawn->record.factory, spawn->record));
  const auto made = apply_action(run.world.manager, run.world.frame(50), spawn->record.factory, *production);
  ASSERT_TRUE(made.has_value());
  const auto* spawned = std::get_if<fpl::FactorySpawned>(&*made);
  ASSERT_NE(spawned, nullptr);
  ASSERT_TRUE(machine->resume(spawn->receipt, {spawn->phase, *spawned}).has_value());
  polled = machine->poll();
  auto* next = std::get_if<fpo::FactoryProductionOwnerAction>(&polled);
  ASSERT_NE(next, nullptr);
  // This second prefix is the one that holds the product, since the machine learned of it only
  // through the resume above.
  ASSERT_TRUE(fpo::persist_factory_production_owner_prefix(run.factory(), next->record.factory, next->record));
  // A lease of another version writes nothing.
  auto stale = next->record;
  // Only the version and the health differ from the record just written, so health staying at
  // 99999 shows that the lease alone turned the write away.
  ++stale.factory.state_version;
  stale.health = 5;
  EXPECT_FALSE(fpo::persist_factory_production_owner_prefix(run.factory(), stale.factory, stale));
  EXPECT_EQ(run.health(), 99999);

  const Entity* pickup = pickup_of(run.world.manager);
  ASSERT_NE(pickup, nullptr);
  const std::uint32_t product = pickup->id;
  const auto& block = *run.factory().factory_block;
  EXPECT_EQ(block.runtime.spawned_pickup_handle, product);
  EXPECT_EQ(block.runtime.remaining_stock_raw, 0);
  // Writing a prefix leaves both counters alone; they move when a frame is finished, which this
  // one never was.
  EXPECT_EQ(block.live_owner_state_version, before.live_owner_state_version) << "the stopped frame is not committed";
  EXPECT_EQ(block.transaction_counter, before.transaction_counter);

  // The factory taken on again carries on from its block.
  run.owners[0] = *adopt(run.world.manager, run.factory().id);
  for (int n = 0; n < 100; ++n) run.step();
  std::size_t pickups = 0;
  for (const Entity& e : run.world.manager.entities()) pickups += e.entity_type == 61 ? 1 : 0;
  EXPECT_EQ(pickups, 1u);
  EXPECT_EQ(run.factory().factory_block->runtime.spawned_pickup_handle, product);
  EXPECT_GT(run.factory().factory_block->live_owner_state_version, before.live_owner_state_version);
}

}  // namespace

}  // namespace qel_game::intro2_type66::live_test
