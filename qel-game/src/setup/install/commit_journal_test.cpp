/*
 * Checks the journal's text format and the rollback that reads it. The first tests work on text
 * alone: a round trip, then a table of texts that must be refused. The others lay out folders by
 * hand or through ActiveJournal::begin, run settle_interrupted_commit on them and look at which
 * files are left, covering dead, live and torn journals.
 */
#include "qel_game/setup/install/commit_journal.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testkit/process.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::setup::install::commit_journal_test {
namespace {

namespace fs = std::filesystem;

// Digits, a dash, digits: the form parse_journal demands of a stage id.
constexpr const char* kId = "4242-1700000000000000000";

TEST(CommitJournal, ReadsBackWhatItWrites) {
  const CommitJournal journal{kId, {{"Overlay/0X13XX.OVL", true}, {"cdaudio/track02.wav", false}}};
  // Compares the exact text, key order included, because a journal on disk may be read by a later
  // run of the installer.
  EXPECT_EQ(journal_text(journal),
            R"({"journal":1,"stage":"4242-1700000000000000000","moves":[{"path":"Overlay/0X13XX.OVL","backup":true},)"
            R"({"path":"cdaudio/track02.wav","backup":false}]})");
  EXPECT_EQ(parse_journal(journal_text(journal)), journal);
  EXPECT_EQ(parse_journal(journal_text({kId, {}})), (CommitJournal{kId, {}}));
}

// Only a whole journal of the installer's own making is acted on: the rollback
// renames and removes files by what it says.
TEST(CommitJournal, RefusesTornAndForeignJournals) {
  const std::string whole = journal_text({kId, {{"PRELOAD.DAT", true}}});
  // The cut text loses its closing "}]}". In the later cases the parts not under test are valid,
  // "1-2" being an acceptable stage id, so each is refused for its own defect.
  const std::string cases[] = {
      "",
      whole.substr(0, whole.size() - 3),
      R"({"journal":2,"stage":"1-2","moves":[]})",
      R"({"journal":1,"stage":"../..","moves":[]})",
      R"({"journal":1,"stage":"1-2/x","moves":[]})",
      R"({"journal":1,"stage":"1-2","moves":[{"path":"../outside","backup":true}]})",
      R"({"journal":1,"stage":"1-2","moves":[{"path":"/etc/passwd","backup":false}]})",
      R"({"journal":1,"stage":"1-2","moves":[{"path":"","backup":false}]})",
      R"({"journal":1,"stage":"1-2","moves":[{"path":"a","backup":"yes"}]})",
      R"({"journal":1,"stage":"1-2","moves":[{"path":"a"}]})",
      R"({"journal":1,"stage":"1-2"})",
      R"([1,2,3])",
  };
  for (const std::string& text : cases) EXPECT_EQ(parse_journal(text), std::nullopt) << text;
}

// Hand-made states of an interrupted commit, one move in each state the
// placing can leave it in.
TEST(CommitJournal, SettlingPutsBackEveryKindOfInterruptedMove) {
  testkit::TempDir dir;
  // Settling resolves the folder and names the resolved path in its note; the expected text needs
  // the same form.
  const Path root = fs::canonical(dir.path());
  const Path stage = root / (std::string(".kalto-stage-") + kId);
  const Path backups = root / "kalto-backups" / kId;
  // Placed: the new file is in, the old one in the backups.
  testkit::write_text(root / "placed.txt", "new placed");
  testkit::write_text(backups / "placed.txt", "old placed");
  // Moved aside only: the target is missing, the staged file still waits.
  testkit::write_text(backups / "Overlay/aside.OVL", "old aside");
  // The target's folder Overlay does not exist in the installation, so the undo has to create it
  // before renaming the backup.
  testkit::write_text(stage / "Overlay/aside.OVL", "new aside");
  // New to the installation and placed.
  testkit::write_text(root / "cdaudio/track02.wav", "new track");
  // New, never reached.
  testkit::write_text(stage / "cdaudio/track03.wav", "new track 3");
  // Replacing, never reached.
  testkit::write_text(root / "kalto-installation.json", "old manifest");
  // The journal says this move has a backup, yet none exists: the sign that the old manifest was
  // never moved aside and must be left alone.
  testkit::write_text(stage / "kalto-installation.json", "new manifest");
  testkit::write_text(root / "kalto-commit.journal", journal_text({kId,
                                                                   {{"placed.txt", true},
                                                                    {"Overlay/aside.OVL", true},
                                                                    {"cdaudio/track02.wav", false},
                                                                    {"cdaudio/track03.wav", false},
                                                                    {"kalto-installation.json", true}}}));

  const auto settled = settle_interrupted_commit(dir.path());
  ASSERT_TRUE(settled) << settled.error();
  EXPECT_EQ(*settled, "An interrupted installation in " + root.string() + " was rolled back; previous files restored");
  EXPECT_EQ(testkit::read_text(root / "placed.txt"), "old placed");
  EXPECT_EQ(testkit::read_text(root / "Overlay/aside.OVL"), "old aside");
  EXPECT_EQ(testkit::read_text(root / "kalto-installation.json"), "old manifest");
  EXPECT_FALSE(fs::exists(root / "cdaudio/track02.wav"));
  // Never placed, so there was no target to remove; its staged copy goes with the stage folder.
  EXPECT_FALSE(fs::exists(root / "cdaudio/track03.wav"));
  EXPECT_FALSE(fs::exists(stage)) << "the dead commit's stage goes with it";
  EXPECT_FALSE(fs::exists(root / "kalto-commit.journal"));
  // The backup was renamed back, not copied; the emptied folder itself stays.
  EXPECT_TRUE(fs::is_empty(backups / "Overlay"));
}

TEST(CommitJournal, SettlingLeavesALiveCommitAlone) {
  testkit::TempDir dir;
  const Path root = fs::canonical(dir.path());
  // A folder that cannot be resolved counts as having no commit, not as an error.
  EXPECT_EQ(settle_interrupted_commit(root / "missing"), std::nullopt);
  EXPECT_EQ(settle_interrupted_commit(root), std::nullopt) << "no journal, nothing to do";

  {
    auto live = ActiveJournal::begin(root, {kId, {{"PRELOAD.DAT", false}}});
    ASSERT_TRUE(live) << live.error();
    // The second begin fails at creating the file, before it writes anything, so the live journal
    // is not overwritten.
    EXPECT_EQ(ActiveJournal::begin(root, {kId, {}}).error(),
              "Cannot record the commit in " + (root / "kalto-commit.journal").string() + ": " +
                  std::make_error_code(std::errc::file_exists).message());
    // The lock shuts out even a second opening from the same process, which lets one test play
    // both installers.
    EXPECT_EQ(settle_interrupted_commit(root).error(),
              "Another installer is changing " + root.string() + "; try again when it has finished");
    ASSERT_TRUE(live->finish());
  }
  EXPECT_FALSE(fs::exists(root / "kalto-commit.journal"));

  // Cut short while it was written, before anything moved: just removed.
  testkit::write_text(root / "kalto-commit.journal", R"({"journal":1,"stage":"1-)");
  testkit::write_text(root / "PRELOAD.DAT", "kept");
  // No note for the user, as no file was rolled back, though the torn journal is removed.
  EXPECT_EQ(settle_interrupted_commit(root), std::nullopt);
  EXPECT_FALSE(fs::exists(root / "kalto-commit.journal"));
  EXPECT_EQ(testkit::read_text(root / "PRELOAD.DAT"), "kept");
}

}  // namespace
}  // namespace qel_game::setup::install::commit_journal_test
