// Normal runs of the real executable, up to the main loop.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace play_program_test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Path = fs::path;

// Puts the path of the built executable in front, so the tests list just the options, as on a
// shell command line.
testkit::ProcessResult qel_game(Lines args) {
  args.insert(args.begin(), QEL_GAME_EXE);
  return testkit::run_process(args);
}

// Blank lines are kept, but a final newline adds no extra entry: "a\n\nb\n" gives three lines,
// "a", "" and "b".
Lines lines_of(const std::string& text) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// --frames is given and --settings is not, so one missing option must be enough for a refusal. The
// exact match on stderr also shows that nothing else is printed before the run stops.
TEST(PlayProgram, AHiddenRunNeedsFramesAndSettings) {
  const auto r = qel_game({"--hidden", "--frames", "5"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Error: --hidden requires --frames and --settings (a --replay-session without --resume needs neither)\n");
  EXPECT_EQ(r.out, "");
}

// A recorded run in `dir`, as a session log keeps it.
struct Recording {
  // Must be declared before `replay`, whose initializer uses it; members are initialized in order
  // of declaration.
  testkit::TempDir dir;
  Path replay = dir / "run-20250101-120000.replay";

  explicit Recording(const std::string& body) {
    testkit::write_text(replay, "qel-game session replay 1\n" + body);
    // The settings and saves folders share the replay's stem, "run-20250101-120000", and differ
    // from it only in their ending.
    testkit::write_text(dir / "run-20250101-120000.settings" / "settings.json", "{\"detail\": 1}\n");
    testkit::write_text(dir / "run-20250101-120000.settings" / "port-config.json", "{}\n");
    testkit::write_text(dir / "run-20250101-120000.saves" / "Slot01", "a save");
    // A save in a subfolder, so that a copy that stays at the top level would be noticed.
    testkit::write_text(dir / "run-20250101-120000.saves" / "deeper" / "Slot02", "another");
  }
};

TEST(PlayProgram, RefusesAReplayItCannotRerun) {
  const std::string args = "args [\"qel-game\",\"--no-launcher\",\"--skip-intro\"]\n";
  struct Case {
    std::string_view name;
    std::string body;
    // The word SAVES in a reason stands for the saves folder, whose path is known only once the
    // temporary folder exists.
    std::string reason;  // after "--replay-session F: "
  };
  const Case cases[] = {
      {"unknown entry", args + "env QEL_NEW_GAME_AFTER_TICKS 5\ndisplay 640x480\ns 8000\ns 9000\nzz\ns 8000\n",
       "replay line 7: bad or unknown entry"},
      {"no command line", "display 640x480\ns 8000\n", "the replay holds no command line"},
      {"no saves", args + "s 8000\n", "SAVES is missing"},
  };
  for (const Case& c : cases) {
    Recording recording(c.body);
    // Every recording is created complete; this one case takes its saves away again.
    if (c.reason == "SAVES is missing") fs::remove_all(recording.dir / "run-20250101-120000.saves");
    const std::string reason =
        std::regex_replace(c.reason, std::regex("SAVES"), (recording.dir / "run-20250101-120000.saves").string());
    // --hidden comes without --frames and --settings. Replay preparation runs before that check in
    // play(), so the replay's own error is the one expected.
    const auto r = qel_game({"--replay-session", recording.replay.string(), "--hidden"});
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.err, "Error: --replay-session " + recording.replay.string() + ": " + reason + "\n") << c.name;
  }
}

TEST(PlayProgram, RerunsAReplayFromFreshCopiesOfItsSettingsAndSaves) {
  // The recorded run stops on purpose once its settings are loaded, before it
  // could change them: what the copies hold is what the preparation made.
  Recording recording("args [\"qel-game\",\"--no-launcher\",\"--crash-test\"]\ndisplay 640x480\ns 8000 3\n");
  // What an earlier re-run changed in its copies is gone.
  testkit::write_text(recording.dir / "run-20250101-120000.replay-saves" / "Slot01", "changed");
  const Path out = recording.dir / "out";
  const auto r = qel_game({"--replay-session", recording.replay.string(), "--hidden", "--session-log", out.string()});
  EXPECT_EQ(r.exit_code, 1);
  // A refused replay would name the option in its error. Its absence shows that the failure came
  // later, from the deliberate crash.
  EXPECT_EQ(r.err.find("--replay-session"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nKalto stopped: the game panicked.\n"), std::string::npos) << r.err;
  for (const char* kind : {"settings", "saves"}) {
    const Path recorded = recording.dir / (std::string("run-20250101-120000.") + kind);
    const Path copy = recording.dir / (std::string("run-20250101-120000.replay-") + kind);
    // Stops the test if the copy was not made, so that diff is not run on a missing folder.
    ASSERT_TRUE(fs::is_directory(copy)) << kind;
    // A recursive diff exits with 0 only when both trees match, so it catches missing and
    // left-over files as well as changed contents.
    const auto diff = testkit::run_process({"/usr/bin/diff", "-r", recorded.string(), copy.string()});
    EXPECT_EQ(diff.exit_code, 0) << diff.out << diff.err;
    EXPECT_EQ(diff.out, "") << kind;
  }
}

TEST(PlayProgram, KeepsASessionLogOfTheRun) {
  testkit::TempDir dir;
  const Path sample = dir / "sample";
  // Builds a small installation for the game to load; without it the run below could not get as
  // far as the main loop.
  ASSERT_EQ(testkit::run_process({QEL_SAMPLE_TOOL, sample.string()}).exit_code, 0);
  const Path out = dir / "out";
  const auto r =
      qel_game({"--no-launcher", "--data-dir", sample.string(), "--session-log", out.string(), "--hidden", "--frames",
                "2", "--settings", (dir / "settings").string(), "--skip-intro", "--fixed-step-micros", "8000"});
  std::smatch m;
  // The anchor requires the announcement to be the first thing on stderr. Group 1 is the log's
  // path and group 2 its time stamp, which the header and the names of the sibling files must
  // repeat.
  ASSERT_TRUE(std::regex_search(r.err, m, std::regex("^Session log: (.*/run-(\\d{8}-\\d{6})\\.log)\n"))) << r.err;
  const std::string log = m[1];
  const std::string stamp = m[2];
  EXPECT_EQ(Path(log).parent_path(), out);
  EXPECT_NE(r.err.find("\nSession log written: " + log + "\n"), std::string::npos) << r.err;

  const Lines lines = lines_of(testkit::read_text(log));
  // Eight filled header lines, one empty line and at least one timed line make ten.
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(lines[0], "Kalto port session log");
  EXPECT_EQ(lines[1], "Started: " + stamp + " (local)");
  EXPECT_TRUE(std::regex_match(
      lines[2], std::regex(R"(Executable: .*qel-game \(\d+ bytes, modified unix \d+\), qel-game 0\.9\.0)")))
      << lines[2];
  // The log holds the effective command line, not the typed one: --data-dir was given right after
  // --no-launcher, yet --session-log follows there and the data folder is expected at the very
  // end.
  EXPECT_TRUE(lines[3].starts_with("Command line: [\"" QEL_GAME_EXE "\",\"--no-launcher\",\"--session-log\""))
      << lines[3];
  EXPECT_TRUE(lines[3].ends_with(",\"--data-dir\",\"" + sample.string() + "\"]")) << lines[3];
  EXPECT_EQ(lines[4], "Data folder: " + sample.string());
  const std::string stem = (out / ("run-" + stamp)).string();
  EXPECT_EQ(lines[5], "Replay: " + stem + ".replay");
  EXPECT_EQ(lines[6], "Settings and saves the run starts from: " + stem + ".settings and " + stem + ".saves");
  EXPECT_TRUE(lines[7].starts_with("Platform: ")) << lines[7];
  EXPECT_EQ(lines[8], "");
  // After the header, each line must begin with a padded time such as "[    0:01.234] ". The
  // pattern has room for one digit before the colon.
  for (std::size_t i = 9; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(R"(\[ {4}\d:\d{2}\.\d{3}\] .*)"))) << lines[i];
  }
}

// The crash logs a run left in `folder`.
std::vector<Path> crash_logs_in(const Path& folder) {
  std::vector<Path> logs;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("qel-crash-log")) logs.push_back(entry.path());
  }
  return logs;
}

