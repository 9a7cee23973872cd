/*
 * Checks in memory how a GameConfig turns into the first release's fifteen numbers and back, and
 * what a save keeps of the numbers it once read. The tests of apply go from numbers to a record,
 * those of from_config go the other way, and the native_to_save tests add a snapshot that ties
 * both together. The last tests cover PortPreferences, which carries what the numbers cannot
 * express. Many expected records start from from_table_defaults, which itself goes through apply,
 * so a fault in the defaults shows up in several tests at once.
 */
#include "qel_render/config/persistence.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "qel_render/config.hpp"

namespace qel_render::config::persistence::persistence_test {
namespace {

// The record that native values with every key missing give: the table defaults.
GameConfig from_table_defaults() {
  GameConfig config;
  // The empty map has to be passed explicitly, because the default constructor would fill in all
  // fifteen values. With nothing in the map, each value comes from the fallback in get, and a
  // fresh 800 x 600 window becomes a 640 x 480 full screen.
  NativeSettings(NativeSettings::Map{}).apply(config);
  return config;
}

TEST(NativeSettings, DefaultHoldsTheFifteenRetailValues) {
  NativeSettings defaults;
  ASSERT_EQ(defaults.values.size(), 15u);
  // A missing key makes at() throw, so together with the size check above this proves that the map
  // holds exactly the names of the table and no others.
  for (const auto& v : RETAIL_VALUES) EXPECT_EQ(defaults.values.at(std::string(v.key)), v.default_value) << v.key;
}

TEST(NativeSettings, MissingKeysTakeTheTableDefaults) {
  // A fresh record differs from the table in size, window mode and renderer, so these checks fail
  // if apply skips a missing key instead of using its default.
  GameConfig config = from_table_defaults();
  EXPECT_EQ(config.width, 640u);
  EXPECT_EQ(config.height, 480u);
  EXPECT_EQ(config.display, WindowMode::FullScreen);
  EXPECT_EQ(config.renderer, RendererChoice::OpenGl);
  EXPECT_EQ(config.detail, ArtDetail::High);
  // Volumes and sensitivity are stored as steps of fifteen, so the default of 10 becomes 10 / 15,
  // about 0.667.
  EXPECT_FLOAT_EQ(config.sensitivity, 10.0f / 15.0f);
  EXPECT_EQ(config.active_camera, 6);
}

TEST(NativeSettings, ApplyWritesOnlyTheFieldsOfEachValue) {
  struct Case {
    const char* key;
    std::uint32_t value;
    std::function<void(GameConfig&)> expected_change;
  };
  // Each case stores a single key, and the other fourteen fall back to the table. Volumes,
  // sensitivity and self righting stop at 15, the camera at 10 and the language at 255, so 200 for
  // "Sound On" gives 15 / 15 = 1.0. For switches such as "Joystick Mode" and "Full Screen", 2 acts
  // like 1. An empty change means that the value leaves the same record as the table default;
  // "Game type" has no effect on the record at all.
  const Case cases[] = {
      {"Sound On", 0, [](GameConfig& c) { c.sound_enabled = false, c.sfx_volume = 0.0f; }},
      {"Sound On", 200, [](GameConfig& c) { c.sfx_volume = 1.0f; }},
      {"Sound On", 3, [](GameConfig& c) { c.sfx_volume = 3.0f / 15.0f; }},
      {"Ambient On", 0, [](GameConfig& c) { c.ambient_enabled = false, c.music_volume = 0.0f; }},
      {"Joystick Mode", 0, [](GameConfig& c) { c.joystick_mode = 0; }},
      {"Joystick Mode", 2, [](GameConfig&) {}},
      {"Game type", 9, [](GameConfig&) {}},
      {"Resolution", 0, [](GameConfig& c) { c.width = 320, c.height = 240, c.detail = ArtDetail::Low; }},
      {"Resolution", 3, [](GameConfig& c) { c.width = 1024, c.height = 768; }},
      // Beyond the table the size stays as it was (800 x 600 in a fresh record).
      {"Resolution", 7, [](GameConfig& c) { c.width = 800, c.height = 600; }},
      {"Renderer", 0, [](GameConfig& c) { c.renderer = RendererChoice::Software; }},
      {"Renderer", 5, [](GameConfig&) {}},
      {"Bilinear Filtering", 0, [](GameConfig& c) { c.bilinear_filtering = false; }},
      {"Full Screen", 0, [](GameConfig& c) { c.display = WindowMode::Window; }},
      {"Full Screen", 2, [](GameConfig&) {}},
      {"Self Righting", 40, [](GameConfig& c) { c.self_righting = 15; }},
      {"Full Analogue", 1, [](GameConfig& c) { c.absolute_mode = true; }},
      {"Sensitivity", 16, [](GameConfig& c) { c.sensitivity = 1.0f; }},
      {"Camera", 99, [](GameConfig& c) { c.active_camera = 10; }},
      {"Targetter", 0, [](GameConfig& c) { c.targetter = false; }},
      {"HUD", 0, [](GameConfig& c) { c.hud = false; }},
      {"Language", 300, [](GameConfig& c) { c.language = 255; }},
      {"Language", 4, [](GameConfig& c) { c.language = 4; }},
  };
  for (const auto& c : cases) {
    // Each case needs a record of its own: "Resolution" 7 leaves the size alone, and only a fresh
    // record is sure to show 800 x 600 there.
    GameConfig got;
    NativeSettings({{c.key, c.value}}).apply(got);
    GameConfig want = from_table_defaults();
    c.expected_change(want);
    // Comparing whole records also catches a value that changes a field belonging to another key.
    EXPECT_EQ(got, want) << c.key << " " << c.value;
  }
}

TEST(NativeSettings, FromConfigConvertsEveryValue) {
  struct Case {
    const char* what;
    std::function<void(GameConfig&)> change;
    const char* key;
    std::uint32_t value;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each change is made to a fresh record, which is an 800 x 600 window with automatic renderer,
  // so an empty change shows how those defaults convert. Volumes are scaled by 15 and rounded: 0.5
  // gives 7.5 and becomes 8, while 0.2 gives 3. Out of range input is clamped, and a volume that
  // is not a number counts as 0. "Resolution" is the largest table entry that fits in both
  // directions, so 1024 x 700 misses 768 and falls back to 2. Low detail gives 0 whatever the
  // size.
  const Case cases[] = {
      {"sound off", [](GameConfig& c) { c.sound_enabled = false; }, "Sound On", 0},
      {"half volume rounds away from zero", [](GameConfig& c) { c.sfx_volume = 0.5f; }, "Sound On", 8},
      {"negative volume", [](GameConfig& c) { c.sfx_volume = -0.3f; }, "Sound On", 0},
      {"volume above one", [](GameConfig& c) { c.sfx_volume = 1.7f; }, "Sound On", 15},
      {"volume not a number", [&](GameConfig& c) { c.sfx_volume = nan; }, "Sound On", 0},
      {"music off", [](GameConfig& c) { c.ambient_enabled = false; }, "Ambient On", 0},
      {"music volume", [](GameConfig& c) { c.music_volume = 0.2f; }, "Ambient On", 3},
      {"joystick mode 7", [](GameConfig& c) { c.joystick_mode = 7; }, "Joystick Mode", 1},
      {"joystick mode 0", [](GameConfig& c) { c.joystick_mode = 0; }, "Joystick Mode", 0},
      {"game type", [](GameConfig&) {}, "Game type", 0},
      {"low detail", [](GameConfig& c) { c.detail = ArtDetail::Low, c.width = 1920, c.height = 1080; }, "Resolution",
       0},
      {"640 x 480", [](GameConfig& c) { c.width = 640, c.height = 480; }, "Resolution", 1},
      {"800 x 600", [](GameConfig&) {}, "Resolution", 2},
      {"1024 wide but short", [](GameConfig& c) { c.width = 1024, c.height = 700; }, "Resolution", 2},
      {"1024 x 768", [](GameConfig& c) { c.width = 1024, c.height = 768; }, "Resolution", 3},
      {"borderless counts the desktop",
       [](GameConfig& c) {
         // The width of 640 alone would give 1; the result 3 shows that the desktop's 1920 x 1080
         // is measured instead.
         c.display = WindowMode::Borderless, c.width = 640, c.desktop = Resolution{1920, 1080};
       },
       "Resolution", 3},
      {"borderless without a desktop size", [](GameConfig& c) { c.display = WindowMode::Borderless, c.width = 640; },
       "Resolution", 1},
      {"a window ignores the desktop",
       [](GameConfig& c) {
         // The same desktop size is set, but the mode is still a window, so 640 x 600 is what
         // counts and only 640 x 480 fits in it.
         c.width = 640, c.desktop = Resolution{1920, 1080};
       },
       "Resolution", 1},
      {"software", [](GameConfig& c) { c.renderer = RendererChoice::Software; }, "Renderer", 0},
      {"auto", [](GameConfig&) {}, "Renderer", 1},
      {"unsupported backend", [](GameConfig& c) { c.renderer = RendererChoice::Wgpu; }, "Renderer", 1},
      {"no filtering", [](GameConfig& c) { c.bilinear_filtering = false; }, "Bilinear Filtering", 0},
      {"window", [](GameConfig&) {}, "Full Screen", 0},
      {"borderless", [](GameConfig& c) { c.display = WindowMode::Borderless; }, "Full Screen", 1},
      {"full screen", [](GameConfig& c) { c.display = WindowMode::FullScreen; }, "Full Screen", 1},
      {"self righting", [](GameConfig& c) { c.self_righting = 200; }, "Self Righting", 15},
      {"full analogue", [](GameConfig& c) { c.absolute_mode = true; }, "Full Analogue", 1},
      {"sensitivity", [](GameConfig&) {}, "Sensitivity", 10},
      {"camera", [](GameConfig& c) { c.active_camera = 50; }, "Camera", 10},
      {"targetter", [](GameConfig& c) { c.targetter = false; }, "Targetter", 0},
      {"hud", [](GameConfig& c) { c.hud = false; }, "HUD", 0},
      {"language", [](GameConfig& c) { c.language = 255; }, "Language", 255},
  };
  for (const auto& c : cases) {
    GameConfig config;
    c.change(config);
    NativeSettings native = NativeSettings::from_config(config);
    // This check is needed beside the next one, because get answers with the table default for a
    // missing key and would hide a value that was never converted.
    EXPECT_EQ(native.values.size(), 15u) << c.what;
    EXPECT_EQ(native.get(c.key), c.value) << c.what;
  }
}

TEST(NativeToSave, UnchangedValuesKeepTheirStoredForm) {
  // None of these four survives a trip through the record: 20 comes back as 15, joystick mode 2 as
  // 1, game type 7 as 0, and "Tweak" is not converted at all.
  NativeSettings stored({{"Sound On", 20}, {"Joystick Mode", 2}, {"Game type", 7}, {"Tweak", 99}});
  GameConfig config;
  stored.apply(config);
  // The baseline must be taken after apply. It then holds 15 for "Sound On" where the stored
  // values hold 20, and a save can tell an untouched volume from a changed one.
  config.snapshot = SettingsSnapshot{stored, NativeSettings::from_config(config)};

  NativeSettings unchanged = native_to_save(config);
  EXPECT_EQ(unchanged.values, stored.values) << "nothing changed, nothing rewritten";

  // The volume now converts to 8 against a baseline of 15, so the stored 20 gives way. The camera
  // goes from 6 to 2 and is added, although the stored values had no such key.
  config.sfx_volume = 0.5f;
  config.active_camera = 2;
  NativeSettings changed = native_to_save(config);
  EXPECT_EQ(changed.get("Sound On"), 8u);
  EXPECT_EQ(changed.get("Camera"), 2u);
  EXPECT_EQ(changed.get("Joystick Mode"), 2u);
  EXPECT_EQ(changed.get("Game type"), 7u);
  EXPECT_EQ(changed.get("Tweak"), 99u);
  EXPECT_FALSE(changed.values.contains("HUD")) << "keys the stored values lacked and that did not change stay out";
}

TEST(NativeToSave, WithoutSnapshotEverythingComesFromTheRecord) {
  GameConfig config;
  config.language = 3;
  EXPECT_EQ(native_to_save(config), NativeSettings::from_config(config));
}

TEST(NativeToSave, AKeyMissingFromTheBaselineCountsAsItsDefault) {
  GameConfig config;
  // With both maps empty, each converted value is compared with its table default, and only those
  // that differ are added to the saved values.
  config.snapshot = SettingsSnapshot{NativeSettings(NativeSettings::Map{}), NativeSettings(NativeSettings::Map{})};
  // Camera 6 is the table default, so it did not change; HUD 0 did.
  config.hud = false;
  NativeSettings saved = native_to_save(config);
  // The test asks for contains because get would return 6 for a camera that was never stored.
  EXPECT_FALSE(saved.values.contains("Camera"));
  EXPECT_EQ(saved.get("HUD"), 0u);
  EXPECT_TRUE(saved.values.contains("Resolution")) << "800 x 600 is Resolution 2, not the default 1";
  EXPECT_FALSE(saved.values.contains("Game type"));
}

TEST(PortPreferences, KeepAllThreeWindowModes) {
  struct Case {
    WindowMode native_display;
    bool borderless;
    WindowMode result;
  };
  // The flag matters only when the native value says full screen, which it turns into borderless.
  // It never makes a window borderless, and a missing flag does not undo a mode that is already
  // borderless.
  const Case cases[] = {
      {WindowMode::Window, true, WindowMode::Window},          {WindowMode::Window, false, WindowMode::Window},
      {WindowMode::FullScreen, true, WindowMode::Borderless},  {WindowMode::FullScreen, false, WindowMode::FullScreen},
      {WindowMode::Borderless, false, WindowMode::Borderless},
  };
  for (auto c : cases) {
    GameConfig config;
    config.display = c.native_display;
    PortPreferences preferences;
    preferences.borderless = c.borderless;
    preferences.apply(config);
    EXPECT_EQ(config.display, c.result) << static_cast<int>(c.native_display) << " " << c.borderless;
  }
  GameConfig borderless;
  borderless.display = WindowMode::Borderless;
  EXPECT_TRUE(PortPreferences::of(borderless).borderless);
  EXPECT_FALSE(PortPreferences::of(GameConfig{}).borderless);
}

TEST(PortPreferences, CarryTheFieldsTheNativeValuesCannotHold) {
  GameConfig config;
  config.renderer = RendererChoice::Wgpu;
  // No entry of the resolution table matches 1366 x 771, so the numbers of the first release could
  // only keep an approximate size.
  config.width = 1366;
  config.height = 771;
  config.scaling = ImageScaling::Stretched;
  config.detail = ArtDetail::Low;
  config.difficulty = Difficulty::Hard;
  config.controller_layout = ControllerLayout::PcOriginal;
  config.fixes.beam_commands = false;
  GameConfig copy;
  PortPreferences::of(config).apply(copy);
  // The copy starts as a fresh record, so equality shows that of and apply both handle each field
  // set above and disturb nothing else.
  EXPECT_EQ(copy, config);
}

}  // namespace
}  // namespace qel_render::config::persistence::persistence_test
