/*
 * Checks the text of a command line report and the delivery of reports to a sink.
 */
#include "qel_game/setup/install/progress.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qel_game::setup::install::progress_test {
namespace {

// The second case has an empty detail and zero counts, which still gives a full line: a space, the
// counts and the line break.
TEST(Progress, TheCommandLineLineShowsDetailAndCountsButNotThePhase) {
  struct Case {
    SetupProgress report;
    const char* line;
  };
  const Case cases[] = {
      {{"Verifying installation", "kalto-installation.json", 3, 4}, "kalto-installation.json (3/4)\n"},
      {{"Checking disc", "", 0, 0}, " (0/0)\n"},
      {{"Complete", "Installation verified", 226, 226}, "Installation verified (226/226)\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(progress_line(c.report), c.line) << c.report.detail;
}

// The same report is sent twice on purpose. A sink that saw only two of the three calls would show
// that repeats were being merged.
TEST(Progress, EveryCallDeliversOneReportInOrder) {
  std::vector<SetupProgress> seen;
  const ProgressSink sink = [&](const SetupProgress& report) { seen.push_back(report); };
  progress(sink, "Extracting CD audio", "CD track 02", 5, 7);
  progress(sink, "Extracting CD audio", "CD track 02", 5, 7);
  progress(sink, "Complete", "CD audio extracted and verified", 7, 7);
  const std::vector<SetupProgress> expected{{"Extracting CD audio", "CD track 02", 5, 7},
                                            {"Extracting CD audio", "CD track 02", 5, 7},
                                            {"Complete", "CD audio extracted and verified", 7, 7}};
  EXPECT_EQ(seen, expected) << "nothing is merged or skipped";
  progress(ProgressSink(), "Complete", "nobody listens", 1, 1);  // dropped without complaint
}

}  // namespace
}  // namespace qel_game::setup::install::progress_test
