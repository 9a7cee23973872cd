/*
 * Runs commit_stage against real temporary folders and compares what is on disk afterwards.
 * installed_game builds an earlier installation, staged_commit fills a stage and a matching
 * manifest, and Commit::run performs the commit while recording its progress reports. The failure
 * tests add a file_ops::Fault, which makes a chosen file operation fail, and compare listings of
 * the installation from before and after. The last one leaves a rollback unfinished and lets
 * settle_interrupted_commit complete it.
 */
#include "qel_game/setup/install/commit.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qel_game/setup/install/commit_journal.hpp"
#include "qel_game/setup/install/stage.hpp"
#include "qel_game/setup/validation/digest.hpp"
#include "qel_game/setup/validation/structure.hpp"
#include "qel_render/platform/file_ops.hpp"
#include "testkit/game_disc.hpp"
#include "testkit/installation_writer.hpp"
#include "testkit/ovl_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/text_file.hpp"
#include "testkit/tree_listing.hpp"

namespace qel_game::setup::install::commit_test {
namespace {

namespace fs = std::filesystem;
namespace file_ops = qel_render::platform::file_ops;
using Bytes = std::vector<std::uint8_t>;
using validation::InstallManifest;
using validation::ManifestFile;

// The system's text for the error an injected fault produces; the expected messages are built on
// it because it differs between platforms.
const std::string kIoError = std::make_error_code(std::errc::io_error).message();

// A well-formed overlay whose content depends on the tag, so two tags give files with different
// digests.
Bytes tagged_overlay(std::string_view tag) {
  return testkit::OvlWriter().section(3, 0, Bytes(tag.begin(), tag.end())).bytes();
}

// The game's files, with some replaced.
std::vector<testkit::GameFile> game_files(const std::map<std::string, Bytes>& replaced = {}) {
  // Replacement goes by relative path and keeps the order of the list, which tests index into. A
  // key that matches no file is ignored without notice.
  auto files = testkit::game_files(false);
  for (auto& file : files)
    if (auto it = replaced.find(file.relative_path); it != replaced.end()) file.bytes = it->second;
  return files;
}

// Keeps the stage, the manifest and the reports together, so that a test can change the stage or
// the manifest between staging and run().
struct Commit {
  StagedInstallation staged;
  InstallManifest manifest;
  std::vector<SetupProgress> reports;

