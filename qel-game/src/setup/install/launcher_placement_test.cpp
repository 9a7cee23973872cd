/*
 * Tests placing the launcher into a generated, valid installation in a temporary folder. The
 * fixture supplies a program and a runtime file outside it, and collects each progress report made
 * through its helper. The tests cover a first placement, a repeat from the installed copy, an
 * existing manifest and the refusals.
 */
#include "qel_game/setup/install/launcher_placement.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel_game/setup/validation/manifest.hpp"
#include "testkit/installation_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::setup::install::launcher_placement_test {
namespace {

namespace fs = std::filesystem;

class PlaceLauncher : public ::testing::Test {
 protected:
  // The root is kept in canonical form because the manifest records the resolved folder, while the
  // helper passes the unresolved one.
  void SetUp() override {
    testkit::InstallationWriter().write(dir / "game");
    root = fs::canonical(dir / "game");
    testkit::write_text(dir / "bin" / "qel-game", "#!/bin/sh\necho the launcher\n");
    // The owner's execute bit is set on the source so that a test can check that it survives the
    // copy.
    fs::permissions(dir / "bin" / "qel-game", fs::perms::owner_all, fs::perm_options::add);
    testkit::write_text(dir / "bin" / "libruntime.so", "runtime");
  }

  std::expected<SetupOutcome, std::string> place(const Path& executable, std::vector<Path> runtime_files = {}) {
    return place_launcher({dir / "game", executable, std::move(runtime_files)},
                          [&](const SetupProgress& p) { reports.push_back(p); });
  }

  // value() throws when the manifest cannot be read, so a missing manifest fails the test instead
  // of looking like an empty list.
  std::vector<std::string> manifest_paths() const {
    std::vector<std::string> paths;
    const auto manifest = validation::read_manifest(root, root / "kalto-installation.json");
    for (const auto& file : manifest.value().files) paths.push_back(file.path);
    return paths;
  }

  testkit::TempDir dir;
  Path root;
  std::vector<SetupProgress> reports;
};

TEST_F(PlaceLauncher, CopiesTheProgramWithAManifestOfItsOwn) {
  const auto outcome = place(dir / "bin" / "qel-game", {dir / "bin" / "libruntime.so"});
  ASSERT_TRUE(outcome) << outcome.error();
  // Two program files and the new manifest make three.
  EXPECT_EQ(outcome->files_written, 3u);
  EXPECT_TRUE(outcome->notes.empty());
  EXPECT_EQ(testkit::read_text(root / "libruntime.so"), "runtime");
  EXPECT_NE(fs::status(root / "qel-game").permissions() & fs::perms::owner_exec, fs::perms::none);
  const auto manifest = validation::read_manifest(root, root / "kalto-installation.json");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->source, "Existing installation: " + root.string());
  // Entries keep the order of the sources, with the executable first.
  EXPECT_EQ(manifest_paths(), (std::vector<std::string>{"qel-game", "libruntime.so"}));
  EXPECT_EQ(reports.front(), (SetupProgress{"Installing launcher", "qel-game", 0, 2}));
  EXPECT_EQ(reports.back(), (SetupProgress{"Complete", "Launcher installed; starting the installed copy", 2, 2}));

  // Placed again from its new home: nothing to do.
  reports.clear();
  // The source now resolves to its own target, so it is skipped and no commit follows. The total
  // is 1 because no runtime files are passed this time.
  const auto again = place(root / "qel-game");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->files_written, 0u);
  EXPECT_EQ(reports.back(), (SetupProgress{"Complete", "Launcher is already in this installation", 1, 1}));
}

// The old entry differs from the new one only in letter case, so finding a single "qel-game" shows
// that entries are matched without regard to case.
TEST_F(PlaceLauncher, AnExistingManifestKeepsItsSourceAndLosesOnlyTheReplacedEntry) {
  validation::InstallManifest existing{1, "the disc", {{"QEL-GAME", 3, std::string(64, 'a')}}};
  ASSERT_TRUE(validation::write_manifest(root, existing));
  const auto outcome = place(dir / "bin" / "qel-game");
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(validation::read_manifest(root, root / "kalto-installation.json")->source, "the disc");
  EXPECT_EQ(manifest_paths(), std::vector<std::string>{"qel-game"});
}

// In the first two cases the executable is staged before the second file is refused, so the checks
// that follow also prove that staged files do not reach the installation.
TEST_F(PlaceLauncher, RefusesWhatItCannotPlace) {
  testkit::write_text(dir / "other" / "QEL-GAME", "same name in other letters");
  EXPECT_EQ(place(dir / "bin" / "qel-game", {dir / "other" / "QEL-GAME"}).error(),
            "Duplicate filename in launcher runtime files");
  EXPECT_EQ(place(dir / "bin" / "qel-game", {"/"}).error(), "Runtime file has no filename");
  EXPECT_EQ(place(dir / "bin" / "missing").error(),
            "Cannot read launcher runtime " + (dir / "bin" / "missing").string() + ": " +
                std::make_error_code(std::errc::no_such_file_or_directory).message());
  EXPECT_FALSE(fs::exists(root / "qel-game"));
  EXPECT_FALSE(fs::exists(root / "kalto-installation.json"));

  // Removing an overlay makes the installation invalid, so this case has to come after those that
  // need a ready one.
  fs::remove(root / "Overlay" / "0X5XX.OVL");
  const auto refused = place(dir / "bin" / "qel-game");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Existing installation needs repair before placing the launcher: "))
      << refused.error();
  EXPECT_EQ(place_launcher({dir / "nowhere", dir / "bin" / "qel-game", {}}, {}).error(),
            "Cannot select installation " + (dir / "nowhere").string() + ": " +
                std::make_error_code(std::errc::no_such_file_or_directory).message());
}

}  // namespace
}  // namespace qel_game::setup::install::launcher_placement_test
