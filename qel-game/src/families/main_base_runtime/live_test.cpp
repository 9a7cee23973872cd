// The Main Base's frame: the under-attack notification, the progressive
// death's staged explosions and terminal step, and the dormant graph, on a
// base the campaign construction published.
#include "qel_game/families/main_base_runtime/live.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "testkit/main_base_world.hpp"

namespace qel_game::main_base_runtime::live::live_test {
namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using entity::EntityManager;
using gameplay_notifications::NotificationSlot;
using gameplay_notifications::SlotState;
using qel_formats::world_random::WorldRandom;

// The number of effect points the final stage is expected to fire in one frame.
constexpr std::size_t EFFECT_POINTS = 4;

// A built Main Base world with the two helpers the tests share. Tests that alter the base build a
// fresh one per case, so no latch, clock or flag carries over.
struct LiveBase : testkit::MainBaseWorld {
  // One run of the callback inside a visit of the Primary task, as the tick runs it.
  MainBaseTick callback(const MainBaseFrame& frame, std::uint32_t step_micros) {
    // The task id is read anew on each call because the end of a progressive death replaces the
    // Primary task.
    const auto task = *base().actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    base().actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary, task, [](ActorTaskRuntime&) {});
    MainBaseTick tick;
    auto called = run_callback(manager, id, task, frame, step_micros, false, tick);
    // The visit is closed even when the callback failed, as in the real tick, so the same base can
    // be called again.
    base().actor_tasks.finish_exact_visit(task);
    if (!called) tick.error = called.error();
    return tick;
  }

  // Only for a base whose Primary slot is empty or holds the live task: the state is dereferenced
  // as such, so do not call it after the base has gone dormant.
  bool latched() {
    const auto* state = base().actor_task_state(ActorTaskSlot::Primary);
    return state != nullptr && state->get_if<ActorTaskRuntimeFamily::MainBase>()->under_attack_latched;
  }
};

