// `qel-game ovl PATH` end to end.
#include <gtest/gtest.h>

#include <regex>

#include "testkit/byte_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/synthetic_level.hpp"

namespace ovl_command_test {
namespace {

// Extra arguments go in front of the subcommand, so {"--verbose"} gives the command line:
// executable, --verbose, ovl, path.
testkit::ProcessResult ovl(const std::filesystem::path& path, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {QEL_GAME_EXE};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {"ovl", path.string()});
  return testkit::run_process(args);
}

TEST(OvlCommand, PrintsTheSummaryAndTheLoadTime) {
  testkit::TempDir dir;
  const auto path = dir / "1X13XX.OVL";
  testkit::write_file(path, testkit::SyntheticLevel().bytes());
  auto r = ovl(path);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  // The header must repeat the path exactly as it was passed in, so the expected text is built
  // from the same path object.
  EXPECT_TRUE(r.out.starts_with("=== Level: " + path.string() + " ===\n\n  Strings (sec 2):        12 entries\n"))
      << r.out;
  // The load time differs from run to run, so only its shape is checked: a time such as 3.4ms
  // matches, while 3.45ms does not.
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\n  Sections populated: 15/15\n\n  Loaded in [0-9]+\\.[0-9]ms\n$")))
      << r.out;
}

TEST(OvlCommand, EmptySectionsLowerTheCount) {
  testkit::TempDir dir;
  auto w = testkit::SyntheticLevel().writer();
  // Two of the 15 sections are replaced by empty ones, which gives the 13/15 below.
  w.section(10, {}).section(12, {});
  testkit::write_file(dir / "partial.ovl", w.bytes());
  auto r = ovl(dir / "partial.ovl", {"--verbose"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("  Terrain (sec 10):       --\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  Collision (sec 12):     --\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  Sections populated: 13/15\n"), std::string::npos) << r.out;
  // With --verbose the reasons go to standard error.
  EXPECT_NE(r.err.find("Section 10 error: section 10 is empty"), std::string::npos) << r.err;
}

TEST(OvlCommand, ReadAndFormatErrorsExitWithOne) {
  testkit::TempDir dir;
  testkit::write_file(dir / "one.ovl", testkit::ByteWriter().text("abcd").u32(0).bytes());
  testkit::ByteWriter cut;
  // Fourteen marker and length pairs take 14 * 8 = 112 bytes, and the fifteenth marker ends at
  // 116. All 15 markers are therefore present, and the failure comes from the four-byte read at
  // 116, where two bytes remain.
  for (int i = 0; i < 14; ++i) cut.text("abcd").u32(0);
  cut.text("abcd").u16(0);
  testkit::write_file(dir / "cut.ovl", cut.bytes());

  struct Case {
    std::filesystem::path path;
    std::string err;
  };
  const Case cases[] = {
      {dir / "missing.ovl", "Error: I/O error: No such file or directory\n"},
      {dir / "one.ovl", "Error: OVL format error: expected 15 'abcd' markers, found 1\n"},
      {dir / "cut.ovl", "Error: Data truncated: need 4 bytes at offset 116, have 2\n"},
  };
  // Standard error is compared whole and standard output must be empty, so a failed load may not
  // print part of a summary first.
  for (const auto& c : cases) {
    auto r = ovl(c.path);
    EXPECT_EQ(r.exit_code, 1) << c.path;
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

}  // namespace
}  // namespace ovl_command_test
