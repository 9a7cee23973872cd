/*
 * Tests the launcher's commands by sending command ids through a scripted UI and looking at the
 * choosers and notices it recorded, the launcher's state and the preferences on disk. A test opens
 * the window with a known report, queues answers where it needs them, then sends the command. The
 * answers are listed in the order in which the command opens its dialogs. The install and music
 * tests work on a sample disc image and wait for the job before they check its results.
 */
#include <gtest/gtest.h>

#include "qel_game/launcher/launcher_preferences.hpp"
#include "qel_game/launcher/native/window_state.hpp"
#include "qel_game/setup/install/cd_audio.hpp"
#include "qel_game/setup/validation/installation.hpp"
#include "testkit/launcher_window_fixture.hpp"
#include "testkit/sample_installation.hpp"

namespace qel_game::launcher::native::commands_test {

namespace {

namespace fs = std::filesystem;
using testkit::report_of;
using testkit::ScriptedUi;

// Splits at line feeds and keeps empty pieces: "a\n\nb" gives "a", "" and "b", and a line feed at
// the end gives a last empty string. When no line feed is left, cut is npos and substr stops at
// the end of the text.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t cut = text.find('\n', start);
    out.push_back(text.substr(start, cut - start));
    if (cut == std::string::npos) return out;
    start = cut + 1;
  }
}

// The path is moved into the script, so the script stays usable after the caller's path is gone.
ScriptedUi::ChooserScript picks(fs::path path) {
  return [path = std::move(path)](ScriptedUi&, const ScriptedUi::Chooser&) { return std::optional<fs::path>(path); };
}
// An empty optional is what a cancelled chooser returns.
ScriptedUi::ChooserScript cancels() {
  return [](ScriptedUi&, const ScriptedUi::Chooser&) { return std::optional<fs::path>(); };
}
ScriptedUi::NoticeScript answers(NoticeAnswer answer) {
  return [answer](ScriptedUi&, const ScriptedUi::Notice&) { return answer; };
}

class LauncherCommands : public testkit::LauncherWindowFixture {
 protected:
  // The window with the report `report` shown, no worker running.
  WindowState& open_with(const ValidationReport& report) {
    // open() comes first because the report is applied to the window state it returns.
    WindowState& s = open();
    s.apply_report(report);
    return s;
  }
  // Loads the preferences file afresh, so a test sees what was saved and not just what the running
  // launcher holds.
  std::optional<fs::path> remembered_image() const {
    return launcher_preferences::LauncherPreferences::load(request.state_path).last_image;
  }
};

}  // namespace

// The blank lines between paragraphs are compared as well, as empty strings.
TEST(LauncherCommandTexts, ConfirmationsReadLineByLine) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {install_question("/games/Install", "/media/Image.cue"),
       {"Install QEL to:", "/games/Install", "", "Source image:", "/media/Image.cue", "",
        "The launcher, required runtime files, PRELOAD.DAT, Overlay, intro videos and available music will be "
        "copied. Existing replaced files will be backed up. A data-only image installs with music disabled.",
        "", "Continue?"}},
      {use_existing_question("/games/kalto"),
       {"Copy this launcher into:", "/games/kalto", "",
        "Game files and saves will be kept in that folder. Existing game assets will be preserved. The installed "
        "launcher will open after validation. Continue?"}},
      {extract_question("/media/Kalto.bin", "/games/kalto/cdaudio"),
       {"Extract the soundtrack from:", "/media/Kalto.bin", "", "Destination:", "/games/kalto/cdaudio", "",
        "Existing replaced tracks will be backed up. Track numbers will be preserved. Continue?"}},
  };
  for (const Case& c : cases) EXPECT_EQ(lines(c.text), c.lines);
}

