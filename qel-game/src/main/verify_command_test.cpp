// `qel-game verify` end to end: report on standard output, verdict in the exit code.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "testkit/installation_writer.hpp"
#include "testkit/process.hpp"

namespace verify_command_test {
namespace {

namespace fs = std::filesystem;

// Runs the real program and waits for it to end, with standard output and standard error kept
// apart so that the report can be parsed by itself.
testkit::ProcessResult verify(const fs::path& dir) { return testkit::run_process({QEL_GAME_EXE, "verify", dir}); }

// Warnings do not spoil the verdict: the exit code is 0 and standard error stays empty although
// issues may be listed.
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

// Names in the installation that are not regular files: a pipe nobody writes,
// a folder, a device that never ends. Verifying ends by itself (`timeout` ends
// it with 124 otherwise), and each is a problem of its own file.
TEST(VerifyCommand, FilesThatAreNotRegularFilesAreReportedNotWaitedOn) {
  testkit::TempDir dir;
  ASSERT_EQ(testkit::run_process({QEL_SAMPLE_TOOL, dir.path()}).exit_code, 0);
  // The folder is resolved first because the paths built from it are compared with the report's as
  // whole strings.
  const fs::path music = fs::canonical(dir / "cdaudio");
  // The regular file has to go before a pipe can take its name, as mkfifo fails on a name that
  // exists. Track 4 differs: its folder is added beside the .wav file, which stays usable.
  fs::remove(music / "track03.wav");
  ASSERT_EQ(::mkfifo((music / "track03.wav").c_str(), 0600), 0);
  fs::create_directory(music / "track04.ogg");
  fs::remove(music / "track05.wav");
  fs::create_symlink("/dev/zero", music / "track05.wav");
  const auto timed_verify = [&] {
    return testkit::run_process({"/usr/bin/timeout", "20", QEL_GAME_EXE, "verify", dir.path()});
  };

  const auto r = timed_verify();
  EXPECT_EQ(r.exit_code, 0) << "the installation can still start: " << r.err;
  const auto report = nlohmann::json::parse(r.out);
  // The list starts at CD track 2, so track 3 is at index 1, track 4 at index 2 and track 5 at
  // index 3.
  const auto& tracks = report["music"]["tracks"];
  const auto refused = [&](const char* name) {
    return nlohmann::json::array({"Failed to open " + (music / name).string() + ": not a regular file"});
  };
  EXPECT_EQ(tracks[1]["cd_track"], 3);
  EXPECT_TRUE(tracks[1]["path"].is_null());
  EXPECT_EQ(tracks[1]["errors"], refused("track03.wav"));
  EXPECT_EQ(tracks[2]["path"], (music / "track04.wav").string()) << "the other file of track 4 is used";
  EXPECT_EQ(tracks[2]["errors"], refused("track04.ogg"));
  EXPECT_TRUE(tracks[3]["path"].is_null());
  EXPECT_EQ(tracks[3]["errors"], refused("track05.wav"));
  std::vector<std::string> warnings;
  for (const auto& issue : report["issues"]) warnings.push_back(issue["message"]);
  // Track 4 is missing from this warning because its .wav file still plays; its refused .ogg shows
  // up in the track's own errors.
  EXPECT_NE(std::ranges::find(warnings, "Soundtrack incomplete; missing CD tracks [3, 5]"), warnings.end());

  // A game file that is a pipe is an error, which decides the verdict.
  const fs::path overlay = dir / "Overlay" / "2X30XX.OVL";
  fs::remove(overlay);
  ASSERT_EQ(::mkfifo(overlay.c_str(), 0600), 0);
  const auto failed = timed_verify();
  EXPECT_EQ(failed.exit_code, 1) << failed.err;
  EXPECT_EQ(failed.err, "Error: Kalto installation verification failed\n");
  const auto failed_report = nlohmann::json::parse(failed.out);
  // One of the 212 overlays was refused, which leaves 211 checked, and its error must stand first
  // among the issues.
  EXPECT_EQ(failed_report["checked_overlays"], 211);
  EXPECT_EQ(failed_report["issues"][0]["message"], overlay.string() + " is not a bounded game-data file");
}

// Five bytes cut from the end of one overlay are enough to fail the installation. The report must
// still be complete on standard output, with the verdict on standard error.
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
  // Errors are picked out from the warnings, so the test holds however many warnings the written
  // installation brings.
  std::vector<nlohmann::json> errors;
  for (const auto& issue : report["issues"])
    if (issue["severity"] == "Error") errors.push_back(issue);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["path"], damaged.native());
}

// The count of 212 shows that the files were really found under the changed names, which the exit
// code alone would not tell.
TEST(VerifyCommand, FindsFoldersAndFilesInAnyLetterCase) {
  testkit::TempDir dir;
  testkit::InstallationWriter().overlay_folder("oVeRlAy").lower_case_file_names().write(dir.path());
  const auto r = verify(dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(nlohmann::json::parse(r.out)["checked_overlays"], 212);
}

// The working folder is an empty temporary one, so verification fails, yet the report is still
// printed and names its root as given by default.
TEST(VerifyCommand, ChecksTheCurrentFolderByDefault) {
  testkit::TempDir dir;
  const auto r = testkit::run_process({QEL_GAME_EXE, "verify"}, {}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(nlohmann::json::parse(r.out)["root"], ".");
}

}  // namespace
}  // namespace verify_command_test