// Steps through hit times and level ticks and checks slot and latch after each frame, since the
// two can differ: a protected message blocks the slot but not the latch.
TEST(MainBaseUnderAttack, OneNotificationPerAttackEpisode) {
  struct Step {
    std::uint32_t tick;
    std::optional<std::uint32_t> hit;  // the hit recorded before this frame
    bool raised;
    bool latched;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::uint64_t pending = 0;  // a notification already in the slot
    bool abort = false;
  };
  // The numbers sit on both sides of the limit of 250. With a hit at 500, tick 749 is 249 later
  // and keeps the latch, tick 750 is 250 later and clears it. A hit at 100 is 150 old at tick 250
  // and is raised there, while a hit at 0 is exactly 250 old and is not.
  const Case cases[] = {
      {"a hit at 300 raises; another 200 ticks later does not; 250 quiet ticks end the episode",
       {{300, 300, true, true}, {500, 500, false, true}, {749, {}, false, true}, {750, {}, false, false},
        {800, 800, true, true}}},
      {"nothing before tick 250: a hit at 100 is announced at 250",
       {{100, 100, false, false}, {249, {}, false, false}, {250, {}, true, true}}},
      {"a hit at 0 is never announced", {{0, 0, false, false}, {250, {}, false, false}}},
      {"a pending 217 stays, the latch is still set", {{300, 300, false, true}}, 217},
      {"while the level aborts nothing is raised and the latch stays clear", {{300, 300, false, false}}, 0, true},
  };
  for (const Case& c : cases) {
    // One base serves all steps of a case, because the latch has to survive from one frame to the
    // next.
    LiveBase b;
    for (const Step& s : c.steps) {
      // The slot is reset before each step, so a message found afterwards was raised by that very
      // frame.
      b.notifications.primary = c.pending != 0 ? NotificationSlot{c.pending, 0, 0, SlotState::Shown} : NotificationSlot{};
      // A step without a hit leaves the last hit tick alone, which lets the episode grow older.
      if (s.hit) b.base().checked_hit.last_hit_tick = *s.hit;
      const MainBaseTick tick = b.callback(b.frame(s.tick, 20'000, c.abort), 20'000);
      ASSERT_FALSE(tick.error) << c.name << ": " << debug_text(*tick.error);
      // A raised message must carry the tick of its own frame as its start, not the tick of the
      // hit.
      const NotificationSlot expected =
          s.raised ? NotificationSlot{200, 0, static_cast<std::int32_t>(s.tick), SlotState::Shown}
                   : (c.pending != 0 ? NotificationSlot{c.pending, 0, 0, SlotState::Shown} : NotificationSlot{});
      EXPECT_EQ(b.notifications.primary, expected) << c.name << " at tick " << s.tick;
      EXPECT_EQ(b.latched(), s.latched) << c.name << " at tick " << s.tick;
    }
  }
}

// Frames of `step` µs from a clock of 1 until the base is terminal: the frame
// count, and the explosions of each frame.
struct DeathRun {
  int frames = 0;
  std::vector<std::size_t> explosions;
};
// Drives the callback directly, without the scheduler prefix, so each frame moves the clock by
// exactly `step`.
DeathRun die(LiveBase& b, std::uint8_t flags, std::uint32_t step) {
  // The clock starts at 1 because 0 means no death is under way and would send the callback to the
  // attack check.
  b.base().base_factory_progression.clock_micros = 1;
  b.base().base_factory_progression.flag_byte = flags;
  DeathRun run;
  // The limit stops a death that never ends; the frame count of 100 then fails the caller's
  // expectation.
  for (int frame = 0; frame < 100; ++frame) {
    const MainBaseTick tick = b.callback(b.frame(1000 + frame), step);
    // An exception is used because gtest's ASSERT macros need a function that returns void, and
    // this one returns the run.
    if (tick.error) throw std::runtime_error(debug_text(*tick.error));
    ++run.frames;
    run.explosions.push_back(tick.explosion_records.size());
    if (tick.terminal) {
      EXPECT_EQ(*tick.terminal, (MainBaseTerminalReport{b.base().main_base_runtime->allocation_identity, b.id}));
      return run;
    }
  }
  return run;
}

// Runs the death with three step sizes. The frame counts pin down when it ends, and the first
// block also checks the entity it leaves behind.
TEST(MainBaseProgressiveDeath, PlaysItsStagesThenTurnsTerminalAndDormant) {
  {
    LiveBase b;
    const DeathRun run = die(b, 0, 100'000);
    // 31 stages of 100,000 µs end once the clock passes 3,200,000 µs; the
    // last stage (65536) fires every effect point.
    EXPECT_EQ(run.frames, 32);
    EXPECT_EQ(std::ranges::max(run.explosions), EFFECT_POINTS);
    const Entity& e = b.base();
    EXPECT_EQ(e.base_factory_progression.clock_micros, -1);
    // An unknown health is turned into 1 here, so the check fails for it instead of dereferencing
    // null.
    EXPECT_EQ(e.health_state.known_value() ? *e.health_state.known_value() : 1u, 0u);
    // The model of slot 1, the destroyed one for a base whose bit 13 is clear.
    EXPECT_EQ(e.active_model, std::optional<std::uint16_t>(225));
    EXPECT_NE(e.state_flags.value & entity::state_bit::DEAD, 0u);
    const ActorTaskRuntime* primary = e.actor_task_state(ActorTaskSlot::Primary);
    ASSERT_NE(primary, nullptr);
    EXPECT_NE(primary->get_if<ActorTaskRuntimeFamily::Class0Timer>(), nullptr);
    // Adoption must accept the new graph, which proves that the dormant style and the timer task
    // were installed together.
    const auto owner = adopt(b.manager, b.id);
    ASSERT_TRUE(owner.has_value());
    // A spent clock does nothing more.
    const Entity before = b.base();
    // The Primary slot now holds a timer, so this passes only because the spent clock returns
    // before the live task's state is looked up. The whole entity is compared to show that nothing
    // was written.
    EXPECT_FALSE(b.callback(b.frame(2000), 100'000).terminal);
    EXPECT_EQ(b.base(), before);
  }
  {
    LiveBase b;
    // The short form: one stage of code 25, terminal once the clock reaches 200,000 µs.
    const DeathRun run = die(b, 0x20, 50'000);
    // The clock is 150,001 after three frames and 200,001 after four, so the fourth one ends it.
    EXPECT_EQ(run.frames, 4);
  }
  {
    LiveBase b;
    // One long frame plays every stage it crosses, in that frame.
    const DeathRun run = die(b, 0, 3'300'000);
    // A step of 3,300,000 takes the clock from 1 past 3,200,000 at once, so the crossed stages and
    // the terminal step share a frame.
    EXPECT_EQ(run.frames, 1);
  }
}

// Each change breaks one thing that playing a stage needs. The expected texts differ, so a case
// cannot pass on another case's refusal.
TEST(MainBaseProgressiveDeath, RefusesWithoutItsModels) {
  struct Case {
    const char* name;
    std::function<void(LiveBase&)> change;
    std::string refused;
  };
  // Slot 0 is the one to empty, since a base with bits 13 and 14 clear reads its model from there.
  const Case cases[] = {
      {"no effect model", [](LiveBase& b) { b.base().model_slots[0].reset(); }, "effect model"},
      {"no selector bits", [](LiveBase& b) { b.base().state_flags.known_mask &= ~entity::state_bit::MODEL_SELECTION; },
       "effect model selector"},
      {"models not loaded", [](LiveBase& b) { b.cache = resource_cache::ResourceCache(std::vector<resource_cache::LevelState>{}); }, "effect model resource"},
  };
  for (const Case& c : cases) {
    LiveBase b;
    c.change(b);
    b.base().base_factory_progression.clock_micros = 1;
    const MainBaseTick tick = b.callback(b.frame(1000), 100'000);
    ASSERT_TRUE(tick.error.has_value()) << c.name;
    EXPECT_EQ(*tick.error, MainBaseError::runtime(c.refused)) << c.name;
  }
  LiveBase b;
  // The selector is checked before the clock and the stages, so 2, the first value out of range,
  // is refused with a storage error and no text.
  b.base().base_factory_progression.selector = 2;
  b.base().base_factory_progression.clock_micros = 1;
  EXPECT_EQ(b.callback(b.frame(1000), 100'000).error, MainBaseError::of(MainBaseError::Kind::ComponentStorage));
}

// Covers the outcomes that depend on the owner passed in: a current one, one of another allocation
// and a parked one.
TEST(MainBaseTick, TicksALiveBaseAndDropsOrKeepsItsOwner) {
  LiveBase b;
  const auto owner = adopt(b.manager, b.id);
  ASSERT_TRUE(owner.has_value());
  MainBaseTick tick = tick_main_base_owner(b.manager, *owner, b.frame(10, 200'000));
  ASSERT_FALSE(tick.error) << debug_text(*tick.error);
  // The owner handed back must equal a fresh adoption, or the next tick would drop it as outdated.
  EXPECT_EQ(tick.owner, adopt(b.manager, b.id));

  // Another generation's owner is dropped; a parked owner is kept, nothing done.
  MainBaseOwner stale = *owner;
  // Flipping one bit guarantees a different identity, whatever the original value was. All else in
  // the owner still matches, so the identity alone causes the drop.
  stale.allocation_identity ^= std::uint64_t{1} << 32;
  EXPECT_EQ(tick_main_base_owner(b.manager, stale, b.frame(11)).code, MainBaseTickCode::NotAllocated);
  MainBaseOwner parked = *owner;
  parked.parked = true;
  // The copy is taken just before the parked tick, so the comparison below shows that this tick
  // wrote nothing to the entity.
  const Entity before = b.base();
  const MainBaseTick held = tick_main_base_owner(b.manager, parked, b.frame(11));
  EXPECT_EQ(held.code, MainBaseTickCode::Parked);
  EXPECT_EQ(held.owner, parked);
  EXPECT_EQ(b.base(), before);
}

// Models 13 to 286 of system overlay 3, the base's 286 with an effect point
// on a vertex slot it does not have: its staged effects cannot be walked.
resource_cache::ResourceCache unwalkable_effect_cache() {
  resource_cache::LevelState overlay;
  overlay.system_id = 3;
  overlay.models.emplace();
  for (std::uint64_t number = 13; number <= 286; ++number) {
    testkit::CollisionProgramWriter program;
    // Only the last model gets the bad point; the others are empty programs that fill the numbers
    // before it.
    if (number == 286) program.sphere(40, testkit::slot_id(7));
    overlay.models->entries.push_back(testkit::collision_model(program.end().bytes(), {}));
  }
  std::vector<resource_cache::LevelState> preload;
  preload.push_back(std::move(overlay));
  return resource_cache::ResourceCache(std::move(preload));
}

// Each refusal of the tick, and whether it parks the owner: only a failure
// after the frame prefix was due does.
TEST(MainBaseTick, RefusalsParkTheOwnerOnlyOnceItsPrefixWasDue) {
  // These repeat bits that live.cpp keeps in an unnamed namespace and that cannot be named from
  // here.
  constexpr std::uint32_t UNATTACHED = 1u << 12;
  constexpr std::uint32_t AMBIENT = 1u << 25;
  constexpr std::uint32_t SURFACE_FREEZE = 1u << 29;
  // The progressive death's last stage: the next due step of 125,000 µs ends it.
  const auto dying_to_its_end = [](LiveBase& b) { b.base().base_factory_progression.clock_micros = 3'150'000; };
  struct Case {
    const char* name;
    std::function<void(LiveBase&, MainBaseFrame&)> change;
    std::string message;
    bool parked;
  };
  const Case cases[] = {
      {"no ambient-sound default",
       [](LiveBase& b, MainBaseFrame&) {
         // Bit 25 is part of OWNER_DEFAULT_BITS, so losing it is refused before the prefix. The
         // value is cut down to the mask as well, so that no bit is set without being known.
         b.base().state_flags.known_mask &= ~AMBIENT;
         b.base().state_flags.value &= b.base().state_flags.known_mask;
       },
       "state bits", false},
      {"unattached", [](LiveBase& b, MainBaseFrame&) { b.base().state_flags.value |= UNATTACHED; },
       "local unattached owner", false},
      {"linked to an owner", [](LiveBase& b, MainBaseFrame&) { b.base().owner_link.state = entity::OwnerLink::LINKED; },
       "local unattached owner", false},
      {"no scheduler clock",
       [](LiveBase& b, MainBaseFrame&) {
         // Without a clock the prefix plan is blocked. That is still before the prefix counts as
         // due, so the owner is not parked.
         b.base().scheduler_clock = entity::RetailRuntimeValue<std::uint32_t>::unresolved();
       },
       "scheduler state", false},
      {"a pending callback", [](LiveBase& b, MainBaseFrame&) { b.base().pending_callback_latch = true; }, "callback B2",
       true},
      {"the Primary task inside its callback already",
       [](LiveBase& b, MainBaseFrame&) {
         const auto task = *b.base().actor_tasks.task_in_slot(ActorTaskSlot::Primary);
         // The visit is deliberately left open, so the tick's own attempt to enter the same task
         // is refused.
         b.base().actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary, task, [](ActorTaskRuntime&) {});
       },
       "Primary wrapper", true},
      {"a basis still to be published",
       [](LiveBase& b, MainBaseFrame&) {
         // From 1, the step of 125,000 reaches a stage, and the basis is checked only when a stage
         // is played.
         b.base().base_factory_progression.clock_micros = 1;
         b.base().physical_body_matrix = 1;
       },
       "effect basis", true},
      {"effect points that cannot be walked",
       [](LiveBase& b, MainBaseFrame&) {
         b.base().base_factory_progression.clock_micros = 1;
         b.cache = unwalkable_effect_cache();
       },
       "effect model traversal", true},
      {"no infected pair at the end",
       [&](LiveBase& b, MainBaseFrame&) {
         dying_to_its_end(b);
         // The expected refusal is the terminal one, so no stage may play in this last step:
         // play_stage would refuse the missing bit first, with its own text.
         b.base().state_flags.known_mask &= ~entity::state_bit::DYING_MODEL;
         b.base().state_flags.value &= b.base().state_flags.known_mask;
       },
       "terminal model selector", true},
      {"no destroyed model at the end",
       [&](LiveBase& b, MainBaseFrame&) {
         dying_to_its_end(b);
         // The entity and its runtime each hold the slot, and both are cleared so that they still
         // agree.
         b.base().model_slots[1].reset();
         b.base().main_base_runtime->model_slots[1].reset();
       },
       "terminal model", true},
      {"no terrain", [](LiveBase&, MainBaseFrame& frame) { frame.terrain = nullptr; }, "terrain", true},
      {"no surface timer",
       [](LiveBase& b, MainBaseFrame&) {
         // The freeze bit must be clear, or the world step would skip the timer and the missing
         // value would go unnoticed.
         b.base().state_flags.value &= ~SURFACE_FREEZE;
         b.base().surface_timer = entity::RetailRuntimeValue<std::uint32_t>::unresolved();
       },
       "surface timer", true},
  };
  for (const Case& c : cases) {
    LiveBase b;
    // The owner is taken before the change, so the refusal comes from the tick and not from
    // adoption.
    const auto owner = adopt(b.manager, b.id);
    ASSERT_TRUE(owner.has_value()) << c.name;
    MainBaseFrame frame = b.frame(300, 200'000);
    c.change(b, frame);
    const MainBaseTick tick = tick_main_base_owner(b.manager, *owner, frame);
    ASSERT_EQ(tick.code, MainBaseTickCode::Failure) << c.name;
    EXPECT_EQ(*tick.error, MainBaseError::runtime(c.message)) << c.name << ": " << debug_text(*tick.error);
    // Even a refused tick has to hand an owner back; parked or not, the base is not dropped.
    ASSERT_TRUE(tick.owner.has_value()) << c.name;
    EXPECT_EQ(tick.owner->parked, c.parked) << c.name;
  }
}

// A terminal base's dormant graph keeps its task for 9000 ms of dormant time
// and publishes itself again in the tick in which the timer reaches 9001.
TEST(MainBaseTick, TheDormantGraphIsPublishedAgainAt9001Ms) {
  // With a step of 125 ms these end at 8999, 9000 and 9001, so only the last one reaches
  // DORMANT_PERIOD_MS.
  for (const std::uint32_t before : {8874u, 8875u, 8876u}) {
    LiveBase b;
    ASSERT_TRUE(publish_dormant(b.base()).has_value());
    const auto task = *b.base().actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    bool timed = false;
    // The timer is set inside a visit, which gives mutable access to the task's state. `timed`
    // shows that the Primary task really was a timer.
    b.base().actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary, task, [&](ActorTaskRuntime& runtime) {
      if (auto* timer = runtime.get_if<ActorTaskRuntimeFamily::Class0Timer>()) {
        timer->elapsed_ms = before;
        timed = true;
      }
    });
    b.base().actor_tasks.finish_exact_visit(task);
    ASSERT_TRUE(timed) << before;
    // Adopted after publish_dormant, because an owner of the live graph would name the replaced
    // task and be dropped.
    const auto owner = adopt(b.manager, b.id);
    ASSERT_TRUE(owner.has_value());
    // A frame of 200 ms is due at once and steps the task by 125 ms.
    const MainBaseTick tick = tick_main_base_owner(b.manager, *owner, b.frame(300, 200'000));
    ASSERT_EQ(tick.code, MainBaseTickCode::Ticked) << before << ": " << (tick.error ? debug_text(*tick.error) : "");
    const bool republished = before + 125 >= DORMANT_PERIOD_MS;
    // A new task id is the visible sign of a republished graph; without one the same task goes on
    // counting.
    EXPECT_EQ(*b.base().actor_tasks.task_in_slot(ActorTaskSlot::Primary) != task, republished) << before;
    const auto* state = b.base().actor_task_state(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::Class0Timer>();
    ASSERT_NE(state, nullptr) << before;
    EXPECT_EQ(state->elapsed_ms, republished ? 0u : before + 125) << before;
    ASSERT_TRUE(tick.owner.has_value()) << before;
    // The owner must name the new task at once, or the next tick would take it for outdated.
    EXPECT_EQ(tick.owner->task_id, *b.base().actor_tasks.task_in_slot(ActorTaskSlot::Primary)) << before;
  }
}

TEST(MainBaseTick, TheFamilyEntryVouchesForItsOwnBaseAlone) {
  // The contacts ask the family's entry whether a body is its Main Base: the
  // store's base under the store's lease is; a body the store does not hold,
  // or a base whose runtime names another allocation, is not.
  LiveBase b;
  const auto& family = shipped_main_base_family();
  EXPECT_TRUE(family.manager_allocation_authenticates(b.manager, b.base()));
  entity::Entity other = b.base();
  // Only the id differs from the real base, so the lookup in the store has to be what rejects it.
  other.id += 100;
  EXPECT_FALSE(family.manager_allocation_authenticates(b.manager, other));
  // The runtime now disagrees with the store's lease while the entity and its id stay the same.
  b.base().main_base_runtime->allocation_identity += 1ull << 32;
  EXPECT_FALSE(family.manager_allocation_authenticates(b.manager, b.base()));
}

// Goes through the family entry, so it also checks that the scheduler's context fields reach the
// frame, the abort flag above all.
TEST(MainBaseTick, TheFamilyEntryHandsOnTheLevelAbort) {
  // A hit at tick 300 is announced in that frame, unless the level abort is under way.
  for (const bool abort : {false, true}) {
    LiveBase b;
    b.base().checked_hit.last_hit_tick = 300;
    specialized_actor_task_production::FamilyTickContext context{
        .frame_micros = 200'000,
        .tick = 300,
        .world_fx = &b.effects,
        .resource_cache = &b.cache,
        .notifications = &b.notifications,
        .terrain = &b.terrain,
        .level_abort_under_way = abort,
    };
    auto owner = shipped_main_base_family().adopt(b.manager, b.base());
    ASSERT_TRUE(owner.has_value());
    const auto result = shipped_main_base_family().tick(b.manager, std::move(*owner), context);
    // An abort silences the message but does not end the base's own ticking, so an owner comes
    // back in both cases.
    ASSERT_TRUE(result.successor.has_value()) << abort;
    EXPECT_EQ(b.notifications.primary.text == UNDER_ATTACK_NOTIFICATION, !abort) << abort;
    EXPECT_EQ(b.latched(), !abort) << abort;
  }
}

TEST(MainBaseTick, TheFamilyEntryKeepsItsOwnerInTheBlockItCameIn) {
  // The entry's successor is the owner it was handed, now holding the record
  // of the frame just run: a due frame, and one that is not due.
  for (const std::uint32_t micros : {200'000u, 1'000u}) {
    LiveBase b;
    specialized_actor_task_production::FamilyTickContext context{
        .frame_micros = micros,
        .tick = 300,
        .world_fx = &b.effects,
        .resource_cache = &b.cache,
        .notifications = &b.notifications,
        .terrain = &b.terrain,
    };
    auto owner = shipped_main_base_family().adopt(b.manager, b.base());
    ASSERT_TRUE(owner.has_value());
    // The address is noted before the owner is moved away. Finding it again in the successor shows
    // that the storage was passed on and not allocated anew.
    const void* block = &owner->storage();
    const auto result = shipped_main_base_family().tick(b.manager, std::move(*owner), context);
    ASSERT_TRUE(result.successor.has_value()) << micros;
    EXPECT_EQ(&result.successor->storage(), block) << micros;
    EXPECT_EQ(result.successor->entity_id(), b.base().id) << micros;
    const auto* kept = result.successor->get_if<specialized_actor_task_production::SpecializedActorTaskFamily::MainBase>();
    ASSERT_NE(kept, nullptr) << micros;
    EXPECT_EQ(kept->task_id, *b.base().actor_tasks.task_in_slot(ActorTaskSlot::Primary)) << micros;
  }
}

// Calls the world step directly, so neither the scheduler prefix nor the callback can affect which
// sounds are queued.
TEST(MainBaseWorldStep, TheAmbientSound) {
  constexpr std::uint16_t HEALTHY = 31, ALTERNATIVE = 32, DAMAGED = 33;
  constexpr std::uint32_t AUDIBLE = 1u << 11;
  struct Case {
    const char* name;
    std::uint32_t health;
    bool audible;
    std::uint16_t healthy_sound;
    std::uint16_t alternative;
    std::vector<std::uint64_t> sounds;  // the positional sounds queued
  };
  // Full health is set to 100,000, so the border is 50,000: that value still counts as healthy and
  // 49,999 as damaged. The audible bit matters only for the healthy sound.
  const Case cases[] = {
      {"healthy and audible: the healthy sound", 99999, true, HEALTHY, 0, {HEALTHY}},
      {"exactly half is healthy", 50000, true, HEALTHY, 0, {HEALTHY}},
      {"healthy but not audible: nothing", 99999, false, HEALTHY, 0, {}},
      {"damaged: its sound even when not audible", 49999, false, HEALTHY, 0, {DAMAGED}},
      {"no healthy sound: nothing", 99999, true, 0, 0, {}},
  };
  for (const Case& c : cases) {
    LiveBase b;
    // Type 6's record with a period short enough that the sound plays every frame.
    auto& record = b.manager.type_metadata[MAIN_BASE_TYPE].common_dying;
    record.detailed_full_health = 100'000;
    record.detailed_healthy_sound = c.healthy_sound;
    record.detailed_healthy_alt_sound = c.alternative;
    record.detailed_damaged_sound = DAMAGED;
    record.detailed_healthy_period = record.detailed_damaged_period = 1024;
    b.base().health_state = decltype(b.base().health_state)::known(c.health);
    // The bit is made known in both kinds of case, since an unknown one would be refused and not
    // read as inaudible.
    b.base().state_flags.known_mask |= AUDIBLE;
    b.base().state_flags.value = c.audible ? b.base().state_flags.value | AUDIBLE : b.base().state_flags.value & ~AUDIBLE;
    // Clears what building the world may have queued, so only this step's events are counted.
    b.effects.events.clear();
    ASSERT_TRUE(finish_world(b.manager, b.id, b.frame(300), 20'000, true).has_value()) << c.name;
    std::vector<std::uint64_t> sounds;
    for (const auto& event : b.effects.events) {
      // Other kinds of event are skipped, so the test depends on positional sounds alone.
      if (const auto* sound = std::get_if<world_fx::PositionalSoundEvent>(&event)) sounds.push_back(sound->sound_id);
    }
    EXPECT_EQ(sounds, c.sounds) << c.name;
  }

  // With an alternative, a second draw picks one of the two.
  LiveBase b;
  auto& record = b.manager.type_metadata[MAIN_BASE_TYPE].common_dying;
  record.detailed_full_health = 100'000;
  record.detailed_healthy_sound = HEALTHY;
  record.detailed_healthy_alt_sound = ALTERNATIVE;
  record.detailed_healthy_period = 1024;
  b.base().state_flags.known_mask |= AUDIBLE;
  b.base().state_flags.value |= AUDIBLE;
  // A set is enough, because the order and number of plays depend on the random draws. Over 32
  // frames both sounds must turn up, and nothing else.
  std::set<std::uint64_t> heard;
  for (int frame = 0; frame < 32; ++frame) {
    ASSERT_TRUE(finish_world(b.manager, b.id, b.frame(300), 20'000, true).has_value());
  }
  for (const auto& event : b.effects.events) {
    if (const auto* sound = std::get_if<world_fx::PositionalSoundEvent>(&event)) heard.insert(sound->sound_id);
  }
  EXPECT_EQ(heard, (std::set<std::uint64_t>{HEALTHY, ALTERNATIVE}));

  // Without ambient sound nothing is looked up; its refusals otherwise.
  LiveBase quiet;
  // The same base passes with the ambient flag off and fails with it on, which shows that the
  // health is read only for the sound.
  quiet.base().health_state = decltype(quiet.base().health_state)::unresolved();
  EXPECT_TRUE(finish_world(quiet.manager, quiet.id, quiet.frame(300), 20'000, false).has_value());
  EXPECT_EQ(finish_world(quiet.manager, quiet.id, quiet.frame(300), 20'000, true).error(), MainBaseError::runtime("health"));
  LiveBase deaf;
  // Here the audible bit is not known at all. That is an error, unlike a known clear bit, which
  // only silences the healthy sound.
  deaf.base().state_flags.known_mask &= ~AUDIBLE;
  deaf.base().state_flags.value &= deaf.base().state_flags.known_mask;
  EXPECT_EQ(finish_world(deaf.manager, deaf.id, deaf.frame(300), 20'000, true).error(), MainBaseError::runtime("state bits"));
}

}  // namespace
}  // namespace qel_game::main_base_runtime::live::live_test
