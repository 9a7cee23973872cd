/*
 * Runs the Chooser against real folders and files in temporary directories, without any window.
 * Most tests build a Tree, open a chooser on it from file_plan or folder_plan, and then act as the
 * view would: edit `typed`, select or activate rows, and accept. Row numbers in the tests depend
 * on the sort order of the listing, so a new file in Tree can shift them. The expected paths and
 * messages also count on a file system that tells upper from lower case.
 */
#include "qel_game/launcher/native/chooser.hpp"

#include <gtest/gtest.h>

#include "qel_game/launcher/native/window_state.hpp"
#include "testkit/process.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::launcher::native::chooser::chooser_test {

namespace {

namespace fs = std::filesystem;

// A folder of sub-folders and files of mixed case.
struct Tree {
  // `dir` is initialised before this body runs, although it is declared below it.
  Tree() {
    for (const char* folder : {"beta", "Alpha", "zeta"}) fs::create_directories(dir / folder);
    // "Image" has no extension and "image.bin" differs from it in case, which lets the tests tell
    // a bare name that exists from one that needs the default extension. "notes.txt" is there to
    // be filtered out.
    for (const char* file : {"Kalto.BIN", "kalto.cue", "notes.txt", "a.iso", "Image", "image.bin"})
      testkit::write_text(dir / file, "x");
  }
  testkit::TempDir dir;
};

// Takes the launcher's own disc image plan, so the tests also rely on its first name "Kalto.bin",
// its filters and its default extension.
ChooserPlan file_plan(const fs::path& folder) {
  ChooserPlan plan = disc_image_plan(std::nullopt);
  plan.folder = folder;
  return plan;
}

// No name, filters or extension: `typed` starts out empty, and accept would return the folder
// itself.
ChooserPlan folder_plan(const fs::path& folder) {
  ChooserPlan plan;
  plan.kind = ChooserKind::Folder;
  plan.title = "Choose";
  plan.folder = folder;
  return plan;
}

// Returns a copy, which stays as it was when the chooser moves on.
std::vector<Entry> entries(const Chooser& c) { return c.listing().entries; }

}  // namespace

TEST(LauncherChooser, PatternsMatchWholeNamesWithoutCase) {
  struct Case {
    const char* name;
    const char* patterns;
    bool matches;
  };
  // "a.iso.txt" fails because the pattern must reach the end of the name. ".bin" passes because
  // '*' may stand for nothing, while "bin" lacks the dot. "track5.wav" fails because each '?'
  // takes exactly one character: the second one uses up the dot.
  const Case cases[] = {
      {"Kalto.BIN", "*.bin;*.cue;*.iso", true}, {"kalto.cue", "*.bin;*.cue;*.iso", true},
      {"a.iso", "*.iso", true},                 {"a.iso.txt", "*.iso", false},
      {"bin", "*.bin", false},                  {".bin", "*.bin", true},
      {"track05.wav", "track??.wav", true},     {"track5.wav", "track??.wav", false},
      {"anything", "*", true},                  {"x.bin", "*.cue;*.iso", false},
  };
  for (const Case& c : cases) EXPECT_EQ(matches(c.name, c.patterns), c.matches) << c.name << " " << c.patterns;
}

TEST(LauncherChooser, FoldersComeFirstThenTheFilesOfTheFilterEachByName) {
  Tree tree;
  Chooser images(file_plan(tree.dir.path()));
  EXPECT_EQ(images.folder(), tree.dir.path());
  EXPECT_EQ(images.typed, "Kalto.bin");
  // "notes.txt" and "Image" fit no pattern of the first filter. Sorting by plain bytes would put
  // "Kalto.BIN" ahead of "a.iso"; without case it falls after "image.bin".
  EXPECT_EQ(entries(images), (std::vector<Entry>{{"Alpha", true},
                                                 {"beta", true},
                                                 {"zeta", true},
                                                 {"a.iso", false},
                                                 {"image.bin", false},
                                                 {"Kalto.BIN", false},
                                                 {"kalto.cue", false}}));
  images.set_filter(2);  // CUE track sheets
  EXPECT_EQ(entries(images), (std::vector<Entry>{{"Alpha", true}, {"beta", true}, {"zeta", true}, {"kalto.cue", false}}));
  images.set_filter(9);  // no such filter: the CUE filter stays
  EXPECT_EQ(images.filter(), 2u);

  // A folder chooser lists no files at all.
  Chooser folders(folder_plan(tree.dir.path()));
  EXPECT_EQ(entries(folders), (std::vector<Entry>{{"Alpha", true}, {"beta", true}, {"zeta", true}}));
}

TEST(LauncherChooser, AFolderThatCannotBeListedShowsWhyInTheChooser) {
  testkit::TempDir dir;
  Chooser c(folder_plan(dir / "gone"));
  EXPECT_TRUE(c.listing().entries.empty());
  ASSERT_TRUE(c.listing().error);
  // The end of the text is the system's own wording for a missing folder.
  EXPECT_EQ(*c.listing().error, "Cannot list " + (dir / "gone").string() + ": No such file or directory");
  // Up still leads somewhere that can be listed.
  c.up();
  EXPECT_EQ(c.folder(), dir.path());
  EXPECT_FALSE(c.listing().error);
}

