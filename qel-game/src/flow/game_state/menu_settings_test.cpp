// Settings between the menus and the configuration: seeding a new menu,
// following the display modes, and writing the player's changes back.
#include "qel_game/flow/game_state/menu_settings.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "qel_game/flow/game_state/game_state.hpp"
#include "testkit/menu_test_tree.hpp"
#include "testkit/process.hpp"

namespace qel_game::game_state::menu_settings_test {
namespace {

using menu_data::SettingId;
using qel_render::config::ImageScaling;
using qel_render::config::RendererChoice;
using qel_render::config::Resolution;
using qel_render::config::WindowMode;

// A known desktop size followed by the listed modes. The order matters, since the tests name
// resolutions by their index in this list: 2 is 1024x768 and 9 is past the end.
const DisplayModes kModes{Resolution{1920, 1080}, {{640, 480}, {800, 600}, {1024, 768}, {1920, 1080}}};

// Builds a default configuration and a new engine on each call, so a result depends only on the
// one change made and no case can leak into the next.
std::uint32_t seeded(const std::function<void(GameConfig&)>& change, SettingId setting) {
  GameConfig config;
  change(config);
  menu_engine::MenuEngineDouble engine({});
  seed_settings(engine, config, kModes);
  return engine.settings().get(setting, 0);
}

// One row of the seeding table: the change made to a default configuration, the setting to read
// back and the number the menu should then hold.
struct SeedCase {
  const char* name;
  std::function<void(GameConfig&)> change;
  SettingId setting;
  std::uint32_t value;
};

TEST(MenuSettings, SeedsEverySettingFromTheConfiguration) {
  // Sensitivity 1.3 times 15 lands on 19.5 in float arithmetic, a tie that goes up to 20. Sound at
  // 0.5 gives 7.5 and so 8. Music is cut to the range 0 to 1 before scaling, so 1.4 gives 15,
  // while sensitivity 2.0 goes through as 30. The last row changes nothing: 15 is what the new
  // engine already held.
  const SeedCase cases[] = {
      {"sensitivity 1.3 rounds 19.5 away from zero", [](GameConfig& c) { c.sensitivity = 1.3f; },
       SettingId::Sensitivity, 20},
      {"sensitivity is not clamped", [](GameConfig& c) { c.sensitivity = 2.0f; }, SettingId::Sensitivity, 30},
      {"negative sensitivity saturates", [](GameConfig& c) { c.sensitivity = -1.0f; }, SettingId::Sensitivity, 0},
      {"sound off hides the volume",
       [](GameConfig& c) {
         // Full volume would seed 15, so a result of 0 can only come from the disabled flag.
         c.sound_enabled = false;
         c.sfx_volume = 1.0f;
       },
       SettingId::Sound, 0},
      {"sound volume", [](GameConfig& c) { c.sfx_volume = 0.5f; }, SettingId::Sound, 8},
      {"loud music is clamped", [](GameConfig& c) { c.music_volume = 1.4f; }, SettingId::Ambient, 15},
      {"negative music is clamped", [](GameConfig& c) { c.music_volume = -0.2f; }, SettingId::Ambient, 0},
      {"music off", [](GameConfig& c) { c.ambient_enabled = false; }, SettingId::Ambient, 0},
      {"active camera 12", [](GameConfig& c) { c.active_camera = 12; }, SettingId::ActiveCamera, 10},
      {"self righting 20", [](GameConfig& c) { c.self_righting = 20; }, SettingId::SelfRighting, 15},
      {"joystick mode 5 is on", [](GameConfig& c) { c.joystick_mode = 5; }, SettingId::JoystickMode, 1},
      {"software renderer", [](GameConfig& c) { c.renderer = RendererChoice::Software; }, SettingId::Renderer, 0},
      {"automatic renderer", [](GameConfig& c) { c.renderer = RendererChoice::Auto; }, SettingId::Renderer, 1},
      {"stretched", [](GameConfig& c) { c.scaling = ImageScaling::Stretched; }, SettingId::Scaling, 2},
      {"no filtering", [](GameConfig& c) { c.bilinear_filtering = false; }, SettingId::BilinearFiltering, 0},
      {"absolute mode", [](GameConfig& c) { c.absolute_mode = true; }, SettingId::AbsoluteMode, 1},
      {"no targetter", [](GameConfig& c) { c.targetter = false; }, SettingId::Targetter, 0},
      {"no HUD", [](GameConfig& c) { c.hud = false; }, SettingId::Hud, 0},
      {"language", [](GameConfig& c) { c.language = 3; }, SettingId::Language, 3},
      {"vibration keeps its default", [](GameConfig&) {}, SettingId::Vibration, 15},
  };
  for (const auto& c : cases) EXPECT_EQ(seeded(c.change, c.setting), c.value) << c.name;
}

TEST(MenuSettings, RoundingSaturates) {
  // A tie that tells the rounding modes apart: half to even would give 2.
  EXPECT_EQ(round_to_setting(2.5f), 3u);
  EXPECT_EQ(round_to_setting(-0.4f), 0u);
  EXPECT_EQ(round_to_setting(std::numeric_limits<float>::quiet_NaN()), 0u);
  // Far above the 32-bit range, so the result is the largest std::uint32_t.
  EXPECT_EQ(round_to_setting(1e20f), 4294967295u);
}

TEST(MenuSettings, DisplaySettingsFollowTheDisplayModes) {
  menu_engine::MenuEngineDouble engine({});
  GameConfig config;
  // Full screen offers the four listed modes, and 1024x768 is the third of them, hence index 2
  // below.
  config.display = WindowMode::FullScreen;
  config.width = 1024;
  config.height = 768;
  sync_display_settings(engine, config, kModes);
  EXPECT_EQ(engine.resolution_count(), 4u);
  EXPECT_EQ(engine.settings().get(SettingId::Display, 0), 1u);
  EXPECT_EQ(engine.settings().get(SettingId::Resolution, 0), 2u);

  // Borderless with an unknown desktop offers nothing; the index stays.
  config.display = WindowMode::Borderless;
  // The engine from the first half is reused, because the check on the index needs the 2 that the
  // earlier sync stored. The count and the Display number are rewritten, while Resolution is
  // skipped for want of a fitting entry.
  sync_display_settings(engine, config, DisplayModes{std::nullopt, kModes.modes});
  EXPECT_EQ(engine.resolution_count(), 0u);
  EXPECT_EQ(engine.settings().get(SettingId::Display, 0), 2u);
  EXPECT_EQ(engine.settings().get(SettingId::Resolution, 0), 2u);
}

// One row of the write-back table. The setting is a raw number, as apply_setting_to_config takes
// it, and the outcome is a predicate because one setting can change several fields, such as the
// sound flag together with its volume.
struct ApplyCase {
  const char* name;
  std::function<void(GameConfig&)> before;
  std::uint32_t setting;
  std::uint32_t value;
  std::function<bool(const GameConfig&)> holds;
};

TEST(MenuSettings, WritesChangesIntoTheConfiguration) {
  const auto none = [](GameConfig&) {};
  const auto window_800 = [](GameConfig& c) {
    c.display = WindowMode::Window;
    c.width = 800;
    c.height = 600;
  };
  // Numbers run from 0 for Sound to 15 for Vibration and 16 for Other. Values out of range differ
  // by setting: sound 30 becomes 2.0, ambient 20 is cut to 15 and so 1.0, scaling 5 falls back to
  // Native, and language 0x1ff keeps 0xff. The last two rows compare the whole configuration with
  // a default one, which works because their setup step changes nothing.
  const ApplyCase cases[] = {
      {"sound 0 disables sound", none, 0, 0, [](const GameConfig& c) { return !c.sound_enabled && c.sfx_volume == 0; }},
      {"sound 15", none, 0, 15, [](const GameConfig& c) { return c.sound_enabled && c.sfx_volume == 1.0f; }},
      {"sound past 15 is not clamped", none, 0, 30, [](const GameConfig& c) { return c.sfx_volume == 2.0f; }},
      {"ambient past 15 is clamped", none, 1, 20, [](const GameConfig& c) { return c.music_volume == 1.0f; }},
      {"ambient 0", none, 1, 0, [](const GameConfig& c) { return !c.ambient_enabled && c.music_volume == 0; }},
      {"joystick", none, 2, 7, [](const GameConfig& c) { return c.joystick_mode == 1; }},
      {"resolution index", window_800, 3, 2, [](const GameConfig& c) { return c.width == 1024 && c.height == 768; }},
      {"resolution past the list", window_800, 3, 9, [](const GameConfig& c) { return c.width == 800; }},
      {"resolution ignored while borderless",
       [](GameConfig& c) {
         // 800 is neither the desktop's width of 1920 nor the 640 of the first listed mode, so
         // taking entry 0 from either source would show.
         c.display = WindowMode::Borderless;
         c.width = 800;
       },
       3, 0, [](const GameConfig& c) { return c.width == 800; }},
      {"software", none, 4, 0, [](const GameConfig& c) { return c.renderer == RendererChoice::Software; }},
      {"opengl", none, 4, 1, [](const GameConfig& c) { return c.renderer == RendererChoice::OpenGl; }},
      {"filtering", none, 5, 0, [](const GameConfig& c) { return !c.bilinear_filtering; }},
      {"borderless keeps the size", window_800, 6, 2,
       [](const GameConfig& c) { return c.display == WindowMode::Borderless && c.width == 800 && c.height == 600; }},
      {"full screen", window_800, 6, 1,
       [](const GameConfig& c) { return c.display == WindowMode::FullScreen && c.width == 800; }},
      {"window for any other value", [](GameConfig& c) { c.display = WindowMode::FullScreen; }, 6, 9,
       [](const GameConfig& c) { return c.display == WindowMode::Window; }},
      {"four by three", none, 7, 1, [](const GameConfig& c) { return c.scaling == ImageScaling::FourThree; }},
      {"native scaling", none, 7, 5, [](const GameConfig& c) { return c.scaling == ImageScaling::Native; }},
      {"self righting", none, 8, 20, [](const GameConfig& c) { return c.self_righting == 15; }},
      {"absolute mode", none, 9, 1, [](const GameConfig& c) { return c.absolute_mode; }},
      {"sensitivity", none, 10, 30, [](const GameConfig& c) { return c.sensitivity == 2.0f; }},
      {"active camera 12", none, 11, 12, [](const GameConfig& c) { return c.active_camera == 10; }},
      {"targetter", none, 12, 0, [](const GameConfig& c) { return !c.targetter; }},
      {"hud", none, 13, 0, [](const GameConfig& c) { return !c.hud; }},
      {"language keeps the low byte", none, 14, 0x1ff, [](const GameConfig& c) { return c.language == 0xff; }},
      {"vibration is menu only", none, 15, 3, [](const GameConfig& c) { return c == GameConfig{}; }},
      {"other settings are menu only", none, 16, 3, [](const GameConfig& c) { return c == GameConfig{}; }},
  };
  for (const auto& c : cases) {
    GameConfig config;
    c.before(config);
    // Runs after the row's setup, since the resolution and display rows depend on the window mode
    // and size already in place.
    apply_setting_to_config(config, c.setting, c.value, kModes);
    EXPECT_TRUE(c.holds(config)) << c.name;
  }
}

// Switching to full screen may rewrite the configured size to one the display offers, whereas the
// borderless row above keeps 800x600.
TEST(MenuSettings, FullScreenPicksTheNearestSize) {
  struct Case {
    std::vector<Resolution> modes;
    Resolution chosen;
  };
  // The wanted size is 800x600. An exact match wins in the first case. In the second, 1024x768 is
  // expected although 640x480 differs less in both dimensions (160 and 120 against 224 and 168).
  // In the third, the smaller mode is the sole choice.
  const Case cases[] = {
      {{{640, 480}, {800, 600}, {1024, 768}}, {800, 600}},
      {{{640, 480}, {1024, 768}}, {1024, 768}},
      {{{640, 480}}, {640, 480}},
  };
  for (const auto& c : cases) {
    GameConfig config;
    config.width = 800;
    config.height = 600;
    // Setting 6 is Display and value 1 is FullScreen; the desktop is unknown, so the choice rests
    // on the case's own modes.
    apply_setting_to_config(config, 6, 1, DisplayModes{std::nullopt, c.modes});
    EXPECT_EQ(config.display, WindowMode::FullScreen);
    // The number of modes is printed on failure because it differs per case and so identifies the
    // row.
    EXPECT_EQ((Resolution{config.width, config.height}), c.chosen) << c.modes.size();
  }
}

// The player turns the sound down one step on the sounds screen: the change
// reaches the configuration, is saved, and reads back.
TEST(MenuSettings, AChangedSettingIsSavedAndReadBack) {
  testkit::TempDir dir;
  GameConfig config = GameConfig::load_portable(dir.path());
  // Fatal, because the rest of the test saves to and reloads from this directory.
  ASSERT_TRUE(config.portable);
  const MenuCtx ctx{nullptr, config, kModes, nullptr};
  MenuShell shell = MenuShell::new_frontend(ctx, false, test_tree::engine());
  // The phase is set directly, so the key press needs no update steps before it.
  shell.phase = MenuShellPhase::Open;
  shell.open_screen(test_tree::SOUNDS, ctx);

  const auto commands = shell.input(MenuKey::Left, ctx);
  // Fatal, since both entries are indexed below. The order is checked too: the sound comes first,
  // then the change.
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(debug_text(commands[0]), "PlaySound { sound: 1 }");
  const auto* change = std::get_if<menu_command::ChangeSetting>(&commands[1]);
  ASSERT_NE(change, nullptr);
  EXPECT_EQ(change->setting, 0u);
  // One step below the full 15, for setting 0, which is Sound.
  EXPECT_EQ(change->value, 14u);

  // Stores 14 / 15, about 0.933, as the effects volume; sound stays enabled because the value is
  // not 0.
  apply_setting_to_config(config, change->setting, change->value, kModes);
  ASSERT_TRUE(config.try_save(dir.path()));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "settings.json"));

  // A separate object, so the volume checked next has to come from the saved file and not from
  // memory.
  const GameConfig reloaded = GameConfig::load_portable(dir.path());
  EXPECT_FLOAT_EQ(reloaded.sfx_volume, 14.0f / 15.0f);
  menu_engine::MenuEngineDouble engine({});
  seed_settings(engine, reloaded, kModes);
  // 0.933 times 15 rounds back to 14 even if the float product is slightly off, so the step
  // survives saving and seeding.
  EXPECT_EQ(engine.settings().get(SettingId::Sound, 0), 14u);
}

}  // namespace
}  // namespace qel_game::game_state::menu_settings_test
