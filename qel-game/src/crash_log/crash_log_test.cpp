/*
 * Checks the text of a crash log, the naming and reuse of its files, and the process-wide stores
 * behind it. Rendering is compared as text with the time stamp masked. The file tests work in
 * temporary folders, and those that predict a stamped name run inside a helper that repeats them
 * when the clock moves on to another second. The stores outlive a single test, so what one test
 * installs, notes or writes last is still there for the next.
 */
#include "qel_game/crash_log/crash_log.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "qel_game/session_log/session_files.hpp"
#include "testkit/process.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::crash_log {
namespace {

using Lines = std::vector<std::string>;

// The stamp is eight digits, a dash and six digits; replacing it with a fixed word lets the rest
// be compared exactly.
std::string without_stamp(const std::string& text) {
  return std::regex_replace(text, std::regex(R"(Written: \d{8}-\d{6} \(local\))"), "Written: STAMP (local)");
}

// Runs `body` within one second of the wall clock, so that every name it
// makes carries the stamp it returns.
void within_one_second(const std::function<void(const std::string& stamp)>& body) {
  // The body may run up to five times, so it has to clear away whatever an earlier attempt left
  // behind. An attempt counts when the stamp is the same before and after it.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::string stamp = session_log::local_stamp();
    body(stamp);
    if (session_log::local_stamp() == stamp) return;
  }
  FAIL() << "the clock kept crossing a second";
}

TEST(CrashLogRender, LaysOutEverySection) {
  const Lines run{"Executable: x", "Command line: []"};
  // The second line brings two spaces of its own and render adds two more, hence the four in the
  // expected text.
  const Lines what{"Kalto stopped: it broke", "  caused by: below"};
  const Lines printed{"[    0:00.001] one", "[    0:00.002] two"};
  const GameNote note{13, GameNote::Player{-5, 10, 20, -1}, "playing"};
  EXPECT_EQ(without_stamp(render(run, what, note, printed)),
            "Kalto port crash log\n"
            "Written: STAMP (local)\n"
            "\n"
            "What failed:\n"
            "  Kalto stopped: it broke\n"
            "    caused by: below\n"
            "\n"
            "The run:\n"
            "  Executable: x\n"
            "  Command line: []\n"
            "\n"
            "The game, as last noted:\n"
            "  State playing, level 13.\n"
            "  The player: at (-5, 10, 20), health -1.\n"
            "\n"
            "The last 2 lines it printed, oldest first:\n"
            "  [    0:00.001] one\n"
            "  [    0:00.002] two\n");
}

TEST(CrashLogRender, LeavesOutWhatItDoesNotHave) {
  // The indent is added once per entry, not per line of text, so the "b" after the embedded
  // newline starts at the margin. Without a note the whole game section is dropped.
  EXPECT_EQ(without_stamp(render(Lines{"run"}, Lines{"a\nb"}, std::nullopt, {})),
            "Kalto port crash log\n"
            "Written: STAMP (local)\n"
            "\n"
            "What failed:\n"
            "  a\n"
            "b\n"
            "\n"
            "The run:\n"
            "  run\n"
            "\n"
            "The game printed nothing before it stopped.\n");
  // A note without level or player still prints its section, with words in place of the missing
  // values.
  const GameNote menu{std::nullopt, std::nullopt, "menu"};
  const std::string text = render(Lines{}, Lines{}, menu, Lines{"x"});
  EXPECT_NE(text.find("The game, as last noted:\n  State menu, no level.\n  No player.\n\nThe last 1 lines"),
            std::string::npos)
      << text;
}

