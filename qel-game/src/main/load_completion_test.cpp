/*
 * Drives complete_load with a recording double and checks the next state, the service calls, the
 * printed lines and the camera proxies for the different load purposes. Completion holds one
 * load's surroundings, and its run passes a fixed last scene camera, so the expected camera
 * numbers can be worked out by hand. The camera, position, hold and network helpers are also
 * tested directly, with values that wrap or hit a limit. Fatal stops leave run as exceptions, so
 * the test that expects one has to tidy up the capture and the verbose flag itself.
 */
#include "qel_game/main/load_completion.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "qel_core/fatal.hpp"
#include "qel_core/verbose.hpp"
#include "testkit/menu_test_tree.hpp"
#include "testkit/doubles/network.hpp"
#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::load_completion_test {
namespace {

using game_state::MenuShell;

// Calls whose order matters go into log. Cameras, cheat mask, cheat entry and sounds are kept in
// members of their own, so the log comparisons do not see them and other tests look at them
// directly.
class ServicesDouble final : public LoadCompletionServices {
 public:
  std::optional<LoadedWorld> loaded_world() const override { return world; }
  void set_opening_camera_eye(const SceneCameraProxy& eye) override { opening_eye = eye; }
  void start_eye_after_load(const SceneCameraProxy& proxy) override { started_eye = proxy; }
  std::optional<std::string> read_intro2_commands() override {
    // Logged before the prepared error is returned, so the attempt shows even when it fails.
    log.push_back("intro2_commands");
    return commands_error;
  }
  void prepare_handoff_shell(MenuShell) override { log.push_back("handoff_shell"); }
  void prepare_opening_morph(MenuShell&) override { log.push_back("opening_morph"); }
  void play_first_world_sound() override { log.push_back("sound 50"); }
  std::expected<void, std::string> apply_intro2_type66_post_load_health(entity::Entity& e) override {
    log.push_back("type66 " + std::to_string(e.id));
    // The default of 0 refuses none of the stub structures, whose ids here are 4 and 6.
    if (e.id == refused_structure) return std::unexpected(std::string("Intro2Type66Error(3)"));
    return {};
  }
  void abandon_level() override { log.push_back("abandon_level"); }
  void enable_network_world(entity::EntityManager&) override { log.push_back("network_hooks"); }
  std::optional<std::array<std::uint8_t, 2>> player_hold(const entity::EntityManager&) const override { return hold; }
  void set_player_hold_capacity(entity::EntityManager&, std::uint8_t c) override {
    log.push_back("hold capacity " + std::to_string(c));
  }
  void build_closing_scene(const SceneCameraProxy&) override { log.push_back("closing_scene"); }
  std::optional<std::array<std::uint16_t, 3>> attract_row_position() const override { return attract_position; }
  void install_attract_demo(const SceneCameraProxy&) override { log.push_back("attract_demo"); }
  void set_cheat_flags(std::uint32_t mask) override { cheat_flags = mask; }
  void clear_cheat_entry() override { cheat_entry_cleared = true; }
  void play_global_sound(std::uint64_t sound) override { sounds.push_back(sound); }

  // The far plane 0x10 pulls a proxy back by 0x1000, and kind 6 makes open_world false. Most
  // camera numbers below rest on these two values.
  std::optional<LoadedWorld> world = LoadedWorld{0x10, 6};
  std::optional<std::string> commands_error;
  std::uint32_t refused_structure = 0;
  std::optional<std::array<std::uint8_t, 2>> hold;
  std::optional<std::array<std::uint16_t, 3>> attract_position;
  std::optional<SceneCameraProxy> opening_eye;
  std::optional<SceneCameraProxy> started_eye;
  std::vector<std::string> log;
  // Optional, so that a mask set to 0 can be told from a mask that was not set at all.
  std::optional<std::uint32_t> cheat_flags;
  bool cheat_entry_cleared = false;
  std::vector<std::uint64_t> sounds;
};

// One load's surroundings: an empty live store and a state of Loading, which a successful
// completion must leave as it is.
struct Completion {
  qel_render::config::GameConfig config;
  qel_render::config::DisplayModes modes;
  ServicesDouble services;
  std::optional<entity::EntityManager> live = entity::EntityManager{};
  GameState state{GameState::Loading{}};

  MenuShell shell() const {
    return MenuShell::new_post_intro(game_state::MenuCtx{nullptr, config, modes, nullptr},
                                     game_state::test_tree::engine());
  }

