// `qel-game verify` end to end: report on standard output, verdict in the exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "testkit/installation_writer.hpp"
#include "testkit/process.hpp"

namespace {

namespace fs = std::filesystem;

testkit::ProcessResult verify(const fs::path& dir) { return testkit::run_process({QEL_GAME_EXE, "verify", dir}); }

TEST(VerifyCommand, TheSampleInstallationIsReadyWithWarningsOnly) {
  testkit::TempDir dir;
  ASSERT_EQ(testkit::run_process({QEL_SAMPLE_TOOL, dir.path()}).exit_code, 0);
  const auto r = verify(dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  ASSERT_TRUE(r.out.ends_with("}\n"));
  const auto report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report["checked_overlays"], 212);
  for (const auto& issue : report["issues"]) EXPECT_EQ(issue["severity"], "Warning") << issue["message"];
}

TEST(VerifyCommand, ADamagedOverlayFailsAfterTheReport) {
  testkit::TempDir dir;
  testkit::InstallationWriter().write(dir.path());
  const fs::path damaged = dir / "Overlay" / "2X30XX.OVL";
  fs::resize_file(damaged, fs::file_size(damaged) - 5);

  const auto r = verify(dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: Kalto installation verification failed\n");
  const auto report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report["checked_overlays"], 211);
  std::vector<nlohmann::json> errors;
  for (const auto& issue : report["issues"])
    if (issue["severity"] == "Error") errors.push_back(issue);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["path"], damaged.native());
}

TEST(VerifyCommand, FindsFoldersAndFilesInAnyLetterCase) {
  testkit::TempDir dir;
  testkit::InstallationWriter().overlay_folder("oVeRlAy").lower_case_file_names().write(dir.path());
  const auto r = verify(dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(nlohmann::json::parse(r.out)["checked_overlays"], 212);
}

TEST(VerifyCommand, ChecksTheCurrentFolderByDefault) {
  testkit::TempDir dir;
  const auto r = testkit::run_process({QEL_GAME_EXE, "verify"}, {}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(nlohmann::json::parse(r.out)["root"], ".");
}

}  // namespace