TEST(CrashLogWrite, NamesEachNewLogByItsSecondAndOverwritesARepeatedFailure) {
  testkit::TempDir dir;
  const CrashContext context{dir / "made" / "for" / "qel-crash-log.txt", {"the run"}};
  within_one_second([&](const std::string& stamp) {
    // Leftover files from an earlier attempt would shift the numbering that the names below rely
    // on.
    std::filesystem::remove_all(dir / "made");
    const Path folder = dir / "made" / "for";
    const auto first = write_with(context, Lines{"first failure " + stamp}, {});
    const auto second = write_with(context, Lines{"second failure " + stamp}, {});
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, folder / ("qel-crash-log-" + stamp + ".txt"));
    // Both logs fall in the same second and the plain name is taken, so the second gets "-2".
    EXPECT_EQ(*second, folder / ("qel-crash-log-" + stamp + "-2.txt"));
    // The same failure again: the last log is written anew, not added to.
    const auto again = write_with(context, Lines{"second failure " + stamp}, Lines{"printed since"});
    // The what-failed lines alone decide whether a failure is a repeat; the printed lines differ
    // here and the path is still reused.
    EXPECT_EQ(again, second);
    EXPECT_NE(testkit::read_text(*second).find("printed since"), std::string::npos);
    // A name taken by something else is passed over.
    testkit::write_text(folder / ("qel-crash-log-" + stamp + "-3.txt"), "not ours");
    // The new failure finds the plain name, "-2" and "-3" taken. The file is created in exclusive
    // mode, so the foreign "-3" is skipped, not overwritten.
    EXPECT_EQ(write_with(context, Lines{"third failure " + stamp}, {}), folder / ("qel-crash-log-" + stamp + "-4.txt"));
    EXPECT_EQ(testkit::read_text(folder / ("qel-crash-log-" + stamp + "-3.txt")), "not ours");
  });
}

TEST(CrashLogWrite, FallsBackToItsOwnNameForANameThatIsNotText) {
  testkit::TempDir dir;
  within_one_second([&](const std::string& stamp) {
    std::filesystem::remove_all(dir / "logs");
    // Neither the stem nor the extension is valid UTF-8, so both are replaced. The stamp in the
    // failure line matters on a retry: an unchanged line would match the last written log and
    // bring back its older name.
    const auto written = write_with({dir / "logs" / "\xFF\xFE.\xFF", {}}, Lines{"odd name " + stamp}, {});
    EXPECT_EQ(written, dir / "logs" / ("qel-crash-log-" + stamp + ".txt"));
  });
}

TEST(CrashLogWrite, WritesNothingWhereItCannot) {
  testkit::TempDir dir;
  testkit::write_text(dir / "file", "in the way");
  // The parent is a regular file, so the folder cannot be created.
  EXPECT_FALSE(write_with({dir / "file" / "qel-crash-log.txt", {}}, Lines{"nowhere"}, {}));
  // A bare file name has no parent folder, which is refused instead of writing to the working
  // directory.
  EXPECT_FALSE(write_with({"qel-crash-log.txt", {}}, Lines{"no folder"}, {}));
}

TEST(CrashLogWrite, KeepsTheLast300LinesPrinted) {
  testkit::TempDir dir;
  install({dir / "qel-crash-log.txt", {"the run"}});
  note_game({48, std::nullopt, "loading"});
  // One line more than the ring holds, so "printed 1" is pushed out and "printed 2" becomes the
  // oldest.
  for (int i = 1; i <= 301; ++i) remember("printed " + std::to_string(i));
  const auto written = write(Lines{"a full tail"});
  ASSERT_TRUE(written);
  const std::string text = testkit::read_text(*written);
  EXPECT_NE(text.find("\nThe run:\n  the run\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  State loading, level 48.\n  No player.\n"), std::string::npos) << text;
  EXPECT_NE(text.find("The last 300 lines it printed, oldest first:\n  printed 2\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("  printed 301\n"));
  // The newline is part of the search because "printed 1" alone would also match "printed 10" and
  // others.
  EXPECT_EQ(text.find("printed 1\n"), std::string::npos);
}

TEST(CrashLogNotifier, IsSetOncePerProcess) {
  static std::string told;
  const Notifier first = notifier();
  // The lambda captures nothing, since told is static; that is what lets it convert to a plain
  // function pointer.
  const Notifier mine = [](std::string_view text) { told = text; };
  const bool took = set_notifier(mine);
  // Whichever came first stays.
  EXPECT_EQ(took, first == nullptr);
  // By now some notifier is in place, whether or not the call above took, so this one has to fail.
  EXPECT_FALSE(set_notifier([](std::string_view) {}));
  EXPECT_EQ(notifier(), took ? mine : first);
}

}  // namespace
}  // namespace qel_game::crash_log
