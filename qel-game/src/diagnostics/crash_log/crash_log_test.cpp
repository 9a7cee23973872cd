/*
 * These tests drive the crash log from its text layout up to a real segmentation fault in a forked
 * child. Text cases compare rendered output exactly once the time is masked; file cases write into
 * temporary folders and read the logs back. The context, the printed lines, the latest panic, the
 * notifier and the watchdog's atomics belong to the process, so tests share them: a test stores
 * its own context before it triggers a write from the stores, and those that raise a fatal stop or
 * a stall undo what would leak into later ones. Names made from the clock are checked inside a
 * helper that repeats its body when the second changes.
 */
#include "qel_game/diagnostics/crash_log/crash_log.hpp"

#include <fmt/format.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "qel_core/fatal.hpp"
#include "qel_core/fatal_hook.hpp"
#include "qel_game/diagnostics/session_log/session_files.hpp"
#include "testkit/process.hpp"
#include "testkit/std_capture.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::crash_log::crash_log_test {
namespace {

using Lines = std::vector<std::string>;

// Only a stamp of eight digits, a dash and six digits is masked. A heading in another form stays
// as it is, so the exact comparison that follows still fails on it.
std::string without_stamp(const std::string& text) {
  return std::regex_replace(text, std::regex(R"(Written: \d{8}-\d{6} \(local\))"), "Written: STAMP (local)");
}

// Runs `body` within one second of the wall clock, so that every name it
// makes carries the stamp it returns.
// Runs the body until one run starts and ends within one second of the clock;
// only that run's failures count.
void within_one_second(const std::function<void(const std::string& stamp)>& body) {
  // The body may run up to five times, so it has to clear whatever an earlier attempt left on
  // disk.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::string stamp = session_log::local_stamp();
    testing::TestPartResultArray results;
    {
      // Failures raised on this thread are collected in `results` instead of being reported, until
      // the reporter goes out of scope. Those raised on another thread would bypass it.
      const testing::ScopedFakeTestPartResultReporter intercept(
          testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      // A failed ASSERT inside the body returns from the body alone; control still comes back
      // here.
      body(stamp);
    }
    // A changed stamp means names made late in the body may carry the next second, so the
    // attempt's collected failures are dropped with it.
    if (session_log::local_stamp() != stamp) continue;
    // The interception has ended here, so failures added now reach the real test. They arrive as
    // non-fatal ones, even those that began as an ASSERT.
    for (int i = 0; i < results.size(); ++i) {
      const testing::TestPartResult& result = results.GetTestPartResult(i);
      ADD_FAILURE_AT(result.file_name() != nullptr ? result.file_name() : "", result.line_number()) << result.message();
    }
    return;
  }
  FAIL() << "the clock kept crossing a second";
}

TEST(CrashLogRender, LaysOutEverySection) {
  // The second what-failed line brings two spaces of its own. With the two that rendering adds it
  // comes out indented by four, which keeps the nesting visible.
  const Lines run{"Executable: x", "Command line: []"};
  const Lines what{"Kalto stopped: it broke", "  caused by: below"};
  const Lines printed{"[    0:00.001] one", "[    0:00.002] two"};
  const GameNote note{13, GameNote::Player{-5, 10, 20, -1}, "playing"};
  EXPECT_EQ(without_stamp(render(run, what, note, printed)),
            "Kalto port crash log\n"
            "Written: STAMP (local)\n"
            "\n"
            "What failed:\n"
            "  Kalto stopped: it broke\n"
            "    caused by: below\n"
            "\n"
            "The run:\n"
            "  Executable: x\n"
            "  Command line: []\n"
            "\n"
            "The game, as last noted:\n"
            "  State playing, level 13.\n"
            "  The player: at (-5, 10, 20), health -1.\n"
            "\n"
            "The last 2 lines it printed, oldest first:\n"
            "  [    0:00.001] one\n"
            "  [    0:00.002] two\n");
}

TEST(CrashLogRender, LeavesOutWhatItDoesNotHave) {
  // Indentation goes before each entry, not after line feeds inside one: "a\nb" gives an indented
  // "a" and a flush "b". Without a note the whole game section is gone.
  EXPECT_EQ(without_stamp(render(Lines{"run"}, Lines{"a\nb"}, std::nullopt, {})),
            "Kalto port crash log\n"
            "Written: STAMP (local)\n"
            "\n"
            "What failed:\n"
            "  a\n"
            "b\n"
            "\n"
            "The run:\n"
            "  run\n"
            "\n"
            "The game printed nothing before it stopped.\n");
  // A note that exists but has neither level nor player still gets its section, with both absences
  // spelled out. The count's heading keeps the plural for a single line.
  const GameNote menu{std::nullopt, std::nullopt, "menu"};
  const std::string text = render(Lines{}, Lines{}, menu, Lines{"x"});
  EXPECT_NE(text.find("The game, as last noted:\n  State menu, no level.\n  No player.\n\nThe last 1 lines"),
            std::string::npos)
      << text;
}

TEST(CrashLogWrite, NamesEachNewLogByItsSecondAndOverwritesARepeatedFailure) {
  testkit::TempDir dir;
  const CrashContext context{dir / "made" / "for" / "qel-crash-log.txt", {"the run"}};
  within_one_second([&](const std::string& stamp) {
    // An attempt that ran into the next second may have left files with the stamp this one starts
    // with. They would push the expected names on to "-2" or beyond.
    std::filesystem::remove_all(dir / "made");
    const Path folder = dir / "made" / "for";
    // The stamp in the text makes the failure new to the process. Without it, a repeated attempt
    // could count as the same failure and overwrite instead of taking a new name.
    const auto first = write_with(context, Lines{"first failure " + stamp}, {});
    const auto second = write_with(context, Lines{"second failure " + stamp}, {});
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, folder / ("qel-crash-log-" + stamp + ".txt"));
    EXPECT_EQ(*second, folder / ("qel-crash-log-" + stamp + "-2.txt"));
    // The same failure again: the last log is written anew, not added to.
    const auto again = write_with(context, Lines{"second failure " + stamp}, Lines{"printed since"});
    // Only the what-failed lines and the folder decide that a failure is repeated; the printed
    // lines differ here and the path is still the same.
    EXPECT_EQ(again, second);
    EXPECT_NE(testkit::read_text(*second).find("printed since"), std::string::npos);
    // The same failure for another folder (a later run's session) gets a log there.
    const Path elsewhere = dir / "made" / "elsewhere";
    const auto moved = write_with({elsewhere / "qel-crash-log.txt", {"the run"}}, Lines{"second failure " + stamp}, {});
    EXPECT_EQ(moved, elsewhere / ("qel-crash-log-" + stamp + ".txt"));
    EXPECT_NE(testkit::read_text(*second).find("printed since"), std::string::npos) << "the first stays";
    // A name taken by something else is passed over.
    testkit::write_text(folder / ("qel-crash-log-" + stamp + "-3.txt"), "not ours");
    // In this folder the plain name and "-2" belong to the first two failures and "-3" to the
    // foreign file, so the first free name is "-4".
    EXPECT_EQ(write_with(context, Lines{"third failure " + stamp}, {}), folder / ("qel-crash-log-" + stamp + "-4.txt"));
    EXPECT_EQ(testkit::read_text(folder / ("qel-crash-log-" + stamp + "-3.txt")), "not ours");
  });
}

