/*
 * Runs the launcher window against a scripted UI that records windows, controls, notices and
 * paints, and checks what each step leaves behind. A test typically opens a WindowState, gives it
 * a report, a command, a timer tick or a queued worker event, and then reads the state together
 * with what the UI recorded. The fixture's `now` drives the clock and its `validate` can replace
 * the file check, so a test chooses both time and results. Notices can be answered by callbacks,
 * which lets a test act while a box is still open.
 */
#include "qel_game/launcher/native/window_state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>

#include "testkit/launcher_state_writer.hpp"
#include "testkit/launcher_window_fixture.hpp"

namespace qel_game::launcher::native::window_state_test {

namespace {

namespace fs = std::filesystem;
using setup::validation::IssueSeverity;
using testkit::report_of;

class LauncherWindow : public testkit::LauncherWindowFixture {};

// Holds the verifications of a test until it lets them go (at the latest as
// it ends, before the window and its worker go).
class VerificationGate {
 public:
  // The future is taken from promise_, so promise_ has to stay declared before opened_: members
  // are initialised in declaration order.
  VerificationGate() : opened_(promise_.get_future().share()) {}
  VerificationGate(const VerificationGate&) = delete;
  VerificationGate& operator=(const VerificationGate&) = delete;
  // A failed ASSERT returns from the test early, and a verification still waiting is then released
  // here.
  ~VerificationGate() { open(); }
  void open() {
    // A second set_value would throw std::future_error, which would end the process if it came
    // from the destructor. The flag lets a test open the gate itself and the destructor call
    // open() again.
    if (open_) return;
    open_ = true;
    promise_.set_value();
  }
  // Returns a copy, so that each waiting thread has its own shared_future; sharing one object
  // between threads would need a lock.
  std::shared_future<void> opened() const { return opened_; }

