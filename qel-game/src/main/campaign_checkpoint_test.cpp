/*
 * Exercises taking a campaign checkpoint from a world that is being left. The direct tests build a
 * LeftWorld, adjust or spoil it or its sources, call take_campaign_checkpoint, and compare either
 * the restored record or the exact text of the refusal. The world's name is read as a
 * zero-terminated string from the first byte of the body. The last test works one level up: it
 * runs a LoadingState frame whose checkpoint is refused and checks that the run falls back to
 * playing.
 */
#include "qel_game/main/campaign_checkpoint.hpp"

#include <gtest/gtest.h>

#include <numbers>

#include "testkit/campaign_checkpoint_fixture.hpp"
#include "qel_game/main/loading/loading_state.hpp"
#include "qel_game/main/run_setup.hpp"

namespace qel_game::campaign_checkpoint::campaign_checkpoint_test {
namespace {

using entity::campaign_cargo_identity::CampaignCargoSlot;
using weapon_inventory::weapon_descriptor;
namespace snap = save::native_snapshot;
using testing_fixture::LeftWorld;
using testing_fixture::PLAYER_ID;

TEST(CampaignCheckpoint, ReadsBackThePlayerOfTheWorldLeft) {
  LeftWorld world;
  const auto restored = take_campaign_checkpoint(world.sources(14));
  ASSERT_TRUE(restored) << restored.error();
  // The destination is given as a level number, the record holds the logical world: 14 - 12 = 2.
  EXPECT_EQ(restored->logical_world, 2u);
  EXPECT_EQ(restored->health, 777);
  EXPECT_EQ(restored->player_word, 0xBEEFu);
  EXPECT_EQ(restored->craft_state, 0x0A0B0C0Du);
  // At the 256 steps per unit that raw_word uses, 2688 stands for 10.5, -576 for -2.25 and a
  // velocity of 128 for 0.5.
  EXPECT_EQ(restored->position, (snap::NativePositionRecord{
                                    .position = {2688, -576, -14336}, .velocity = {128, 0, -256}, .heading = 0x4000}));
  EXPECT_EQ(restored->weapons.slots[1], world.weapons.slots[1]);
  EXPECT_EQ(restored->cargo.slots.at(0), CampaignCargoSlot::stamped(0x0002'0011));
  EXPECT_EQ(restored->progress.world_status[1], 1u);
  // The destination's name: string 152 of the global list for level 12, so 154 for level 14.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(restored->body.data())), "string 154");
}

// A player who started a new game and picked nothing up yet still holds the
// starting gun, which the checkpoint carries through as it is.
TEST(CampaignCheckpoint, ANewGamesStartingInventoryComesBackUnchanged) {
  LeftWorld world;
  world.weapons = weapon_inventory::fresh_inventory();
  const auto restored = take_campaign_checkpoint(world.sources(14));
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->weapons, weapon_inventory::fresh_inventory());
}

TEST(CampaignCheckpoint, AnArrivalStandsTheCraftAtItsPoint) {
  LeftWorld world;
  auto sources = world.sources(13);
  sources.arrival_flag = 1;
  // The word packs four 16-bit values, lowest first: x 0x0020, y 0x0010, z 0x0040 and heading
  // 0x8000. The velocity expected below is zero, so an arriving craft does not keep the motion it
  // left with.
  sources.arrival_word = 0x8000'0040'0010'0020;
  const auto restored = take_campaign_checkpoint(sources);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->position,
            (snap::NativePositionRecord{.position = {0x20, 0x10, 0x40}, .velocity = {}, .heading = 0x8000}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(restored->body.data())), "string 153");
}

TEST(CampaignCheckpoint, AShortGlobalListNamesTheWorldWithItsFallbackString) {
  struct Case {
    std::size_t strings;
    std::optional<std::string> name;
  };
  // Level 13 wants string 153, which takes a list of at least 154. Shorter lists fall back to
  // string 128, which takes at least 129; with 128 strings the last index is 127, so there is no
  // name at all and the checkpoint is refused.
  const Case cases[] = {{154, "string 153"}, {153, "string 128"}, {140, "string 128"},
                        {129, "string 128"}, {128, std::nullopt}, {0, std::nullopt}};
  for (const auto& c : cases) {
    LeftWorld world(c.strings);
    const auto restored = take_campaign_checkpoint(world.sources(13));
    if (c.name) {
      ASSERT_TRUE(restored) << c.strings;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(restored->body.data())), *c.name) << c.strings;
    } else {
      ASSERT_FALSE(restored) << c.strings;
      EXPECT_EQ(restored.error(), "campaign destination name unavailable") << c.strings;
    }
  }
}