// The image chooser is answered and the destination chooser cancelled, so the command stops after
// the image was saved but before the question.
TEST_F(LauncherCommands, TheImageChooserOpensOnTheLastImageAndACancelledCommandKeepsIt) {
  WindowState& s = open_with(report_of(game, 211));
  const fs::path image = dir / "media" / "Kalto.cue";
  ui.chooser_answers = {picks(image), cancels()};
  ui.command(main(), command_id::kInstallImage);
  // Both choosers must exist before they are indexed below, so a wrong count stops the test here.
  ASSERT_EQ(ui.choosers.size(), 2u);
  const ChooserPlan& first = ui.choosers[0].plan;
  EXPECT_EQ(ui.choosers[0].owner, main());
  EXPECT_EQ(first.kind, ChooserKind::File);
  EXPECT_EQ(first.title, "QEL - Select disc image (BIN, CUE or ISO)");
  // No image is remembered yet, so the plan names a default file and leaves the folder empty.
  EXPECT_EQ(first.name, "Kalto.bin");
  EXPECT_EQ(first.folder, fs::path());
  EXPECT_EQ(first.default_extension, "bin");
  ASSERT_EQ(first.filters.size(), 4u);
  EXPECT_EQ(first.filters[0].description, "Kalto disc images (*.bin;*.cue;*.iso)");
  EXPECT_EQ(first.filters[0].patterns, "*.bin;*.cue;*.iso");
  EXPECT_EQ(first.filters[3].patterns, "*.iso");
  const ChooserPlan& second = ui.choosers[1].plan;
  EXPECT_EQ(second.kind, ChooserKind::Folder);
  EXPECT_EQ(second.title, "Choose where to install QEL. You can create a new folder here.");
  EXPECT_EQ(second.folder, game);
  // The destination was cancelled: nothing asked, nothing started, the image kept.
  EXPECT_TRUE(ui.notices.empty());
  EXPECT_FALSE(s.busy);
  EXPECT_EQ(remembered_image(), image);
  EXPECT_EQ(s.request.preferences.last_image, image);

  // The next chooser opens in the image's folder with its name.
  ui.chooser_answers = {cancels()};
  ui.command(main(), command_id::kInstallImage);
  ASSERT_EQ(ui.choosers.size(), 3u);
  EXPECT_EQ(ui.choosers[2].plan.folder, dir / "media");
  EXPECT_EQ(ui.choosers[2].plan.name, "Kalto.cue");
  EXPECT_EQ(remembered_image(), image);  // cancelling the chooser changes nothing
}

TEST_F(LauncherCommands, AnImageThatCannotBeRememberedIsStillUsed) {
  // The parent of the state file is itself a plain file, so saving the preferences cannot succeed.
  request.state_path = dir / "blocked" / "launcher.json";
  testkit::write_text(dir / "blocked", "a file where the folder would be");
  open_with(report_of(game, 211));
  ui.chooser_answers = {picks(dir / "Kalto.bin"), cancels()};
  ui.command(main(), command_id::kInstallImage);
  // The destination chooser still came up, so the failed save did not end the command.
  EXPECT_EQ(ui.choosers.size(), 2u);
  EXPECT_TRUE(text(state().controls.status).starts_with("Could not remember the disc image: "))
      << text(state().controls.status);
}

TEST_F(LauncherCommands, UseExistingAsksOnlyForAnotherFolder) {
  WindowState& s = open_with(report_of(game, 211));
  const fs::path other = dir / "other";
  fs::create_directories(other);
  ui.chooser_answers = {picks(other)};
  // The other folder raises the question, and No must leave the launcher idle.
  ui.notice_answers = {answers(NoticeAnswer::No)};
  ui.command(main(), command_id::kUseExisting);
  ASSERT_EQ(ui.choosers.size(), 1u);
  EXPECT_EQ(ui.choosers[0].plan.kind, ChooserKind::Folder);
  EXPECT_EQ(ui.choosers[0].plan.title,
            "Select the QEL folder containing PRELOAD.DAT and Overlay. The launcher will be installed there.");
  EXPECT_EQ(ui.choosers[0].plan.folder, game);  // nothing discovered: the current folder
  ASSERT_EQ(ui.notices.size(), 1u);
  EXPECT_EQ(ui.notices[0].caption, "Use QEL installation");
  EXPECT_EQ(ui.notices[0].text, use_existing_question(other));
  EXPECT_EQ(ui.notices[0].buttons, NoticeButtons::YesNo);
  EXPECT_FALSE(s.busy);

  // The executable's own folder: no question, the job starts at once.
  ui.chooser_answers = {picks(game)};
  ui.command(main(), command_id::kUseExisting);
  // Still the one notice from the first half.
  EXPECT_EQ(ui.notices.size(), 1u);
  EXPECT_TRUE(s.busy);
  EXPECT_TRUE(s.files_changing);
  EXPECT_EQ(text(s.controls.status), "Checking the selected installation and copying the launcher...");
  // Waits for the started job so that it does not outlive the test's folders.
  until_idle();
}

