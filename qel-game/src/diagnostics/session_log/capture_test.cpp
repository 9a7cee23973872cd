/*
 * Prints through stdio and iostreams while a capture runs, then compares what came out on the
 * console side with what the log or crash log holds. A testkit::StdCapture is set up first and
 * takes the console's place, so the capture under test passes its copy on to it. The order at the
 * end matters: release joins the pump threads, and only then are the console stopped and the files
 * read.
 */
#include "qel_game/diagnostics/session_log/capture.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <regex>
#include <sstream>

#include "qel_game/diagnostics/crash_log/crash_log.hpp"
#include "qel_render/platform/process.hpp"
#include "testkit/process.hpp"
#include "testkit/std_capture.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::session_log::capture_test {
namespace {

using namespace std::chrono_literals;

// A final line feed adds no empty element, but an empty line in the middle counts: "head\n\n"
// gives two lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The captured lines as they reached the log, without their stamps, in order.
std::vector<std::string> unstamped(const std::vector<std::string>& lines) {
  // The dot does not match a carriage return, so one left at a line's end fails the match. The
  // stamp must also lie below ten seconds.
  static const std::regex STAMP(R"(\[    0:0\d\.\d{3}\] (.*))");
  std::vector<std::string> texts;
  for (const auto& line : lines) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, STAMP)) << line;
    texts.push_back(m[1]);
  }
  return texts;
}

TEST(SessionLogStamp, CountsMinutesSecondsAndMilliseconds) {
  struct Case {
    std::chrono::nanoseconds since_start;
    std::string_view prefix;
  };
  // Fractions are cut, not rounded: 12.999 ms stays 012. Minutes never turn into hours, so 3725 s
  // is 62:05, and 100000 minutes widen the field past its five places.
  const Case cases[] = {
      {0ns, "[    0:00.000] "},           {12ms + 999us, "[    0:00.012] "}, {59s + 999ms, "[    0:59.999] "},
      {3725s + 500ms, "[   62:05.500] "}, {6000000s, "[100000:00.000] "},
  };
  for (const Case& c : cases) EXPECT_EQ(stamp_prefix(c.since_start), c.prefix) << c.since_start.count();
}

TEST(SessionLog, LogsEveryLineStampedAndPassesItOnUnchanged) {
  testkit::TempDir dir;
  const Path log_path = dir / "logs" / "run-x.log";
  const std::vector<std::string> header{"Kalto port session log", "second"};
  testkit::StdCapture console;
  {
    auto log = SessionLog::start(log_path, header);
    ASSERT_TRUE(log.has_value()) << log.error().message();
    std::printf("from printf\n");
    std::cout << "from a stream" << std::endl;
    // The log drops the carriage return and the console keeps it. In the next line the lone byte
    // E9 is not UTF-8: the log gets the replacement character EF BF BD, the console the raw byte.
    std::fputs("abc\r\n", stderr);
    std::fputs("caf\xE9 bytes\n", stderr);
    // Without a line feed this waits in the pump until the pipe ends at release, and is then
    // logged as a line.
    std::printf("no line end");
    release(*log);
    // Released: this goes to the console alone.
    std::printf("\nafter\n");
  }
  console.stop();
  EXPECT_EQ(console.out(), "from printf\nfrom a stream\nno line end\nafter\n");
  EXPECT_EQ(console.err(), "abc\r\ncaf\xE9 bytes\n");

  const auto lines = lines_of(testkit::read_text(log_path));
  // Two header lines, the empty one, three lines from standard output and two from standard error.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "Kalto port session log");
  EXPECT_EQ(lines[1], "second");
  EXPECT_EQ(lines[2], "");
  // The two streams are pumped side by side; each keeps its own order.
  auto texts = unstamped({lines.begin() + 3, lines.end()});
  std::vector<std::string> out, err;
  // The log does not say which stream a line came from, so the known texts of standard error sort
  // them.
  for (const auto& text : texts) (text == "abc" || text.starts_with("caf") ? err : out).push_back(text);
  EXPECT_EQ(out, (std::vector<std::string>{"from printf", "from a stream", "no line end"}));
  EXPECT_EQ(err, (std::vector<std::string>{"abc", "caf\xEF\xBF\xBD bytes"}));
}

TEST(SessionLog, HandsEveryStampedLineToTheCrashLog) {
  testkit::TempDir dir;
  crash_log::store_context({dir / "qel-crash-log.txt", {"run"}});
  testkit::StdCapture console;
  {
    // This capture has no log file, so the crash log is the only place its stamped lines go.
    auto tail = OutputTail::start();
    ASSERT_TRUE(tail.has_value());
    std::printf("the tail keeps this\n");
    release(*tail);
  }
  console.stop();
  EXPECT_EQ(console.out(), "the tail keeps this\n");
  const auto written = crash_log::write(std::vector<std::string>{"a check of the tail"});
  ASSERT_TRUE(written);
  EXPECT_TRUE(
      std::regex_search(testkit::read_text(*written), std::regex(R"(\n  \[    0:00\.\d{3}\] the tail keeps this\n$)")));
}

TEST(SessionLog, AFailedStartLeavesTheStreamsAlone) {
  testkit::TempDir dir;
  // A regular file where the log's folder should be makes creating the folder fail, which happens
  // before any stream is redirected.
  testkit::write_text(dir / "file", "in the way");
  testkit::StdCapture console;
  auto log = SessionLog::start(dir / "file" / "run.log", std::vector<std::string>{"head"});
  std::printf("still mine\n");
  console.stop();
  ASSERT_FALSE(log.has_value());
  EXPECT_EQ(log.error(), std::errc::not_a_directory);
  EXPECT_EQ(console.out(), "still mine\n");
}

TEST(SessionLogDeathTest, LogsEveryLineOfAProcessWithoutConsole) {
  testkit::TempDir dir;
  const Path log_path = dir / "run.log";
  // The body runs in a child process, so closing the streams leaves the test runner's own alone.
  // Exit code 2 means the start failed, 1 that the log is wrong. The three lines expected are the
  // header, the empty line and the printed text.
  EXPECT_EXIT(
      {
        testkit::close_standard_streams();
        qel_render::platform::process::prepare_process();
        auto log = SessionLog::start(log_path, std::vector<std::string>{"head"});
        if (!log) std::_Exit(2);
        std::printf("to nobody\n");
        std::fflush(stdout);
        release(*log);
        const auto lines = lines_of(testkit::read_text(log_path));
        std::_Exit(lines.size() == 3 && lines[2].ends_with("] to nobody") ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qel_game::session_log::capture_test
