// The executable end to end: exit codes and which stream carries what.
#include <gtest/gtest.h>

#include "testkit/process.hpp"

namespace main_test {
namespace {

testkit::ProcessResult qel(std::vector<std::string> args) {
  // The program goes in front, so that a test lists only what follows it, such as {"--help"}.
  args.insert(args.begin(), QEL_GAME_EXE);
  return testkit::run_process(args);
}

TEST(Executable, HelpGoesToStandardOutputWithZero) {
  auto r = qel({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Kalto game runtime and tools"), std::string::npos);
  EXPECT_TRUE(r.err.empty());
}

TEST(Executable, ParserErrorsGoToStandardErrorWithTwo) {
  // The second case gives install one argument where the failing run below gives it two.
  for (auto args : std::vector<std::vector<std::string>>{{"--version"}, {"install", "only-an-image"}}) {
    auto r = qel(args);
    EXPECT_EQ(r.exit_code, 2) << args[0];
    EXPECT_FALSE(r.err.empty());
    EXPECT_TRUE(r.out.empty());
  }
}

TEST(Executable, FailedSubcommandPrintsOneErrorLineWithOne) {
  auto r = qel({"install", "no-such-image.iso", "dest"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
  // For "Error: x\n" both sides are 8. Empty output would pass here, as npos equals 0 - 1, so the
  // check above demands the text.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);
}

}  // namespace
}  // namespace main_test
