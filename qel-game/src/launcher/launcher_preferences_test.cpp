/*
 * Checks how launcher preferences are read, written and located, using real files in temporary
 * folders. Reading is tested as all or nothing: text that breaks the form must give the complete
 * default record. Saving is tested for its exact bytes and for leaving the previous file untouched
 * when a step fails. The default location is tested against made-up environments, so the variables
 * of the machine running the tests play no part in it.
 */
#include "qel_game/launcher/launcher_preferences.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "qel_render/platform/atomic_file.hpp"
#include "qel_render/platform/process.hpp"
#include "testkit/launcher_state_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::launcher_preferences::launcher_preferences_test {

namespace {

namespace fs = std::filesystem;
using testkit::LauncherStateWriter;

LauncherPreferences record(std::optional<Path> data_dir, std::optional<Path> last_image, bool skip, bool send) {
  return {std::move(data_dir), std::move(last_image), skip, send};
}

}  // namespace

// Several rejected texts also hold a valid, non-default value, such as a true skip_launcher next
// to a numeric data_dir. Expecting the plain defaults there proves that a bad member discards the
// good ones too. Unknown keys are tolerated, even nested ones, while a repeated key is not.
TEST(LauncherPreferences, AFileGivesItsRecordAndAnythingElseTheDefaults) {
  const LauncherPreferences defaults;
  struct Case {
    const char* name;
    std::string text;
    LauncherPreferences expected;
  };
  const Case cases[] = {
      {"all four", LauncherStateWriter().data_dir("D:\\Games\\Kalto").last_image("E:\\Image.cue").skip(true).send(true).text(),
       record("D:\\Games\\Kalto", "E:\\Image.cue", true, true)},
      {"skip only", LauncherStateWriter::only("skip_launcher", "true"), record({}, {}, true, false)},
      {"null folder", LauncherStateWriter().null_data_dir().skip(true).text(), record({}, {}, true, false)},
      {"nested unknown key", LauncherStateWriter().raw("window", R"({"x": [1, {"y": null}]})").send(true).text(),
       record({}, {}, false, true)},
      {"trailing white space", LauncherStateWriter().skip(true).text() + " \t\r\n", record({}, {}, true, false)},
      {"a number as a flag", LauncherStateWriter().data_dir("D").raw("skip_launcher", "1").text(), defaults},
      {"a string as a flag", LauncherStateWriter().raw("send_crash_reports", "\"true\"").text(), defaults},
      {"null as a flag", LauncherStateWriter().raw("skip_launcher", "null").text(), defaults},
      {"a number as a folder", LauncherStateWriter().raw("data_dir", "5").skip(true).text(), defaults},
      {"a key twice", LauncherStateWriter().skip(true).skip(true).text(), defaults},
      {"trailing text", LauncherStateWriter().skip(true).text() + "x", defaults},
      {"byte-order mark", "\xEF\xBB\xBF" + LauncherStateWriter().skip(true).text(), defaults},
      {"not an object", "[true]", defaults},
      {"empty", "", defaults},
  };
  testkit::TempDir dir;
  for (const Case& c : cases) {
    testkit::write_text(dir / "launcher.json", c.text);
    EXPECT_EQ(LauncherPreferences::load(dir / "launcher.json"), c.expected) << c.name;
  }
  // A file that was never written takes the same route as a malformed one: defaults, and no error
  // for the caller to handle.
  EXPECT_EQ(LauncherPreferences::load(dir / "missing.json"), defaults);
}

