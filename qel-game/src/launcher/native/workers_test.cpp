/*
 * Tests how worker events change the launcher window: its status line, controls, boxes, busy state
 * and closing. The window tests start a verification or put an event in the channel by hand, then
 * fire the worker timer, because an event shows only once a tick has taken it from the channel.
 * Time is the fixture's own `now`, so timed behaviour is stepped exactly. The last three tests use
 * no window: one destroys the channel's receiver, and two call extraction_job directly on the
 * test's thread and read the outcome it returns.
 */
#include "qel_game/launcher/native/workers.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "qel_core/fatal.hpp"
#include "testkit/bin_cue_disc.hpp"
#include "testkit/game_disc.hpp"
#include "testkit/installation_writer.hpp"
#include "testkit/launcher_window_fixture.hpp"

namespace qel_game::launcher::native::workers_test {

namespace {

namespace fs = std::filesystem;
using setup::install::SetupOutcome;
using setup::install::SetupProgress;
using setup::validation::IssueSeverity;
using testkit::report_of;

// Adds to the window fixture a way to feed the window an event without running a worker. A test
// that needs the window to believe a worker is running sets the busy state itself before it
// delivers.
class LauncherWorkers : public testkit::LauncherWindowFixture {
 protected:
  // Sends `event` as a worker would and lets one tick handle it.
  void deliver(WorkerEvent event) {
    // A failed ASSERT in a helper returns only from the helper, so the calling test would go on
    // without the tick; its own checks then fail as well.
    ASSERT_TRUE(state().events_sender.send(std::move(event)));
    ui.fire(main(), kWorkerTimer);
  }
  // The count of 217 is arbitrary but fixed, and comes back in the completion box as "Wrote 217
  // files to".
  SetupOutcome outcome_in(const fs::path& destination, ValidationReport report) {
    SetupOutcome outcome;
    outcome.destination = destination;
    outcome.report = std::move(report);
    outcome.files_written = 217;
    return outcome;
  }
};

}  // namespace

// The busy state and the status text are checked before any tick, and the report and the cleared
// status after until_idle. With `announce` false the report goes to the report field alone, so the
// list of notices stays empty.
TEST_F(LauncherWorkers, TheFirstVerificationShowsItsReportWithoutABox) {
  WindowState& s = open();
  s.verify(false);
  EXPECT_TRUE(s.busy);
  EXPECT_FALSE(enabled(s.controls.play));
  EXPECT_EQ(text(s.controls.status), "Checking PRELOAD.DAT, every overlay and the soundtrack...");
  until_idle();
  EXPECT_FALSE(s.worker);
  EXPECT_EQ(text(s.controls.status), "");
  EXPECT_TRUE(text(s.controls.report_field).starts_with("Game files: ready. Checked 212 overlays."));
  EXPECT_TRUE(ui.notices.empty());
  EXPECT_TRUE(enabled(s.controls.play));
  EXPECT_EQ(ui.focused, s.controls.play);
  EXPECT_EQ(ui.windows.at(main()).height, 358);
}

// Each case differs from the first in one respect. With 212 overlays the report is ready, and a
// music warning alone keeps the Information icon; with 211 it is not ready and the icon becomes
// Warning.
TEST_F(LauncherWorkers, AnAnnouncedVerificationEndsInABoxWhoseIconFollowsTheReport) {
  struct Case {
    const char* name;
    std::uint64_t overlays;
    bool music_warning;
    NoticeIcon icon;
  };
  const Case cases[] = {{"ready", 212, false, NoticeIcon::Information},
                        {"only a music warning", 212, true, NoticeIcon::Information},
                        {"not ready", 211, false, NoticeIcon::Warning}};
  for (const Case& c : cases) {
    // The lambda runs on the worker's thread and holds `c` by reference. That holds up because
    // until_idle waits for the worker before the loop moves to the next case.
    validate = [&c](const fs::path& folder) {
      ValidationReport r = report_of(folder, c.overlays);
      if (c.music_warning) r.issues.push_back({folder / "cdaudio", "Missing cdaudio music directory. See Options.",
                                               IssueSeverity::Warning});
      return r;
    };
    ui.notices.clear();
    WindowState& s = open();
    s.verify(true);
    until_idle();
    ASSERT_EQ(ui.notices.size(), 1u) << c.name;
    EXPECT_EQ(ui.notices[0].caption, "QEL file verification");
    EXPECT_EQ(ui.notices[0].owner, main());
    EXPECT_EQ(ui.notices[0].icon, c.icon) << c.name;
    EXPECT_EQ(ui.notices[0].text, popup_description(*s.report));
  }
}

// A total of 0 leaves the count out, giving "Reading disc: PRELOAD.DAT", while 3 of 4 is shown as
// "Installing (3/4): ...".
TEST_F(LauncherWorkers, ProgressShowsInTheStatusLine) {
  WindowState& s = open();
  deliver({WorkerEvent::Progress{SetupProgress{"Reading disc", "PRELOAD.DAT", 0, 0}}});
  EXPECT_EQ(text(s.controls.status), "Reading disc: PRELOAD.DAT");
  deliver({WorkerEvent::Progress{SetupProgress{"Installing", "Overlay/0X13XX.OVL", 3, 4}}});
  EXPECT_EQ(text(s.controls.status), "Installing (3/4): Overlay/0X13XX.OVL");
  // One tick takes every event already queued, in order.
  for (std::uint64_t i = 1; i <= 10000; ++i)
    ASSERT_TRUE(s.events_sender.send({WorkerEvent::Progress{SetupProgress{"Copying", "f", i, 10000}}}));
  // A single tick has to empty the queue. Were only one event taken per tick, the line would read
  // "Copying (1/10000): f" and the receiver would still hold 9999 events.
  ui.fire(main(), kWorkerTimer);
  EXPECT_EQ(text(s.controls.status), "Copying (10000/10000): f");
  EXPECT_FALSE(s.events_receiver.try_receive());
  // Once a close is asked for, progress is no longer shown.
  s.busy = true;
  // The busy flag goes with this one: a pending close waits while the window is busy, so the
  // window is still there to have its status line read after the tick.
  s.close_requested = true;
  deliver({WorkerEvent::Progress{SetupProgress{"Later", "x", 1, 2}}});
  EXPECT_EQ(text(s.controls.status), "Copying (10000/10000): f");
}

// Covers the three ways a job can break off: a fatal stop, a standard exception and a thrown value
// of another type. All must end in the same box and text, with the cause left out, and return the
// window to an idle state with its options enabled.
TEST_F(LauncherWorkers, AWorkerThatFaultsEndsInTheSetupBoxAndTheLauncherStaysUsable) {
  EXPECT_EQ(kFaultText.size(), 120u);
  // The explicit return types are needed. None of these bodies returns a value, so the deduced
  // type would be void, which does not convert to a function yielding a ValidationReport.
  const std::function<ValidationReport(const fs::path&)> faults[] = {
      [](const fs::path&) -> ValidationReport { qel_core::fatal_stop("a report must name its root"); },
      [](const fs::path&) -> ValidationReport { throw std::runtime_error("out of luck"); },
      [](const fs::path&) -> ValidationReport { throw 7; },
  };
  for (const auto& fault : faults) {
    validate = fault;
    ui.notices.clear();
    WindowState& s = open();
    // Asking for no announcement silences only the report; a fault still raises its box.
    s.verify(false);
    until_idle();
    ASSERT_EQ(ui.notices.size(), 1u);
    EXPECT_EQ(ui.notices[0].caption, "QEL setup");
    EXPECT_EQ(ui.notices[0].text, kFaultText);
    EXPECT_EQ(ui.notices[0].icon, NoticeIcon::Error);
    EXPECT_EQ(text(s.controls.status), "Setup could not complete. Your source image was not changed.");
    EXPECT_FALSE(s.report);
    EXPECT_FALSE(s.busy);
    EXPECT_TRUE(enabled(s.controls.options));
    EXPECT_TRUE(open_now());
  }
}

// Keeps a verification waiting for as long as the test likes and shows that the ticks meanwhile
// return at once instead of joining or waiting for the worker.
TEST_F(LauncherWorkers, AWorkerHeldOnALatchNeverStopsTheBanner) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The shared future is captured by copy because a std::function needs a copyable target, which a
  // plain future would not give.
  validate = [released](const fs::path& folder) {
    released.wait();
    return report_of(folder);
  };
  WindowState& s = open();
  s.verify(false);
  // Timer 1 finds nothing to do and returns; timer 2 moves the banner on.
  for (std::uint64_t frame = 1; frame <= 8; ++frame) {
    ui.fire(main(), kWorkerTimer);
    now += std::chrono::milliseconds(20);
    ui.fire(main(), kBannerTimer);
    // Eight steps of 20 ms go twice round the four banner frames: 1, 2, 3, 0, 1, 2, 3, 0.
    EXPECT_EQ(s.animation.selected, frame % 4);
    EXPECT_TRUE(s.busy);
  }
  // Must come before until_idle, as the worker cannot finish until the latch opens. The loop above
  // uses EXPECT rather than ASSERT, so a failure there still reaches this line.
  release.set_value();
  until_idle();
  EXPECT_TRUE(s.report);
}