TEST(PlayProgram, ACrashTestPanicsAndLeavesOneCrashLog) {
  testkit::TempDir dir;
  const Path logs = dir / "logs";
  const auto r = qel_game({"--crash-test", "--session-log", logs.string(), "--hidden", "--frames", "3", "--settings",
                           (dir / "settings").string()});
  EXPECT_EQ(r.exit_code, 1);
  const std::string message = "--crash-test: a deliberate crash, to check the crash log and crash reports";
  std::smatch panic;
  // The message is expected on the line right after the location. Matching [^\n] keeps each part
  // on a single line, so a longer panic text would not slip through.
  ASSERT_TRUE(std::regex_search(r.err, panic, std::regex("(^|\n)PANIC: panicked at [^\n]+:\n([^\n]*)\n"))) << r.err;
  EXPECT_EQ(panic[2], message);
  // The search starts where the panic line was found, which checks the order too: first the panic,
  // then the closing sentence from play().
  EXPECT_NE(r.err.find("\nKalto stopped: the game panicked.\n", panic.position(0)), std::string::npos) << r.err;

  const auto files = crash_logs_in(logs);
  // Exactly one file: the panic and the report of the failed run must not each leave their own.
  ASSERT_EQ(files.size(), 1u) << r.err;
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(qel-crash-log-\d{8}-\d{6}\.txt)")));
  // Ties the announced path to the file really found in the folder, which is the session log's
  // folder and not the one beside the executable.
  EXPECT_NE(r.err.find("Crash log written: " + files[0].string() + "\n"), std::string::npos) << r.err;
  const Lines lines = lines_of(testkit::read_text(files[0]));
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], "Kalto port crash log");
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(Written: \d{8}-\d{6} \(local\))"))) << lines[1];
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "What failed:");
  EXPECT_EQ(lines[4], "  The game panicked on thread 'main'.");
  EXPECT_TRUE(lines[5].starts_with("  panicked at ")) << lines[5];
  EXPECT_EQ(lines[6], "  " + message);
  EXPECT_EQ(lines[7], "  ");  // the empty line between the stop and its backtrace, indented
  EXPECT_EQ(lines[8], "  Backtrace:");
}

