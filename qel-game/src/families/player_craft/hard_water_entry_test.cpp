/*
 * Runs the commit against a world of one craft whose plan matches it exactly. The first test
 * spoils one fact per case and expects the matching block, with the craft's velocity and the
 * effect queue as they were. The second leaves the world as planned and checks what is still
 * written when no ring can be built. Each commit starts from a fresh WaterWorld, so no case sees
 * another's changes.
 */
#include "qel_game/families/player_craft/hard_water_entry.hpp"

#include <gtest/gtest.h>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::player_hard_water_entry::hard_water_entry_test {

using entity::PlayerHardWaterEntryPlan;

constexpr std::uint32_t CRAFT = 7;
constexpr std::uint32_t EPOCH = 0x55;

// A craft falling into the sea at (10, 1, 20) world units, and the plan the
// surface pass made of it. The store has no type table: no ring can be built.
struct WaterWorld {
  entity::EntityManager store;
  world_fx::WorldFx fx;
  PlayerHardWaterEntryPlan plan;

  // The entity holds world units and the plan raw ones, 256 to the unit, so the two must be edited
  // together: 10 matches 2560 and -12 matches -3072. The surface point's 200 may differ from the
  // craft's 256, as the commit does not compare it.
  WaterWorld() {
    entity::Entity craft;
    craft.id = CRAFT;
    craft.entity_type = entity::entity_type::PLAYER_CRAFT;
    craft.position = {10.0f, 1.0f, 20.0f};
    craft.velocity = {2.0f, -12.0f, -1.0f};
    craft.state_flags = {0x8000, 0xFFFFFFFFu};
    store.append_live_entity(craft);
    store.player_id = CRAFT;
    store.lease_high_word = EPOCH;
    plan = {.player_lease = std::uint64_t{EPOCH} << 32 | CRAFT,
            .player_id = CRAFT,
            .state_value = 0x8000,
            .state_known_mask = 0xFFFFFFFFu,
            .entry_position = {2560, 256, 5120},
            .surface_point = {2560, 200, 5120},
            .vx = 512,
            .vy = -3072,
            .vz = -256,
            .planned_vy = -600,
            .hard_flag = 1};
  }
  // Dereferences the lookup unchecked, so it may be called only while the craft is in the store.
  entity::Entity& craft() { return *store.find_entity(CRAFT); }
  std::expected<HardWaterEntry, PlayerHardWaterEntryCommitBlock> commit() {
    return commit_player_hard_water_entry(store, plan, nullptr, fx);
  }
};

TEST(HardWaterEntry, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    void (*arrange)(WaterWorld&);
    PlayerHardWaterEntryCommitBlock block;
  };
  const Case cases[] = {
      {"another player", [](WaterWorld& w) { w.store.player_id = 8; },
       block::PlayerBindingChanged{CRAFT, 8}},
      {"the craft is gone",
       [](WaterWorld& w) {
         // A new store loses the player id as well. It is put back so that the binding check
         // passes and the entity lookup is the one that fails.
         w.store = entity::EntityManager{};
         w.store.player_id = CRAFT;
       },
       block::PlayerEntityUnavailable{}},
      {"another generation", [](WaterWorld& w) { w.store.lease_high_word = EPOCH + 1; },
       block::ActorLeaseMismatch{std::uint64_t{EPOCH} << 32 | CRAFT, std::uint64_t{EPOCH + 1} << 32 | CRAFT}},
      {"moved by one raw unit", [](WaterWorld& w) { w.craft().position.set(0, w.craft().position[0] + (1.0f / 256.0f)); },
       block::BodyPositionChanged{{2560, 256, 5120}, {2561, 256, 5120}}},
      {"another speed", [](WaterWorld& w) { w.craft().velocity[1] = -11.0f; },
       block::VelocityChanged{{512, -3072, -256}, {512, -2816, -256}}},
      {"another state", [](WaterWorld& w) { w.craft().state_flags.value |= 1; }, block::CollisionStateChanged{}},
  };
  for (const auto& c : cases) {
    WaterWorld w;
    c.arrange(w);
    // The case that empties the store has no craft to read, so a zero triple stands in and the
    // later comparison is skipped.
    const auto before = w.store.entities().empty() ? std::array<float, 3>{} : w.store.entities()[0].velocity;
    const auto out = w.commit();
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error(), c.block) << c.name << ": " << debug_text(out.error());
    if (!w.store.entities().empty()) {
      EXPECT_EQ(w.store.entities()[0].velocity, before) << c.name;
    }
    EXPECT_TRUE(w.fx.events.empty()) << c.name;
  }
}

// A missing ring is not a refusal: the commit succeeds with an empty receipt.
TEST(HardWaterEntry, WithoutARingTheSplashSoundsAndOnlyTheVerticalSpeedChanges) {
  WaterWorld w;
  const auto out = w.commit();
  ASSERT_TRUE(out) << debug_text(out.error());
  EXPECT_FALSE(out->ring);
  // Dividing by 256 is exact in floats for these values, so plain equality holds. The horizontal
  // speeds come back from the plan as 512 and -256 and land on 2 and -1 again.
  EXPECT_EQ(w.craft().velocity, (std::array<float, 3>{2.0f, -600.0f / 256.0f, -1.0f}));
  EXPECT_EQ(w.fx.events.size(), 1u);
  // The craft is still the sole entity, so the failed ring left nothing behind in the store.
  EXPECT_EQ(w.store.entities().size(), 1u);
}

}  // namespace qel_game::player_hard_water_entry::hard_water_entry_test
