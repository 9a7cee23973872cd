/*
 * Runs play() in-process against doubles, so exit codes, standard error, error boxes, crash logs
 * and the run request can be checked without a real game. A test sets the launcher, game or
 * probe_failure field of a PlayRun, calls its play() with a command line, then reads the result
 * fields that the service lambdas filled in. Command-line parsing and build_probe_run are the real
 * ones, so the request a test sees went through the whole path from text options to main loop.
 * Files go to the temporary folder of that PlayRun, which keeps one run's logs apart from
 * another's.
 */
#include "qel_game/main/play/play.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "qel_core/fatal.hpp"
#include "qel_game/main/run_diagnostics.hpp"
#include "testkit/process.hpp"
#include "testkit/std_capture.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::play::play_test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Drops the line ends. A final newline adds no empty last line, so "a\nb\n" gives {"a", "b"} and
// empty text gives an empty list; the size checks below count on that.
Lines lines_of(const std::string& text) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A run of play() with doubles for everything it reaches outside itself.
struct PlayRun {
  // Must be declared before logs, whose initialiser uses it; members are initialised in
  // declaration order.
  testkit::TempDir dir;
  // Only the path is set here, the folder is not created. A test can therefore tell from its
  // existence whether the run wrote anything there.
  Path logs = dir / "logs";
  // By default the launcher says to play with the data folder "data". That value comes back in the
  // request's data_dir and as "--data-dir data" in the recorded arguments.
  launcher_startup::Outcome launcher = launcher_startup::Play{"data"};
  std::function<RunOutcome(RunRequest&)> game = [](RunRequest&) { return RunOutcome(); };
  std::optional<RunFailure> probe_failure;

  // What the run did.
  std::optional<RunRequest> request;
  Lines boxes;
  int crash_report_passes = 0;
  // Neither 0 nor 1, the codes the tests expect, so a run that did not return cannot pass for one
  // that did.
  int exit_code = -1;
  std::string err;

  // The service lambdas capture this PlayRun and write into its fields, so it must stay in place
  // until the call returns. Results are collected, not reset: boxes and crash_report_passes would
  // add up over two calls, which is why the tests use a new PlayRun for every run.
  int play(Lines args) {
    auto cli = parse_command_line(args);
    EXPECT_TRUE(cli.has_value()) << (cli ? "" : cli.error().err);
    Services services;
    // The program name goes first, as in a real argument vector. It is also the first entry of the
    // arguments a recording stores.
    services.arguments = {"qel-game"};
    services.arguments.insert(services.arguments.end(), args.begin(), args.end());
    services.logs_folder = logs;
    services.launcher = [this](const Cli&) { return launcher; };
    services.probe_run = [this](const ProbeRunInputs& inputs) -> std::expected<probe::ProbeRun, RunFailure> {
      // A set failure returns before the real builder is reached, and the game is then not
      // started, which leaves request empty.
      if (probe_failure) return std::unexpected(*probe_failure);
      return build_probe_run(inputs);
    };
    services.run_game = [this](RunRequest r) {
      // Stored before the game double runs, so the request can still be examined when the double
      // fails or throws. The double works on the stored copy.
      request.emplace(std::move(r));
      return game(*request);
    };
    services.show_error = [this](const std::string& text) { boxes.push_back(text); };
    services.send_crash_reports = [this](const Cli&, const Path&) { ++crash_report_passes; };
    // The capture spans just the call to play(), and it is stopped before its text is read.
    testkit::StdCapture console;
    exit_code = qel_game::play::play(std::move(*cli), std::move(services));
    console.stop();
    err = console.err();
    return exit_code;
  }

  // The crash logs the run left in `folder`.
  Lines crash_logs(const Path& folder) const {
    Lines found;
    // A missing folder counts as holding no crash logs, since runs without one need not create it.
    if (!fs::exists(folder)) return found;
    for (const auto& name : testkit::file_names(folder)) {
      // Full paths are returned, so they can be compared directly with the paths in the printed
      // messages and boxes.
      if (name.starts_with("qel-crash-log-")) found.push_back((folder / name).string());
    }
    return found;
  }
};

// One message with two causes. The console shows the message alone, while the crash log adds a
// "caused by" line for both causes in this order.
RunOutcome fails(RunRequest&) { return std::unexpected(RunFailure{"it broke", {"deeper", "deepest"}}); }

// The program's run has its debug panel and console, not the do-nothing
// diagnostics a test's run starts with.
TEST(Play, TheProgramsRunHasItsDebugPanelAndConsole) {
  const RunRequest request = run_request(Cli{}, Path{}, probe::ProbeRun{});
  EXPECT_NE(dynamic_cast<const RunDiagnostics*>(request.hooks.diagnostics.get()), nullptr);
  EXPECT_EQ(dynamic_cast<const NoDiagnostics*>(RunHooks{}.diagnostics.get()) != nullptr, true);
}

