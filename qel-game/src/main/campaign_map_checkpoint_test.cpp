/*
 * Covers the checkpoint taken from the campaign map and the save screen opened on it. Fixed exit
 * targets for the three kinds of exit go through map_sources with a LeftWorld, and the payload is
 * checked directly, through the native decoder, or after a trip through a save slot. The save
 * screen tests replace the services with a recorder, so they can check the order of calls and the
 * state left in the map, the game state and the session's save row.
 */
#include "qel_game/main/campaign_map_checkpoint.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/menu_test_tree.hpp"
#include "qel_game/flow/game_state/menu_views.hpp"
#include "testkit/campaign_checkpoint_fixture.hpp"
#include "qel_game/flow/save/native_restore.hpp"
#include "testkit/process.hpp"

namespace qel_game::campaign_map_checkpoint::campaign_map_checkpoint_test {
namespace {

using campaign_checkpoint::testing_fixture::LeftWorld;
using campaign_map_frame::ExitTarget;
namespace snap = save::native_snapshot;

// World 8, as levels run 12 ahead of worlds.
constexpr std::uint32_t LEVEL = 20;

// A warp from level 20 to world 19, a hive retry of level 20, a cheat skip to world 4.
const ExitTarget WARP{0xFE0C'4D80, 0x4000'3A40, LEVEL, 19ull << 32 | LEVEL, 31, 0x3A4D};
// A retry's world is worked out from c alone, 20 - 12 = 8; d stays zero because destination_world
// does not read it for this exit.
const ExitTarget RETRY{0x0200'0100, 0x4000'0300, LEVEL, 0, 0, 0};
// Here a and c both hold the level left and b holds the world asked for, 4.
const ExitTarget SKIP{LEVEL, 4, LEVEL, 0, 0, 0};

// The result borrows from its arguments: it refers to the target, points at the store, spans the
// strings, and its cargo source captures the world by reference. Both arguments must outlive it.
// The four bytes of the cheat flags differ so that a wrong byte order would show.
MapCheckpointSources map_sources(LeftWorld& world, std::uint32_t phase, const ExitTarget& target) {
  return {.results_phase = phase,
          .target = target,
          .store = &world.store,
          .global_strings = world.strings,
          .player = world.player_record(),
          .cheat_flags = 0xA1B2C3D4,
          .cargo = [&world](const entity::EntityManager&) { return world.cargo; }};
}

std::string name_of(const snap::NativeBody& body) { return reinterpret_cast<const char*>(body.data()); }

TEST(CampaignMapCheckpoint, NamesTheWorldTheMapLeadsTo) {
  struct Case {
    std::uint32_t phase;
    const ExitTarget* target;
    std::uint32_t world;
    const char* name;
  };
  // Names follow from 152 + world: 19 gives 171, 8 gives 160 and 4 gives 156.
  const Case cases[] = {
      {0, &WARP, 19, "string 171"},
      {1, &RETRY, 8, "string 160"},
      {2, &SKIP, 4, "string 156"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(destination_world(c.phase, *c.target), c.world) << c.phase;
    LeftWorld world;
    const auto checkpoint = campaign_map_checkpoint(map_sources(world, c.phase, *c.target));
    ASSERT_TRUE(checkpoint) << checkpoint.error();
    EXPECT_EQ(checkpoint->logical_world, c.world) << c.phase;
    EXPECT_EQ(name_of(checkpoint->payload), c.name) << c.phase;
  }
}

TEST(CampaignMapCheckpoint, CarriesTheArrivalAndTheCheatFlags) {
  LeftWorld world;
  const auto warp = campaign_map_checkpoint(map_sources(world, 0, WARP));
  ASSERT_TRUE(warp) << warp.error();
  EXPECT_EQ(std::vector(warp->payload.begin() + CHEAT_FLAGS_OFFSET, warp->payload.begin() + CHEAT_FLAGS_OFFSET + 4),
            (std::vector<std::uint8_t>{0xD4, 0xC3, 0xB2, 0xA1}));
  // The warp's checkpoint stands the craft at the route's arrival.
  auto restored = save::native_restore::NativeSaveRestore::decode(warp->payload);
  ASSERT_TRUE(restored);
  // The arrival is read from b and a of the warp, 0x4000'3A40 and 0xFE0C'4D80. Taken as signed
  // 16-bit words from the lowest up, that is x 0x4D80, y 0xFE0C = -0x1F4, z 0x3A40, and heading
  // 0x4000.
  EXPECT_EQ(restored->position.position, (std::array<std::int16_t, 3>{0x4D80, -0x1F4, 0x3A40}));
  EXPECT_EQ(restored->position.heading, 0x4000);

  // A cheat skip keeps the player where it was.
  const auto skip = campaign_map_checkpoint(map_sources(world, 2, SKIP));
  ASSERT_TRUE(skip);
  restored = save::native_restore::NativeSaveRestore::decode(skip->payload);
  ASSERT_TRUE(restored);
  // These are the coordinates of the LeftWorld's player; the skip's own words, level 20 and world
  // 4, must not be taken for an arrival.
  EXPECT_EQ(restored->position.position, (std::array<std::int16_t, 3>{2688, -576, -14336}));
}

TEST(CampaignMapCheckpoint, RefusesInTheOrderOfItsChecks) {
  struct Case {
    void (*spoil)(LeftWorld&, MapCheckpointSources&);
    const char* reason;
  };
  // One source is broken per case. An unset player id and an id that names no entity give the same
  // reason, and 128 strings are one too few for the fallback name at index 128.
  const Case cases[] = {
      {[](LeftWorld&, MapCheckpointSources& s) { s.results_phase = 3; }, "campaign map route unavailable"},
      {[](LeftWorld&, MapCheckpointSources& s) { s.store = nullptr; }, "player manager unavailable"},
      {[](LeftWorld& w, MapCheckpointSources&) { w.store.player_id.reset(); }, "player unavailable"},
      {[](LeftWorld& w, MapCheckpointSources&) { w.store.player_id = 99; }, "player unavailable"},
      {[](LeftWorld& w, MapCheckpointSources&) { w.cargo.reset(); }, "cargo snapshot unavailable"},
      {[](LeftWorld& w, MapCheckpointSources&) { w.strings.resize(128); }, "checkpoint name unavailable"},
  };
  for (const auto& c : cases) {
    LeftWorld world;
    MapCheckpointSources sources = map_sources(world, 0, WARP);
    c.spoil(world, sources);
    // The span was made before the case ran and keeps its old length, so it has to be taken again
    // after the list was shortened.
    sources.global_strings = world.strings;
    const auto checkpoint = campaign_map_checkpoint(sources);
    ASSERT_FALSE(checkpoint) << c.reason;
    EXPECT_EQ(checkpoint.error(), c.reason);
  }
  // A list that stops short of the world's name falls back to string 128.
  LeftWorld short_list(129);
  const auto fallback = campaign_map_checkpoint(map_sources(short_list, 0, WARP));
  ASSERT_TRUE(fallback);
  EXPECT_EQ(name_of(fallback->payload), "string 128");
}

TEST(CampaignMapCheckpoint, TheSaveRowLabelIsTheNameOfAtMost31Bytes) {
  struct Case {
    std::string name;
    std::string label;
  };
  // The 32-letter name loses its last letter, because a label reads 31 bytes at most. The lone
  // byte E9 is not valid UTF-8 and becomes the replacement character EF BF BD.
  const Case cases[] = {
      {"Zone Nine", "Zone Nine"},
      {std::string(32, 'A'), std::string(31, 'A')},
      {"Caf\xE9", "Caf\xEF\xBF\xBD"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // The body starts zeroed, so the bytes after the copied name end it.
    snap::NativeBody body{};
    std::copy(c.name.begin(), c.name.end(), body.begin());
    EXPECT_EQ(save_row_label(body), c.label) << c.name;
  }
}

// --- Opening the save screen ---

class SaveScreen final : public SaveScreenServices {
 public:
  // The answer is fixed up front: a checkpoint lets the save screen open, an error plays a
  // refusal.
  explicit SaveScreen(std::expected<checkpoint_save::CampaignMapCheckpoint, std::string> answer)
      : answer_(std::move(answer)) {}
  // Records calls in order. Asking for the checkpoint or the menu sound is not recorded, so a
  // refused save must leave this empty.
  std::vector<std::string> log;

  std::expected<checkpoint_save::CampaignMapCheckpoint, std::string> checkpoint() override { return answer_; }
  void release_held_input() override { log.push_back("release"); }
  game_state::MenuShell new_save_screen_shell(std::uint8_t mask) override {
    log.push_back("shell " + std::to_string(mask));
    return game_state::MenuShell{};
  }
  game_state::MenuSoundRuntime& menu_sound() override { return sound_; }
  std::optional<qel_render::CapturedFrame> draw_frozen_map(const campaign_map::CampaignMapOrvan* orvan,
                                                           std::uint32_t) override {
    log.push_back(orvan != nullptr ? "frozen map with Orvan" : "frozen map");
    return qel_render::CapturedFrame{.rgba = {1, 2, 3, 4}, .width = 1, .height = 1};
  }

 private:
  std::expected<checkpoint_save::CampaignMapCheckpoint, std::string> answer_;
  game_state::test_tree::SoundRecorder sound_;
};

// The session's save row outlives a single test. Clearing it in a destructor also works when a
// failed ASSERT returns early.
struct SaveRowReset {
  ~SaveRowReset() { game_state::set_session_save_row(std::nullopt); }
};

// The state in which the player has chosen to save: the phase asks for a checkpoint while the card
// still shows the map.
campaign_map_frame::CampaignMapMemory map_waiting_for_a_checkpoint() {
  campaign_map_frame::CampaignMapMemory map;
  map.shell = campaign_map::CampaignMapOrvan{.shell = {}, .mode = campaign_map::CampaignMapOrvan::MAP, .choice = 1};
  map.phase = campaign_map_frame::TAKE_CHECKPOINT;
  return map;
}

TEST(CampaignMapCheckpoint, ABlockedSaveLeavesTheMapAsItWas) {
  const SaveRowReset reset;
  // A row that is already set shows whether a refusal leaves it alone; an empty one could not tell
  // that from a cleared row.
  game_state::set_session_save_row(game_state::SessionSaveRow{"earlier", 3});
  auto map = map_waiting_for_a_checkpoint();
  GameState state{GameState::Playing{}};
  LoopValues values{.frame_step_us = 20000};
  SaveScreen services(std::unexpected(std::string("player unavailable")));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(open_save_screen(map, state, 0, values, services));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Campaign save blocked: player unavailable\n");
  EXPECT_TRUE(state.is<GameState::Playing>());
  EXPECT_TRUE(services.log.empty());
  EXPECT_FALSE(map.pending_checkpoint);
  EXPECT_EQ(map.shell->mode, campaign_map::CampaignMapOrvan::MAP);
  EXPECT_EQ(game_state::session_save_row(), (game_state::SessionSaveRow{"earlier", 3}));
}

TEST(CampaignMapCheckpoint, ASavePausesTheGameOnTheSaveScreenOverTheFrozenMap) {
  const SaveRowReset reset;
  LeftWorld world;
  auto checkpoint = campaign_map_checkpoint(map_sources(world, 1, RETRY));
  ASSERT_TRUE(checkpoint);
  auto map = map_waiting_for_a_checkpoint();
  GameState state{GameState::Playing{}};
  // A step of 200 ms is longer than the game clock accepts at once, so the clock check at the end
  // sees 125000 and not 200000.
  LoopValues values{.frame_step_us = 200000};
  SaveScreen services(*checkpoint);
  EXPECT_TRUE(open_save_screen(map, state, 0x1234, values, services));

  EXPECT_TRUE(state.is<GameState::Paused>());
  // Only the low byte of the cheat flags reaches the menu: 0x1234 becomes 0x34, which is 52. Held
  // input is let go before the menu is made, and the picture is taken last.
  EXPECT_EQ(services.log, (std::vector<std::string>{"release", "shell 52", "frozen map with Orvan"}));
  ASSERT_TRUE(map.pending_checkpoint);
  EXPECT_EQ(map.pending_checkpoint->payload, checkpoint->payload);
  EXPECT_EQ(map.native_template, checkpoint->payload);
  EXPECT_TRUE(map.save_screen_backdrop);
  EXPECT_EQ(
      game_state::session_save_row(),
      (game_state::SessionSaveRow{
          "string 160", static_cast<std::int32_t>(save::native_restore::native_rank_score(checkpoint->payload))}));
  // Orvan's card turns to the save menu, confirmed; the game clock ran by at most 125 ms.
  EXPECT_EQ(map.shell->mode, campaign_map::CampaignMapOrvan::SAVE_MENU);
  EXPECT_EQ(map.shell->gate, 1);
  EXPECT_EQ(map.shell->choice, 0);
  EXPECT_EQ(map.phase, campaign_map_frame::MAP_RUNNING);
  EXPECT_EQ(values.game_clock_us, 125000u);
}

// The save screen stores the pending checkpoint in a slot, which the slot
// table then reads back as a loadable save of the same body.
TEST(CampaignMapCheckpoint, ThePendingCheckpointIsStoredInASlot) {
  struct NoFeedback final : checkpoint_save::SaveFeedback {
    void play_global_sound(std::uint64_t) override {}
    void complete_save(bool) override {}
  } feedback;
  LeftWorld world;
  const auto checkpoint = campaign_map_checkpoint(map_sources(world, 0, WARP));
  ASSERT_TRUE(checkpoint);
  // Saves go below a temporary directory. The same path context is used again for reading back.
  testkit::TempDir root;
  const save::SavePathContext context{root / "bin", root / "data", std::nullopt};
  std::filesystem::create_directories(context.executable_dir);
  save::SaveManager saves = save::SaveManager::load_paths(context);
  testing::internal::CaptureStderr();
  const bool saved = checkpoint_save::save_checkpoint(&saves, 2, 0, *checkpoint, feedback);
  const std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(saved) << printed;

  // A second manager loads from the paths again, so the entry comes from what was stored and not
  // from the first manager's memory.
  const save::SaveManager reread = save::SaveManager::load_paths(context);
  const save::SaveSlotEntry& entry = reread.entries()[2];
  ASSERT_EQ(entry.kind, save::SaveSlotEntry::Kind::Loaded);
  // Both levels must be present before the body below is reached through them.
  ASSERT_TRUE(entry.slot && entry.slot->native);
  EXPECT_EQ(entry.slot->native->body, checkpoint->payload);
  EXPECT_EQ(save_row_label(entry.slot->native->body), "string 171");
}

}  // namespace
}  // namespace qel_game::campaign_map_checkpoint::campaign_map_checkpoint_test
