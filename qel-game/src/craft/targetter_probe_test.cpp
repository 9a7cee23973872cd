// The targetter in the real program: the craft starts in front of the first
// world's creatures with the targetter on and its gun selected; the verbose
// run says which actor the shot would meet and where it would land, the same
// in two runs, headless on a fixed step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::targetter::targetter_probe_test {
namespace {

namespace fs = std::filesystem;

// The struck creature walks off the shot's line, and the shot passes near it
// as the hovering craft sinks, by frame 120.
constexpr int FRAMES = 150;

std::vector<std::string> targetter_lines(const std::string& err) {
  std::vector<std::string> out;
  for (const std::string& line : testkit::lines_of(err)) {
    if (line.starts_with("Targetter: ")) out.push_back(line);
  }
  return out;
}

bool any_starting(const std::vector<std::string>& lines, const std::string& start, const std::string& end = "") {
  for (const std::string& line : lines) {
    if (line.starts_with(start) && line.ends_with(end)) return true;
  }
  return false;
}

TEST(TargetterProbe, TheCraftsShotFindsTheCreaturesAheadAndTheGroundTheSameTwice) {
  testkit::TempDir dir;
  const fs::path sample = testkit::sample_installation(QEL_SAMPLE_TOOL);
  struct Run {
    std::vector<std::string> targetter;
    std::string events;
  };
  const auto play = [&](const std::string& run) {
    const auto done = testkit::run_process(
        {QEL_GAME_EXE, "--no-launcher", "--hidden", "--settings", (dir / run).string(), "--data-dir", sample.string(),
         "--start", (sample / "probes" / "targetter.start.json").string(), "--frames", std::to_string(FRAMES),
         "--fixed-step-micros", "20000", "--verbose", "--event-log", run + ".events"},
        {}, dir.path());
    EXPECT_EQ(done.exit_code, 0) << done.err;
    const std::string events = testkit::read_text(dir / (run + ".events"));
    return Run{targetter_lines(done.err), events.substr(events.find('\n') + 1)};
  };
  const Run first = play("a");
  // A creature struck on the shot's path, one passed near, and the ground
  // point where the shot lands once no actor is in the way.
  EXPECT_TRUE(any_starting(first.targetter, "Targetter: target ", " (hit)")) << ::testing::PrintToString(first.targetter);
  EXPECT_TRUE(any_starting(first.targetter, "Targetter: target ", " (near pass)"))
      << ::testing::PrintToString(first.targetter);
  EXPECT_TRUE(any_starting(first.targetter, "Targetter: ground at (")) << ::testing::PrintToString(first.targetter);
  const Run second = play("b");
  EXPECT_EQ(second.targetter, first.targetter);
  EXPECT_EQ(second.events, first.events);
}

}  // namespace
}  // namespace qel_game::targetter::targetter_probe_test
