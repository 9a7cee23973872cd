/*
 * Checks the world rules against literal numbers: the hive's blast, the hint for hitting a hive
 * too early, the probes of a static blast and what completing a world leaves behind. The
 * completion tests share one fixture that owns the state the rule borrows, so a test changes a
 * field, completes the world and reads the same members back. A second completion therefore acts
 * on the results of the first. Effects are observed as notification ids, queued sounds, campaign
 * flags, result figures and captured stderr lines.
 */
#include "qel_game/main/world_rules.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/hits/intro2_radial.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::world_rules::world_rules_test {

// The argument must come back as the second trailing value, behind the source type 67.
TEST(WorldRules, HiveDeathTemplate) {
  const radial_damage::RadialDamageTemplate t = hive_death_template(42);
  EXPECT_EQ(t.packet, (damage::DamagePacket{{1, 4}, {10'000, 8'000}}));
  EXPECT_EQ(t.trailing_raw, (std::array<std::int32_t, 2>{67, 42}));
  EXPECT_EQ(t.impulse_raw, 200);
  EXPECT_EQ(t.inner_radius_raw, 512);
  EXPECT_EQ(t.outer_radius_raw, 1024);
}

TEST(WorldRules, PrematureHiveHitHintOnce) {
  std::vector<entity::Entity> entities(2);
  entities[0].id = 5;
  entities[0].entity_type = 67;
  entities[1].id = 6;
  entities[1].capability_flags = 8;
  // Entity 6 is the feedback target (capability 8) that the hint needs besides the hive; its flags
  // make it count as a living player kill.
  entities[1].state_flags = {1u << 24, 0xFFFF'FFFFu};
  struct Case {
    std::uint32_t kind;
    std::uint8_t reason;
    std::uint32_t hit;
    bool hinted;
  };
  // Kind 3 hints with reason 0, kind 6 with reason 10 but not with 9. The last case hits entity 6,
  // which is not of type 67.
  constexpr Case cases[] = {{3, 0, 5, true}, {6, 10, 5, true}, {6, 9, 5, false}, {3, 0, 6, false}};
  for (const Case& c : cases) {
    gameplay_notifications::GameplayNotifications n;
    queue_premature_hive_hit_hint(entities, c.kind, c.reason, c.hit, 7, n);
    EXPECT_EQ(n.secondary.text == 235, c.hinted) << c.kind << " " << int{c.reason};
    if (!c.hinted) continue;
    // Clearing the text first proves that the second call writes nothing; otherwise the 235 of the
    // first call would hide a repeat.
    n.secondary.text = 0;
    queue_premature_hive_hit_hint(entities, c.kind, c.reason, c.hit, 8, n);
    EXPECT_EQ(n.secondary.text, 0u);  // once per notifications state
  }
}

// The static part of a blast probes a square of cells 256 raw units apart.
TEST(WorldRules, StaticScanProbes) {
  struct Case {
    std::int32_t radius;
    std::vector<std::int32_t> offsets;
    std::size_t cells;
  };
  // Offsets start at minus the radius and step by 256 while they do not exceed it. Radius 600 ends
  // at 424, since 680 would pass 600, so the square need not be symmetric. Radius 0 still probes
  // the centre cell, a negative one nothing.
  const Case cases[] = {{1024, {-1024, -768, -512, -256, 0, 256, 512, 768, 1024}, 81},
                        {600, {-600, -344, -88, 168, 424}, 25},
                        {0, {0}, 1},
                        {-1, {}, 0}};
  for (const Case& c : cases) {
    std::vector<std::int32_t> offsets;
    intro2_radial::for_each_static_scan_offset(c.radius, [&](std::int32_t d) { offsets.push_back(d); });
    EXPECT_EQ(offsets, c.offsets) << c.radius;
    EXPECT_EQ(offsets.size() * offsets.size(), c.cells) << c.radius;
  }
}

// A level whose last hive died, with the player craft at raw (0x1000, 0x200, 0x2000).
struct CompletedWorld {
  gameplay_notifications::GameplayNotifications notifications;
  world_complete_results::WorldCompleteResultsRuntime results;
  LevelCompletionState completion{LevelCompletionState::TROPHY_RUNNING, false};
  CampaignControlSlot campaign{.current_world = 5, .world_flags = {}, .trophy_count = 0, .extra_lives = 2};
  entity::EntityManager store;
  // Tick 0 means not yet completed; with a value of 1 or more the rule would take the level as
  // done.
  LevelCompletionRecord record{.tick = 0, .start_count_p = 10, .start_count_q = 4, .figures = {}};
  qel_formats::terrain::TerrainGrid terrain = [] {
    qel_formats::terrain::TerrainGrid grid;
    grid.cells.resize(qel_formats::terrain::CELL_COUNT);
    return grid;
  }();
  world_fx::WorldFx fx;
  CompletedWorld() {
    entity::Entity craft;
    craft.id = 1;
    // The raw position packs three 16-bit coordinates, the first in the lowest bits. At 256 raw
    // units to one world unit they give 16, 2 and 32, the point where the trophy sound is
    // expected.
    craft.set_position_raw(0x1000 | std::uint64_t{0x200} << 16 | std::uint64_t{0x2000} << 32);
    store.append_live_entity(craft);
    store.player_id = 1;
  }
  // The slot is a parameter so that a test can pass null for a missing campaign; the rest is bound
  // to the fixture's own members.
  void complete(std::int32_t tick, CampaignControlSlot* slot) {
    record_world_complete_after_hive_death({.notifications = notifications,
                                            .results = results,
                                            .completion = completion,
                                            .campaign = slot,
                                            .store = store,
                                            .record = record,
                                            .terrain = &terrain,
                                            .tick = tick,
                                            .fx = fx});
  }
  // Keeps the positional sounds in queue order and drops other kinds of effect events, so a count
  // of sounds is not disturbed by them.
  std::vector<world_fx::PositionalSoundEvent> sounds() const {
    std::vector<world_fx::PositionalSoundEvent> out;
    for (const auto& e : fx.events) {
      if (const auto* s = std::get_if<world_fx::PositionalSoundEvent>(&e)) out.push_back(*s);
    }
    return out;
  }
};

TEST(WorldRules, WorldCompleteCountsTheTrophyAndEveryFifthGivesALife) {
  struct Case {
    const char* name;
    std::uint8_t trophies_before;
    std::uint32_t world_flags_before;
    std::uint8_t trophies, lives;
    std::uint32_t rate;  // of the trophy sound; 0: none
  };
  // The fifth trophy raises the lives from 2 to 3 and doubles the sound's rate. With bit 3 already
  // set the trophy is not counted again: 4 trophies and 2 lives stay, and no sound is queued.
  constexpr Case cases[] = {{"first trophy", 0, 0, 1, 2, 65536},
                            {"fifth trophy", 4, 0, 5, 3, 131072},
                            {"counted before", 4, 1u << 3, 4, 2, 0}};
  for (const Case& c : cases) {
    CompletedWorld w;
    w.campaign.trophy_count = c.trophies_before;
    w.campaign.world_flags[5] = c.world_flags_before;
    w.complete(700, &w.campaign);
    EXPECT_EQ(w.campaign.world_flags[5], 1u | (1u << 3)) << c.name;
    EXPECT_EQ(w.campaign.trophy_count, c.trophies) << c.name;
    EXPECT_EQ(w.campaign.extra_lives, c.lives) << c.name;
    // The running state 1 ends as 4 in all three cases, even when the trophy had been counted
    // before.
    EXPECT_EQ(w.completion.time_trophy_state, 4) << c.name;
    EXPECT_EQ(w.record.tick, 700) << c.name;
    const auto sounds = w.sounds();
    ASSERT_EQ(sounds.size(), c.rate != 0 ? 1u : 0u) << c.name;
    if (c.rate != 0) {
      EXPECT_EQ(sounds[0].sound_id, 50u);
      EXPECT_EQ(sounds[0].rate, c.rate);
      EXPECT_EQ(sounds[0].position, (world_fx::WorldPoint{16.0f, 2.0f, 32.0f}));
    }
    // The extra life is announced.
    EXPECT_EQ(w.notifications.primary.text == 205 && w.notifications.primary.argument == 273, c.lives == 3) << c.name;
    // The hint is given once.
    EXPECT_EQ(w.notifications.secondary.text, 228u) << c.name;
    // The second completion must neither renew the cleared hint nor replace tick 700 with 800.
    w.notifications.secondary.text = 0;
    w.complete(800, &w.campaign);
    EXPECT_EQ(w.notifications.secondary.text, 0u) << c.name;
    EXPECT_EQ(w.record.tick, 700) << c.name;  // completed once
  }
}

TEST(WorldRules, WorldCompleteWithoutATrophyOrASlot) {
  CompletedWorld other;
  // From state 2 the world still gets its completed bit, but no trophy bit and no sound.
  other.completion.time_trophy_state = 2;
  other.complete(50, &other.campaign);
  EXPECT_EQ(other.completion.time_trophy_state, 3);
  EXPECT_EQ(other.campaign.world_flags[5], 1u);
  EXPECT_TRUE(other.sounds().empty());

  struct Case {
    const char* name;
    std::uint8_t state;
    bool slot;
    const char* line;
  };
  // Either failure leaves the world's flags untouched and prints its reason, yet the completion
  // tick is recorded and the results phase is still entered.
  constexpr Case cases[] = {{"closed trophy", 6, true, "TimeTrophyState(6)"},
                            {"no slot", 1, false, "MissingCampaignControlSlot"}};
  for (const Case& c : cases) {
    CompletedWorld w;
    w.completion.time_trophy_state = c.state;
    testing::internal::CaptureStderr();
    w.complete(50, c.slot ? &w.campaign : nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("Ordinary world-complete campaign transaction failed: ") + c.line + "\n")
        << c.name;
    EXPECT_EQ(w.campaign.world_flags[5], 0u) << c.name;
    EXPECT_EQ(w.record.tick, 50) << c.name;
    EXPECT_EQ(w.results.phase, world_complete_results::RESULTS_PHASE) << c.name;
  }

  CompletedWorld beyond;
  // World 37 is one past the last of the 37 flag words, which stops the program instead of merely
  // failing the transaction.
  beyond.campaign.current_world = 37;
  EXPECT_THROW(beyond.complete(50, &beyond.campaign), qel_core::FatalStop);
}

// The results: the census's figures against the level's start counts, the
// infected share and the completed worlds.
TEST(WorldRules, WorldCompleteResults) {
  CompletedWorld w;
  const auto add = [](entity::EntityManager& store, std::uint32_t id, std::uint32_t capabilities) {
    entity::Entity e;
    e.id = id;
    e.capability_flags = capabilities;
    e.state_flags = {1, 0xFFFF'FFFFu};
    store.append_live_entity(e);
  };
  add(w.store, 2, 8);  // a feedback target
  // Two entities with bit 10 and one with bit 11 make the 3 of the first count and leave 10 − 3 =
  // 7 for the second.
  add(w.store, 3, 1u << 10);
  add(w.store, 4, 1u << 10);
  add(w.store, 5, 1u << 11);
  // 10,592 is the smallest count that gives 51 percent: 99 × 10,592 + 0x100000 is 2,097,184, and
  // 0x6400000 divided by that is 49 in whole numbers. One cell fewer gives 50.
  for (std::size_t i = 0; i < 10'592; ++i) w.terrain.cells[i][2] = 0x10;
  w.campaign.world_flags[2] = 1;
  w.campaign.world_flags[5] = 2;
  w.complete(900, &w.campaign);
  EXPECT_EQ(w.results.phase, world_complete_results::RESULTS_PHASE);
  EXPECT_EQ(w.results.level_time, 900);
  EXPECT_EQ(w.results.count_1, 3);           // 2 + 1
  EXPECT_EQ(w.results.count_2, 10 - 2 - 1);  // P − L1 − L2
  EXPECT_EQ(w.results.count_3, 4 - 1);       // Q − L0
  EXPECT_EQ(w.results.percentage, 51);
  EXPECT_EQ(w.results.score, 2);  // worlds 2 and 5
  EXPECT_TRUE(w.results.flag_a);  // this world's trophy
  EXPECT_TRUE(w.results.flag_b);

  CompletedWorld few;
  // One target against a start count of 0 would give −1; the figure must stop at 0.
  few.record.start_count_q = 0;
  add(few.store, 9, 8);
  few.complete(900, &few.campaign);
  EXPECT_EQ(few.results.count_3, 0);  // more feedback targets than at the start
  EXPECT_EQ(few.results.percentage, 0);
}

}  // namespace qel_game::world_rules::world_rules_test
