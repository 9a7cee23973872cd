// The recording head and the buffered file it is written into.
#include "qel_game/diagnostics/recording_head.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testkit/process.hpp"

namespace qel_game::recording_head_test {
namespace {

// Keeps line breaks exactly as stored, so the tests below can compare whole files.
std::string read_text(const std::filesystem::path& path) {
  const auto bytes = testkit::read_file(path);
  return {bytes.begin(), bytes.end()};
}

TEST(RecordingHead, HasTwoLinesWithoutTheVariableAndThreeWithIt) {
  const std::vector<std::string> args{"qel-game", "--hidden"};
  EXPECT_EQ(recording_head(args, {}), "qel-game session replay 1\nargs [\"qel-game\",\"--hidden\"]\n");
  // The arguments become JSON on one line, while a variable's name and value stand bare, parted by
  // one blank.
  const RecordedVariable ticks[] = {{"QEL_NEW_GAME_AFTER_TICKS", "5"}};
  EXPECT_EQ(recording_head(args, ticks),
            "qel-game session replay 1\nargs [\"qel-game\",\"--hidden\"]\nenv QEL_NEW_GAME_AFTER_TICKS 5\n");
}

TEST(RecordingHead, ArgumentsAreJsonStrings) {
  struct Case {
    std::string text;
    std::string written;
  };
  // Quotes, backslashes and control bytes are escaped; UTF-8 and 0x7f pass as they are. The
  // explicit length 7 keeps the zero byte, at which a plain literal would end.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\data", R"("C:\\data")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {std::string("nul\0end", 7), R"("nul\u0000end")"},
      {"caf\xc3\xa9 \x7f", "\"caf\xc3\xa9 \x7f\""},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> one{c.text};
    EXPECT_EQ(json_string_array(one), "[" + c.written + "]") << c.written;
  }
  std::vector<std::string> all;
  for (const auto& c : cases) all.push_back(c.text);
  const std::string array = json_string_array(all);
  EXPECT_EQ(array.substr(0, 16), R"(["plain","say \")") << "no blank between the elements";
  // A separate parser has to give back the very texts, so the escapes are valid JSON as well as
  // the expected spelling.
  EXPECT_EQ(nlohmann::json::parse(array).get<std::vector<std::string>>(), all);
  EXPECT_EQ(json_string_array({}), "[]");
}

TEST(BufferedFile, CreatesItsFoldersAndTruncates) {
  testkit::TempDir dir;
  const auto path = dir / "a" / "b" / "run.replay";
  {
    auto file = BufferedFile::create(path, RECORDING_BUFFER_BYTES);
    ASSERT_TRUE(file) << file.error();
    // Nothing flushes here: the text reaches the disk when the block ends and the file closes,
    // hence the read after it.
    ASSERT_TRUE(file->line("first"));
  }
  EXPECT_EQ(read_text(path), "first\n");
  {
    auto file = BufferedFile::create(path, 16);
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->write("second"));
    ASSERT_TRUE(file->flush());
    // The file is still open, so only the flush can have brought the text out. Had the old content
    // been kept and added to, this would read "first", a line break and "second".
    EXPECT_EQ(read_text(path), "second");
  }
}

TEST(BufferedFile, ReportsWhyItCannotBeCreated) {
  testkit::TempDir dir;
  testkit::write_file(dir / "blocker", {1});
  // The parent is a regular file, so the folder cannot be made. Here any non-empty reason will do.
  auto under_a_file = BufferedFile::create(dir / "blocker" / "run.replay", 64);
  ASSERT_FALSE(under_a_file);
  EXPECT_FALSE(under_a_file.error().empty());
  // The parent exists this time, and opening the folder itself for writing is what fails.
  auto a_folder = BufferedFile::create(dir.path(), 64);
  ASSERT_FALSE(a_folder);
  EXPECT_EQ(a_folder.error(), "Is a directory");
}

}  // namespace
}  // namespace qel_game::recording_head_test
