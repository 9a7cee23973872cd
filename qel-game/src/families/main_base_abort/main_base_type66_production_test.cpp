#include "qel_game/families/main_base_abort/main_base_type66_production.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "qel_game/families/factory_production/factory_production_live.hpp"

namespace qel_game::main_base_type66_production {

namespace {

using entity::Entity;
using entity::EntityManager;
using entity::FactoryProductionEntityVersion;
using Kind = MainBaseType66ProductionBlock::Kind;

constexpr std::uint32_t PICKUP = 9;
constexpr std::uint32_t FACTORY = 4;
constexpr std::uint32_t DESTROY_BIT = 0x100000;
const FactoryProductionEntityVersion LEASE{.entity_id = FACTORY, .allocation_identity = 0x5'0000'0004, .state_version = 12};

EntityManager store_with_pickup(std::uint32_t type, std::uint32_t known, std::uint32_t value, bool queued) {
  EntityManager store;
  Entity pickup = Entity::unresolved_port_entity(PICKUP, 5, type, type);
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
      EXPECT_TRUE(checked) << debug_text(checked.error());
    }
  }
  const auto mismatch = validate_terminal_pickup(store_with_pickup(61, DESTROY_BIT, 0, true), PICKUP);
  EXPECT_EQ(debug_text(mismatch.error()),
            "PickupDeferredStateQueueMismatch { entity_id: 9, pending_state: false, queued: true }");
}

// The burning factory as its owner leaves it before its end: its live owner
// the lease, two voices playing, staff at work, the wreck in slot 1.
Entity burning_factory() {
  Entity e = Entity::unresolved_port_entity(FACTORY, 5, 66, 66);
  e.position = {1.5f, 2.25f, 250.001953125f};
  e.model_slots = {std::uint16_t{226}, std::uint16_t{225}, std::uint16_t{226}, std::uint16_t{225}};
  e.active_model = 227;
  e.health_state = entity::RetailRuntimeValue<std::uint32_t>::unresolved();
  e.state_flags = {0x0805, 0x9FFF};
  factory_production::BaseFactoryRuntimeState block;
  block.block_tag = 1;
  block.live_owner_allocation_identity = LEASE.allocation_identity;
  block.live_owner_state_version = LEASE.state_version;
  block.primary_voice_gain_raw_16_16 = block.secondary_voice_gain_raw_16_16 = 0x8000;
  block.primary_voice_rate_raw_16_16 = block.secondary_voice_rate_raw_16_16 = 0x12000;
  block.runtime.output_payload_packed = 128018;
  block.runtime.scientist_capacity_raw = 2;
  block.runtime.current_scientists_raw = 2;
  block.runtime.production_threshold_micros_raw = 6'000'000;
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
  factory_production::FactoryProductionRuntime dead = before;
  dead.scientist_capacity_raw = dead.current_scientists_raw = 0;
  const auto status = factory_production_live::published_status(dead);
  EXPECT_EQ(block.published_production_fraction, status.production_fraction);
  EXPECT_EQ(block.published_output_kind, static_cast<std::uint8_t>(status.output_kind));
  EXPECT_EQ(block.runtime.production_progress_micros_raw, before.production_progress_micros_raw);
}

}  // namespace

}  // namespace qel_game::main_base_type66_production