TEST(PlayProgram, ANativeCrashWritesACrashLogAndTheProcessStillDiesOfIt) {
  testkit::TempDir dir;
  const Path sample = dir / "sample";
  ASSERT_EQ(testkit::run_process({QEL_SAMPLE_TOOL, sample.string()}).exit_code, 0);
  const Path logs = dir / "logs";
  // The game's stderr goes to a file because the shell script has to search it while the game is
  // still running.
  const Path err = dir / "err.txt";
  // The game runs until the signal comes; the signal is sent once the run has
  // said where its session log is, so the crash log goes beside it.
  const std::string script = fmt::format(
      "\"$0\" --no-launcher --data-dir '{}' --session-log '{}' --hidden --frames 1000000000 --settings '{}' "
      "--skip-intro --fixed-step-micros 20000 2>'{}' & game=$!\n"
      "tries=0\n"
      "until grep -q '^Session log: ' '{}' || [ $tries -ge 3000 ]; do tries=$((tries + 1)); sleep 0.01; done\n"
      "kill -SEGV $game\n"
      "wait $game\n"
      "echo $?\n",
      sample.string(), logs.string(), (dir / "settings").string(), err.string(), err.string());
  // The argument after the script becomes $0, which the script runs as the game. The script polls
  // up to 3000 times with 10 ms pauses, so about 30 seconds at least, and sends the signal in any
  // case after that.
  const auto r = testkit::run_process({"/bin/sh", "-c", script, QEL_GAME_EXE});
  const std::string game_err = testkit::read_text(err);
  // The shell's own output is just the echoed status. 139 shows that the game died of the signal
  // after writing its log, instead of exiting with a code of its own.
  EXPECT_EQ(r.out, "139\n") << game_err;  // 128 + SIGSEGV

  const auto files = crash_logs_in(logs);
  ASSERT_EQ(files.size(), 1u) << game_err;
  const Lines lines = lines_of(testkit::read_text(files[0]));
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[3], "What failed:");
  EXPECT_TRUE(lines[4].starts_with("  The game crashed in native code: exception 0xC0000005 at 0x")) << lines[4];
  // A signal someone sent names no address that was accessed.
  EXPECT_EQ(lines[5], "");
}

