/*
 * Drives the launcher step through its Services table, over folders in a temporary directory, and
 * compares each outcome as text. In the LauncherStartup fixture the services are lambdas that read
 * the fixture's members when called, so a test can change the request, the damaged folders or the
 * window's steps and simply run again. The same members record which folders were validated and
 * how many windows were made. The InstalledCopy fixture takes the process's own services instead
 * and really starts a shell script, whose output files show the arguments and working folder it
 * received.
 */
#include "qel_game/launcher/launcher_startup.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "qel_game/launcher/native/window_state.hpp"
#include "qel_game/setup/validation/digest.hpp"
#include "qel_game/setup/validation/manifest.hpp"
#include "testkit/installation_writer.hpp"
#include "testkit/launcher_doubles.hpp"
#include "testkit/launcher_state_writer.hpp"
#include "testkit/launcher_window_fixture.hpp"
#include "testkit/process.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::launcher_startup::launcher_startup_test {

namespace {

namespace fs = std::filesystem;
using setup::validation::IssueSeverity;
using setup::validation::ValidationReport;
using testkit::report_of;
using testkit::ScriptedUi;
using Lines = std::vector<std::string>;

constexpr std::uint16_t kPlay = launcher::native::command_id::kPlay;

// Turns the variant into one string so that a failed comparison prints the whole outcome. The last
// line takes whatever is neither Play nor Quit for a Failure; a fourth alternative would make
// std::get throw there.
std::string outcome_text(const Outcome& outcome) {
  if (const auto* play = std::get_if<Play>(&outcome)) return "play " + play->data_dir.string();
  if (std::holds_alternative<Quit>(outcome)) return "quit";
  return "failure " + std::get<Failure>(outcome).text;
}

// prepare() over folders the test makes and judges, with the scripted window layer.
class LauncherStartup : public ::testing::Test {
 protected:
  // The lambdas capture `this` and look at the members on each call, so assignments made in a test
  // body after construction still take effect.
  LauncherStartup() {
    fs::create_directories(game);
    testkit::write_text(game / "qel-game", "#!/bin/sh\n");
    services.executable_path = [this]() -> std::expected<Path, std::error_code> { return executable; };
    services.default_state_path = [this] { return dir / "default" / "launcher.json"; };
    services.candidates = [this] { return candidates; };
    // Records the path exactly as it was handed over, before any verdict. Tests rely on this to
    // tell a folder checked as given from one checked in canonical form.
    services.validate = [this](const Path& folder) {
      validated.push_back(folder);
      return verdict(folder);
    };
    services.banner = [] { return testkit::small_banner(); };
    // Each window gets its own copy of `steps`, so the same script serves several runs until a
    // test replaces it. Ownership goes to the caller and `ui` is only a borrowed pointer: it may
    // be used while that window lives, for instance by a wrapper that sets it up further, but not
    // after the run.
    services.make_ui = [this]() -> std::expected<std::unique_ptr<launcher::LauncherUi>, std::string> {
      ++windows_made;
      auto made = std::make_unique<ScriptedUi>();
      ui = made.get();
      made->steps = steps;
      made->idle_limit = std::chrono::seconds(10);
      return made;
    };
    services.clock = [] { return std::chrono::steady_clock::now(); };
    services.current_directory = [this]() -> std::expected<Path, std::error_code> { return dir.path(); };
    // Starts nothing: the call is noted and reported as successful.
    services.start_process = [this](const Path& program, const std::vector<std::string>& args, const Path& folder)
        -> std::expected<void, std::error_code> {
      started.push_back({program, args, folder});
      return {};
    };
    // The constructor writes no state file here, so a test that doesn't call prefer() begins
    // without saved preferences.
    request.launcher_state = dir / "state" / "launcher.json";
    request.arguments = {"qel-game"};
  }

  Outcome run() { return prepare(request, services); }
  void prefer(const testkit::LauncherStateWriter& file) { testkit::write_text(*request.launcher_state, file.text()); }