  std::expected<CommitOutcome, std::string> run() {
    // The manifest is passed as a copy, so a test can still compare its own with the one written
    // to disk.
    return commit_stage(staged.root, staged.stage.path(), staged.id, manifest,
                        [this](const SetupProgress& p) { reports.push_back(p); });
  }
};

// A manifest that lists `files`, and a stage in `root` that holds them (only
// those of `staged_only` when given: the others are already installed).
Commit staged_commit(const Path& root, const std::vector<testkit::GameFile>& files,
                     const std::optional<std::set<std::string>>& staged_only = std::nullopt) {
  auto staged = stage_at(root);
  if (!staged) throw std::runtime_error(staged.error());
  InstallManifest manifest{1, "test image", {}};
  for (const auto& file : files) {
    // An unstaged file still gets a manifest entry, computed from its bytes, because the manifest
    // describes the whole installation and not just this stage.
    if (staged_only && !staged_only->contains(file.relative_path)) {
      manifest.files.push_back({file.relative_path, file.bytes.size(), validation::digest(file.bytes)});
      continue;
    }
    auto entry = write_stage(staged->stage.path(), file.relative_path, file.bytes);
    if (!entry) throw std::runtime_error(entry.error());
    manifest.files.push_back(*entry);
  }
  return Commit{std::move(*staged), std::move(manifest), {}};
}

// An installation of the plain game files with its manifest, as an earlier
// install left it.
Path installed_game(const testkit::TempDir& dir) {
  // The temporary folder is resolved first and "game" appended afterwards, since canonical fails
  // on a path that does not exist yet.
  const Path root = fs::canonical(dir.path()) / "game";
  // The image name differs from the one staged_commit uses, so the old and new manifests differ
  // even when they list the same files.
  InstallManifest manifest{1, "earlier image", {}};
  for (const auto& file : game_files()) {
    testkit::write_file(root / file.relative_path, file.bytes);
    manifest.files.push_back({file.relative_path, file.bytes.size(), validation::digest(file.bytes)});
  }
  if (auto written = validation::write_manifest(root, manifest); !written) throw std::runtime_error(written.error());
  return root;
}

// Compares trees by file digest, so a changed byte shows up as well as a missing or extra file.
testkit::TreeListing listing(const Path& root) { return testkit::sha256_listing(root); }

TEST(Commit, PlacesEveryStagedFileWithTheManifestLast) {
  testkit::TempDir dir;
  auto commit = staged_commit(dir / "game", game_files());
  const auto outcome = commit.run();
  ASSERT_TRUE(outcome) << outcome.error();
  const Path& root = commit.staged.root;

  EXPECT_EQ(outcome->installed, 214u);  // PRELOAD.DAT, 212 overlays, the manifest
  EXPECT_FALSE(outcome->backups) << "nothing was replaced";
  EXPECT_TRUE(validation::is_ready(outcome->report));
  EXPECT_TRUE(outcome->report.manifest_verified);
  ASSERT_EQ(commit.reports.size(), 214u);
  EXPECT_EQ(commit.reports.front(), (SetupProgress{"Verifying installation", "PRELOAD.DAT", 0, 214}));
  // The reports count from 0 and come before each file is placed: the last of 214 carries 213.
  EXPECT_EQ(commit.reports.back(), (SetupProgress{"Verifying installation", "kalto-installation.json", 213, 214}));
  for (const auto& file : game_files()) EXPECT_EQ(testkit::read_file(root / file.relative_path), file.bytes);
  EXPECT_EQ(validation::read_manifest(root, root / "kalto-installation.json"), commit.manifest);
  EXPECT_FALSE(fs::exists(root / "kalto-commit.journal"));
}

TEST(Commit, ReplacesOnlyWhatDiffersAndKeepsTheOldFilesInBackups) {
  testkit::TempDir dir;
  const Path root = installed_game(dir);
  const Bytes old_manifest = testkit::read_file(root / "kalto-installation.json");
  // Everything else is staged with the bytes already installed, which is what the commit has to
  // recognize and skip.
  auto files = game_files(
      {{"Overlay/1X7XX.OVL", tagged_overlay("new 1X7")}, {"Overlay/2X30XX.OVL", tagged_overlay("new 2X30")}});
  auto commit = staged_commit(root, files);
  // Listed, but not part of this stage: stays listed, is not placed.
  fs::remove(commit.staged.stage.path() / "Overlay" / "3X52XX.OVL");

  const auto outcome = commit.run();
  ASSERT_TRUE(outcome) << outcome.error();
  const Path backups = root / "kalto-backups" / commit.staged.id;
  EXPECT_EQ(outcome->backups, backups);
  // The two changed overlays and the manifest.
  EXPECT_EQ(outcome->installed, 3u);
  std::vector<std::string> details;
  for (const auto& report : commit.reports) details.push_back(report.detail);
  // Placing follows the order of the manifest's list, with the manifest itself at the end.
  EXPECT_EQ(details, (std::vector<std::string>{"Overlay/1X7XX.OVL", "Overlay/2X30XX.OVL", "kalto-installation.json"}));

  EXPECT_EQ(testkit::read_file(root / "Overlay" / "1X7XX.OVL"), tagged_overlay("new 1X7"));
  // Index 61: PRELOAD.DAT is at 0, the 53 overlays of group 0X follow at 1 to 53, and 1X7 is the
  // entry at offset 7 of the next 53, which start at 54.
  EXPECT_EQ(testkit::read_file(backups / "Overlay" / "1X7XX.OVL"), game_files()[1 + 53 + 7].bytes);
  EXPECT_EQ(testkit::read_file(backups / "kalto-installation.json"), old_manifest)
      << "the manifest is always replaced, even when nothing else changed";
  EXPECT_TRUE(fs::exists(commit.staged.stage.path() / "PRELOAD.DAT")) << "identical files stay staged";
  // The overlay taken out of the stage is the last one listed, so it is still found at the back of
  // the manifest read from disk.
  EXPECT_EQ(validation::read_manifest(root, root / "kalto-installation.json")->files.back().path, "Overlay/3X52XX.OVL");
}

TEST(Commit, WithNoFilesOnlyTheManifestIsPlaced) {
  testkit::TempDir dir;
  testkit::InstallationWriter().write(dir / "game");
  auto commit = staged_commit(dir / "game", {});
  const auto outcome = commit.run();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->installed, 1u);
  // Placing the manifest replaced nothing here, so no backups folder is reported.
  EXPECT_FALSE(outcome->backups);
  EXPECT_EQ(commit.reports, (std::vector<SetupProgress>{{"Verifying installation", "kalto-installation.json", 0, 1}}));
}

// Cuts five bytes off the end, so the overlay must have at least that many. staged_commit takes
// the digest after the cut: the checksum agrees, and only validation of the structure can refuse
// the file.
Bytes damaged(Bytes overlay) {
  overlay.resize(overlay.size() - 5);
  return overlay;
}

// Each failure once files have begun to move puts the installation back as it
// was, byte for byte; failures before that leave it untouched.
TEST(Commit, AFailureAtAnyStepLeavesThePreviousFiles) {
  const Bytes bad_overlay = damaged(tagged_overlay("new 2X30"));
  struct Case {
    const char* name;
    // Empty when the failure comes from the staged content or the manifest and no file operation
    // has to fail.
    std::optional<file_ops::Op> op;
    std::uint32_t nth;
    std::string file_name;
    std::string error;  // {root} and {id} stand for the installation and the stage id
    Bytes overlay_2x30;
    std::optional<std::string> digest_2x30;  // what the manifest claims
  };
  const Bytes good = tagged_overlay("new 2X30");
  // The first five cases fail after files have begun to move, so their texts end in "; previous
  // files restored". The last three fail while the commit is still being prepared and carry no
  // such ending.
  const Case cases[] = {
      // Renames: 1X7 aside, 1X7 in, 2X30 aside, ...
      {"the third rename",
       file_ops::Op::Rename,
       3,
       "",
       "Cannot preserve {root}/Overlay/2X30XX.OVL: " + kIoError + "; previous files restored",
       good,
       {}},
      {"placing the manifest",
       file_ops::Op::Rename,
       2,
       "kalto-installation.json",
       "Cannot install {root}/kalto-installation.json: " + kIoError + "; previous files restored",
       good,
       {}},
      {"flushing a folder after placing",
       file_ops::Op::Sync,
       1,
       "Overlay",
       "Cannot flush {root}/Overlay: " + kIoError + "; previous files restored",
       good,
       {}},
      {"a placed file that is not what the manifest says",
       {},
       0,
       "",
       "Installed checksum mismatch: Overlay/2X30XX.OVL; previous files restored",
       good,
       std::string(64, 'a')},
      {"validation refusing the result",
       {},
       0,
       "",
       "Installation validation failed: " + validation::validate_overlay(bad_overlay, 0, 30).error() +
           "; previous files restored",
       bad_overlay,
       {}},
      {"writing the manifest into the stage",
       file_ops::Op::Write,
       1,
       "kalto-installation.json",
       "Cannot stage kalto-installation.json: " + kIoError,
       good,
       {}},
      {"flushing the staged files",
       file_ops::Op::Sync,
       1,
       "1X7XX.OVL",
       "Cannot flush {root}/.kalto-stage-{id}/Overlay/1X7XX.OVL: " + kIoError,
       good,
       {}},
      {"writing the journal",
       file_ops::Op::Write,
       1,
       "kalto-commit.journal",
       "Cannot record the commit in {root}/kalto-commit.journal: " + kIoError,
       good,
       {}},
  };
  // Each case gets a fresh installation, so a rollback that went wrong in one cannot affect the
  // next.
  for (const Case& c : cases) {
    testkit::TempDir dir;
    const Path root = installed_game(dir);
    const auto before = listing(root);
    // Declared outside the block because the checks that use them run after the commit object and
    // its stage are gone.
    std::string error;
    std::string expected = c.error;
    {
      // Staging only the two overlays leaves few renames to count: 1X7 aside and in, then 2X30
      // aside as the third.
      auto commit = staged_commit(
          root, game_files({{"Overlay/1X7XX.OVL", tagged_overlay("new 1X7")}, {"Overlay/2X30XX.OVL", c.overlay_2x30}}),
          std::set<std::string>{"Overlay/1X7XX.OVL", "Overlay/2X30XX.OVL"});
      if (c.digest_2x30) {
        // Changes the claim and not the file: the overlay is sound, but its digest no longer
        // matches the manifest.
        for (auto& entry : commit.manifest.files)
          if (entry.path == "Overlay/2X30XX.OVL") entry.sha256 = *c.digest_2x30;
      }
      // Set up after staging, so nth counts operations of the commit alone and not those that
      // filled the stage.
      std::optional<file_ops::Fault> fault;
      if (c.op) fault.emplace(*c.op, c.nth, c.file_name);
      const auto outcome = commit.run();
      ASSERT_FALSE(outcome) << c.name;
      error = outcome.error();
      // The stage id is made anew for every commit, so the expected text can only be completed
      // here.
      for (auto [key, value] : {std::pair{std::string("{root}"), root.string()}, {"{id}", commit.staged.id}})
        if (auto at = expected.find(key); at != std::string::npos) expected.replace(at, key.size(), value);
    }
    EXPECT_EQ(error, expected) << c.name;
    EXPECT_EQ(listing(root), before) << c.name;
    EXPECT_FALSE(fs::exists(root / "kalto-commit.journal")) << c.name;
  }
}

TEST(Commit, ARollbackCutShortIsFinishedByTheNextRun) {
  testkit::TempDir dir;
  const Path root = installed_game(dir);
  const auto before = listing(root);
  {
    auto files = game_files({{"Overlay/1X7XX.OVL", tagged_overlay("new 1X7")}});
    // Index 0 is PRELOAD.DAT. The bad overlay is refused only after everything, the manifest
    // included, has been placed, so the rollback starts with the manifest.
    files[1].bytes = damaged(files[1].bytes);  // the first overlay: validation refuses the result
    auto commit = staged_commit(root, files);
    // The manifest's renames: aside, in, and back (which fails).
    file_ops::Fault fault(file_ops::Op::Rename, 3, "kalto-installation.json");
    const auto outcome = commit.run();
    ASSERT_FALSE(outcome);
    // Only the ending is compared; the validation message comes before it.
    EXPECT_TRUE(outcome.error().ends_with("; rollback needs attention: " + kIoError)) << outcome.error();
  }
  EXPECT_TRUE(fs::exists(root / "kalto-commit.journal")) << "kept for the next run";
  // The old manifest is still in the backups folder, because the rename that should have returned
  // it failed.
  EXPECT_NE(listing(root), before);

  const auto settled = settle_interrupted_commit(root);
  ASSERT_TRUE(settled) << settled.error();
  EXPECT_EQ(*settled, "An interrupted installation in " + root.string() + " was rolled back; previous files restored");
  // Moves the first rollback had already undone no longer have a backup, so settling passes over
  // them and brings back just the manifest.
  EXPECT_EQ(listing(root), before);
  EXPECT_EQ(settle_interrupted_commit(root), std::nullopt) << "nothing left to do";
}

}  // namespace
}  // namespace qel_game::setup::install::commit_test
