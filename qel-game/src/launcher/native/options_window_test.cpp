/*
 * Drives the Options window through a scripted user interface and checks both what it shows and
 * what it writes to disk. A typical case puts settings in the test folder, opens the main window
 * with a report, opens Options by command, changes controls through `ui`, sends Save or a cancel,
 * then reads the files back. The settings go through one `Hive` that the stored and the saved
 * values share, while the launcher's own preferences live in the file at `request.state_path`. Two
 * cases need no window and check the mapping functions between settings and list items, slider
 * positions or display modes directly.
 */
#include "qel_game/launcher/native/options_window.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "qel_game/launcher/launcher_preferences.hpp"
#include "qel_game/launcher/native/window_state.hpp"
#include "qel_render/platform/registry.hpp"
#include "testkit/launcher_window_fixture.hpp"

namespace qel_game::launcher::native::options_window::options_window_test {

namespace {

namespace fs = std::filesystem;
using qel_render::config::Resolution;
using qel_render::platform::registry::Hive;
using testkit::report_of;

// The Options window over a data folder whose settings live in the test's
// folder, the registry's values in a file of the test's.
class OptionsWindow : public testkit::LauncherWindowFixture {
 protected:
  // Opens the main window, points its settings hooks at this fixture's hive, then applies a
  // report. The hooks have to be replaced before Options is opened, because their defaults use the
  // current user's settings. With `ready` false the report has 211 overlays, one short of the 212
  // that `ready()` requires.
  WindowState& open_ready(bool ready = true) {
    WindowState& s = open();
    s.load_settings = [this](const fs::path& folder) { return GameConfig::load(folder, hive); };
    s.save_settings = [this](GameConfig& settings, const fs::path& folder) {
      // The flag is read at the moment of the save, so a test can set it after the window is
      // already open.
      if (fail_saves) return std::expected<void, std::error_code>(std::unexpected(std::make_error_code(std::errc::io_error)));
      return settings.try_save(folder, hive);
    };
    s.crash_reports_available = crash_reports;
    s.apply_report(report_of(game, ready ? 212 : 211));
    return s;
  }
  // Gives 0 while the Options window is closed, since `close_options_window` resets the id. The
  // tests use that to tell whether a command closed it.
  WindowId options() { return state().options_window; }
  void open_options() {
    ui.command(main(), command_id::kOptions);
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_NE(options(), 0u);
  }
  GameConfig saved() const { return GameConfig::load(game, hive); }
  // `try_save` takes its settings by non-const reference, so a copy is saved and the caller's
  // object stays as it was.
  void store(const GameConfig& settings) {
    GameConfig copy = settings;
    ASSERT_TRUE(copy.try_save(game, hive));
  }
  const OptionsControls& o() { return state().options_controls; }
  // `at` throws for an unknown id, so asking after the window's controls are gone fails the test
  // rather than reading a false value.
  bool checked(ControlId id) const { return ui.controls.at(id).checked; }