TEST(LauncherChooser, WhatOkMakesOfTheTypedPath) {
  Tree tree;
  const fs::path d = tree.dir.path();
  struct Case {
    ChooserKind kind;
    std::string typed;
    // None means the chooser stays open, with `message` saying why.
    std::optional<fs::path> chosen;
    std::string message;
  };
  // "image" becomes "image.bin" because no file has that exact name, whereas "Image" exists and is
  // taken as typed. The message for "lost" names "lost.bin", the path that was really looked for.
  // "kalto.cue" exists but is a file, so the folder chooser refuses it.
  const Case cases[] = {
      {ChooserKind::File, (d / "kalto.cue").string(), d / "kalto.cue", ""},
      {ChooserKind::File, "Kalto.BIN", d / "Kalto.BIN", ""},
      // No extension: the default one is added, unless the bare name exists.
      {ChooserKind::File, "image", d / "image.bin", ""},
      {ChooserKind::File, "Image", d / "Image", ""},
      {ChooserKind::File, "lost", std::nullopt,
       "Cannot find " + (d / "lost.bin").string() + ". Check the name and try again."},
      {ChooserKind::File, "", std::nullopt, "Choose a file."},
      {ChooserKind::Folder, "beta", d / "beta", ""},
      {ChooserKind::Folder, (d / "zeta").string() + "/", d / "zeta", ""},
      {ChooserKind::Folder, "", d, ""},
      {ChooserKind::Folder, "kalto.cue", std::nullopt, "The folder " + (d / "kalto.cue").string() + " does not exist."},
  };
  for (const Case& k : cases) {
    Chooser c(k.kind == ChooserKind::File ? file_plan(d) : folder_plan(d));
    // Overwrites the name from the plan; without this the empty file case would look for
    // "Kalto.bin".
    c.typed = k.typed;
    auto chosen = c.accept();
    if (k.chosen) {
      // Stops the test here, since the next line reads through `chosen`.
      ASSERT_TRUE(chosen) << k.typed << ": " << c.message();
      EXPECT_EQ(chosen->lexically_normal(), k.chosen->lexically_normal()) << k.typed;
    } else {
      EXPECT_FALSE(chosen) << k.typed;
    }
    // Checked for successful cases too, where the message must be empty.
    EXPECT_EQ(c.message(), k.message) << k.typed;
  }

  // A folder typed into a file chooser opens it.
  Chooser c(file_plan(d));
  c.typed = "Alpha";
  // No path is returned, yet this is not a failure: the chooser has moved, and the field is empty
  // for the next name.
  EXPECT_FALSE(c.accept());
  EXPECT_EQ(c.folder(), d / "Alpha");
  EXPECT_EQ(c.typed, "");
}

TEST(LauncherChooser, RowsSelectOpenAndChoose) {
  Tree tree;
  const fs::path d = tree.dir.path();
  Chooser files(file_plan(d));
  // The rows are 0 Alpha, 1 beta, 2 zeta, 3 a.iso, 4 image.bin, 5 Kalto.BIN, 6 kalto.cue.
  files.select(0);  // a folder: the field keeps the name typed
  EXPECT_EQ(files.typed, "Kalto.bin");
  files.select(4);  // image.bin
  EXPECT_EQ(files.typed, "image.bin");
  // Activating a file returns its path and leaves the folder as it is, so row 1 below is still
  // "beta".
  EXPECT_EQ(files.activate(6), d / "kalto.cue");
  EXPECT_FALSE(files.activate(1));
  EXPECT_EQ(files.folder(), d / "beta");
  files.up();
  EXPECT_EQ(files.folder(), d);
  files.typed.clear();
  files.select(3);
  // Selecting row 3 put "a.iso" in the field. It is cleared again so that accept has to fall back
  // on the selected row.
  files.typed.clear();
  EXPECT_EQ(files.accept(), d / "a.iso");  // the selected file, with nothing typed

  Chooser folders(folder_plan(d));
  folders.select(2);
  EXPECT_EQ(folders.typed, "zeta");
  // Accepting a selected folder returns it; the chooser does not open it first.
  EXPECT_EQ(folders.accept(), d / "zeta");
}

TEST(LauncherChooser, NewFolderMakesTheNextFreeNameAndSelectsIt) {
  testkit::TempDir dir;
  Chooser c(folder_plan(dir.path()));
  c.new_folder();
  // "New folder" exists by now, so the second call moves on to number 2.
  c.new_folder();
  EXPECT_TRUE(fs::is_directory(dir / "New folder"));
  EXPECT_TRUE(fs::is_directory(dir / "New folder (2)"));
  EXPECT_EQ(c.typed, "New folder (2)");
  ASSERT_TRUE(c.selected());
  EXPECT_EQ(c.listing().entries[*c.selected()].name, "New folder (2)");
  // The new folder was selected but not entered, so its name is still taken from the parent
  // folder.
  EXPECT_EQ(c.accept(), dir / "New folder (2)");

  // Where no folder can be made, the chooser says why.
  Chooser lost(folder_plan(dir / "gone"));
  // create_directory makes one level only, so it fails while the parent "gone" does not exist.
  lost.new_folder();
  // Compares up to the colon, as the reason after it comes from the system.
  EXPECT_TRUE(lost.message().starts_with("Cannot make " + (dir / "gone" / "New folder").string() + ": "))
      << lost.message();
}

}  // namespace qel_game::launcher::native::chooser::chooser_test
