/*
 * Checks the context lines, the executable line and the failure report by their exact text.
 * Patterns stand in only where the running program or the machine decides the values. The report
 * test works through the crash log's stored context, which is shared by the process, so it stores
 * a context of its own before reporting and replaces it for the last case.
 */
#include "qel_game/main/play/failure_report.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "testkit/process.hpp"
#include "testkit/std_capture.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::play::failure_report_test {
namespace {

using Lines = std::vector<std::string>;

// Needs digits for both size and time, so a line with empty parentheses does not match.
const std::regex EXECUTABLE(R"(Executable: .+ \(\d+ bytes, modified unix \d+\), qel-game 0\.9\.0)");
// The leading [1-9] rejects a count of 0, and the fixed names tie this check to Linux on x86_64.
const std::regex PLATFORM(R"(Platform: linux x86_64, [1-9]\d* logical CPUs)");

TEST(CrashContext, NamesTheRunLineByLine) {
  const Lines args{"qel-game", "--level", "13", "quote\"d"};
  const auto first = crash_context("logs", args, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(first.path, Path("logs/qel-crash-log.txt"));
  // Checked with ASSERT because the indexing below would run past the end of a shorter list.
  ASSERT_EQ(first.run.size(), 4u);
  EXPECT_TRUE(std::regex_match(first.run[0], EXECUTABLE)) << first.run[0];
  // The arguments form one JSON array, so the quote inside the last one comes out escaped.
  EXPECT_EQ(first.run[1], R"(Command line: ["qel-game","--level","13","quote\"d"])");
  EXPECT_TRUE(std::regex_match(first.run[2], PLATFORM)) << first.run[2];
  EXPECT_EQ(first.run[3], "Session log: none (start with --session-log to keep the whole run)");

  const auto second = crash_context("out", args, Path("data"), Path("out/run-1.log"), Path("out/run-1.replay"));
  EXPECT_EQ(second.path, Path("out/qel-crash-log.txt"));
  // With a data folder and a replay there are six lines, and the platform line moves from index 2
  // to 3.
  ASSERT_EQ(second.run.size(), 6u);
  EXPECT_EQ(second.run[2], "Data folder: data");
  EXPECT_TRUE(std::regex_match(second.run[3], PLATFORM)) << second.run[3];
  EXPECT_EQ(second.run[4], "Session log: out/run-1.log");
  EXPECT_EQ(second.run[5],
            "Replay: out/run-1.replay (qel-game --replay-session FILE reruns it; add --resume to play on from where it "
            "ends)");
}

TEST(ExecutableLine, GivesSizeAndModificationTimeWhereItCan) {
  testkit::TempDir dir;
  const Path file = dir / "qel-game";
  testkit::write_text(file, "12345");
  const auto set_time = [&](std::chrono::sys_seconds when) {
    std::filesystem::last_write_time(file, std::chrono::file_clock::from_sys(when));
  };
  // 2020-01-01 is 18262 days after 1970-01-01, and 18262 * 86400 = 1577836800.
  set_time(std::chrono::sys_days(std::chrono::year(2020) / 1 / 1));
  EXPECT_EQ(executable_line(file),
            "Executable: " + file.string() + " (5 bytes, modified unix 1577836800), qel-game 0.9.0");
  // Before 1970 counts as 0.
  set_time(std::chrono::sys_days(std::chrono::year(1969) / 7 / 20));
  EXPECT_EQ(executable_line(file), "Executable: " + file.string() + " (5 bytes, modified unix 0), qel-game 0.9.0");
  EXPECT_EQ(executable_line(dir / "missing"), "Executable: " + (dir / "missing").string() + " (), qel-game 0.9.0");
  // Without a path the text between the two spaces is empty, hence the double space.
  EXPECT_EQ(executable_line(std::nullopt), "Executable:  (), qel-game 0.9.0");
  EXPECT_TRUE(std::regex_match(executable_line(), EXECUTABLE)) << executable_line();
}

TEST(ReportFailure, TellsAUserStartedRunInABoxWithItsCrashLog) {
  testkit::TempDir dir;
  // Points the crash log at the temporary folder, so the files found there show whether a report
  // wrote one.
  crash_log::store_context(crash_context(dir.path(), Lines{"qel-game"}, std::nullopt, std::nullopt, std::nullopt));
  std::vector<std::string> boxes;
  const ShowError box = [&](const std::string& text) { boxes.push_back(text); };

  testkit::StdCapture quiet;
  // A box function is passed here too, which shows that the interactive flag alone keeps the box
  // and the log away.
  report_failure(false, "quiet failure", box);
  quiet.stop();
  EXPECT_EQ(quiet.err(), "Error: quiet failure\n");
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(testkit::file_names(dir.path()).empty());

  testkit::StdCapture shown;
  report_failure(true, "shown failure", box);
  // Capture ends before the checks, so the text compared is only what the report printed.
  shown.stop();
  const auto logs = testkit::file_names(dir.path());
  // The name is taken from the folder listing, so exactly one file must be there before it is
  // indexed.
  ASSERT_EQ(logs.size(), 1u);
  const Path log = dir / logs[0];
  EXPECT_EQ(shown.err(), "Error: shown failure\nCrash log written: " + log.string() + "\n");
  EXPECT_EQ(boxes, Lines{"shown failure\n\nA crash log was saved to:\n" + log.string()});
  EXPECT_NE(testkit::read_text(log).find("What failed:\n  shown failure\n\nThe run:\n  Executable: "),
            std::string::npos);

  // Without a crash log the box holds the message alone.
  crash_log::store_context({"qel-crash-log.txt", {}});
  // The box text of the earlier report is still in the list and would break the comparison below.
  boxes.clear();
  testkit::StdCapture unwritten;
  report_failure(true, "no log", box);
  unwritten.stop();
  EXPECT_EQ(unwritten.err(), "Error: no log\n");
  EXPECT_EQ(boxes, Lines{"no log"});
}

}  // namespace
}  // namespace qel_game::play::failure_report_test