// A failure while files are changing makes the earlier report stale, so it must go and the folder
// be checked afresh. The test first applies a report, so that there is one to drop.
TEST_F(LauncherWorkers, AFailedChangeOfFilesDropsTheReportAndChecksAgainSilently) {
  WindowState& s = open();
  s.apply_report(report_of(game));
  s.files_changing = true;
  s.set_busy(true);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Holding the follow-up verification on a latch makes the state in between visible: no report,
  // play disabled, busy again and the checking text in the status line.
  validate = [released](const fs::path& folder) {
    released.wait();
    return report_of(folder);
  };
  deliver({WorkerEvent::Failed{"Cannot open disc image E:\\Image.cue"}});
  ASSERT_EQ(ui.notices.size(), 1u);
  EXPECT_EQ(ui.notices[0].text, "Cannot open disc image E:\\Image.cue");
  EXPECT_EQ(ui.notices[0].icon, NoticeIcon::Error);
  EXPECT_FALSE(s.report);
  EXPECT_FALSE(enabled(s.controls.play));
  // The verification that follows has started and says so.
  EXPECT_TRUE(s.busy);
  EXPECT_FALSE(s.files_changing);
  EXPECT_EQ(text(s.controls.status), "Checking PRELOAD.DAT, every overlay and the soundtrack...");
  release.set_value();
  until_idle();
  EXPECT_TRUE(s.report);
  // Still the one box from the failure, so the second check ended without announcing itself.
  EXPECT_EQ(ui.notices.size(), 1u);
}