  // The window's steps: close it at once, or wait for the first verification and press Play.
  void close_at_once() {
    steps = {[](ScriptedUi& scripted) { scripted.close(scripted.main()); }};
  }
  // One step does all the waiting: it fires the worker timer by hand, pausing 1 ms between rounds,
  // until Play becomes enabled. After 10 seconds it presses Play regardless, so a verification
  // that never finishes can't hang the test. `before_play` runs between the end of the wait and
  // the press, which is where a test can change a folder that has already been checked.
  void play_when_ready(std::function<void()> before_play = {}) {
    steps = {[before_play](ScriptedUi& scripted) {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      const auto* play = scripted.control_labelled("&Play");
      while (!play->enabled && std::chrono::steady_clock::now() < give_up) {
        scripted.fire(scripted.main(), launcher::native::kWorkerTimer);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (before_play) before_play();
      scripted.command(scripted.main(), kPlay);
    }};
  }

  struct Started {
    Path program;
    std::vector<std::string> args;
    Path folder;
  };

  // Must stay ahead of `game` and `executable`: their initialisers use it, and members are
  // initialised in order of declaration.
  testkit::TempDir dir;
  Path game = dir / "game";
  Path executable = game / "qel-game";
  std::vector<Path> candidates;
  // Complete unless named here.
  std::map<Path, ValidationReport> damaged;
  // The lookup goes by the path's spelling, so an entry for "." doesn't cover the same directory
  // under its absolute name. The report's root is replaced with the folder asked about, which lets
  // a report built for "/" stand in for any folder.
  std::function<ValidationReport(const Path&)> verdict = [this](const Path& folder) {
    auto found = damaged.find(folder);
    if (found == damaged.end()) return report_of(folder);
    ValidationReport r = found->second;
    r.root = folder;
    return r;
  };
  std::vector<Path> validated;
  std::deque<ScriptedUi::Step> steps;
  ScriptedUi* ui = nullptr;
  int windows_made = 0;
  std::vector<Started> started;
  Services services;
  Request request;
};

// With the default 212 overlays the severity alone decides: two errors make the report incomplete,
// two warnings leave it complete. Two issues rather than one also let a test see that each gets
// its own line in the failure text.
ValidationReport with_issue(IssueSeverity severity, std::uint64_t overlays = 212) {
  ValidationReport r = report_of("/", overlays);
  r.issues.push_back({"/k/Overlay/0X13XX.OVL", "Checksum mismatch", severity});
  r.issues.push_back({"/k/PRELOAD.DAT", "PRELOAD.DAT too small", severity});
  return r;
}

}  // namespace

TEST_F(LauncherStartup, TheWindowIsSkippedOnlyForACompleteFolderThatMayBeSkipped) {
  struct Case {
    const char* name;
    bool skip_preference;
    std::optional<ValidationReport> executable_folder;  // damaged when given
    bool launcher;
    std::optional<std::uint64_t> smoke_ms;
    bool shown;
  };
  // The second row is the baseline in which the window is skipped. The others each change one
  // thing about it: the preference, the overlay count (211 instead of 212), the issues, or an
  // option that asks for the window.
  const Case cases[] = {
      {"no options", false, std::nullopt, false, std::nullopt, true},
      {"skip preference", true, std::nullopt, false, std::nullopt, false},
      {"skip, 211 overlays", true, report_of("/", 211), false, std::nullopt, true},
      {"skip, an error", true, with_issue(IssueSeverity::Error), false, std::nullopt, true},
      {"skip, warnings only", true, with_issue(IssueSeverity::Warning), false, std::nullopt, false},
      {"--launcher", true, std::nullopt, true, std::nullopt, true},
      {"--launcher-smoke-ms", true, std::nullopt, false, 1, true},
  };
  // All rows share one fixture, so the state file, the damaged folders, both options and the
  // window count are set afresh each time.
  for (const Case& c : cases) {
    prefer(testkit::LauncherStateWriter().skip(c.skip_preference));
    damaged.clear();
    if (c.executable_folder) damaged[game] = *c.executable_folder;
    request.launcher = c.launcher;
    request.launcher_smoke_ms = c.smoke_ms;
    windows_made = 0;
    // Set for the skipping rows too: should a window open there, it closes at once and the count
    // reports it.
    close_at_once();
    const Outcome outcome = run();
    EXPECT_EQ(windows_made, c.shown ? 1 : 0) << c.name;
    EXPECT_EQ(outcome_text(outcome), c.shown ? "quit" : "play " + fs::canonical(game).string()) << c.name;
  }
}

TEST_F(LauncherStartup, NoLauncherPlaysTheRequestedFolderOrSaysWhatIsWrongWithIt) {
  request.no_launcher = true;
  const Path other = dir / "other";
  fs::create_directories(other);
  request.data_dir = other;
  EXPECT_EQ(outcome_text(run()), "play " + fs::canonical(other).string());
  // Both entries have the spelling from the request, although the outcome carries the canonical
  // path.
  EXPECT_EQ(validated, (std::vector<Path>{other, other})) << "decided on it, then checked again before playing";

  damaged[other] = with_issue(IssueSeverity::Error);
  EXPECT_EQ(outcome_text(run()),
            "failure Kalto installation is incomplete or damaged:\n"
            "/k/Overlay/0X13XX.OVL: Checksum mismatch\n"
            "/k/PRELOAD.DAT: PRELOAD.DAT too small");
  // Too few overlays without any issue is still a failure, but there is nothing to list, so the
  // text ends after its heading line.
  damaged[other] = report_of("/", 211);
  EXPECT_EQ(outcome_text(run()), "failure Kalto installation is incomplete or damaged:\n");
  EXPECT_EQ(windows_made, 0);

  // Without --data-dir the executable's folder is the one.
  request.data_dir.reset();
  EXPECT_EQ(outcome_text(run()), "play " + fs::canonical(game).string());
}

TEST_F(LauncherStartup, ADirectDiagnosticRunLooksAtTheCurrentDirectory) {
  // A single diagnostic option is enough to move the decision from the executable's folder to ".",
  // the test process's own working directory. The `current_directory` service, which would give
  // `dir`, isn't what is expected here.
  request.diagnostic.frames = true;
  EXPECT_EQ(outcome_text(run()), "play " + fs::canonical(".").string()) << "complete: no window, whatever the preference";
  EXPECT_EQ(validated.front(), Path("."));
  // The key has to be "." because that is the spelling the decision is made on.
  damaged["."] = report_of("/", 211);
  close_at_once();
  EXPECT_EQ(outcome_text(run()), "quit");
  EXPECT_EQ(windows_made, 1);
}

TEST_F(LauncherStartup, ARequestedFolderAloneIsOnlyTheFirstSuggestion) {
  const Path requested = dir / "requested";
  fs::create_directories(requested);
  request.data_dir = requested;
  // With the skip preference set, only the incomplete executable folder can be the reason for the
  // window.
  prefer(testkit::LauncherStateWriter().skip(true));
  damaged[game] = report_of("/", 211);  // the decision is made on this folder, not on the requested one
  close_at_once();
  EXPECT_EQ(outcome_text(run()), "quit");
  EXPECT_EQ(windows_made, 1);
  ASSERT_GE(validated.size(), 2u);
  EXPECT_EQ(validated[0], game);
  EXPECT_EQ(validated[1], fs::canonical(requested)) << "the suggestion search starts with it";
}

TEST(SuggestedInstallation, LooksAtSixtyFourFoldersAndValidatesEachOnce) {
  testkit::TempDir dir;
  std::vector<Path> folders;
  for (int i = 0; i < 70; ++i) {
    folders.push_back(dir / fmt::format("f{}", i));
    fs::create_directories(folders.back());
  }
  // After both insertions the list runs f0, f0/., missing, f1, f2 and so on. The first 64 entries
  // therefore end at f61 (3 + 61), and taking away the repeat and the missing folder leaves 62
  // validations, f0 to f61. Skipped entries still count towards the limit.
  folders.insert(folders.begin() + 1, dir / "f0" / ".");   // the first one again
  folders.insert(folders.begin() + 2, dir / "missing");    // cannot be made canonical
  std::vector<Path> validated;
  const auto incomplete = [&](const Path& folder) {
    validated.push_back(folder);
    return report_of(folder, 211);
  };
  EXPECT_FALSE(suggested_installation(folders, incomplete));
  EXPECT_EQ(validated.size(), 62u) << "64 looked at, two of them skipped";
  EXPECT_EQ(validated.back(), fs::canonical(dir / "f61"));

  // The first complete one wins, in canonical form.
  validated.clear();
  const Path complete = fs::canonical(dir / "f3");
  const auto judge = [&](const Path& folder) {
    validated.push_back(folder);
    return report_of(folder, folder == complete ? 212 : 211);
  };
  EXPECT_EQ(suggested_installation(folders, judge), complete);
  // f0 to f3: the search stops at the first complete folder, and the repeat and the missing one
  // never reach the validator.
  EXPECT_EQ(validated.size(), 4u);
}

TEST_F(LauncherStartup, TheWindowsChoiceDecidesTheOutcome) {
  // Closed with the title bar: no game.
  close_at_once();
  EXPECT_EQ(outcome_text(run()), "quit");

  // Play on a ready installation.
  play_when_ready();
  EXPECT_EQ(outcome_text(run()), "play " + fs::canonical(game).string());
  // The test wrote no state file itself, so the folder found here was saved by the launcher step.
  EXPECT_EQ(launcher_preferences::LauncherPreferences::load(*request.launcher_state).data_dir, game);

  // Play on a folder that was damaged after its check: an error, not the game.
  play_when_ready([this] { damaged[game] = with_issue(IssueSeverity::Error); });
  EXPECT_TRUE(outcome_text(run()).starts_with("failure Kalto installation is incomplete or damaged:\n/k/"));
}

TEST_F(LauncherStartup, ASmokeRunClosesByItself) {
  // No steps are scripted, so nothing but the elapsed time closes the window. Only the lower bound
  // is checked, since a loaded machine may take longer.
  request.launcher_smoke_ms = 300;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome_text(run()), "quit");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST_F(LauncherStartup, FailuresBeforeAndAroundTheWindow) {
  services.executable_path = []() -> std::expected<Path, std::error_code> {
    return std::unexpected(std::make_error_code(std::errc::permission_denied));
  };
  EXPECT_EQ(outcome_text(run()), "failure " + std::make_error_code(std::errc::permission_denied).message());

  // An executable without a folder.
  services.executable_path = []() -> std::expected<Path, std::error_code> { return Path("qel-game"); };
  request.no_launcher = true;
  EXPECT_EQ(outcome_text(run()),
            "failure Cannot locate the executable directory. Use --data-dir <folder> for a direct diagnostic run.");
  request.no_launcher = false;
  EXPECT_EQ(outcome_text(run()), "failure Cannot determine the executable directory");

  services.executable_path = [this]() -> std::expected<Path, std::error_code> { return executable; };
  services.banner = []() -> std::expected<launcher::header_animation::HeaderAnimation, std::string> {
    return std::unexpected(std::string("Launcher animation atlas has no palette"));
  };
  windows_made = 0;
  EXPECT_EQ(outcome_text(run()), "failure Launcher animation atlas has no palette");
  // A banner that can't be loaded ends the step before the window layer is asked for anything.
  EXPECT_EQ(windows_made, 0);

  services.banner = [] { return testkit::small_banner(); };
  const auto make_scripted = services.make_ui;
  // The saved factory has to run first, because it is what points `ui` at the new window. Here the
  // window layer exists but creating the window fails; further down the layer itself can't be
  // made. Both reasons end up in the same sentence.
  services.make_ui = [make_scripted, this]() {
    auto made = make_scripted();
    ui->create_failure = "No OpenGL support in video driver";
    return made;
  };
  EXPECT_EQ(outcome_text(run()), "failure Cannot create launcher window (No OpenGL support in video driver)");
  services.make_ui = []() -> std::expected<std::unique_ptr<launcher::LauncherUi>, std::string> {
    return std::unexpected(std::string("x11 not available"));
  };
  EXPECT_EQ(outcome_text(run()), "failure Cannot create launcher window (x11 not available)");
}

// A smoke run given --snapshot saves the main window's last picture as a PNG
// when the window closes; without a picture it fails plainly; a snapshot
// outside a smoke run belongs to the game, not to the launcher.
TEST_F(LauncherStartup, ASmokeRunsSnapshotIsTheWindowsLastPicture) {
  close_at_once();
  const Path png = dir / "launcher.png";
  // Far longer than the test needs: the scripted step closes the window, not this limit.
  request.launcher_smoke_ms = 60'000;
  request.snapshot = png;
  // A copy of the factory as it is now, used below to get a window without a picture again.
  const auto plain = services.make_ui;
  services.make_ui = [plain, this]() {
    auto made = plain();
    // A picture 2 wide and 1 high, at four bytes a pixel, hence the eight values.
    ui->drawn = qel_render::CapturedFrame{{255, 0, 0, 255, 0, 0, 255, 255}, 2, 1};
    return made;
  };
  // The double hands its picture back only once it was asked to keep pictures.
  EXPECT_EQ(outcome_text(run()), "quit");
  const std::string written = testkit::read_text(png);
  // A PNG file opens with an eight-byte signature that has the letters PNG at offsets 1 to 3.
  ASSERT_GE(written.size(), 8u);
  EXPECT_EQ(written.substr(1, 3), "PNG");

  // Removed so that the later checks for the file's absence speak for their own runs.
  fs::remove(png);
  const auto drawing = services.make_ui;
  services.make_ui = plain;
  EXPECT_EQ(outcome_text(run()), "failure Cannot save the launcher snapshot: the window drew no picture");
  EXPECT_FALSE(fs::exists(png));

  services.make_ui = drawing;
  request.launcher_smoke_ms.reset();
  // Keeps the window opening now that the smoke time is gone; the snapshot path is still set and
  // must be left alone.
  request.launcher = true;
  EXPECT_EQ(outcome_text(run()), "quit");
  EXPECT_FALSE(fs::exists(png));
}

TEST(HandOver, ArgumentsLoseTheDataFolderAndKeepTheirPathsAbsolute) {
  struct Case {
    Lines in;
    Lines out;
  };
  // In the first row the program, "--data-dir X" and "--no-launcher" go, "cfg/l.json" becomes
  // "/work/cfg/l.json", "--frames 5" passes untouched and "--launcher" is added at the end. The
  // rows also cover both spellings, "--name value" and "--name=value", absolute paths that stay as
  // they are, and an option at the end with its value missing: --data-dir is still dropped,
  // --launcher-state is kept as it stands.
  const Case cases[] = {
      {{"qel-game", "--data-dir", "X", "--frames", "5", "--launcher-state=cfg/l.json", "--no-launcher"},
       {"--frames", "5", "--launcher-state=/work/cfg/l.json", "--launcher"}},
      {{"qel-game", "--launcher", "--vtol-trace", "t.jsonl", "--launcher-state", "/abs/l.json"},
       {"--launcher", "--vtol-trace", "/work/t.jsonl", "--launcher-state", "/abs/l.json"}},
      {{"qel-game", "--data-dir=X", "--vtol-trace=v", "--data-dir"}, {"--vtol-trace=/work/v", "--launcher"}},
      {{"qel-game", "--launcher-state"}, {"--launcher-state", "--launcher"}},
      {{}, {"--launcher"}},
  };
  for (const Case& c : cases) EXPECT_EQ(hand_over_arguments(c.in, "/work"), c.out) << fmt::format("{}", fmt::join(c.in, " "));
}

class InstalledCopy : public ::testing::Test {
 protected:
  // F: a complete installation whose manifest lists the copy P, a script
  // that writes down its arguments and its working folder.
  InstalledCopy() {
    testkit::InstallationWriter().write(folder);
    // The arguments are written first, and the working folder goes to a temporary name that is
    // then renamed. Once the .cwd file exists, both records are complete and can be read.
    testkit::write_text(program,
                        "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\npwd > \"$0.cwd.tmp\"\n"
                        "mv \"$0.cwd.tmp\" \"$0.cwd\"\n");
    fs::permissions(program, fs::perms::owner_all);
    // Has to follow the writing of the script, whose size and digest go into the manifest.
    record_in_manifest();
    request.arguments = {"qel-game", "--data-dir", "X", "--frames", "5", "--launcher-state=cfg/l.json",
                         "--no-launcher"};
    services = process_services();
    // The one service replaced: relative paths in the arguments are to resolve against `from`,
    // wherever the test itself runs.
    services.current_directory = [this]() -> std::expected<Path, std::error_code> { return from; };
  }