// The folders "deep" and "er" do not exist beforehand, so the save must create both. The folder
// text mixes backslashes, quotes and a non-ASCII letter: the first two must come out escaped and
// the letter unchanged. In the control-character check, 30 is exactly the length of the opening
// brace line plus the whole data_dir line.
TEST(LauncherPreferences, ASavedFileIsTheSixLineFormAndReadsBack) {
  testkit::TempDir dir;
  const Path file = dir / "deep" / "er" / "launcher.json";
  const auto preferences = record("C:\\Games\\K\u00e4lto \"1\"", std::nullopt, true, false);
  ASSERT_TRUE(preferences.save(file));
  EXPECT_EQ(testkit::read_text(file),
            "{\n"
            "  \"data_dir\": \"C:\\\\Games\\\\K\u00e4lto \\\"1\\\"\",\n"
            "  \"last_image\": null,\n"
            "  \"skip_launcher\": true,\n"
            "  \"send_crash_reports\": false\n"
            "}\n");
  EXPECT_EQ(LauncherPreferences::load(file), preferences);
  // Control characters are escaped, nothing else is.
  EXPECT_EQ(file_text(record("a\tb\x01", {}, false, false)).value().substr(0, 30), "{\n  \"data_dir\": \"a\\tb\\u0001\",\n");
  // Nothing but the file is left in its folder.
  std::size_t entries = 0;
  // A temporary file left beside the saved one would raise this count to 2.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

// Each refused save is followed by a comparison with the bytes read here at the start, so even a
// partial overwrite would show.
TEST(LauncherPreferences, ASaveThatCannotFinishLeavesTheOldFileWhole) {
  testkit::TempDir dir;
  const Path file = dir / "launcher.json";
  const auto old = record("old", {}, false, false);
  ASSERT_TRUE(old.save(file));
  const std::string before = testkit::read_text(file);

  // A stale temporary file of a process that had this id.
  const Path stale = dir / fmt::format("launcher.{}.tmp", qel_render::platform::process::id());
  testkit::write_text(stale, "half");
  // The save runs in this same process, so it picks the very temporary name written above. It must
  // refuse to reuse that file and report the system's own "file exists" text.
  auto refused = record("new", {}, true, true).save(file);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::make_error_code(std::errc::file_exists).message());
  EXPECT_EQ(testkit::read_text(file), before);
  // Without this removal the later saves would fail on the stale file instead of on their own
  // cause, and the folder listings below would find two names.
  fs::remove(stale);

  // A path that is not UTF-8 touches nothing.
  auto unwritable = record(Path("bad\xff"), {}, true, true).save(file);
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(testkit::read_text(file), before);

  // The rename that would put the new file in place fails: the old content
  // stays under the file's own name, and no other name is left behind.
  using qel_render::platform::atomic_file::Fault;
  using qel_render::platform::atomic_file::Step;
  // Creating, writing and syncing are made to fail as well as renaming, one step in each pass.
  // Whichever step breaks, the listing must hold launcher.json alone, so a temporary file already
  // created has to be removed again.
  for (Step step : {Step::Create, Step::Write, Step::Sync, Step::Rename}) {
    const Fault fault(step, "launcher.json");
    EXPECT_FALSE(record("new", {}, true, true).save(file));
    EXPECT_EQ(testkit::read_text(file), before);
    std::vector<Path> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<Path>{"launcher.json"});
  }
}

// The first row sets all three variables to show that LOCALAPPDATA wins. An empty LOCALAPPDATA
// still counts as set and yields a relative path, and a relative XDG_CONFIG_HOME is used as it
// stands. With no variables, an executable without a folder part, or no executable at all, gives
// "./launcher.json".
TEST(LauncherPreferences, TheDefaultPlaceFollowsTheEnvironment) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::optional<Path> executable;
    Path expected;
  };
  const Case cases[] = {
      {{{"LOCALAPPDATA", "L"}, {"XDG_CONFIG_HOME", "X"}, {"HOME", "/h"}}, "/bin/qel", Path("L") / "Kalto Port" / "launcher.json"},
      {{{"XDG_CONFIG_HOME", "rel/x"}, {"HOME", "/h"}}, "/bin/qel", Path("rel/x") / "kalto-port" / "launcher.json"},
      {{{"HOME", "/h"}}, "/bin/qel", Path("/h/.config/kalto-port/launcher.json")},
      {{{"LOCALAPPDATA", ""}}, "/bin/qel", Path("Kalto Port/launcher.json")},
      {{}, "/opt/kalto/qel-game", Path("/opt/kalto/launcher.json")},
      {{}, std::nullopt, Path("./launcher.json")},
      {{}, "qel-game", Path("./launcher.json")},
  };
  for (const Case& c : cases) {
    // Returns nothing for a missing variable but an empty string for an empty one; the
    // LOCALAPPDATA row with an empty value depends on that difference.
    const Environment environment = [&](const char* name) -> std::optional<std::string> {
      auto found = c.env.find(name);
      if (found == c.env.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(default_state_path(environment, c.executable), c.expected) << c.expected;
  }
  EXPECT_EQ(state_path(Path("given.json")), Path("given.json"));
}

}  // namespace qel_game::launcher_preferences::launcher_preferences_test