// The hand-over case: a ready report, a full setup rather than music only, and a folder other than
// the executable's own. The window closes and leaves an OpenInstalled selection naming the program
// in the destination.
TEST_F(LauncherWorkers, ASetupIntoAnotherFolderHandsOverToTheCopyInstalledThere) {
  const fs::path other = dir / "Install";
  fs::create_directories(other);
  WindowState& s = open();
  s.set_busy(true);
  SetupOutcome outcome = outcome_in(other, report_of(other));
  outcome.backup = other / "kalto-backups" / "20250101";
  outcome.notes = {"Track 5 skipped", "Music partly installed"};
  const std::string popup = popup_description(outcome.report);
  deliver({WorkerEvent::Finished{outcome, false}});
  ASSERT_EQ(ui.notices.size(), 1u);
  EXPECT_EQ(ui.notices[0].caption, "QEL setup complete");
  EXPECT_EQ(ui.notices[0].icon, NoticeIcon::Information);
  // Pins the order of the parts: file count and folder, the report's description, the backup
  // folder, the notes one to a line, and last the sentence about the launcher that will open.
  EXPECT_EQ(ui.notices[0].text,
            "Wrote 217 files to " + other.string() + ".\n\n" + popup + "\n\nPrevious files were preserved in " +
                (other / "kalto-backups" / "20250101").string() +
                ".\n\nTrack 5 skipped\nMusic partly installed\n\nThe launcher installed in this folder will now open. "
                "Saves will stay beside that executable.");
  EXPECT_FALSE(open_now());
  ASSERT_TRUE(s.selection);
  EXPECT_EQ(*s.selection, (LaunchSelection{LaunchSelection::Kind::OpenInstalled, other / "qel-game"}));
}

// Each case breaks just one condition of the hand-over: 211 overlays make the report not ready,
// the second is music only, and the third installs into the executable's own folder. The window
// then stays open without a selection, yet the data folder still moves to the destination.
TEST_F(LauncherWorkers, NoHandOverWithoutAReadyReportForAnotherFolder) {
  const fs::path other = dir / "Install";
  fs::create_directories(other);
  struct Case {
    const char* name;
    fs::path destination;
    std::uint64_t overlays;
    bool music_only;
  };
  const Case cases[] = {{"not ready", other, 211, false},
                        {"music only", other, 212, true},
                        {"the executable's own folder", game, 212, false}};
  for (const Case& c : cases) {
    ui.notices.clear();
    WindowState& s = open();
    s.set_busy(true);
    deliver({WorkerEvent::Finished{outcome_in(c.destination, report_of(c.destination, c.overlays)), c.music_only}});
    ASSERT_EQ(ui.notices.size(), 1u) << c.name;
    EXPECT_FALSE(ui.notices[0].text.ends_with("Saves will stay beside that executable.")) << c.name;
    EXPECT_TRUE(open_now()) << c.name;
    EXPECT_FALSE(s.selection) << c.name;
    EXPECT_EQ(text(s.controls.status), "Setup complete.");
    EXPECT_EQ(s.data_folder, c.destination);
  }
}