TEST(Play, ReportsHowTheRunEndedNextToTheSessionLog) {
  struct Case {
    std::string_view name;
    std::function<RunOutcome(RunRequest&)> game;
    int exit_code;
    Lines console;  // between the two session-log lines
    // Empty also marks the case as one that must leave no crash log.
    Lines what_failed;
  };
  const Case cases[] = {
      {"success", [](RunRequest&) { return RunOutcome(); }, 0, {}, {}},
      {"failure",
       fails,
       1,
       {"Error: it broke"},
       {"Kalto stopped: it broke", "  caused by: deeper", "  caused by: deepest"}},
      {"fatal stop",
       [](RunRequest&) -> RunOutcome { qel_core::fatal_stop("a task slot must reference an owned wrapper"); },
       1,
       {"Kalto stopped: the game panicked."},
       {"Kalto stopped: the game panicked.", "  caused by: a task slot must reference an owned wrapper"}},
      {"anything thrown",
       [](RunRequest&) -> RunOutcome { throw 42; },
       1,
       {"Kalto stopped: the game panicked."},
       {"Kalto stopped: the game panicked."}},
  };
  for (const Case& c : cases) {
    PlayRun run;
    run.game = c.game;
    // With a session log folder given, the crash log is expected in there too, not in the run's
    // default logs folder.
    const Path out = run.dir / "out";
    EXPECT_EQ(run.play({"--no-launcher", "--session-log", out.string()}), c.exit_code) << c.name;
    const Lines err = lines_of(run.err);
    // Guards the indexing below. For "failure" the four lines are the session log, the error, the
    // session log's closing line and the crash log's, so console.size() is 1 and the closing line
    // is err[2].
    ASSERT_GE(err.size(), 2u + c.console.size()) << run.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(err[0], m, std::regex("Session log: (.*/run-\\d{8}-\\d{6}\\.log)"))) << err[0];
    // Copied out of the match, which only points into err[0].
    const std::string log = m[1];
    EXPECT_EQ(Lines(err.begin() + 1, err.begin() + 1 + c.console.size()), c.console) << c.name;
    EXPECT_EQ(err[1 + c.console.size()], "Session log written: " + log) << c.name;
    EXPECT_TRUE(run.boxes.empty()) << c.name;

    const Lines logs = run.crash_logs(out);
    if (c.what_failed.empty()) {
      EXPECT_EQ(err.size(), 2u) << run.err;
      EXPECT_TRUE(logs.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(logs.size(), 1u) << c.name;
    EXPECT_TRUE(std::regex_match(logs[0], std::regex(".*/out/qel-crash-log-\\d{8}-\\d{6}\\.txt"))) << logs[0];
    EXPECT_EQ(err.back(), "Crash log written: " + logs[0]) << c.name;
    const Lines text = lines_of(testkit::read_text(logs[0]));
    // Four heading lines come before the failure text, the last of them "What failed:". The
    // "failure" case lists three lines and so needs at least seven.
    ASSERT_GE(text.size(), 4u + c.what_failed.size());
    EXPECT_EQ(text[0], "Kalto port crash log");
    EXPECT_EQ(text[3], "What failed:");
    for (std::size_t i = 0; i < c.what_failed.size(); ++i) EXPECT_EQ(text[4 + i], "  " + c.what_failed[i]) << c.name;
    // The crash log names the session and holds what the run printed last.
    const std::string whole = testkit::read_text(logs[0]);
    // The line breaks at both ends make this match a whole line, not part of a longer path.
    EXPECT_NE(whole.find("\n  Session log: " + log + "\n"), std::string::npos) << c.name;
    EXPECT_NE(whole.find("] " + c.console[0] + "\n"), std::string::npos) << c.name;
    // So does the session log.
    EXPECT_NE(testkit::read_text(log).find("] " + c.console[0] + "\n"), std::string::npos) << c.name;
  }
}

// A scripted run reports on standard error alone. Without a session log it leaves no crash log,
// shows no box, sends no crash reports and does not even create the logs folder.
TEST(Play, WritesNoCrashLogForAScriptedRunWithoutSessionLog) {
  PlayRun run;
  run.game = fails;
  EXPECT_EQ(run.play({"--no-launcher", "--frames", "3"}), 1);
  EXPECT_EQ(run.err, "Error: it broke\n");
  EXPECT_FALSE(fs::exists(run.logs));
  EXPECT_TRUE(run.boxes.empty());
  EXPECT_EQ(run.crash_report_passes, 0);
}

// The --launcher option makes this run user-started although --frames is given too; without it,
// --frames would make the run a scripted one.
TEST(Play, ShowsAUserStartedRunsFailureInABox) {
  PlayRun run;
  run.game = fails;
  EXPECT_EQ(run.play({"--launcher", "--frames", "3"}), 1);
  const Lines logs = run.crash_logs(run.logs);
  ASSERT_EQ(logs.size(), 1u) << run.err;
  EXPECT_EQ(run.err, "Error: it broke\nCrash log written: " + logs[0] + "\n");
  // Comparing with a list of one also checks that no second box was shown.
  EXPECT_EQ(run.boxes, Lines{"Kalto stopped: it broke\n\nA crash log was saved to:\n" + logs[0]});
  EXPECT_EQ(run.crash_report_passes, 1);
  // Recorded into the replays folder, without a session log.
  ASSERT_TRUE(run.request);
  ASSERT_TRUE(run.request->probe.recording);
  const RecordingRequest& recording = *run.request->probe.recording;
  // The file name depends on the time of the run, so just its folder is compared.
  EXPECT_EQ(recording.replay.parent_path(), run.logs / "replays");
  // The launcher's answer is appended as --data-dir, so a replay finds the same data without
  // asking a launcher.
  EXPECT_EQ(recording.args, (Lines{"qel-game", "--launcher", "--frames", "3", "--data-dir", "data"}));
  const auto files = session_log::SessionFiles::from_replay(recording.replay);
  EXPECT_EQ(recording.settings_folder, files.settings);
  EXPECT_EQ(recording.saves_folder, files.saves);
}

TEST(Play, EndsWhereTheLauncherSays) {
  PlayRun quit;
  quit.launcher = launcher_startup::Quit{};
  EXPECT_EQ(quit.play({}), 0);
  EXPECT_EQ(quit.err, "");
  EXPECT_FALSE(quit.request);
  EXPECT_TRUE(quit.crash_logs(quit.logs).empty());

  PlayRun scripted;
  scripted.launcher = launcher_startup::Failure{"no game data"};
  EXPECT_EQ(scripted.play({"--no-launcher"}), 1);
  EXPECT_EQ(scripted.err, "Error: no game data\n");
  EXPECT_TRUE(scripted.boxes.empty());

  // A launcher smoke test shows its failure like a user-started run.
  PlayRun smoke;
  // The smoke option outweighs --no-launcher here: the same failure that was a single console line
  // above now also gives a box and a crash log.
  smoke.launcher = launcher_startup::Failure{"no game data"};
  EXPECT_EQ(smoke.play({"--no-launcher", "--launcher-smoke-ms", "10"}), 1);
  EXPECT_EQ(smoke.boxes.size(), 1u);
  EXPECT_EQ(smoke.crash_logs(smoke.logs).size(), 1u);
}

TEST(Play, TreatsAFailedProbeRunLikeAFailedGame) {
  PlayRun run;
  run.probe_failure = RunFailure{"start state: give save or level", {}};
  EXPECT_EQ(run.play({"--no-launcher", "--frames", "1"}), 1);
  EXPECT_EQ(run.err, "Error: start state: give save or level\n");
  // The failure arrived before the game was started, so there is no request.
  EXPECT_FALSE(run.request);
}

// The launcher double says Play in all four cases, so a refusal has to come from the check of the
// options. Either option alone is not enough; both together let the run through to the game.
TEST(Play, ChecksHiddenRunsBeforeTheLauncher) {
  const std::string hidden_message =
      "Error: --hidden requires --frames and --settings (a --replay-session without --resume needs neither)\n";
  struct Case {
    Lines args;
    bool refused;
  };
  const Case cases[] = {
      {{"--hidden"}, true},
      {{"--hidden", "--frames", "5"}, true},
      {{"--hidden", "--settings", "s"}, true},
      {{"--hidden", "--frames", "5", "--settings", "s"}, false},
  };
  for (const Case& c : cases) {
    PlayRun run;
    run.play(c.args);
    EXPECT_EQ(run.exit_code, c.refused ? 1 : 0) << c.args.size();
    // Compares in both directions: a refused run prints exactly this message, and an accepted one
    // must not.
    EXPECT_EQ(run.err == hidden_message, c.refused) << run.err;
    EXPECT_EQ(run.request.has_value(), !c.refused);
  }
}

TEST(Play, HandsTheMainLoopWhatTheCommandLineAsks) {
  PlayRun plain;
  plain.play({"--no-launcher"});
  ASSERT_TRUE(plain.request);
  // No --data-dir was given; the value is the launcher's answer.
  EXPECT_EQ(plain.request->data_dir, Path("data"));
  EXPECT_EQ(plain.request->level, 13u);
  EXPECT_EQ(plain.request->renderer, "auto");
  EXPECT_FALSE(plain.request->skip_intro);
  EXPECT_FALSE(plain.request->debug_boot);
  EXPECT_EQ(plain.request->overlay_depth_policy, qel_render::OverlayDepthPolicy::TerrainRecede);
  EXPECT_FALSE(plain.request->beam_commands);
  EXPECT_FALSE(plain.request->controller_layout);
  EXPECT_FALSE(plain.request->probe.recording);
  EXPECT_FALSE(plain.request->probe.replay);

  PlayRun direct;
  direct.play({"--no-launcher",
               "--level",
               "20",
               "--renderer",
               "software",
               "--overlay-depth-policy",
               "decal-offset",
               "--beam-commands",
               "false",
               "--controller-layout",
               "console-original",
               "--vtol-trace",
               "t.jsonl",
               "--frames",
               "7",
               "--fixed-step-micros",
               "9000",
               "--width",
               "800",
               "--height",
               "600",
               "--settings",
               "s"});
  ASSERT_TRUE(direct.request);
  const RunRequest& r = *direct.request;
  EXPECT_EQ(r.level, 20u);
  EXPECT_EQ(r.renderer, "software");
  // No option in the list names these two directly. They follow from the other options, since the
  // plain run above has both off.
  EXPECT_TRUE(r.skip_intro);
  EXPECT_TRUE(r.debug_boot);
  EXPECT_EQ(r.overlay_depth_policy, qel_render::OverlayDepthPolicy::DecalOffset);
  EXPECT_EQ(r.beam_commands, false);
  EXPECT_EQ(r.controller_layout, qel_render::config::ControllerLayout::ConsoleOriginal);
  EXPECT_EQ(r.vtol_trace, Path("t.jsonl"));
  EXPECT_EQ(r.probe.frames, 7u);
  EXPECT_EQ(r.probe.fixed_step_us, 9000u);
  EXPECT_EQ(r.probe.width, 800u);
  EXPECT_EQ(r.probe.height, 600u);
  EXPECT_EQ(r.probe.settings, Path("s"));
}

TEST(Play, DecidesWhichRunsAreUserStarted) {
  struct Case {
    Lines args;
    bool interactive;
  };
  // What counts is that an option is present, not its value: --level 13 makes a run scripted
  // although 13 is the default level. An explicit --launcher outweighs the scripting options
  // beside it.
  const Case cases[] = {
      {{}, true},
      {{"--data-dir", "d", "--renderer", "software", "--session-log", "-v", "--skip-intro"}, true},
      {{"--level", "13"}, false},
      {{"--no-launcher"}, false},
      {{"--launcher", "--level", "13", "--hidden", "--event-log", "e"}, true},
      {{"--snapshot-at", "1:a.png"}, false},
      {{"--replay-session", "r"}, false},
      {{"--width", "8", "--height", "8", "--settings", "s"}, false},
  };
  for (const Case& c : cases) {
    auto cli = parse_command_line(c.args);
    ASSERT_TRUE(cli.has_value());
    EXPECT_EQ(is_interactive(*cli), c.interactive) << fmt::format("{}", fmt::join(c.args, " "));
  }
}

// Twelve earlier replays are dated 1 to 12 January. The nine newest, 4 to 12, stay and this run
// adds its own, which makes ten; 1 to 3 go.
TEST(Play, AUserStartedRunKeepsTheNineNewestEarlierReplays) {
  PlayRun run;
  const Path replays = run.logs / "replays";
  for (int i = 1; i <= 12; ++i) {
    const std::string stem = fmt::format("run-202401{:02}-000000", i);
    testkit::write_text(replays / (stem + ".replay"), "");
    testkit::write_text(replays / (stem + ".saves") / "Slot01", "");
  }
  EXPECT_EQ(run.play({}), 0) << run.err;
  Lines stems;
  for (const auto& name : testkit::file_names(replays)) {
    if (name.ends_with(".replay")) stems.push_back(name);
  }
  ASSERT_EQ(stems.size(), 10u);
  // The indexes need the names in ascending order. The fixed-width date makes name order equal to
  // time order, so the oldest survivor is first and this run's replay last.
  EXPECT_EQ(stems[0], "run-20240104-000000.replay");
  // A dropped replay takes its saves folder with it.
  EXPECT_FALSE(fs::exists(replays / "run-20240103-000000.saves"));
  EXPECT_EQ(run.request->probe.recording->replay, replays / stems[9]);
}

}  // namespace
}  // namespace qel_game::play::play_test