TEST_F(LauncherCommands, UseExistingOpensOnTheDiscoveredInstallation) {
  // The discovered folder and the current one are both candidates here; the discovered one must
  // win.
  request.discovered = dir / "found";
  open_with(report_of(game, 211));
  ui.command(main(), command_id::kUseExisting);
  ASSERT_EQ(ui.choosers.size(), 1u);
  EXPECT_EQ(ui.choosers[0].plan.folder, dir / "found");
}

TEST_F(LauncherCommands, InstallAndUseExistingDoNothingOnAReadyInstallationOrWhileBusy) {
  // Two separate reasons to refuse: first a ready installation with no job running, then an
  // unready one marked busy.
  WindowState& s = open_with(report_of(game));
  for (std::uint16_t command : {command_id::kInstallImage, command_id::kUseExisting}) ui.command(main(), command);
  // This report is not ready, so from here busy alone has to stop Install and Use existing.
  s.apply_report(report_of(game, 211));
  s.set_busy(true);
  for (std::uint16_t command :
       {command_id::kInstallImage, command_id::kUseExisting, command_id::kOptions, command_id::kExtractMusic})
    ui.command(main(), command);
  EXPECT_TRUE(ui.choosers.empty());
  EXPECT_EQ(s.options_window, 0u);
  // No worker stands behind the flag, so the test lowers it itself.
  s.set_busy(false);
}

TEST_F(LauncherCommands, TheOptionsWindowClosesBeforeAnInstallAndOnCancel) {
  WindowState& s = open_with(report_of(game, 211));
  // Gives Options its settings without reading a file.
  s.load_settings = [](const fs::path&) { return GameConfig{}; };
  ui.command(main(), command_id::kOptions);
  const WindowId options = s.options_window;
  ASSERT_NE(options, 0u);
  ui.command(options, command_id::kOptionsCancel);
  EXPECT_EQ(s.options_window, 0u);
  EXPECT_FALSE(s.edited_settings);

  ui.command(main(), command_id::kOptions);
  ui.command(s.options_window, command_id::kInstallImage);
  EXPECT_EQ(s.options_window, 0u);
  ASSERT_EQ(ui.choosers.size(), 1u);
  // The install was sent from the Options window, which is gone by then, so the chooser belongs to
  // the main window.
  EXPECT_EQ(ui.choosers[0].owner, main());
}