  // A void function of its own because ASSERT_TRUE returns on failure, which a constructor doesn't
  // allow.
  void record_in_manifest() {
    const auto digest = setup::validation::digest_file(program);
    ASSERT_TRUE(digest);
    const setup::validation::InstallManifest manifest{
        setup::validation::kManifestVersion, "test", {{"qel-game", digest->bytes, digest->sha256}}};
    ASSERT_TRUE(setup::validation::write_manifest(folder, manifest));
  }

  // What the script wrote, once it has run.
  std::optional<std::pair<std::string, std::string>> ran() {
    // The script runs as a separate process, so its result is polled for. An empty optional means
    // nothing appeared within 10 seconds.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(dir / "F" / "qel-game.cwd") && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!fs::exists(dir / "F" / "qel-game.cwd")) return std::nullopt;
    return std::pair{testkit::read_text(dir / "F" / "qel-game.args"), testkit::read_text(dir / "F" / "qel-game.cwd")};
  }

  testkit::TempDir dir;
  Path folder = dir / "F";
  Path program = folder / "qel-game";
  Path from = dir / "D";
  Request request;
  Services services;
};

TEST_F(InstalledCopy, StartsInItsFolderWithThisRunsArguments) {
  EXPECT_EQ(outcome_text(hand_over(program, request, services)), "quit");
  const auto record = ran();
  ASSERT_TRUE(record);
  // The state path is resolved against the folder this run came from, not the one the copy is
  // started in; left relative, it would point somewhere else there.
  EXPECT_EQ(record->first, "--frames\n5\n--launcher-state=" + (from / "cfg/l.json").string() + "\n--launcher\n");
  EXPECT_EQ(record->second, fs::canonical(folder).string() + "\n");
}

TEST_F(InstalledCopy, AProgramThatDiffersFromTheManifestIsNotStarted) {
  // The manifest still holds the first script's digest. This script would leave a .cwd file if it
  // ran, which the end of the test looks for.
  testkit::write_text(program, "#!/bin/sh\ntouch \"$0.cwd\"\n");
  // Keeps the file executable, so the refusal can't be put down to its permissions.
  fs::permissions(program, fs::perms::owner_all);
  EXPECT_EQ(outcome_text(hand_over(program, request, services)),
            "failure Could not open the installed launcher at " + program.string() +
                ": it differs from the installation manifest");
  // Nor one the manifest does not list.
  const Path other = folder / "other";
  fs::copy_file(program, other);
  EXPECT_EQ(outcome_text(hand_over(other, request, services)),
            "failure Could not open the installed launcher at " + other.string() +
                ": it differs from the installation manifest");
  // Gives a script started by mistake time to leave its file before its absence is taken as proof.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(folder / "qel-game.cwd"));
  EXPECT_FALSE(fs::exists(folder / "other.cwd"));
}

TEST_F(InstalledCopy, TheInstalledFolderMustStillBeComplete) {
  // One overlay fewer is enough for a refusal, even though the program itself still matches the
  // manifest.
  fs::remove(folder / "Overlay" / "0X13XX.OVL");
  EXPECT_EQ(outcome_text(hand_over(program, request, services)),
            "failure The installed launcher directory no longer has complete game data. Reopen setup to repair it.");
  EXPECT_EQ(outcome_text(hand_over("qel-game", request, services)),
            "failure Installed launcher has no parent directory");
}

TEST_F(InstalledCopy, AProgramThatCannotBeStartedSaysWhy) {
  // Only the permissions change, not the bytes, so the program still matches its manifest entry
  // and the error comes from the attempt to start it.
  fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write);
  record_in_manifest();
  EXPECT_EQ(outcome_text(hand_over(program, request, services)),
            "failure Could not open the installed launcher at " + program.string() + ": " +
                std::make_error_code(std::errc::permission_denied).message());
}

}  // namespace qel_game::launcher_startup::launcher_startup_test
