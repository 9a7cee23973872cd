/*
 * Checks the end of the burning factory from its parts up to the whole run. Single-pickup stores
 * try the agreement of destroy bit and queue, a hand-built factory goes through the begin and
 * finish steps of its terminal death, and a factory put through the abort's own death is ticked by
 * its production owner until it is a wreck. The ticked tests share one fixture that holds the
 * world, the effects and the owner record. A tick does not write that record back, so a test must
 * carry the returned owner into the next tick itself.
 */
#include "qel_game/families/main_base_abort/main_base_type66_production.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "qel_game/families/factory_production/factory_production_live.hpp"
#include "qel_game/families/main_base_abort/main_base_abort_production.hpp"
#include "testkit/level_one_factory.hpp"
#include "testkit/main_base_world.hpp"

namespace qel_game::main_base_type66_production {

namespace {

using entity::Entity;
using entity::EntityManager;
using entity::FactoryProductionEntityVersion;
using Kind = MainBaseType66ProductionBlock::Kind;

constexpr std::uint32_t PICKUP = 9;
constexpr std::uint32_t FACTORY = 4;
constexpr std::uint32_t DESTROY_BIT = 0x100000;
// The begin and finish steps compare this with the factory's id, live owner identity and state
// version. burning_factory() copies the last two into its block, so a test breaks the match by
// changing one of the three on the entity.
const FactoryProductionEntityVersion LEASE{.entity_id = FACTORY, .allocation_identity = 0x5'0000'0004, .state_version = 12};

// The pickup is stored under PICKUP whatever id a test later asks about, so a lookup of id 10
// meets a store that holds just 9. Bit and queue are set independently, which lets a case make
// them disagree.
EntityManager store_with_pickup(std::uint32_t type, std::uint32_t known, std::uint32_t value, bool queued) {
  EntityManager store;
  Entity pickup = Entity::unresolved_port_entity(PICKUP, 5, type, type);
  // The flags take the value first and the known mask second, the reverse of this function's
  // parameters.
  pickup.state_flags = {value, known};
  store.append_live_entity(std::move(pickup));
  if (queued) store.power_up_destroy_queue.push_back(PICKUP);
  return store;
}

TEST(MainBaseType66TerminalPickup, ThePickupsDestroyStateMustAgreeWithTheQueue) {
  struct Case {
    const char* name;
    std::uint32_t id, type, known, value;
    bool queued;
    std::optional<MainBaseType66ProductionBlock> block;
  };
  // Each refused case isolates one rule. The wrong-type pickup has a known, clear bit and is not
  // queued, so its type alone can fail it. The unknown bit is paired with a queued pickup and
  // still reports the unresolved state, not a mismatch, so knowledge of the bit is settled before
  // it is compared with the queue. The first two cases store a pickup whose bit is unknown, which
  // would be refused if it were looked at.
  const Case cases[] = {
      {"no pickup", 0, 61, 0, 0, false, std::nullopt},
      {"a pickup that is gone", PICKUP + 1, 61, 0, 0, false, std::nullopt},
      {"queued and marked", PICKUP, 61, DESTROY_BIT, DESTROY_BIT, true, std::nullopt},
      {"neither queued nor marked", PICKUP, 61, DESTROY_BIT, 0, false, std::nullopt},
      {"another type", PICKUP, 60, DESTROY_BIT, 0, false,
       MainBaseType66ProductionBlock{.kind = Kind::PickupWrongEntityType, .entity_id = PICKUP, .actual = 60}},
      {"the destroy bit unknown", PICKUP, 61, 0, 0, true,
       MainBaseType66ProductionBlock{.kind = Kind::PickupDeferredStateUnresolved, .entity_id = PICKUP}},
      {"queued with the bit clear", PICKUP, 61, DESTROY_BIT, 0, true,
       MainBaseType66ProductionBlock{.kind = Kind::PickupDeferredStateQueueMismatch, .entity_id = PICKUP,
                                     .pending_state = false, .queued = true}},
      {"marked but not queued", PICKUP, 61, DESTROY_BIT, DESTROY_BIT, false,
       MainBaseType66ProductionBlock{.kind = Kind::PickupDeferredStateQueueMismatch, .entity_id = PICKUP,
                                     .pending_state = true, .queued = false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EntityManager store = store_with_pickup(c.type, c.known, c.value, c.queued);
    const auto checked = validate_terminal_pickup(store, c.id);
    if (c.block) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), *c.block) << debug_text(checked.error());
    } else {
      // The streamed text is evaluated only when the expectation fails, so error() is not read
      // from a result that holds success.
      EXPECT_TRUE(checked) << debug_text(checked.error());
    }
  }
  // The text of a mismatch carries both sides of the disagreement, here a clear bit against a
  // queued pickup.
  const auto mismatch = validate_terminal_pickup(store_with_pickup(61, DESTROY_BIT, 0, true), PICKUP);
  EXPECT_EQ(debug_text(mismatch.error()),
            "PickupDeferredStateQueueMismatch { entity_id: 9, pending_state: false, queued: true }");
}

// The burning factory as its owner leaves it before its end: its live owner
// the lease, two voices playing, staff at work, the wreck in slot 1.
Entity burning_factory() {
  Entity e = Entity::unresolved_port_entity(FACTORY, 5, 66, 66);
  // A raw unit is 1/256 of a world unit: 1.5 gives 384 and 2.25 gives 576. The z value is 250 +
  // 1/512, exact in a float, so it lands on 64000.5 and tests the rounding.
  e.position = {1.5f, 2.25f, 250.001953125f};
  // The wreck 225 also sits in slot 3, so the case that overwrites slot 1 shows that a copy
  // elsewhere does not count.
  e.model_slots = {std::uint16_t{226}, std::uint16_t{225}, std::uint16_t{226}, std::uint16_t{225}};
  e.active_model = 227;
  // Health starts unknown so that the begin step can be seen making it known.
  e.health_state = entity::RetailRuntimeValue<std::uint32_t>::unresolved();
  // The known mask 0x9FFF leaves bits 0x2000 and 0x4000 unknown. The begin step settles both:
  // 0x4000 ends up set and 0x2000 clear, which turns 0x0805 into 0x4805 under a full 0xFFFF mask.
  e.state_flags = {0x0805, 0x9FFF};
  factory_production::BaseFactoryRuntimeState block;
  block.block_tag = 1;
  block.live_owner_allocation_identity = LEASE.allocation_identity;
  block.live_owner_state_version = LEASE.state_version;
  // Gains and rates are 16.16 fixed point: 0x8000 is 0.5 and 0x12000 is 1.125. Both differ from
  // the silent wreck's 0 and 1.0, so a voice left untouched would show. The block keeps these
  // values beside the runtime's own voices, and the finish step has to reset both places.
  block.primary_voice_gain_raw_16_16 = block.secondary_voice_gain_raw_16_16 = 0x8000;
  block.primary_voice_rate_raw_16_16 = block.secondary_voice_rate_raw_16_16 = 0x12000;
  block.runtime.output_payload_packed = 128018;
  block.runtime.scientist_capacity_raw = 2;
  block.runtime.current_scientists_raw = 2;
  block.runtime.production_threshold_micros_raw = 6'000'000;
  // Half of the threshold, so a progress that was reset by mistake could not pass for the one that
  // must survive the finish.
  block.runtime.production_progress_micros_raw = 3'000'000;
  block.runtime.primary_voice = factory_production::FactoryVoiceLoop{.sound_id = 40, .gain_raw_16_16 = 0x8000,
                                                                      .rate_raw_16_16 = 0x12000};
  block.runtime.secondary_voice = block.runtime.primary_voice;
  block.published_status_capacity = 2;
  block.published_status_current_scientists = 2;
  e.factory_block = block;
  return e;
}

TEST(MainBaseType66TerminalDeath, TheFactoryShowsItsWreckAndAnswersItsRawPlace) {
  Entity e = burning_factory();
  const auto at = begin_main_base_type66_progressive_terminal_death(e, LEASE);
  ASSERT_TRUE(at);
  // z lies half a raw unit past 64000 and rounds away from zero.
  EXPECT_EQ(*at, (std::array<std::uint16_t, 3>{384, 576, 64001}));
  EXPECT_EQ(e.active_model, std::optional<std::uint16_t>(225));
  EXPECT_EQ(e.state_flags.known_mask, 0xFFFFu);
  EXPECT_EQ(e.state_flags.value, 0x4805u);
  ASSERT_NE(e.health_state.known_value(), nullptr);
}

TEST(MainBaseType66TerminalDeath, AnotherFactoryOrOwnerChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(Entity&)> change;
    // Cases that leave the live owner intact clear this, and the finish step is then not called
    // for them.
    bool owner = true;  // the finish refuses too
  };
  const Case cases[] = {
      {"another factory type", [](Entity& e) { e.entity_type = 82; }, false},
      {"no wreck in slot 1", [](Entity& e) { e.model_slots[1] = 226; }, false},
      {"another state version", [](Entity& e) { e.factory_block->live_owner_state_version = 13; }},
      {"another live owner", [](Entity& e) { e.factory_block->live_owner_allocation_identity = 1; }},
      {"no live owner", [](Entity& e) { e.factory_block->block_tag = 0; }},
      {"another entity", [](Entity& e) { e.id = FACTORY + 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Entity e = burning_factory();
    c.change(e);
    // Copied after the change, so the comparisons below measure what the refused calls did and not
    // what the case itself altered.
    const Entity before = e;
    EXPECT_FALSE(begin_main_base_type66_progressive_terminal_death(e, LEASE));
    EXPECT_EQ(e.state_flags, before.state_flags);
    EXPECT_EQ(e.active_model, before.active_model);
    if (c.owner) {
      EXPECT_FALSE(finish_main_base_type66_progressive_terminal_death(e, LEASE));
      EXPECT_EQ(e.factory_block, before.factory_block);
    }
  }
}

TEST(MainBaseType66TerminalDeath, TheWreckFallsSilentAndShowsADeadFactory) {
  Entity e = burning_factory();
  const factory_production::FactoryProductionRuntime before = e.factory_block->runtime;
  ASSERT_TRUE(finish_main_base_type66_progressive_terminal_death(e, LEASE));
  const factory_production::BaseFactoryRuntimeState& block = *e.factory_block;
  // The voices stay present and keep their sound id; silence comes from zero gain with the rate
  // back at 1.0, not from removing the loop.
  for (const auto& voice : {block.runtime.primary_voice, block.runtime.secondary_voice}) {
    ASSERT_TRUE(voice);
    EXPECT_EQ(voice->gain_raw_16_16, 0);
    EXPECT_EQ(voice->rate_raw_16_16, 0x10000u);
    EXPECT_EQ(voice->sound_id, 40);
  }
  EXPECT_EQ(block.primary_voice_gain_raw_16_16, 0);
  EXPECT_EQ(block.secondary_voice_rate_raw_16_16, 0x10000u);
  EXPECT_EQ(block.runtime.scientist_capacity_raw, 0);
  EXPECT_EQ(block.runtime.current_scientists_raw, 0);
  EXPECT_EQ(block.published_status_capacity, 0);
  EXPECT_EQ(block.published_status_current_scientists, 0);
  // The expected status is worked out from the runtime saved before the finish with its staff set
  // to zero. The published fields must therefore match what published_status gives for a dead
  // factory, while the production progress stays as it was.
  factory_production::FactoryProductionRuntime dead = before;
  dead.scientist_capacity_raw = dead.current_scientists_raw = 0;
  const auto status = factory_production_live::published_status(dead);
  EXPECT_EQ(block.published_production_fraction, status.production_fraction);
  EXPECT_EQ(block.published_output_kind, static_cast<std::uint8_t>(status.output_kind));
  EXPECT_EQ(block.runtime.production_progress_micros_raw, before.production_progress_micros_raw);
}


// The first world's factory after the Main Base's abort death: burning under
// the production owner the abort registers, in a level holding its burning
// model 227 (with effect points) and its wreck 225.
struct BurningLevelOneFactory {
  testkit::LevelOneFactory f{{.capacity = 2, .threshold_micros = 6'000'000}};
  resource_cache::ResourceCache cache = testkit::effect_model_cache(4, {227, 225}, 227, 67);
  world_fx::WorldFx fx;
  gameplay_notifications::GameplayNotifications notifications;
  MainBaseType66ProductionOwner owner;

  BurningLevelOneFactory() {
    EntityManager& store = f.w.manager;
    auto died = main_base_abort_production::apply_main_base_abort_type66_death(store, store.actor_lease(f.id), f.id, fx);
    // A gtest ASSERT cannot be used in a constructor, so a failed setup throws and stops the test
    // before it ticks a factory that never caught fire.
    if (!died || died->record.kind != 2) throw std::runtime_error("the factory's abort death");
    // Drops the events of the abort death itself, so a sound found later must come from the ticks.
    fx.events.clear();
    owner = main_base_type66_production_owner(store, f.id);
  }
  // Passes the current owner and returns the next one in the result without storing it. Reusing
  // the old owner after a tick that ran would leave its expected sequence one behind the task's,
  // which drops the owner with TaskSequenceMismatch.
  MainBaseType66ProductionTick tick(std::uint32_t micros = 20'000, std::uint32_t level_tick = 300) {
    return tick_main_base_type66_production_owner(
        owner, f.w.manager, {.resources = &cache, .elapsed_micros = micros, .level_tick = level_tick}, fx,
        notifications);
  }
  // Finds the task through the owner's task id, so it needs a factory whose Working Factory task
  // is still among its wrappers.
  const WorkingFactoryTaskState& task() {
    const auto* state = f.factory().actor_tasks.wrappers().find(owner.task_id)->state->get_if<
        actor_task_dispatcher::ActorTaskRuntimeFamily::WorkingFactory>();
    return *state;
  }
};

TEST(MainBaseType66ProductionOwner, TheBurningFactoryExplodesStageByStageAndEndsAsItsWreck) {
  BurningLevelOneFactory b;
  ASSERT_NE(b.owner.task_id, 0u);
  ASSERT_NE(b.owner.live_owner_identity, 0u);
  const std::uint64_t first_sequence = b.owner.expected_sequence;
  // The factory's last product still lies about; the end destroys it.
  constexpr std::uint32_t PRODUCT = 40;
  // Type 61 with a known, clear destroy bit and no queue entry is a state the terminal pickup
  // check accepts, so the end is not held back by the product.
  Entity product = Entity::unresolved_port_entity(PRODUCT, 5, 61, 61);
  product.state_flags = {0, DESTROY_BIT};
  b.f.w.manager.append_live_entity(std::move(product));
  b.f.factory().factory_block->runtime.spawned_pickup_handle = PRODUCT;

  // A frame inside the first stage: nothing explodes, the task moves on.
  MainBaseType66ProductionTick quiet = b.tick(81);
  ASSERT_EQ(quiet.report.kind, MainBaseType66ProductionReportKind::Ran)
      << (quiet.report.drop ? debug_text(*quiet.report.drop) : quiet.report.block ? debug_text(*quiet.report.block) : "");
  EXPECT_TRUE(quiet.keep);
  EXPECT_TRUE(quiet.explosions.empty());
  // Owner and task count in step: a tick that ran moves both sequences on by one.
  EXPECT_EQ(quiet.owner.expected_sequence, first_sequence + 1);
  EXPECT_EQ(b.task().next_tick_sequence, first_sequence + 1);
  b.owner = quiet.owner;

  // Frame after frame the clock's stages fire the burning model's effect
  // points until the clock runs out: then the wreck, with sound 62.
  std::size_t explosions = 0;
  std::optional<MainBaseType66ProductionTick> last;
  // 400 frames of 20 ms bound the wait to 8 seconds of game time, so a clock that never ends fails
  // the test instead of hanging it.
  for (int frame = 0; frame < 400 && !last; ++frame) {
    MainBaseType66ProductionTick t = b.tick();
    ASSERT_NE(t.report.kind, MainBaseType66ProductionReportKind::Dropped) << debug_text(*t.report.drop);
    ASSERT_NE(t.report.kind, MainBaseType66ProductionReportKind::Blocked) << debug_text(*t.report.block);
    explosions += t.explosions.size();
    if (t.report.kind == MainBaseType66ProductionReportKind::Terminal) {
      // The owner is deliberately not taken from the terminal tick. It still holds the sequence
      // expected before that tick, which is what shows below that the task stood still.
      last = std::move(t);
    } else {
      b.owner = t.owner;
    }
  }
  ASSERT_TRUE(last) << "the clock runs out";
  EXPECT_GT(explosions, 0u);
  EXPECT_FALSE(last->keep);
  EXPECT_EQ(last->report.terminal_sound, 62);
  EXPECT_EQ(b.task().next_tick_sequence, b.owner.expected_sequence) << "the wreck's task does not move on";
  const Entity& wreck = b.f.factory();
  EXPECT_EQ(wreck.active_model, std::optional<std::uint16_t>(225));
  EXPECT_EQ(wreck.factory_block->runtime.scientist_capacity_raw, 0);
  EXPECT_TRUE(EntityManager::is_power_up_destroy_pending(b.f.w.manager.power_up_destroy_queue, PRODUCT));
  const bool sounded = std::ranges::any_of(b.fx.events, [](const auto& event) {
    const auto* sound = std::get_if<world_fx::PositionalSoundEvent>(&event);
    return sound != nullptr && sound->sound_id == 62;
  });
  EXPECT_TRUE(sounded);

  // Ticked again, the wreck is no longer the burning factory.
  b.owner.expected_sequence = b.task().next_tick_sequence;
  // With the sequences equal and the factory now showing 225 instead of 227, the model is what
  // gets the owner dropped.
  const MainBaseType66ProductionTick again = b.tick();
  EXPECT_EQ(again.report.kind, MainBaseType66ProductionReportKind::Dropped);
  EXPECT_EQ(again.report.drop->drop, MainBaseType66ProductionDrop::LiveModelMismatch);
}

TEST(MainBaseType66ProductionOwner, AFactoryOutOfItsBurningStateIsDroppedOrHeldBack) {
  struct Case {
    const char* name;
    std::function<void(BurningLevelOneFactory&)> change;
    std::optional<MainBaseType66ProductionDrop> drop;
    std::optional<Kind> block;
  };
  using D = MainBaseType66ProductionDrop;
  // The drops end the owner, while the two blocks concern the type table and the transaction ids
  // and keep it for another try. Flipping bit 40 of the identity leaves the entity id alone, so
  // the factory is still found but its lease no longer matches. The counter at two below 2^64
  // leaves too little room, and the tick is held back rather than letting the ids wrap.
  const Case cases[] = {
      {"gone", [](BurningLevelOneFactory& b) { b.owner.entity_id += 100; }, D::EntityUnavailable, {}},
      {"another lease", [](BurningLevelOneFactory& b) { b.owner.owner_identity ^= 1ull << 40; }, D::ActorLeaseMismatch, {}},
      {"showing another model", [](BurningLevelOneFactory& b) { b.f.factory().active_model = 210; }, D::LiveModelMismatch, {}},
      {"hurt", [](BurningLevelOneFactory& b) { b.f.factory().health_state = decltype(b.f.factory().health_state)::known(5u); },
       D::HealthOrSoundMismatch, {}},
      {"another task sequence", [](BurningLevelOneFactory& b) { ++b.owner.expected_sequence; }, D::TaskSequenceMismatch, {}},
      {"no type-66 entry", [](BurningLevelOneFactory& b) { b.f.w.manager.type_metadata.resize(60); }, {},
       Kind::TypeMetadataUnavailable},
      {"the transaction ids spent",
       [](BurningLevelOneFactory& b) { b.f.factory().factory_block->transaction_counter = ~std::uint64_t{0} - 1; }, {},
       Kind::FactoryTransactionSpaceExhausted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BurningLevelOneFactory b;
    c.change(b);
    const Entity before = b.f.factory();
    const MainBaseType66ProductionTick t = b.tick();
    if (c.drop) {
      ASSERT_EQ(t.report.kind, MainBaseType66ProductionReportKind::Dropped);
      EXPECT_EQ(t.report.drop->drop, *c.drop) << debug_text(*t.report.drop);
      EXPECT_FALSE(t.keep);
    } else {
      ASSERT_EQ(t.report.kind, MainBaseType66ProductionReportKind::Blocked);
      EXPECT_EQ(t.report.block->kind, *c.block) << debug_text(*t.report.block);
      EXPECT_TRUE(t.keep);
      // A block hands back the same owner, so the next frame repeats the same visit with the same
      // expected sequence.
      EXPECT_EQ(t.owner, b.owner);
    }
    // These refusals all come before the tick has altered the factory, so even a dropped owner
    // leaves it as the case set it up.
    EXPECT_EQ(b.f.factory(), before) << "nothing changed";
  }
}

}  // namespace

}  // namespace qel_game::main_base_type66_production