// The whole road of an install, over the sample's disc image.
TEST_F(LauncherCommands, AnInstallIntoAnotherFolderHandsOverToTheCopyInstalledThere) {
  WindowState& s = open_with(report_of(game, 211));
  // The real check is used, since the job writes real files that are judged afterwards.
  s.validate = [](const fs::path& folder) { return setup::validation::validate_installation(folder); };
  const fs::path image = testkit::sample_disc(QEL_SAMPLE_TOOL) / "Kalto.cue";
  const fs::path destination = dir / "installed";
  fs::create_directories(destination);
  ui.chooser_answers = {picks(image), picks(destination)};
  ui.command(main(), command_id::kInstallImage);
  ASSERT_EQ(ui.notices.size(), 1u);
  EXPECT_EQ(ui.notices[0].caption, "Install QEL");
  EXPECT_EQ(ui.notices[0].text, install_question(destination, image));
  EXPECT_TRUE(s.busy);
  EXPECT_EQ(text(s.controls.status), "Opening disc image...");
  std::vector<std::string> seen;
  // Runs until the launcher's window closes and notes each change of status once: repeats of the
  // last text are dropped, so seen counts changes and not ticks.
  tick_until([&] {
    if (!open_now()) return true;
    if (seen.empty() || seen.back() != text(s.controls.status)) seen.push_back(text(s.controls.status));
    return false;
  });
  // Progress showed on the way.
  EXPECT_GT(seen.size(), 2u);
  ASSERT_EQ(ui.notices.size(), 2u);
  EXPECT_EQ(ui.notices[1].caption, "QEL setup complete");
  EXPECT_NE(ui.notices[1].text.find("The launcher installed in this folder will now open."), std::string::npos);
  ASSERT_TRUE(s.selection);
  EXPECT_EQ(s.selection->kind, LaunchSelection::Kind::OpenInstalled);
  // The selection holds the resolved path, so links in the test's folder have to be resolved here
  // too.
  EXPECT_EQ(s.selection->path, fs::canonical(destination) / "qel-game");
  EXPECT_TRUE(setup::validation::is_ready(setup::validation::validate_installation(destination)));
  EXPECT_EQ(remembered_image(), image);
}

// Extracting music into a ready copy that lacks one track.
TEST_F(LauncherCommands, ExtractMusicRestoresAMissingTrackAndDoesNothingWithAllTen) {
  // Puts a complete sample installation in the game folder, so that just the one track removed
  // later is missing.
  fs::remove_all(game);
  fs::copy(testkit::sample_installation(QEL_SAMPLE_TOOL), game, fs::copy_options::recursive);
  testkit::write_text(game / "qel-game", "#!/bin/sh\n");
  const fs::path track = game / "cdaudio" / "track05.wav";
  WindowState& s = open();
  s.validate = [](const fs::path& folder) { return setup::validation::validate_installation(folder); };

  // With all ten tracks nothing happens at all.
  s.apply_report(s.validate(game));
  ASSERT_TRUE(s.ready());
  ui.command(main(), command_id::kExtractMusic);
  EXPECT_TRUE(ui.choosers.empty());

  fs::remove(track);
  s.apply_report(s.validate(game));
  // A missing track does not make the installation unready; otherwise the command would return at
  // its first test.
  ASSERT_TRUE(s.ready());
  const fs::path image = testkit::sample_disc(QEL_SAMPLE_TOOL) / "Kalto.cue";
  ui.chooser_answers = {picks(image)};
  ui.command(main(), command_id::kExtractMusic);
  ASSERT_EQ(ui.notices.size(), 1u);
  EXPECT_EQ(ui.notices[0].caption, "Extract QEL music");
  EXPECT_EQ(ui.notices[0].text, extract_question(image, game / "cdaudio"));
  EXPECT_EQ(text(s.controls.status), "Opening soundtrack source...");
  until_idle();
  ASSERT_TRUE(fs::exists(track));
  // The disc's track as CD audio: a WAV header and whole sectors of samples.
  const auto restored = testkit::read_file(track);
  ASSERT_GT(restored.size(), 44u);
  EXPECT_EQ((restored.size() - 44) % setup::install::kCdSectorBytes, 0u);
  // The expected header is built from the sample size alone, so a wrong length field in the file
  // fails the comparison.
  const auto header = setup::install::wav_header(static_cast<std::uint32_t>(restored.size() - 44));
  EXPECT_TRUE(std::equal(header.begin(), header.end(), restored.begin()));
  EXPECT_TRUE(open_now());  // music goes into this copy: no hand-over
  // The count comes from a check made after the job, as the report applied before it lacked a
  // track.
  EXPECT_EQ(s.report->music.found(), 10u);
}

}  // namespace qel_game::launcher::native::commands_test