TEST(CrashLogWrite, FallsBackToItsOwnNameForANameThatIsNotText) {
  testkit::TempDir dir;
  within_one_second([&](const std::string& stamp) {
    std::filesystem::remove_all(dir / "logs");
    // The bytes 0xFF and 0xFE never occur in valid UTF-8, so neither the stem nor the extension is
    // usable. The folder is kept and the default name and extension take over.
    const auto written = write_with({dir / "logs" / "\xFF\xFE.\xFF", {}}, Lines{"odd name " + stamp}, {});
    EXPECT_EQ(written, dir / "logs" / ("qel-crash-log-" + stamp + ".txt"));
  });
}

TEST(CrashLogWrite, WritesNothingWhereItCannot) {
  testkit::TempDir dir;
  testkit::write_text(dir / "file", "in the way");
  // A regular file stands where the folder would have to be, so no folder can be made there.
  EXPECT_FALSE(write_with({dir / "file" / "qel-crash-log.txt", {}}, Lines{"nowhere"}, {}));
  // A bare file name has no parent folder, and that too gives no log rather than one in the
  // working directory.
  EXPECT_FALSE(write_with({"qel-crash-log.txt", {}}, Lines{"no folder"}, {}));
}

TEST(CrashLogWrite, KeepsTheLast300LinesPrinted) {
  testkit::TempDir dir;
  // Only the context: the crash hooks, once installed, stay for the rest of
  // the process and would print every later test's fatal stop.
  store_context({dir / "qel-crash-log.txt", {"the run"}});
  note_game({48, std::nullopt, "loading"});
  // One line more than the limit: "printed 1" drops out, and so does anything earlier tests left
  // in the shared store.
  for (int i = 1; i <= 301; ++i) remember("printed " + std::to_string(i));
  const auto written = write(Lines{"a full tail"});
  ASSERT_TRUE(written);
  const std::string text = testkit::read_text(*written);
  EXPECT_NE(text.find("\nThe run:\n  the run\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  State loading, level 48.\n  No player.\n"), std::string::npos) << text;
  EXPECT_NE(text.find("The last 300 lines it printed, oldest first:\n  printed 2\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("  printed 301\n"));
  // The line feed in the search matters: without it "printed 1" would also match "printed 10" or
  // "printed 100".
  EXPECT_EQ(text.find("printed 1\n"), std::string::npos);
}

// The crash logs in `folder`, each as its lines.
std::vector<Lines> crash_logs_in(const Path& folder) {
  std::vector<Lines> logs;
  // A folder that was never made counts as holding no logs; iterating over it would throw.
  if (!std::filesystem::exists(folder)) return logs;
  // The iteration order is unspecified, so callers should index into the result only after
  // checking that it holds one log.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.path().filename().string().starts_with("qel-crash-log-")) continue;
    Lines lines;
    std::istringstream in(testkit::read_text(entry.path()));
    // `getline` drops the line feeds, and the one that ends the file adds no empty last line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    logs.push_back(std::move(lines));
  }
  return logs;
}

TEST(CrashLogPanic, SplitsTheStopIntoWhatFailedLines) {
  struct Case {
    std::string_view name;
    std::string_view description;
    std::string_view backtrace;
    Lines expected;
  };
  const Case cases[] = {
      {"message and frames",
       "panicked at a.cpp:3:7:\nit broke",
       "0: f\n1: g\n",
       {"The game panicked on thread 'main'.", "panicked at a.cpp:3:7:", "it broke", "", "Backtrace:", "0: f", "1: g"}},
      {"carriage returns go, inner empty lines stay",
       "panicked at a.cpp:3:7:\r\nx\r\n\r\ny",
       "0: f\r\n",
       {"The game panicked on thread 'main'.", "panicked at a.cpp:3:7:", "x", "", "y", "", "Backtrace:", "0: f"}},
      {"no message, no frames",
       "panicked at a.cpp:3:7",
       "",
       {"The game panicked on thread 'main'.", "panicked at a.cpp:3:7", "", "Backtrace:"}},
  };
  // The empty line and "Backtrace:" follow in every case, even without frames, while a line feed
  // at the end of either text adds no empty line.
  for (const Case& c : cases) {
    EXPECT_EQ(panic_lines("main", c.description, c.backtrace), c.expected) << c.name;
  }
}

TEST(CrashLogPanic, TheHookPrintsKeepsAndWritesTheStop) {
  testkit::TempDir dir;
  store_context({dir / "qel-crash-log.txt", {"the run"}});
  // The hook is set directly, not through `install`, so the native-crash handler and the watchdog
  // thread stay out of the test process.
  qel_core::set_fatal_hook(&on_fatal_stop);
  testkit::StdCapture console;
  // The stop has to stay on the very next line, because its reported place is compared with this
  // number.
  const unsigned line = __LINE__ + 1;
  EXPECT_THROW(qel_core::fatal_stop("a slot must hold an owned wrapper"), qel_core::FatalStop);
  // Cleared before the checks, so that a failed ASSERT below cannot leave the hook in place for
  // later tests.
  qel_core::set_fatal_hook(nullptr);
  console.stop();

  // The text ends at the colon after the line number; the column that follows is left open.
  const std::string place = fmt::format("panicked at qel-game/src/diagnostics/crash_log/crash_log_test.cpp:{}:", line);
  EXPECT_TRUE(console.err().starts_with("PANIC: " + place)) << console.err();
  EXPECT_NE(console.err().find(":\na slot must hold an owned wrapper\n"), std::string::npos) << console.err();

  const auto kept = take_last_panic();
  ASSERT_TRUE(kept);
  // Five fixed lines come first, so six asks for at least one backtrace frame.
  ASSERT_GE(kept->size(), 6u);
  EXPECT_EQ((*kept)[0], "The game panicked on thread 'main'.");
  EXPECT_TRUE((*kept)[1].starts_with(place)) << (*kept)[1];
  EXPECT_EQ((*kept)[2], "a slot must hold an owned wrapper");
  EXPECT_EQ((*kept)[3], "");
  EXPECT_EQ((*kept)[4], "Backtrace:");
  EXPECT_FALSE(take_last_panic()) << "taken once";

  const auto logs = crash_logs_in(dir.path());
  ASSERT_EQ(logs.size(), 1u);
  ASSERT_GE(logs[0].size(), 5u);
  EXPECT_EQ(logs[0][3], "What failed:");
  EXPECT_EQ(logs[0][4], "  The game panicked on thread 'main'.");
}

TEST(CrashLogWatchdog, ReportsAFrameOnlyWhileOneRunsAndOnlyOnce) {
  testkit::TempDir dir;
  store_context({dir / "qel-crash-log.txt", {"the run"}});
  testkit::StdCapture console;
  // An earlier test may have left a frame running.
  FRAME_AT.store(0);
  EXPECT_FALSE(check_stall(0)) << "no frame runs";
  heartbeat(5);
  EXPECT_FALSE(check_stall(1'000'000)) << "not long enough";
  // With a threshold of 0 any running time is enough, so the outcome depends on the state alone
  // and not on the clock.
  EXPECT_TRUE(check_stall(0));
  EXPECT_FALSE(check_stall(0)) << "the same frame again";
  heartbeat(6);
  // The report for frame 5 must not silence frame 6.
  EXPECT_TRUE(check_stall(0)) << "a later stuck frame";
  FRAME_AT.store(0);
  EXPECT_FALSE(check_stall(0)) << "cleared after the run";
  console.stop();
  // Frame 6 is still marked as reported. Left so, the next test's first heartbeat would print a
  // recovery and spoil its exact match of standard error.
  STALLED.store(NOT_STALLED);
  // One log for each of frames 5 and 6; the looks that returned false wrote none.
  EXPECT_EQ(crash_logs_in(dir.path()).size(), 2u);
}

TEST(CrashLogWatchdog, ReportsAStuckFrameAndItsRecovery) {
  testkit::TempDir dir;
  store_context({dir / "qel-crash-log.txt", {"the run"}});
  testkit::StdCapture console;
  std::atomic<bool> stop{false};
  heartbeat(41);
  heartbeat(42);
  // The watchdog's threshold and its pace scaled down from 15 s and 1 s.
  std::thread watchdog([&] { watch(WatchdogTiming{.threshold_ms = 40, .poll_ms = 2}, stop); });
  // Bounds the wait, so a watchdog that never reports makes the test fail instead of hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (STALLED.load() != 42 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Once reported, the frame stays reported however long it lasts.
  EXPECT_FALSE(check_stall(0));
  stop.store(true);
  // The thread must be gone before the next heartbeat, or it could report frame 43 as well after
  // 40 ms.
  watchdog.join();
  // Starting frame 43 is what announces that 42 recovered and clears the stall mark.
  heartbeat(43);
  FRAME_AT.store(0);
  console.stop();

  const auto logs = crash_logs_in(dir.path());
  // The recovery is only printed; it adds no second log.
  ASSERT_EQ(logs.size(), 1u) << console.err();
  const std::regex expected(
      "The game stopped responding: frame 42 has not finished after \\d+\\.\\d s\\.\n"
      "It has been in the frame for \\d+\\.\\d s\\.\n"
      "The game was still running when this was written; if it recovers, it carries on\\.\n"
      "Kalto has stopped responding\\.\n\nA crash log was saved to:\n.*/qel-crash-log-\\d{8}-\\d{6}\\.txt\n"
      "The game is responding again: frame 42 took \\d+\\.\\d s\\.\n");
  // The whole of standard error has to match, so a repeated report or a stray line fails too.
  EXPECT_TRUE(std::regex_match(console.err(), expected)) << console.err();
  ASSERT_GE(logs[0].size(), 7u);
  EXPECT_TRUE(logs[0][4].starts_with("  The game stopped responding: frame 42 has not finished after "));
  EXPECT_EQ(logs[0][5].substr(0, 30), "  It has been in the frame for");
  EXPECT_EQ(STALLED.load(), NOT_STALLED);
}

// A read the sanitizers let through, so that the fault reaches the handler.
[[gnu::noinline, gnu::no_sanitize("address", "undefined")]] int read_address_zero() {
  // `volatile` obliges the compiler to perform the read although the address is a constant null.
  return *static_cast<volatile int*>(nullptr);
}

TEST(CrashLogNative, ABadReadWritesACrashLogAndStillEndsTheProcess) {
  // Forked, not started again, so that the child writes into this test's folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  testkit::TempDir dir;
  const Path folder = dir / "logs";
  // The block runs in the child, so the hooks that `install` sets up end with it. The parent
  // checks that SIGSEGV still ended the child after the log was written, then reads that log from
  // the shared folder.
  EXPECT_EXIT(
      {
        install({folder / "qel-crash-log.txt", {"the run"}});
        note_game(GameNote{13, GameNote::Player{1, -2, 3, 40}, "playing"});
        remember("the last printed line");
        read_address_zero();
      },
      testing::KilledBySignal(SIGSEGV), "Kalto crashed\\.\n\nA crash log was saved to:\n.*qel-crash-log-");
  const auto logs = crash_logs_in(folder);
  ASSERT_EQ(logs.size(), 1u);
  const Lines& log = logs[0];
  // Fourteen lines, the printed lines' heading and at least this test's line.
  ASSERT_GE(log.size(), 16u);
  EXPECT_EQ(log[0], "Kalto port crash log");
  EXPECT_TRUE(std::regex_match(log[1], std::regex(R"(Written: \d{8}-\d{6} \(local\))"))) << log[1];
  EXPECT_TRUE(std::regex_match(
      log[4],
      std::regex(R"(  The game crashed in native code: exception 0xC0000005 at 0x[0-9A-F]+ on thread 'main'\.)")))
      << log[4];
  EXPECT_EQ(log[5], "  Access violation reading 0x0.");
  // Indices 6 to 13, the eight lines between the fault's description and the printed lines'
  // heading.
  const Lines rest(log.begin() + 6, log.begin() + 14);
  EXPECT_EQ(rest, (Lines{"", "The run:", "  the run", "", "The game, as last noted:", "  State playing, level 13.",
                         "  The player: at (1, -2, 3), health 40.", ""}));
  // The printed lines are the process's; this test's came last.
  EXPECT_TRUE(log[14].starts_with("The last ")) << log[14];
  EXPECT_EQ(log.back(), "  the last printed line");
}

TEST(CrashLogNotifier, IsSetOncePerProcess) {
  // Static because the notifier stays set after this test returns and may still be called; it also
  // lets the lambda do without a capture, which its conversion to a function pointer requires.
  static std::string told;
  const Notifier first = notifier();
  const Notifier mine = [](std::string_view text) { told = text; };
  const bool took = set_notifier(mine);
  // Whichever came first stays.
  EXPECT_EQ(took, first == nullptr);
  // By now a notifier is set in either case, so a further attempt is always refused.
  EXPECT_FALSE(set_notifier([](std::string_view) {}));
  EXPECT_EQ(notifier(), took ? mine : first);
}

}  // namespace
}  // namespace qel_game::crash_log::crash_log_test