TEST(CampaignCheckpoint, RefusesInTheOrderOfItsChecks) {
  struct Case {
    const char* name;
    std::function<void(LeftWorld&, CheckpointSources&)> spoil;
    std::string reason;
  };
  // Each case breaks one thing in an otherwise good world. Levels 0 and 11 fall short of the first
  // campaign level and are refused as destinations. Levels 12 and 49 get past that check and are
  // refused later, as logical worlds 12 - 12 = 0 and 49 - 12 = 37, which is why their reason has
  // another prefix.
  const Case cases[] = {
      {"no store", [](LeftWorld&, CheckpointSources& s) { s.store = nullptr; }, "source manager absent"},
      {"no player", [](LeftWorld& w, CheckpointSources&) { w.store.player_id.reset(); }, "source player absent"},
      {"player id names no entity", [](LeftWorld& w, CheckpointSources&) { w.store.player_id = PLAYER_ID + 1; },
       "source player absent"},
      {"no cargo", [](LeftWorld& w, CheckpointSources&) { w.cargo.reset(); }, "player Sub-J state unresolved"},
      {"no cargo source", [](LeftWorld&, CheckpointSources& s) { s.cargo = nullptr; }, "player Sub-J state unresolved"},
      {"level 11", [](LeftWorld&, CheckpointSources& s) { s.destination = 11; }, "invalid campaign destination"},
      {"level 0", [](LeftWorld&, CheckpointSources& s) { s.destination = 0; }, "invalid campaign destination"},
      {"level 12 is world 0", [](LeftWorld&, CheckpointSources& s) { s.destination = 12; },
       "controller checkpoint: LogicalWorld(0)"},
      {"level 49 is world 37", [](LeftWorld&, CheckpointSources& s) { s.destination = 49; },
       "controller checkpoint: LogicalWorld(37)"},
      {"selection of an empty slot", [](LeftWorld& w, CheckpointSources&) { w.weapons.selected = 5; },
       "controller restore: UnsupportedWeaponInventory"},
  };
  for (const auto& c : cases) {
    LeftWorld world;
    // The sources are made before the world is spoiled, so a case that changes the world only
    // counts because the sources refer to it instead of holding a copy. The world must outlive
    // them.
    auto sources = world.sources();
    c.spoil(world, sources);
    const auto taken = take_campaign_checkpoint(sources);
    ASSERT_FALSE(taken) << c.name;
    EXPECT_EQ(taken.error(), c.reason) << c.name;
  }
}

TEST(CampaignCheckpoint, RawWordsKeepTheLow16BitsOfTheRoundedValue) {
  struct Case {
    float world;
    std::uint16_t raw;
  };
  // The value is scaled by 256, rounded with halves going away from zero, and cut to 16 bits.
  // 255.999 gives 65535.74, rounds to 65536 and wraps to 0, while 255.998 gives 65535.49 and stays
  // 65535. Huge values stop at the integer limits, whose low halves are 0xFFFF and 0; NaN becomes
  // 0.
  const Case cases[] = {{255.999f, 0},   {255.998f, 65535}, {0.5f / 256, 1}, {-0.5f / 256, 0xFFFF},
                        {-1.0f, 0xFF00}, {1e30f, 0xFFFF},   {-1e30f, 0},     {std::nanf(""), 0}};
  for (const auto& c : cases) EXPECT_EQ(static_cast<std::uint16_t>(raw_word(c.world)), c.raw) << c.world;

  LeftWorld world;
  // Half a turn is 32768 of 65536 steps, and both signs of it share the low 16 bits 0x8000, so the
  // unsigned heading reads 32768.
  world.store.find_entity(PLAYER_ID)->heading = -std::numbers::pi_v<float>;
  const auto restored = take_campaign_checkpoint(world.sources());
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->position.heading, 32768);
}

// A warp out of a world whose player is gone is cancelled and the world plays on.
TEST(CampaignCheckpoint, ACancelledWarpKeepsTheWorldPlaying) {
  RunContext run{RunRequest{}};
  run.loading.checkpoint = run_campaign_checkpoint();
  // An empty entity store: it exists, but no player is set, which is what makes the checkpoint
  // fail with "source player absent".
  run.loading.entities.emplace();
  run.state.value = GameState::Loading{.purpose = {LoadingPurpose::CampaignWarp{.world_left = 13}}, .level = 14};

  // Time stands still and sleeping returns at once, so the frame neither waits nor depends on the
  // real clock.
  struct StillClock final : MonotonicClock {
    Instant now() const override { return {}; }
    void sleep_for(std::chrono::nanoseconds) override {}
  } clock;
  FrameClock frame_clock(clock, 20000);
  LoopValues values;
  // The capture has to begin before the frame and is ended by the read below, which also hands
  // back the text.
  testing::internal::CaptureStderr();
  const FrameEnd end = loading::LoadingState(run).frame(values, FrameInput{}, frame_clock);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Campaign warp cancelled: source player absent\n");
  EXPECT_EQ(end, FrameEnd::Normal);
  EXPECT_TRUE(std::holds_alternative<GameState::Playing>(run.state.value));
  // The entities must survive the refusal, since the world that plays on is made of them.
  EXPECT_TRUE(run.loading.entities.has_value());
}

}  // namespace
}  // namespace qel_game::campaign_checkpoint::campaign_checkpoint_test