  // The last scene camera is at {0x100, 0x50, 0x2000} with heading 0x1234. With the default world
  // its proxy is 0x50 + 0x200 = 592 high, and its z is 0x2000 - 0x1000 + 0x700 = 5888. If
  // complete_load throws, the lines after it do not run.
  std::pair<std::optional<GameState>, std::string> run(LoadingPurpose purpose, std::uint32_t level) {
    qel_core::VERBOSE = true;
    testing::internal::CaptureStderr();
    auto next = complete_load(LoadCompletionInputs{std::move(purpose), level, live, {{0x100, 0x50, 0x2000}, 0x1234}},
                              services, state);
    std::string printed = testing::internal::GetCapturedStderr();
    qel_core::VERBOSE = false;
    return {std::move(next), std::move(printed)};
  }
};

TEST(LoadCompletion, CameraProxySitsAboveAndInFrontOfThePosition) {
  // The height wraps: 0xFF00, one unit below zero, plus 0x200 gives 0x0100. The far plane of 2
  // takes 0x200 from z, which leaves 0x0600.
  const SceneCameraProxy proxy = place_camera_proxy({0x100, 0xFF00, 0x0100}, 7, LoadedWorld{2, 6});
  EXPECT_EQ(proxy, (SceneCameraProxy{{0x100, 0x0100, 0x0100 - 0x200 + 0x700}, 7, 0.0f, false}));
  EXPECT_TRUE(place_camera_proxy({0, 0, 0}, 0, LoadedWorld{0x60, 3}).open_world);
  EXPECT_EQ(place_camera_proxy({0, 0, 0}, 0, LoadedWorld{0x60, 3}).position[2], 0xA700);  // wraps
}

// The packed value holds four words, lowest first: 0x4D00, 0xFE0C, 0x3A00 and then 0x4000, the one
// that must be dropped.
TEST(LoadCompletion, PositionWordsAreXYZAndDropTheHeading) {
  // A height below zero keeps its bit pattern; the heading above z is not a position word.
  EXPECT_EQ(position_words(0x40003A00FE0C4D00), (std::array<std::uint16_t, 3>{0x4D00, 0xFE0C, 0x3A00}));
  EXPECT_EQ(position_words(0), (std::array<std::uint16_t, 3>{0, 0, 0}));
}

// Covers the minimum raising an empty hold, the slots holding that minimum down, and a capacity
// already between the two staying as it is.
TEST(LoadCompletion, NetworkHoldCarriesTwoWithinItsSlots) {
  EXPECT_EQ(network_hold_capacity(0, 5), 2);
  EXPECT_EQ(network_hold_capacity(1, 1), 1);
  EXPECT_EQ(network_hold_capacity(4, 5), 4);
}

TEST(LoadCompletion, ANetworkWorldSwitchesItsNetworkPartsOnAndTakesTheLoopsCellJournal) {
  const resource_cache::NetworkCellChange edit{2, {3, 4}, 5, 6, 7};
  testkit::Log log;
  struct Case {
    const char* what;
    // Three answers in one field: no game at all, a game this copy hosts, and a game it joined.
    // Only the last makes it a client.
    std::optional<bool> joined;  // none: no network game
    bool client;
  };
  const Case cases[] = {{"no game", std::nullopt, false}, {"hosting", false, false}, {"joined", true, true}};
  for (const Case& c : cases) {
    entity::EntityManager live;
    world_fx::WorldFx fx;
    static_damage::StaticDamageScheduler programs;
    programs.set_network_starts();
    // Without a start left over from before, a list that was merely kept would look the same as
    // one made empty.
    programs.note_network_start(0x0102);  // an earlier game's
    resource_cache::ResourceCache cache{std::vector<level::LevelState>{}};
    std::optional<std::vector<resource_cache::NetworkCellChange>> journal = std::vector{edit};
    testkit::RecordingGame::Script script{.joined = c.joined.value_or(false)};
    testkit::RecordingGame game(log, script);

    // The parts hold references, so the call changes the locals that are checked below. The game
    // pointer is null when the case has no network game.
    enable_network_world(live, {fx, programs, cache, journal, c.joined ? &game : nullptr});
    EXPECT_EQ(live.network_player_hits, std::vector<entity::NetworkPlayerHit>{}) << c.what;
    // Sends must be switched on and empty, which is different from not being switched on.
    ASSERT_TRUE(fx.network_sends.has_value()) << c.what;
    EXPECT_TRUE(fx.network_sends->empty()) << c.what;
    EXPECT_EQ(fx.network_client, c.client) << c.what;
    EXPECT_EQ(programs.network_starts(), std::vector<std::uint16_t>{}) << c.what;
    EXPECT_EQ(cache.network_cell_journal, std::vector{edit}) << c.what;
    // The journal must have been taken from the loop, not copied: the cache holds the edit and the
    // optional is empty.
    EXPECT_FALSE(journal.has_value()) << c.what;
  }
}

TEST(LoadCompletion, TheNextStateByPurpose) {
  struct Case {
    const char* name;
    std::uint32_t level;
    // A function, because several purposes carry a menu shell and that can only be built from the
    // Completion made for the case.
    std::function<LoadingPurpose(const Completion&)> purpose;
    // Position in the GameState variant: 3 is the opening cinematic and 8 is playing. Adding or
    // reordering alternatives there means changing these numbers.
    std::size_t next_index;  // GameState alternative
    // Set only where an opening cinematic follows, and then also decides whether a shell is
    // expected in it.
    std::optional<std::uint32_t> stage_mode;
    std::vector<std::string> log;
    std::string printed;
  };
  const Case cases[] = {
      {"fresh story level",
       50,
       [](const Completion&) { return LoadingPurpose{LoadingPurpose::FreshStart{}}; },
       3,
       1,
       {"intro2_commands"},
       "Intro2: entering 86.0s story cinematic\n"},
      {"fresh world",
       13,
       [](const Completion&) { return LoadingPurpose{LoadingPurpose::FreshStart{}}; },
       8,
       std::nullopt,
       {},
       ""},
      {"slot",
       14,
       [](const Completion&) { return LoadingPurpose{LoadingPurpose::PortableSlotPreview{}}; },
       8,
       std::nullopt,
       {},
       ""},
      {"first world",
       13,
       [](const Completion& c) { return LoadingPurpose{LoadingPurpose::FirstWorld{c.shell()}}; },
       8,
       std::nullopt,
       {"sound 50", "handoff_shell"},
       ""},
      {"warp",
       15,
       [](const Completion&) {
         // The 14 is the world left behind, printed before the arrow; the 15 after it is the level
         // passed to run.
         return LoadingPurpose{LoadingPurpose::CampaignWarp{14, 0, 0}};
       },
       8,
       std::nullopt,
       {},
       "Campaign warp complete: 14 -> 15\n"},
      {"network",
       20,
       [](const Completion&) { return LoadingPurpose{LoadingPurpose::NetworkWorld{}}; },
       8,
       std::nullopt,
       {"network_hooks", "hold capacity 2"},
       ""},
      {"opening story",
       50,
       [](const Completion& c) { return LoadingPurpose{LoadingPurpose::OpeningStory{c.shell()}}; },
       3,
       0,
       {"intro2_commands", "opening_morph"},
       "Intro2: advancing behind Orvan's opening morph\n"},
      {"closing scene",
       49,
       [](const Completion& c) {
         // From {1, 2, 3} the proxy's y is 2 + 512 = 514, and its z is 3 - 4096 + 1792 = -2301,
         // which as a 16-bit word reads 63235.
         return LoadingPurpose{LoadingPurpose::ClosingSceneWorld{c.shell(), {1, 2, 3}}};
       },
       8,
       std::nullopt,
       {"closing_scene", "handoff_shell"},
       "Closing scene: overlay 49 in phase 3, camera proxy at [1, 514, 63235]\n"},
      {"attract",
       21,
       [](const Completion& c) { return LoadingPurpose{LoadingPurpose::AttractDemo{c.shell()}}; },
       8,
       std::nullopt,
       {"attract_demo", "handoff_shell"},
       "Attract demo: overlay 21 in phase 4, camera proxy at [256, 592, 5888]\n"},
  };
  for (const auto& c : cases) {
    Completion completion;
    // Given to all the cases, though only the network world asks for it: capacity 0 with 5 slots
    // is raised to 2.
    completion.services.hold = std::array<std::uint8_t, 2>{0, 5};
    const auto [next, printed] = completion.run(c.purpose(completion), c.level);
    ASSERT_TRUE(next) << c.name;
    EXPECT_EQ(next->index(), c.next_index) << c.name;
    if (c.stage_mode) {
      const auto& stage = std::get<GameState::OpeningCinematic>(next->value).stage;
      EXPECT_EQ(stage.mode, *c.stage_mode) << c.name;
      // Mode 0 must carry the story's shell, and mode 1 must carry none.
      EXPECT_EQ(stage.shell.has_value(), *c.stage_mode == 0) << c.name;
    }
    EXPECT_EQ(completion.services.log, c.log) << c.name;
    // The whole output is compared, so an extra line also fails the case.
    EXPECT_EQ(printed, c.printed) << c.name;
    // A successful completion hands the new state back and does not apply it.
    EXPECT_TRUE(completion.state.is<GameState::Loading>()) << c.name;
  }
}

// A saved game's word at byte 432 is the cheat mask it was saved with.
save::native_restore::NativeSaveRestore saved_with_cheats(std::uint32_t mask) {
  // Only the mask matters to the completion, so the rest of the record keeps its defaults.
  save::native_restore::NativeSaveRestore restore;
  restore.template_word = mask;
  return restore;
}

TEST(LoadCompletion, ALevelEnteredFromASaveHasTheSavedCheatsOnAgain) {
  struct Case {
    const char* name;
    std::uint32_t mask;
    // One entry of 87 for each cheat that is announced, which checks that the sound is played per
    // cheat and not once for the save.
    std::vector<std::uint64_t> sounds;
    std::string printed;
  };
  const Case cases[] = {
      {"none", 0, {}, ""},
      {"repairs and cargo", 0b1100, {87, 87}, "Cheat 2 on from the save\nCheat 3 on from the save\n"},
      // The bits above the six cheats stay in the mask but name no cheat.
      {"every bit", 0xFFFF'FFFF, std::vector<std::uint64_t>(6, 87),
       "Cheat 0 on from the save\nCheat 1 on from the save\nCheat 2 on from the save\n"
       "Cheat 3 on from the save\nCheat 4 on from the save\nCheat 5 on from the save\n"},
  };
  for (const Case& c : cases) {
    Completion completion;
    const auto [next, printed] =
        completion.run(LoadingPurpose{LoadingPurpose::NativeSlot{saved_with_cheats(c.mask)}}, 14);
    ASSERT_TRUE(next) << c.name;
    // The full mask comes through, even 0xFFFF'FFFF with its unused upper bits, though only six
    // cheats are announced.
    EXPECT_EQ(completion.services.cheat_flags, c.mask) << c.name << ": the mask is the save's, whatever it was";
    EXPECT_TRUE(completion.services.cheat_entry_cleared) << c.name;
    EXPECT_EQ(completion.services.sounds, c.sounds) << c.name;
    EXPECT_EQ(printed, c.printed) << c.name;
  }
}

TEST(LoadCompletion, OnlyAWarpKeepsTheCheatDigitsTypedAndOnlyASaveSetsTheMask) {
  struct Case {
    const char* name;
    LoadingPurpose purpose;
    bool cleared;
  };
  // Not const, since run takes a purpose by value and the loop moves it out of the table.
  Case cases[] = {
      {"fresh start", LoadingPurpose{LoadingPurpose::FreshStart{}}, true},
      {"portable slot", LoadingPurpose{LoadingPurpose::PortableSlotPreview{}}, true},
      {"network", LoadingPurpose{LoadingPurpose::NetworkWorld{}}, true},
      {"warp", LoadingPurpose{LoadingPurpose::CampaignWarp{14, 0, 0}}, false},
  };
  for (Case& c : cases) {
    Completion completion;
    completion.run(std::move(c.purpose), 15);
    EXPECT_EQ(completion.services.cheat_entry_cleared, c.cleared) << c.name;
    // The mask must not be set at all, not even to 0: these loads leave the cheats of the running
    // game alone.
    EXPECT_EQ(completion.services.cheat_flags, std::nullopt) << c.name;
    EXPECT_TRUE(completion.services.sounds.empty()) << c.name;
  }
}

TEST(LoadCompletion, OpeningCamerasAreFixedOrFromTheLastSceneCamera) {
  Completion fresh;
  fresh.run(LoadingPurpose{LoadingPurpose::FreshStart{}}, 50);
  EXPECT_EQ(fresh.services.opening_eye, (SceneCameraProxy{{0, 0x200, 0xEF00}, 0, 0.0f, true}));

  Completion story;
  story.run(LoadingPurpose{LoadingPurpose::OpeningStory{story.shell()}}, 50);
  // The story's eye comes from run's fixed camera, so it keeps the heading 0x1234 and lands at z =
  // 0x1700.
  EXPECT_EQ(story.services.opening_eye, (SceneCameraProxy{{0x100, 0x250, 0x2000 - 0x1000 + 0x700}, 0x1234, 0, false}));

  Completion attract;
  // A recorded row position replaces the last camera's position but not its heading. Its z of
  // 0x1000 is cancelled by the far plane, which leaves 0x0700.
  attract.services.attract_position = std::array<std::uint16_t, 3>{10, 20, 0x1000};
  attract.run(LoadingPurpose{LoadingPurpose::AttractDemo{attract.shell()}}, 21);
  EXPECT_EQ(attract.services.started_eye, (SceneCameraProxy{{10, 20 + 0x200, 0x0700}, 0x1234, 0, false}));
}

// An attract world that carries its flying craft names it and its row's
// values before the camera line; a type-46 body that does not fly, or a store
// with the craft switched off, names none.
TEST(LoadCompletion, AnAttractDemoNamesItsCraft) {
  // The printed line takes its values from the middle of the row: 50 is the cadence, 88 the sound,
  // 2 the logical world and 18 the method.
  const attract_demo::AttractRow row{0x4200, 0, 0x7e00, 50, 88, 2, 18, 1, 0};
  // No row position is prepared, so the camera falls back to run's fixed one and the line is the
  // same in the three cases.
  const std::string camera_line = "Attract demo: overlay 14 in phase 4, camera proxy at [256, 592, 5888]\n";
  struct Case {
    bool flies;
    bool enabled;
    std::string printed;
  };
  const Case cases[] = {
      {true, true, "Attract demo craft 7: logical world 2, method 18, sound 88, cadence 50 ms\n" + camera_line},
      {false, true, camera_line},
      {true, false, camera_line},
  };
  for (const Case& c : cases) {
    Completion attract;
    entity::Entity craft = testkit::stub_entity(7, 46);
    if (c.flies) craft.flyer = entity::FlyerRecord{};
    // The type-12 actor stands before the craft, so taking the first entity would name 5 and not
    // 7.
    attract.live = testkit::stub_store(8, {testkit::stub_entity(5, 12), std::move(craft)});
    attract.live->attract_craft_enabled = c.enabled;
    const auto [next, printed] = attract.run(LoadingPurpose{LoadingPurpose::AttractDemo{attract.shell(), row}}, 14);
    ASSERT_TRUE(next);
    EXPECT_EQ(printed, c.printed) << c.flies << c.enabled;
  }
}

TEST(LoadCompletion, OpeningStoryStructuresGetTheirHealthOrTheLoadIsAbandoned) {
  Completion ok;
  ok.live =
      testkit::stub_store(3, {testkit::stub_entity(4, 66), testkit::stub_entity(5, 12), testkit::stub_entity(6, 66)});
  ASSERT_TRUE(ok.run(LoadingPurpose{LoadingPurpose::OpeningStory{ok.shell()}}, 50).first);
  // The type-12 actor with id 5 is passed over. Health comes after the morph, in the order of the
  // store.
  EXPECT_EQ(ok.services.log, (std::vector<std::string>{"intro2_commands", "opening_morph", "type66 4", "type66 6"}));

  Completion refused;
  refused.live = testkit::stub_store(3, {testkit::stub_entity(4, 66), testkit::stub_entity(6, 66)});
  // Refusing the first of two structures shows that the second is no longer tried once the load is
  // given up.
  refused.services.refused_structure = 4;
  const auto [next, printed] = refused.run(LoadingPurpose{LoadingPurpose::OpeningStory{refused.shell()}}, 50);
  // None tells the caller that there is no state to apply, since complete_load has already set
  // ReturningToFrontend.
  EXPECT_FALSE(next);
  EXPECT_EQ(printed, "Intro2 structure setup blocked: Intro2Type66Error(3)\n");
  EXPECT_EQ(refused.services.log.back(), "abandon_level");
  EXPECT_EQ(std::ranges::count(refused.services.log, "type66 6"), 0);
  EXPECT_FALSE(refused.live);
  EXPECT_TRUE(refused.state.is<GameState::ReturningToFrontend>());
}

// The stop is thrown out of complete_load, past the end of run, and its text must carry the
// reader's own reason after the fixed prefix.
TEST(LoadCompletion, UnreadableIntro2CommandsStop) {
  Completion c;
  c.services.commands_error = "MissingEndMarker";
  try {
    c.run(LoadingPurpose{LoadingPurpose::FreshStart{}}, 50);
    ADD_FAILURE() << "no stop";
  } catch (const qel_core::FatalStop& stop) {
    EXPECT_EQ(std::string(stop.what()), "loaded Intro2 Section-2 commands: MissingEndMarker");
  }
  // The exception skipped run's own clean-up. The flag must go down again and the capture must be
  // closed, because googletest allows only one stderr capture at a time and the next test to start
  // one would abort.
  qel_core::VERBOSE = false;
  (void)testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace qel_game::load_completion_test
