/*
 * Checks the scoring helpers on plain values: the four-line message board, the name templates, the
 * cut by characters and the line tables read from a folder. No clock runs here, so a board line
 * becomes free only when a test sets its time_left to 0. The board test is one sequence, in which
 * each add_line starts from the lines and line_index that the earlier calls left.
 */
#include "qel_game/network/scoring.hpp"

#include <gtest/gtest.h>

#include "testkit/process.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::network::scoring::scoring_test {
namespace {

TEST(Scoring, StartsWithNumberedPlayers) {
  const Scoring s;
  EXPECT_EQ(s.names[0], "Player 0");
  EXPECT_EQ(s.names[8], "Player 8");
  EXPECT_EQ(s.initials[3], "");
  EXPECT_EQ(s.limit, 0);
  EXPECT_EQ(s.known, (std::array<bool, NAMED_SLOTS>{}));
}

TEST(Scoring, TheBoardFillsFreeLinesThenOverwritesInTurn) {
  Scoring s;
  s.line_index = 2;
  // The search for a free line starts at 2 and wraps, giving 2, 3, 0, 1. Filling free lines leaves
  // line_index alone; only an overwrite moves it on.
  for (const char* text : {"a", "b", "c", "d"}) s.add_line(text);
  EXPECT_EQ(s.lines[2].text, "a");
  EXPECT_EQ(s.lines[3].text, "b");
  EXPECT_EQ(s.lines[0].text, "c");
  EXPECT_EQ(s.lines[1].text, "d");
  EXPECT_EQ(s.line_index, 2);
  s.add_line("e");
  EXPECT_EQ(s.lines[2], (BoardLine{LINE_LIFETIME_US, "e"}));
  EXPECT_EQ(s.line_index, 3);
  // A line that has run out is free again.
  s.lines[1].time_left = 0;
  s.add_line("f");
  EXPECT_EQ(s.lines[1].text, "f");
  EXPECT_EQ(s.line_index, 3);
  // 100 characters keep their first 79.
  s.add_line(std::string(100, 'x'));
  EXPECT_EQ(s.lines[3].text, std::string(79, 'x'));
}

TEST(Scoring, TemplatesNameTheSlots) {
  Scoring s;
  s.names[2] = "Ann";
  s.known[2] = true;
  s.names[3] = "Bob";  // not known
  const struct {
    std::string_view templ;
    std::uint32_t a;
    std::uint32_t b;
    std::string out;
  } cases[] = {
      {"@1 was shot by @2", 2, 3, "Ann was shot by a stranger"},
      {"@1 fell", 9, 0, "a stranger fell"},
      {"@@1!", 2, 0, "Ann!"},
      {"@x@", 2, 0, "x"},
      {"100@", 2, 0, "100"},
      {"no names", 2, 3, "no names"},
  };
  for (const auto& c : cases) EXPECT_EQ(s.format(c.templ, c.a, c.b), c.out) << c.templ;

  // The result stops at 79 bytes, never inside a character.
  const std::string two_byte = "\xC3\xA9";
  // 78 bytes and a two-byte character would make 80, so the cut comes before the character, and
  // the "b" after it is dropped too. With 77 the character ends exactly at byte 79.
  EXPECT_EQ(s.format(std::string(78, 'a') + two_byte + "b", 0, 0), std::string(78, 'a'));
  EXPECT_EQ(s.format(std::string(77, 'a') + two_byte + "bbb", 0, 0), std::string(77, 'a') + two_byte);
  s.names[2] = std::string(60, 'n');
  EXPECT_EQ(s.format("@1 @1", 2, 0).size(), 79u);
}

TEST(Scoring, TruncateCountsCharacters) {
  EXPECT_EQ(truncate("\xC3\xA9\xC3\xA9z", 2), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(truncate("ab", 5), "ab");
  EXPECT_EQ(truncate("ab", 0), "");
}

TEST(Scoring, LineTablesFromTheDataFolder) {
  testkit::TempDir dir;
  testkit::write_text(dir / "kill.txt", "# a comment\n\n  @2 got @1\r\n");
  testkit::write_text(dir / "Names.txt", "one\ntwo\nthree\nfour\nfive\n");
  // 0xFF is not valid UTF-8; the loader keeps the line and puts U+FFFD (EF BF BD) in its place.
  testkit::write_text(dir / "bad.txt", "a\xFF\n");
  EXPECT_EQ(load_line_tables(dir.path(), "kill.txt", 10, "default"), (LineTable{"@2 got @1"}));
  EXPECT_EQ(load_line_tables(dir.path(), "Names.txt", 2, ""), (LineTable{"one", "two"}));
  EXPECT_EQ(load_line_tables(dir.path(), "Host.txt", 10, ""), (LineTable{""}));
  EXPECT_EQ(load_line_tables(dir.path(), "Die.txt", 10, "@1 died"), (LineTable{"@1 died"}));
  EXPECT_EQ(load_line_tables(dir.path(), "bad.txt", 10, ""), (LineTable{"a\xEF\xBF\xBD"}));
  testkit::write_text(dir / "blank.txt", "\n  \n#\n");
  EXPECT_EQ(load_line_tables(dir.path(), "blank.txt", 10, "fallback"), (LineTable{"fallback"}));
}

}  // namespace
}  // namespace qel_game::network::scoring::scoring_test