 private:
  std::promise<void> promise_;
  std::shared_future<void> opened_;
  bool open_ = false;
};

}  // namespace

// Pins the full layout at scale 1, before any report has arrived. The path field already shows the
// game folder, and no worker has been started by opening alone.
TEST_F(LauncherWindow, AFreshWindowHasItsElevenControlsAndNothingElse) {
  WindowState& s = open();
  EXPECT_FALSE(s.selection);
  EXPECT_FALSE(s.report);
  EXPECT_FALSE(s.worker);
  EXPECT_FALSE(s.busy || s.files_changing || s.compact_layout || s.close_requested);
  EXPECT_EQ(s.options_window, 0u);
  EXPECT_EQ(s.data_folder, game);
  EXPECT_EQ(ui.windows.at(main()).plan.title, "QEL");
  EXPECT_EQ(ui.windows.at(main()).width, 660);
  EXPECT_EQ(ui.windows.at(main()).height, 503);

  struct Expected {
    ControlId id;
    ControlKind kind;
    std::string text;
    std::uint16_t command;
    UiRect rect;
  };
  const MainControls& c = s.controls;
  // The rows can be checked against the width of 660: the margins are 16 on both sides, so
  // full-width controls span 628, and the right-hand buttons end at 338 + 306 = 452 + 192 = 644.
  const Expected expected[] = {
      {c.installation_group, ControlKind::Group, " Installation ", 0, {16, 132, 628, 58}},
      {c.path_field, ControlKind::PathField, game.string(), 0, {26, 155, 608, 22}},
      {c.game_files_group, ControlKind::Group, " Game files ", 0, {16, 200, 628, 121}},
      {c.report_field, ControlKind::ReportField, "Checking files...", 0, {26, 223, 608, 86}},
      {c.hint, ControlKind::Text, "Choose an installation or install from disc.", 0, {16, 331, 628, 20}},
      {c.use_existing, ControlKind::Button, "&Use existing installation...", 104, {16, 357, 306, 31}},
      {c.install_image, ControlKind::Button, "&Install from disc image...", 105, {338, 357, 306, 31}},
      {c.status, ControlKind::Text, "", 0, {16, 400, 628, 32}},
      {c.play, ControlKind::DefaultButton, "&Play", 101, {16, 443, 192, 42}},
      {c.options, ControlKind::Button, "&Options...", 102, {234, 443, 192, 42}},
      {c.quit, ControlKind::Button, "&Quit", 103, {452, 443, 192, 42}},
  };
  // In creation order, as the table lists them.
  std::vector<ControlId> order;
  for (const Expected& e : expected) order.push_back(e.id);
  EXPECT_EQ(ui.windows.at(main()).controls, order);
  for (const Expected& e : expected) {
    const auto& made = control(e.id);
    EXPECT_EQ(made.plan.kind, e.kind) << e.text;
    EXPECT_EQ(made.plan.text, e.text);
    EXPECT_EQ(made.plan.id, e.command) << e.text;
    EXPECT_EQ(made.plan.rect, e.rect) << e.text;
  }
  EXPECT_EQ(host->main_procedure.default_id(main()), command_id::kPlay);
}

TEST(LauncherLayout, LayoutUnitsScaleAndRoundHalfAwayFromZero) {
  // 23 x 0.5 is 11.5 and gives 12, and -11.5 gives -12, where rounding halves upwards would give
  // -11.
  EXPECT_EQ(layout_pixels(23, 0.5), 12);
  EXPECT_EQ(layout_pixels(-23, 0.5), -12);
  // NaN and values beyond the 32-bit range need an answer of their own, because converting such a
  // double to an integer is undefined in C++.
  EXPECT_EQ(layout_pixels(std::nan(""), 1), 0);
  EXPECT_EQ(layout_pixels(1e300, 1), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(layout_rect(24, 580, 248, 30, 1.5), (UiRect{36, 870, 372, 45}));

  struct Case {
    ScreenInfo screen;
    double scale;
    std::int32_t font;
  };
  // The font column is 13 units at the expected scale: 13 x 520 / 642 is about 10.53 and gives 11,
  // 13 x 1.5 is 19.5 and gives 20, and 13 / 660 rounds down to 0.
  const Case cases[] = {
      {{1280, 1024, 96}, 1, 13},
      {{1280, 1024, 72}, 1, 13},  // below 96 counts as 96
      {{1280, 1024, 96.5}, 1, 13},
      {{1024, 600, 96}, 520.0 / 642, 11},
      {{3840, 2160, 144}, 1.5, 20},
      {{0, 0, 96}, 1.0 / 660, 0},  // a screen of no size still gives a number
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(layout_scale(c.screen), c.scale) << c.screen.width << "x" << c.screen.height;
    EXPECT_EQ(layout_pixels(13, layout_scale(c.screen)), c.font) << c.screen.width;
  }
  // The compact window on a small screen.
  const double small = layout_scale({1024, 600, 96});
  // With the scale 520 / 642, 660 units come to about 534.58 pixels and 358 units to about 289.97.
  EXPECT_EQ(layout_pixels(660, small), 535);
  EXPECT_EQ(layout_pixels(358, small), 290);
}

// Goes through each kind of report, idle and busy. While idle, exactly one side is open to the
// user: Play for a ready installation, the two chooser buttons otherwise. A running worker shuts
// both sides and the options, but not Quit.
TEST_F(LauncherWindow, TheButtonsFollowTheReportAndTheWorker) {
  WindowState& s = open();
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directories(elsewhere);
  auto with_issue = [&](IssueSeverity severity) {
    ValidationReport r = report_of(game);
    r.issues.push_back({game / "BANNERHI.AVI", "missing", severity});
    return r;
  };
  struct Case {
    const char* name;
    std::optional<ValidationReport> report;
    bool ready;
  };
  // The overlay count must match exactly: 212, the count report_of gives by default, is ready,
  // while one fewer and one more are not. An issue blocks the installation when it is an error,
  // not when it is a warning.
  const Case cases[] = {
      {"no report", std::nullopt, false},
      {"ready", report_of(game), true},
      {"a warning only", with_issue(IssueSeverity::Warning), true},
      {"211 overlays", report_of(game, 211), false},
      {"213 overlays", report_of(game, 213), false},
      {"an error", with_issue(IssueSeverity::Error), false},
      {"another folder", report_of(elsewhere), false},
  };
  for (const Case& c : cases) {
    // Assigned directly because apply_report would also move data_folder to the report's root, and
    // the last case would then no longer be about another folder.
    s.report = c.report;
    EXPECT_EQ(s.ready(), c.ready) << c.name;
    for (bool busy : {false, true}) {
      // This call brings the buttons up to date with the report assigned above, so it has to come
      // before they are read.
      s.set_busy(busy);
      EXPECT_EQ(enabled(s.controls.play), !busy && c.ready) << c.name << busy;
      EXPECT_EQ(enabled(s.controls.options), !busy) << c.name << busy;
      EXPECT_EQ(enabled(s.controls.use_existing), !busy && !c.ready) << c.name << busy;
      EXPECT_EQ(enabled(s.controls.install_image), !busy && !c.ready) << c.name << busy;
      EXPECT_TRUE(enabled(s.controls.quit));
    }
  }
}

// The folder that holds the executable is compared with the root after both are resolved, so a
// symbolic link, a "." or a trailing separator makes no difference. A parent folder or a path that
// does not exist is no match.
TEST_F(LauncherWindow, TheExecutablesFolderIsTheRootWhenBothResolveToOnePath) {
  fs::create_directory_symlink(game, dir / "link");
  EXPECT_TRUE(is_executable_root(game / "qel-game", game));
  EXPECT_TRUE(is_executable_root(game / "qel-game", dir / "link"));
  EXPECT_TRUE(is_executable_root(game / "qel-game", game / "." / ""));
  EXPECT_FALSE(is_executable_root(game / "qel-game", dir.path()));
  EXPECT_FALSE(is_executable_root(game / "qel-game", dir / "missing"));
  // A bare file name has an empty parent path, which names no folder to compare.
  EXPECT_FALSE(is_executable_root("qel-game", game));
}

// Follows one window into the compact layout and back, since both directions go through the same
// comparison in apply_report.
TEST_F(LauncherWindow, AReadyReportOfItsOwnFolderMakesTheWindowCompactAndIsRemembered) {
  WindowState& s = open();
  s.apply_report(report_of(game));
  EXPECT_TRUE(s.compact_layout);
  EXPECT_EQ(text(s.controls.hint), "");
  EXPECT_EQ(text(s.controls.report_field),
            "Game files: ready. Checked 212 overlays.\r\nMusic available: all 10 CD audio tracks.");
  EXPECT_TRUE(control(s.controls.report_field).scrolled_to_end);
  for (ControlId hidden : {s.controls.installation_group, s.controls.path_field, s.controls.hint,
                           s.controls.use_existing, s.controls.install_image})
    EXPECT_FALSE(control(hidden).visible);
  // The group takes over the top edge of 132 that the hidden installation group had, and the
  // controls below it move up accordingly.
  EXPECT_EQ(control(s.controls.game_files_group).plan.rect, (UiRect{16, 132, 628, 111}));
  EXPECT_EQ(control(s.controls.report_field).plan.rect, (UiRect{26, 155, 608, 76}));
  EXPECT_EQ(control(s.controls.status).plan.rect, (UiRect{16, 258, 628, 30}));
  EXPECT_EQ(control(s.controls.play).plan.rect, (UiRect{16, 300, 192, 42}));
  EXPECT_EQ(control(s.controls.quit).plan.rect, (UiRect{452, 300, 192, 42}));
  EXPECT_EQ(ui.windows.at(main()).height, 358);
  EXPECT_EQ(ui.windows.at(main()).width, 660);
  // Read back from the file, which shows that the folder was saved and not just set in memory.
  EXPECT_EQ(launcher_preferences::LauncherPreferences::load(request.state_path).data_dir, game);

  // A later report that is not ready brings the chooser back.
  s.apply_report(report_of(game, 211));
  // 211 overlays make the report not ready although the folder is still the launcher's own, so the
  // layout must change back.
  EXPECT_FALSE(s.compact_layout);
  EXPECT_EQ(ui.windows.at(main()).height, 503);
  EXPECT_TRUE(control(s.controls.use_existing).visible);
  EXPECT_EQ(control(s.controls.play).plan.rect, (UiRect{16, 443, 192, 42}));
  EXPECT_EQ(text(s.controls.hint), "Choose an installation or install from disc.");
}

// The report is ready, but its folder does not hold the running executable. The window then
// follows the folder in data_folder and the path field, while the compact layout and the saving,
// which share one condition, are both left out.
TEST_F(LauncherWindow, AReadyReportOfAnotherFolderLeavesTheLayoutAndThePreferences) {
  const fs::path other = dir / "other";
  fs::create_directories(other);
  WindowState& s = open();
  s.apply_report(report_of(other));
  EXPECT_FALSE(s.compact_layout);
  EXPECT_EQ(s.data_folder, other);
  EXPECT_EQ(text(s.controls.path_field), other.string());
  EXPECT_EQ(text(s.controls.hint), "Choose an installation or install from disc.");
  EXPECT_FALSE(fs::exists(request.state_path));
  EXPECT_EQ(ui.windows.at(main()).height, 503);
}

TEST_F(LauncherWindow, PreferencesThatCannotBeSavedAreToldOfAndTheGameCanStillRun) {
  request.state_path = game / "qel-game" / "launcher.json";  // below a file: no folder can be made
  WindowState& s = open();
  s.apply_report(report_of(game));
  // One failed save gives one box. The report is still stored and the layout still switched after
  // it, as the checks at the end show.
  ASSERT_EQ(ui.notices.size(), 1u);
  EXPECT_EQ(ui.notices[0].caption, "QEL launcher preferences");
  EXPECT_EQ(ui.notices[0].icon, NoticeIcon::Warning);
  // Just the beginning is compared, because the error text of the failed save follows it.
  EXPECT_TRUE(ui.notices[0].text.starts_with(
      "This installation is valid, but launcher preferences could not be saved. The game can still run.\n\n" +
      request.state_path.string() + "\n\n"))
      << ui.notices[0].text;
  EXPECT_TRUE(s.compact_layout);
  EXPECT_TRUE(s.ready());
}

// The picture sits 2 units inside the black rectangle on each side: at scale 1, (628 - 624) / 2 =
// 2 and (102 - 98) / 2 = 2. At scale 1.5 the margin is 3 pixels, from (942 - 936) / 2 and (153 -
// 147) / 2.
TEST_F(LauncherWindow, TheBannerIsCentredInItsBlackRectangleAtEveryScale) {
  struct Case {
    double scale;
    UiRect banner;
    UiRect frame;
  };
  const Case cases[] = {{1, {16, 16, 628, 102}, {18, 18, 624, 98}}, {1.5, {24, 24, 942, 153}, {27, 27, 936, 147}}};
  for (const Case& c : cases) {
    // Each round opens a new window, so the reference has to be taken again inside the loop.
    WindowState& s = open(c.scale);
    EXPECT_EQ(s.banner_rect(), c.banner);
    // The frame's own size is 2 x 2 here; the drawing takes 98 rows and the frame's shape.
    s.animation.width = 624;
    s.animation.height = 98;
    testkit::CanvasCalls calls;
    s.draw_banner(calls, s.banner_rect());
    ASSERT_EQ(calls.fills.size(), 1u);
    EXPECT_EQ(calls.fills[0].first, c.banner);
    EXPECT_EQ(calls.fills[0].second.red + calls.fills[0].second.green + calls.fills[0].second.blue, 0);
    ASSERT_EQ(calls.images.size(), 1u);
    EXPECT_EQ(calls.images[0].target, c.frame) << c.scale;
    EXPECT_EQ(calls.edges, std::vector<UiRect>{c.banner});
  }
}

TEST_F(LauncherWindow, TheBannerMovesOnByTheClockAndRepaintsOnlyForANewFrame) {
  WindowState& s = open();
  // Opening may already have invalidated the window, so later counts are compared with this one.
  const int before = ui.windows.at(main()).invalidated;
  // After 10 ms the first frame is still due, and a tick must then cause no repaint. The next 10
  // ms make 20 in all, which reaches the second frame.
  now += std::chrono::milliseconds(10);
  ui.fire(main(), kBannerTimer);
  EXPECT_EQ(s.animation.selected, 0u);
  EXPECT_EQ(ui.windows.at(main()).invalidated, before);
  now += std::chrono::milliseconds(10);
  ui.fire(main(), kBannerTimer);
  EXPECT_EQ(s.animation.selected, 1u);
  EXPECT_EQ(ui.windows.at(main()).invalidated, before + 1);
  // A clock that went back counts as no time at all.
  now -= std::chrono::seconds(5);
  ui.fire(main(), kBannerTimer);
  EXPECT_EQ(s.animation.selected, 1u);
  // A paint shows the frame that is selected.
  const auto calls = ui.paint(main());
  // Version 1 is the frame selected above, so the canvas gets the new picture and not a copy kept
  // from frame 0.
  ASSERT_EQ(calls.images.size(), 1u);
  EXPECT_EQ(calls.images[0].version, 1u);
  EXPECT_EQ(calls.images[0].first_pixel, s.animation.pixels[0]);
}

TEST_F(LauncherWindow, EscapeAndQuitCloseAnIdleWindowWithoutASelection) {
  for (std::uint16_t command : {command_id::kCancel, command_id::kQuit}) {
    WindowState& s = open();
    ui.command(main(), command);
    EXPECT_FALSE(open_now()) << command;
    EXPECT_TRUE(ui.quit_posted);
    EXPECT_TRUE(ui.windows.empty());
    // The state is read after its window has been destroyed, so it must outlive the window.
    EXPECT_FALSE(s.selection);
    // Cleared so that the second command has to post its own quit.
    ui.quit_posted = false;
  }
}

// Both ways of closing, the title bar and Quit, must only note the request while the window is
// busy. Destroying it at once would take away the receiver of the worker's last event.
TEST_F(LauncherWindow, AskingToCloseWhileAWorkerRunsWaitsForIt) {
  for (bool title_bar : {false, true}) {
    WindowState& s = open();
    s.set_busy(true);
    if (title_bar)
      ui.close(main());
    else
      ui.command(main(), command_id::kQuit);
    EXPECT_TRUE(open_now());
    EXPECT_TRUE(s.close_requested);
    EXPECT_EQ(text(s.controls.status), "Finishing the current operation before closing...");
    // The worker's end: the next tick closes the window.
    s.set_busy(false);
    // poll_worker finds no event here, but it still makes its closing check: close_requested is
    // set and busy is not, so the window goes.
    ui.fire(main(), kWorkerTimer);
    EXPECT_FALSE(open_now()) << title_bar;
  }
}

TEST_F(LauncherWindow, PlayStartsAReadyInstallationAndRemembersIt) {
  WindowState& s = open();
  ui.command(main(), command_id::kPlay);
  EXPECT_TRUE(open_now()) << "nothing happens before the installation is ready";
  // Applying this report also writes the preferences, as the folder is the launcher's own.
  s.apply_report(report_of(game));
  s.set_busy(true);
  ui.command(main(), command_id::kPlay);
  EXPECT_TRUE(open_now()) << "nor while a worker runs";
  s.set_busy(false);
  // Removes what apply_report saved, so that the file read at the end can only come from Play.
  fs::remove(request.state_path);
  ui.command(main(), command_id::kPlay);
  EXPECT_FALSE(open_now());
  ASSERT_TRUE(s.selection);
  EXPECT_EQ(*s.selection, (LaunchSelection{LaunchSelection::Kind::Play, game}));
  EXPECT_EQ(launcher_preferences::LauncherPreferences::load(request.state_path).data_dir, game);
  EXPECT_TRUE(ui.notices.empty());
}

TEST_F(LauncherWindow, PlayWarnsWhenItCannotRememberTheInstallationAndStartsAllTheSame) {
  WindowState& s = open();
  // Set directly, since apply_report would try to save as well and add a notice of its own.
  s.report = report_of(game);
  // The path lies below the executable, which is a file, so the folder for the preferences cannot
  // be made.
  s.request.state_path = game / "qel-game" / "launcher.json";
  ui.command(main(), command_id::kPlay);
  ASSERT_EQ(ui.notices.size(), 1u);
  EXPECT_EQ(ui.notices[0].caption, "QEL settings");
  EXPECT_EQ(ui.notices[0].owner, main());
  EXPECT_EQ(ui.notices[0].icon, NoticeIcon::Warning);
  EXPECT_TRUE(
      ui.notices[0].text.starts_with("The game can start, but the launcher could not remember this installation:\n\n"));
  ASSERT_TRUE(s.selection);
  EXPECT_EQ(s.selection->path, game);
  EXPECT_FALSE(open_now());
}

// Covers a close that arrives in the middle of poll_worker. The failure clears busy, its box is
// open when the close comes, and the verification started afterwards sets busy again, so the check
// at the end of that tick must leave the window open.
TEST_F(LauncherWindow, ACloseRequestWhileANoticeIsOpenOnlyAsksForTheClose) {
  // The box of a failed setup is open when the user closes the window; a
  // verification follows the failure, so the window must wait for it too.
  WindowState& s = open();
  // The verification must still be running when the first tick is over.
  VerificationGate gate;
  // The waiting lambda holds its own copy of the future, because it runs on the worker's thread.
  validate = [opened = gate.opened()](const fs::path& folder) {
    opened.wait();
    return report_of(folder);
  };
  ui.notice_answers.push_back([](testkit::ScriptedUi& scripted, const testkit::ScriptedUi::Notice& box) {
    scripted.close(scripted.main());
    EXPECT_TRUE(scripted.window_exists(scripted.main())) << "destroyed under the open box " << box.caption;
    return NoticeAnswer::Ok;
  });
  // Marks the failed job as one that was changing files, which is what makes the Failed handler
  // start a verification.
  s.files_changing = true;
  s.set_busy(true);
  // The event is queued by hand, with no thread behind it; finish_worker accepts that there is no
  // worker to join.
  ASSERT_TRUE(s.events_sender.send({WorkerEvent::Failed{"disc unreadable"}}));
  ui.fire(main(), kWorkerTimer);
  ASSERT_EQ(ui.notices.size(), 1u);
  EXPECT_EQ(ui.notices[0].caption, "QEL setup");
  EXPECT_TRUE(s.close_requested);
  EXPECT_TRUE(open_now()) << "the verification after the failure still runs";
  EXPECT_TRUE(s.busy);
  // The tick that handles the verification's report closes the window.
  gate.open();
  // Lets the ticks run until the report has been handled. That clears busy, and the close
  // requested earlier is carried out.
  until_idle();
  EXPECT_FALSE(open_now());
  EXPECT_EQ(ui.notices.size(), 1u) << "no box once a close was asked for";
}

TEST_F(LauncherWindow, MessagesThatComeWhileAHandlerHoldsTheStateAreLeftAlone) {
  WindowState& s = open();
  // The callback runs inside the Play command, whose handler holds the state until the box is
  // answered.
  ui.notice_answers.push_back([this](testkit::ScriptedUi& scripted, const testkit::ScriptedUi::Notice&) {
    // Painting, timers and commands reach a state that is in use.
    EXPECT_TRUE(scripted.paint(main()).images.empty());
    // 40 ms would be enough to move the banner on, as 20 ms already are, so the frame still being
    // 0 afterwards shows that the tick was left alone.
    now += std::chrono::milliseconds(40);
    scripted.fire(main(), kBannerTimer);
    scripted.command(main(), command_id::kQuit);
    EXPECT_TRUE(scripted.window_exists(main()));
    return NoticeAnswer::Ok;
  });
  s.report = report_of(game);
  s.request.state_path = game / "qel-game" / "launcher.json";
  ui.command(main(), command_id::kPlay);  // its warning box is open meanwhile
  EXPECT_EQ(s.animation.selected, 0u);
  // The count is back at zero, so the messages turned away inside the box left no borrow behind.
  EXPECT_EQ(host->borrow_counter, 0);
}

}  // namespace qel_game::launcher::native::window_state_test