// The crash log notes the game as the frame head last saw it. The run is
// held at the head of frame 201, where it writes frame 200's snapshot into a
// pipe that nobody reads, and sent SIGSEGV there: its note is the one taken
// at the head of frame 200, the world as frame 199 left it. A second run
// logs that frame's player.
TEST(PlayProgram, ANativeCrashInALevelNotesTheLevelThePlayersPositionAndItsHull) {
  testkit::TempDir dir;
  const Path sample = testkit::sample_installation(QEL_SAMPLE_TOOL);
  testkit::write_text(dir / "start.json", R"({"level": 13})");
  // Both runs share these options, so the same level, start and fixed step let the first serve as
  // the reference for the second.
  const Lines run{QEL_GAME_EXE,          "--no-launcher", "--hidden",
                  "--data-dir",          sample.string(), "--settings",
                  (dir / "s").string(),  "--start",       (dir / "start.json").string(),
                  "--fixed-step-micros", "20000"};

  Lines logged = run;
  // Stopping after 199 frames makes the last player event the state that the crash note must show.
  logged.insert(logged.end(), {"--frames", "199", "--event-log", (dir / "ev.jsonl").string()});
  const auto reference = testkit::run_process(logged);
  ASSERT_EQ(reference.exit_code, 0) << reference.err;
  std::optional<nlohmann::json> first;
  std::optional<nlohmann::json> last;
  for (const std::string& line : lines_of(testkit::read_text(dir / "ev.jsonl"))) {
    // A cheap text test that skips other events before parsing. It depends on the log writing the
    // key and value without a space between them.
    if (line.find(R"("ev":"player")") == std::string::npos) continue;
    auto player = nlohmann::json::parse(line);
    // The first event supplies the full health and the last one the position, so both are kept.
    if (!first) first = player;
    last = std::move(player);
  }
  ASSERT_TRUE(first && last);
  // Makes sure that the reference run really logged the frame that the comparison depends on.
  ASSERT_EQ((*last)["frame"], 199);
  const auto position = (*last)["position"];

  const Path snapshot = dir / "frame200.png";
  // The snapshot path is a pipe instead of a file, which lets the test stop the game in the middle
  // of writing it.
  ASSERT_EQ(mkfifo(snapshot.c_str(), 0600), 0);
  // Held open here, so that the game's open goes through; at its smallest the
  // pipe fills with the first page of the picture.
  const int held = open(snapshot.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // The kernel may round the size up and returns what it really set, so the wait below compares
  // with this value and not with 4096.
  const int capacity = fcntl(held, F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);
  // The limit of 1000 frames lies far beyond 200, so the run can't end by itself before it reaches
  // the snapshot.
  Lines crashing = run;
  crashing.insert(crashing.end(), {"--frames", "1000", "--snapshot-at", "200:" + snapshot.string(), "--session-log",
                                   (dir / "logs").string()});
  bool held_at_frame_200 = false;
  // The callback watches the running game. It gives up after five minutes, or as soon as the game
  // ends, so a failure does not hang the test.
  const auto r = testkit::run_process(crashing, {}, {}, [&](int pid, const std::atomic<bool>& ended) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    int queued = 0;
    while (!ended && std::chrono::steady_clock::now() < give_up) {
      // FIONREAD gives the bytes waiting unread. Once they reach the capacity, the pipe takes no
      // more and the game's next write must wait.
      if (ioctl(held, FIONREAD, &queued) == 0 && queued >= capacity) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    held_at_frame_200 = queued >= capacity;
    // The signal is sent only when the pipe was seen full; otherwise the game may be in another
    // frame or already gone, and the assertion below reports it.
    if (held_at_frame_200) kill(pid, SIGSEGV);
  });
  // Closed only after the run is over. This is the pipe's only reader, so closing it earlier would
  // make the game's write fail instead of wait.
  close(held);
  ASSERT_TRUE(held_at_frame_200) << r.err;
  // The game is started without a shell here, so the signal itself is checked and not the 128 +
  // signal status used above.
  EXPECT_EQ(r.signal, SIGSEGV) << r.err;

  const auto files = crash_logs_in(dir / "logs");
  ASSERT_EQ(files.size(), 1u) << r.err;
  const std::string text = testkit::read_text(files[0]);
  // A fresh craft flies with its full hull.
  const std::string note = fmt::format(
      "\nThe game, as last noted:\n  State playing, level 13.\n  The player: at ({}, {}, {}), health {}.\n\n",
      position[0].get<int>(), position[1].get<int>(), position[2].get<int>(), (*first)["health"].get<int>());
  EXPECT_NE(text.find(note), std::string::npos) << note << "\n" << text;
}

}  // namespace
}  // namespace play_program_test