TEST_F(LauncherWorkers, AClosedWindowShowsNoBoxesAndHandsOverNothing) {
  const fs::path other = dir / "Install";
  fs::create_directories(other);
  WindowState& s = open();
  s.set_busy(true);
  // The window is busy, so this only asks for a close; it takes effect after the next event has
  // been handled.
  ui.close(main());
  deliver({WorkerEvent::Finished{outcome_in(other, report_of(other)), false}});
  EXPECT_TRUE(ui.notices.empty());
  EXPECT_FALSE(s.selection);
  EXPECT_FALSE(open_now()) << "closed at the end of the tick that handled the last event";
}

// The limit is inclusive: at 4999 ms the window stays, at 5000 ms the close is requested. As the
// window is busy by then, it closes only once the report has been delivered, and that report shows
// no box although it asks to be announced.
TEST_F(LauncherWorkers, ASmokeRunClosesOnceItsTimeHasPassedAndNoWorkerRuns) {
  request.smoke_duration = std::chrono::milliseconds(5000);
  WindowState& s = open();
  now += std::chrono::milliseconds(4999);
  ui.fire(main(), kWorkerTimer);
  EXPECT_TRUE(open_now());
  s.set_busy(true);
  now += std::chrono::milliseconds(1);
  ui.fire(main(), kWorkerTimer);
  EXPECT_TRUE(open_now()) << "a worker still runs";
  EXPECT_TRUE(s.close_requested);
  deliver({WorkerEvent::Report{report_of(game), true}});
  EXPECT_FALSE(open_now());
  EXPECT_TRUE(ui.notices.empty());
  EXPECT_FALSE(s.selection);
}

// Every copy of a sender shares the one channel, so destroying the receiver makes send return
// false on both the copy and the first sender. A worker that outlives its window thus learns that
// nobody listens without being stopped by it.
TEST(WorkerEvents, AnEventForAWindowThatHasGoneIsDropped) {
  auto [sender, receiver] = event_channel();
  const EventSender copy = sender;
  EXPECT_TRUE(copy.send({WorkerEvent::Failed{"one"}}));
  ASSERT_TRUE(receiver.try_receive());
  // An empty channel answers at once; try_receive does not wait for a sender.
  EXPECT_FALSE(receiver.try_receive());
  { EventReceiver gone = std::move(receiver); }
  EXPECT_FALSE(copy.send({WorkerEvent::Failed{"two"}}));
  EXPECT_FALSE(sender.send({WorkerEvent::Failed{"three"}}));
}

TEST_F(LauncherWorkers, TheSoundtrackJobExtractsIntoTheInstallationAndSaysHowFarItIs) {
  testkit::InstallationWriter().write(dir / "install");
  // Three raw sectors of 2352 bytes, 7056 in all, form the one audio track. The game data is track
  // 1, so the soundtrack file is track02.wav.
  const std::vector<std::vector<std::uint8_t>> audio{std::vector<std::uint8_t>(3 * 2352, 7)};
  const auto disc = testkit::write_bin_cue(dir.path(), "Kalto", testkit::game_disc(), testkit::RawMode::Mode1, audio);
  auto [sender, receiver] = event_channel();
  // The job returns its last event instead of sending it, so the channel holds only what came
  // before. The receiver stays alive here so that the progress can be counted afterwards.
  auto outcome = extraction_job(disc.sheet, dir / "install")(sender);
  ASSERT_TRUE(outcome) << outcome.error();
  const auto* finished = std::get_if<WorkerEvent::Finished>(&outcome->value);
  ASSERT_TRUE(finished);
  EXPECT_TRUE(finished->music_only);
  EXPECT_EQ(finished->outcome.report.music.found(), 1u);
  EXPECT_TRUE(fs::exists(dir / "install" / "cdaudio" / "track02.wav"));
  std::size_t progress = 0;
  while (auto event = receiver.try_receive()) progress += std::holds_alternative<WorkerEvent::Progress>(event->value);
  EXPECT_GT(progress, 0u);
}

TEST_F(LauncherWorkers, TheSoundtrackJobReportsItsOpeningFailure) {
  const auto job = extraction_job(dir / "missing.cue", game);
  // The receiving half of the pair is destroyed at the end of this statement. The failure must
  // therefore arrive as the job's return value, and its text must name the image.
  const EventSender sender = event_channel().first;
  auto outcome = job(sender);
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().find("missing.cue"), std::string::npos) << outcome.error();
}

}  // namespace qel_game::launcher::native::workers_test