  // `dir` belongs to the base fixture and is therefore set before this member is built.
  Hive hive{dir / "registry.json"};
  bool crash_reports = false;
  bool fail_saves = false;
};

}  // namespace

TEST_F(OptionsWindow, OpensWithItsThirtyFourControlsOverADisabledMainWindow) {
  open_ready();
  open_options();
  const auto& window = ui.windows.at(options());
  EXPECT_EQ(window.plan.title, "QEL Options");
  EXPECT_EQ(window.plan.owner, main());
  EXPECT_EQ(window.width, 560);
  EXPECT_EQ(window.height, 758);
  EXPECT_TRUE(window.shown);
  // Options behaves as a modal window: its owner is disabled until `close_options_window` enables
  // it again.
  EXPECT_FALSE(ui.windows.at(main()).enabled);
  EXPECT_EQ(ui.focused, o().display);
  EXPECT_EQ(host->options_procedure.default_id(options()), command_id::kSave);

  struct Expected {
    ControlKind kind;
    std::string text;
    std::uint16_t id;
    UiRect rect;
  };
  using K = ControlKind;
  // The rows stand in creation order, because the loop below pairs them with `window.controls` by
  // index. The window has exactly its layout size of 560 by 758 here, so the rectangles can be
  // read as layout units at scale 1. Controls with id 0 have no command of their own.
  const Expected expected[] = {
      {K::Group, " Display ", 0, {12, 12, 536, 200}},
      {K::Text, "&Display:", 0, {24, 38, 106, 20}},
      {K::DropList, "", 205, {136, 34, 194, 280}},
      {K::Text, "&Resolution:", 0, {24, 72, 106, 20}},
      {K::DropList, "", 201, {136, 68, 194, 280}},
      {K::Text, "Renderer:", 0, {24, 106, 106, 20}},
      {K::DropList, "", 202, {136, 102, 194, 280}},
      {K::Text, "Image scaling:", 0, {24, 140, 106, 20}},
      {K::DropList, "", 203, {136, 136, 194, 280}},
      {K::Text, "Art detail:", 0, {24, 174, 106, 20}},
      {K::DropList, "", 204, {136, 170, 194, 280}},
      {K::Text, "Display settings apply when Play starts the game.", 0, {346, 38, 186, 52}},
      {K::Group, " Sound ", 0, {12, 220, 536, 90}},
      {K::CheckBox, "&Music enabled", 207, {24, 242, 188, 23}},
      {K::CheckBox, "Sound &effects", 208, {24, 274, 188, 23}},
      {K::Text, "Effects volume:", 0, {234, 279, 112, 20}},
      {K::Trackbar, "", 209, {356, 270, 168, 30}},
      {K::Text, "", 0, {234, 244, 294, 28}},
      {K::Group, " Controls ", 0, {12, 316, 536, 80}},
      {K::Text, "&Controller layout:", 0, {24, 340, 106, 20}},
      {K::DropList, "", 211, {136, 336, 240, 280}},
      {K::Text, "Gamepads only. Flight sticks always use the PC original.", 0, {24, 368, 512, 20}},
      {K::Group, " Fixes for retail bugs (off restores retail) ", 0, {12, 404, 536, 54}},
      {K::CheckBox, "The C and D &beam commands work at high frame rates", 212, {24, 428, 512, 23}},
      {K::CheckBox, "S&kip the launcher when this installation is ready", 210, {16, 470, 528, 23}},
      {K::Text, "Start with --launcher to open it again. Missing game files still open it.", 0, {34, 496, 510, 20}},
      {K::CheckBox, "Send crash reports", 213, {16, 522, 528, 23}},
      {K::Group, " Installation tools ", 0, {12, 556, 536, 132}},
      {K::Button, "&Verify files", 106, {24, 580, 248, 30}},
      {K::Button, "E&xtract music...", 107, {284, 580, 252, 30}},
      {K::Button, "&Install from disc image...", 105, {24, 622, 512, 30}},
      {K::Text, "", 0, {24, 661, 512, 22}},
      {K::DefaultButton, "&Save", 108, {308, 708, 112, 32}},
      {K::Button, "Cancel", 109, {436, 708, 112, 32}},
  };
  // This has to stop the test on a mismatch, since the loop indexes both lists with the same `i`.
  ASSERT_EQ(window.controls.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& made = ui.controls.at(window.controls[i]).plan;
    // The music line is filled at once; the rest show their labels.
    if (i != 17) {
      EXPECT_EQ(made.text, expected[i].text) << i;
    }
    EXPECT_EQ(made.kind, expected[i].kind) << i;
    EXPECT_EQ(made.id, expected[i].id) << i;
    EXPECT_EQ(made.rect, expected[i].rect) << i;
  }
  EXPECT_EQ(ui.controls.at(o().renderer).items, (std::vector<std::string>{"Automatic", "OpenGL", "Software"}));
  EXPECT_EQ(ui.controls.at(o().controller_layout).items,
            (std::vector<std::string>{"PC original", "Console original", "Remastered"}));
  EXPECT_EQ(ui.controls.at(o().effects_volume).lowest, 0);
  EXPECT_EQ(ui.controls.at(o().effects_volume).highest, 15);
  EXPECT_EQ(text(o().music_status), music_description(*state().report));
  // A second "Options..." only gives the open window the focus.
  ui.command(main(), command_id::kOptions);
  // Two windows are the main one and the Options window already open; a third would mean the
  // command had opened another.
  EXPECT_EQ(ui.windows.size(), 2u);
}

TEST_F(OptionsWindow, ControlsShowTheSettingsAndSaveTheirValues) {
  GameConfig stored;
  stored.renderer = RendererChoice::Wgpu;
  stored.sfx_volume = 0.5f;
  stored.music_volume = 0.4f;
  stored.scaling = ImageScaling::Stretched;
  stored.detail = ArtDetail::Low;
  stored.controller_layout = ControllerLayout::ConsoleOriginal;
  stored.fixes.beam_commands = false;
  store(stored);
  open_ready();
  open_options();
  // The list offers just Automatic, OpenGL and Software, so a stored Wgpu has no item of its own
  // and falls back to item 0.
  EXPECT_EQ(ui.selected_item(o().renderer), 0u);  // wgpu shows as "Automatic"
  EXPECT_EQ(ui.position(o().effects_volume), 8);  // 7.5 rounds up
  EXPECT_EQ(ui.selected_item(o().scaling), 2u);
  EXPECT_EQ(ui.selected_item(o().detail), 1u);
  EXPECT_EQ(ui.selected_item(o().controller_layout), 1u);
  EXPECT_TRUE(checked(o().music));
  EXPECT_FALSE(checked(o().beam_fix));

  // Saved untouched: wgpu becomes automatic, position 8 is 8/15.
  ui.command(options(), command_id::kSave);
  // A successful save closes the window by itself, which is why the outcome is read from the main
  // window's status line.
  EXPECT_EQ(options(), 0u);
  EXPECT_EQ(text(state().controls.status), "Options saved.");
  GameConfig after = saved();
  EXPECT_EQ(after.renderer, RendererChoice::Auto);
  // Saving without touching the slider still changes the number: 0.5 became position 8 on opening,
  // and position 8 is written back as about 0.533.
  EXPECT_FLOAT_EQ(after.sfx_volume, 8.0f / 15.0f);
  EXPECT_FLOAT_EQ(after.music_volume, 0.4f);  // music on keeps its volume
  EXPECT_EQ(after.scaling, ImageScaling::Stretched);
  EXPECT_EQ(after.detail, ArtDetail::Low);
  EXPECT_EQ(after.controller_layout, ControllerLayout::ConsoleOriginal);
  EXPECT_FALSE(after.fixes.beam_commands);

  // Music off stores 0.0, on again 1.0.
  for (const auto& [on, volume] : {std::pair{false, 0.0f}, std::pair{true, 1.0f}}) {
    open_options();
    ui.set_checked(o().music, on);
    ui.command(options(), command_id::kSave);
    after = saved();
    EXPECT_EQ(after.ambient_enabled, on);
    EXPECT_FLOAT_EQ(after.music_volume, volume);
    // Opening again loads the settings anew, so the box shows what was stored and not a leftover
    // of the last window.
    open_options();
    EXPECT_EQ(checked(o().music), on);
    ui.command(options(), command_id::kOptionsCancel);
  }
}

TEST(OptionsWindowMapping, EachControlShowsAndStoresItsValue) {
  struct Volume {
    float volume;
    std::int32_t position;
  };
  // The position is the volume times 15, rounded and kept within 0 to 15. So 0.03 gives 0.45 and
  // position 0, 0.04 gives 0.6 and position 1, and 2.0 stops at 15. A value that is not a number
  // counts as 0.
  for (auto [volume, position] : {Volume{0.5f, 8}, Volume{0.0f, 0}, Volume{1.0f, 15}, Volume{2.0f, 15},
                                  Volume{-1.0f, 0}, Volume{std::nanf(""), 0}, Volume{0.03f, 0}, Volume{0.04f, 1}})
    EXPECT_EQ(effects_position(volume), position) << volume;
  EXPECT_FLOAT_EQ(effects_volume(8), 0.53333336f);
  // Positions outside the slider are clamped as well: 20 counts as 15 and gives 1.0, and -3 counts
  // as 0.
  EXPECT_FLOAT_EQ(effects_volume(20), 1.0f);
  EXPECT_FLOAT_EQ(effects_volume(-3), 0.0f);

  EXPECT_EQ(renderer_item(RendererChoice::Wgpu), 0u);
  // An empty selection maps to the setting's default choice, here Auto, and to PcOriginal and High
  // below.
  EXPECT_EQ(renderer_of(std::nullopt), RendererChoice::Auto);
  EXPECT_EQ(renderer_of(2), RendererChoice::Software);
  // An index past the end has no common fallback: the layout list takes Remastered, its last item,
  // while the display list below takes Window, its first.
  EXPECT_EQ(layout_of(7), ControllerLayout::Remastered);
  EXPECT_EQ(layout_of(std::nullopt), ControllerLayout::PcOriginal);
  EXPECT_EQ(display_of(5), WindowMode::Window);
  EXPECT_EQ(detail_of(std::nullopt), ArtDetail::High);
  EXPECT_EQ(scaling_of(1), ImageScaling::FourThree);

  GameConfig settings;
  settings.ambient_enabled = true;
  settings.music_volume = 0.0f;
  EXPECT_FALSE(music_checked(settings));  // on, but silent
  // Ticking the box has to raise a volume of 0.0, or music would be enabled and the box would
  // still show as off.
  store_music(settings, true);
  EXPECT_FLOAT_EQ(settings.music_volume, 1.0f);
}

TEST(OptionsWindowMapping, DisplayModesKeepSixteenToThirtyTwoBitsSortedOnce) {
  // The 8-bit and 15-bit modes drop out, which removes 1280 x 720 and 640 x 480. 1024 x 768 comes
  // in 32 and 24 bits but is kept once, and 1024 x 600 sorts before it because equal widths are
  // ordered by height.
  const UiDisplayReading reading{{{1024, 768, 32}, {800, 600, 16}, {1024, 768, 24}, {1280, 720, 8}, {640, 480, 15},
                                  {1024, 600, 32}},
                                 Resolution{1920, 1080}};
  const DisplayModes modes = display_modes_of(reading);
  EXPECT_EQ(modes.modes, (std::vector<Resolution>{{800, 600}, {1024, 600}, {1024, 768}}));
  EXPECT_EQ(modes.desktop, (Resolution{1920, 1080}));
  // Without a reading the desktop size stays empty rather than becoming 0 x 0.
  EXPECT_FALSE(display_modes_of({}).desktop);
}

TEST_F(OptionsWindow, BorderlessDisablesTheResolutionListAndAWindowEnablesItAgain) {
  GameConfig stored;
  stored.width = 1024;
  stored.height = 768;
  store(stored);
  open_ready();
  open_options();
  const ControlId list = o().resolution;
  EXPECT_EQ(ui.controls.at(list).items,
            (std::vector<std::string>{"640 x 480", "800 x 600", "1024 x 768", "1280 x 1024"}));
  // The stored 1024 x 768 is the third entry, hence index 2.
  EXPECT_EQ(ui.selected_item(list), 2u);
  EXPECT_TRUE(enabled(list));

  // Item 2 is borderless. The list shrinks to a single resolution and is locked, as there is
  // nothing left to choose.
  ui.pick(o().display, 2);
  EXPECT_EQ(ui.controls.at(list).items, (std::vector<std::string>{"1280 x 1024"}));
  EXPECT_EQ(ui.selected_item(list), 0u);
  EXPECT_FALSE(enabled(list));
  ui.pick(o().display, 0);
  EXPECT_TRUE(enabled(list));
  // Index 1 is 800 x 600 again only if the full list came back with the window mode.
  ui.pick(list, 1);
  // A pick changes the edited copy at once, while the file changes on Save. This has to be read
  // before the save, because closing the window resets `edited_settings`.
  EXPECT_EQ(state().edited_settings->width, 800u);
  ui.command(options(), command_id::kSave);
  EXPECT_EQ(saved().width, 800u);
  EXPECT_EQ(saved().display, WindowMode::Window);
}

TEST_F(OptionsWindow, SaveStoresTheLauncherChoiceAndEscapeWritesNothing) {
  open_ready();
  const fs::path settings_file = game / "settings.json";
  const auto before = testkit::read_text(request.state_path);
  // The write time is kept besides the text, so that rewriting the file with the same bytes would
  // be noticed too.
  const auto written = fs::last_write_time(request.state_path);
  open_options();
  ui.set_checked(o().skip_launcher, true);
  // Escape sends its own id, 2, where the Cancel button sends 109; both have to close the window
  // without saving.
  ui.command(options(), command_id::kCancel);  // Escape
  EXPECT_EQ(options(), 0u);
  EXPECT_TRUE(ui.windows.at(main()).enabled);
  EXPECT_EQ(ui.focused, state().controls.options);
  EXPECT_FALSE(fs::exists(settings_file));
  EXPECT_EQ(fs::last_write_time(request.state_path), written);

  open_options();
  ui.set_checked(o().skip_launcher, true);
  ui.command(options(), command_id::kSave);
  EXPECT_TRUE(fs::exists(settings_file));
  EXPECT_TRUE(fs::exists(game / "port-config.json"));
  const auto preferences = launcher_preferences::LauncherPreferences::load(request.state_path);
  EXPECT_TRUE(preferences.skip_launcher);
  // Saving also records the data folder next to the skip choice.
  EXPECT_EQ(preferences.data_dir, game);
  EXPECT_NE(testkit::read_text(request.state_path), before);
}

TEST_F(OptionsWindow, CrashReportsAreOfferedOnlyWhereTheBuildCanSendThem) {
  // The preference starts as true so that the first save can show that an unavailable, unticked
  // box does not overwrite it with false.
  request.preferences.send_crash_reports = true;
  open_ready();
  open_options();
  EXPECT_FALSE(checked(o().crash_reports));
  EXPECT_FALSE(enabled(o().crash_reports));
  ASSERT_EQ(ui.tooltips.size(), 1u);
  // Control 0 means the tip belongs to an area of the window, here the rectangle of the disabled
  // check box. Once the box is enabled, the tip is attached to the control itself.
  EXPECT_EQ(ui.tooltips[0].control, 0u);
  EXPECT_EQ(ui.tooltips[0].area, (UiRect{16, 522, 528, 23}));
  EXPECT_EQ(ui.tooltips[0].text, kNoCrashReportsTip);
  ui.command(options(), command_id::kSave);
  // The choice stays as it was.
  EXPECT_TRUE(launcher_preferences::LauncherPreferences::load(request.state_path).send_crash_reports);

  state().crash_reports_available = true;
  // The list keeps the tips of earlier openings, so it is emptied for the count of one to hold
  // again.
  ui.tooltips.clear();
  open_options();
  EXPECT_TRUE(checked(o().crash_reports));
  EXPECT_TRUE(enabled(o().crash_reports));
  ASSERT_EQ(ui.tooltips.size(), 1u);
  EXPECT_EQ(ui.tooltips[0].control, o().crash_reports);
  EXPECT_EQ(ui.tooltips[0].text, kCrashReportsTip);
  ui.set_checked(o().crash_reports, false);
  ui.command(options(), command_id::kSave);
  EXPECT_FALSE(launcher_preferences::LauncherPreferences::load(request.state_path).send_crash_reports);
}

TEST_F(OptionsWindow, AnInstallationThatIsNotReadyCannotSave) {
  open_ready(false);
  open_options();
  EXPECT_FALSE(enabled(o().save));
  EXPECT_FALSE(enabled(o().extract_music));
  // Installing is the way out of this state, so its button follows the opposite rule to Save:
  // enabled while the installation is not ready.
  EXPECT_TRUE(enabled(o().install_image));
  EXPECT_TRUE(enabled(o().verify));
  EXPECT_EQ(text(o().status), kNotReadyForSavingText);
  EXPECT_EQ(text(state().controls.status), kNotReadyForSavingText);
  // The command is sent although its button is disabled, so the save routine has to refuse by
  // itself.
  ui.command(options(), command_id::kSave);
  EXPECT_NE(options(), 0u);
  EXPECT_FALSE(fs::exists(game / "settings.json"));
}

TEST_F(OptionsWindow, AFailedSettingsSaveKeepsTheWindowAndThePreferences) {
  open_ready();
  const auto before = testkit::read_text(request.state_path);
  open_options();
  // This gives the preferences something to change, so that an unchanged file shows they were not
  // written after the settings had failed.
  ui.set_checked(o().skip_launcher, true);
  fail_saves = true;
  ui.command(options(), command_id::kSave);
  EXPECT_NE(options(), 0u);
  ASSERT_FALSE(ui.notices.empty());
  // The notice belongs to the Options window, which is still open, and not to the disabled main
  // window.
  EXPECT_EQ(ui.notices.back().owner, options());
  EXPECT_EQ(ui.notices.back().caption, "Save QEL options");
  EXPECT_TRUE(ui.notices.back().text.starts_with("The game's settings could not be saved:\n\n"));
  EXPECT_EQ(testkit::read_text(request.state_path), before);
}

TEST_F(OptionsWindow, ExtractMusicIsOfferedOnlyWhileATrackIsMissing) {
  WindowState& s = open_ready();
  open_options();
  EXPECT_FALSE(enabled(o().extract_music));  // all ten tracks
  ui.command(options(), command_id::kOptionsCancel);
  auto partial = report_of(game);
  // One track without a path leaves nine of ten, which is enough to enable the button on an
  // installation that is still ready.
  partial.music.tracks[3].path.reset();
  s.apply_report(partial);
  open_options();
  EXPECT_TRUE(enabled(o().extract_music));
  s.set_busy(true);
  // Joined with `||`, the check fails if even one of the three buttons stays enabled during work.
  EXPECT_FALSE(enabled(o().extract_music) || enabled(o().save) || enabled(o().verify));
}

}  // namespace qel_game::launcher::native::options_window::options_window_test
