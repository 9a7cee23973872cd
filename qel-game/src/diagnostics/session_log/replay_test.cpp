/*
 * Checks how replay text is read: the header line, the head lines for arguments, environment and
 * display, the entry lines, the error messages and the parsing of single numbers. Test bodies are
 * put below a valid header by with_header, parsed by SessionReplay::parse and compared as whole
 * values. entries_of serves the lines that must parse, while refusals are compared by their exact
 * message, with the line number where the message has one. One test goes through a file on disk
 * with SessionReplay::read instead.
 */
#include "qel_game/diagnostics/session_log/replay.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testkit/process.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::session_log::replay_test {
namespace {

namespace pad = qel_render::window::pad;
using E = ReplayEntry;

std::string with_header(std::string_view body) { return std::string(REPLAY_HEADER) + "\n" + std::string(body); }

// A body that does not parse is noted as a failure and yields no entries, so a table loop goes on
// to its next case. The streamed error() is only evaluated when the check fails, which is just
// when there is an error to read.
std::vector<ReplayEntry> entries_of(std::string_view body) {
  auto replay = SessionReplay::parse(with_header(body));
  EXPECT_TRUE(replay.has_value()) << body << ": " << replay.error();
  return replay ? replay->entries : std::vector<ReplayEntry>{};
}

// The sample expected for the button mask 3ff, which has its ten lowest bits set. Sticks and
// triggers keep their defaults, which must equal the zeros written in that case.
pad::PadSnapshot all_pad_buttons() {
  pad::PadSnapshot p;
  p.buttons.fill(true);
  return p;
}

// The order in the text differs from the order in the entry: a key line holds pressed, offset,
// code, so "k 0 1500 97" becomes Key{97, false, 1500}. Text after the code, the key's name, is not
// read. Button masks of the controller are hexadecimal in either letter case, while the other
// numbers are decimal.
TEST(SessionReplay, ReadsEveryEntryLine) {
  struct Case {
    std::string_view line;
    // A list, since one line can stand for several entries or none: "s 16000 2" gives two frames
    // and "s 16000 0" gives no frame at all.
    std::vector<ReplayEntry> entries;
  };
  const Case cases[] = {
      {"s 16000", {{E::Frame{16000}}}},
      {"s +16000 3", {{E::Frame{16000}}, {E::Frame{16000}}, {E::Frame{16000}}}},
      {"s 16000 0", {}},
      {"s 16000 2 and the rest is not read", {{E::Frame{16000}}, {E::Frame{16000}}}},
      {"s 18446744073709551615", {{E::Frame{18446744073709551615ull}}}},
      {"i 7 2", {{E::IntroFrame{7}}, {E::IntroFrame{7}}}},
      {"k 1 0 1073742049 Left Shift", {{E::Key{1073742049, true, 0}}}},
      {"k 0 1500 97", {{E::Key{97, false, 1500}}}},
      {"k 1\t20  -5 X", {{E::Key{-5, true, 20}}}},
      // A key the platform has no code for is kept as recorded.
      {"k 1 0 0", {{E::Key{0, true, 0}}}},
      {"m -10 20", {{E::MouseMotion{-10, 20}}}},
      {"b 1 9", {{E::MouseButton{0, true}}}},
      {"b 0 3", {{E::MouseButton{3, false}}}},
      {"w -120", {{E::MouseWheel{-120}}}},
      {"p 0 DPadLeft", {{E::PadButton{pad::PadButton::DPadLeft, false}}}},
      {"p 1 LeftStickRight", {{E::PadButton{pad::PadButton::LeftStickRight, true}}}},
      {"f 1", {{E::Focus{true}}}},
      {"r 800 600", {{E::Resize{800, 600}}}},
      {"q", {{E::Quit{}}}},
      {"j -", {{E::Controller{}}}},
      {"j - 5", {{E::Controller{}}}},
      {"j pad 0 0 0 0 0 0 3ff", {{E::Controller{all_pad_buttons()}}}},
      {"j pad -32768 32767 1 -1 0 32767 +1",
       {{E::Controller{pad::PadSnapshot{-32768, 32767, 1, -1, 0, 32767, {true}}}}}},
      {"j joy 1 -2 3 -4 5 -6 80000000", {{E::Controller{pad::JoystickSnapshot{{1, -2, 3, -4, 5, -6}, 0x80000000u}}}}},
      {"j joy 0 0 0 0 0 0 DeadBeef", {{E::Controller{pad::JoystickSnapshot{{}, 0xdeadbeefu}}}}},
      {"c 0", {{E::CardDue{false}}}},
      {"t 125000", {{E::CardDelta{125000}}}},
      {"x network play, whose peers a replay cannot reproduce",
       {{E::End{"network play, whose peers a replay cannot reproduce"}}}},
      {"x", {{E::End{""}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(entries_of(c.line), c.entries) << c.line;
}

// Head lines may stand among the entries and do not disturb their order. The text also covers
// empty lines, several carriage returns at a line's end, blanks around an argument list and a last
// line without a newline.
TEST(SessionReplay, ReadsTheHeadLinesAndKeepsFileOrder) {
  auto replay =
      SessionReplay::parse(with_header("args [\"qel-game\",\"--level\",\"13\"]\n"
                                       "env QEL_NEW_GAME_AFTER_TICKS 5\n"
                                       "env SPACED a b  c\n"
                                       "display 640x480\n"
                                       "\r\n"
                                       "s 8000\r\r\n"
                                       "\n"
                                       "k 1 0 97 A\n"
                                       "args  [ \"again\" ] \n"
                                       "s 9000"));
  // An assertion that ends the test, because the checks below dereference the result.
  ASSERT_TRUE(replay.has_value()) << replay.error();
  // A later command line replaces an earlier one.
  EXPECT_EQ(replay->args, std::vector<std::string>{"again"});
  // The name ends at the first blank and the rest is the value as it stands, so "SPACED a b  c"
  // keeps its double blank.
  const std::vector<std::pair<std::string, std::string>> env{{"QEL_NEW_GAME_AFTER_TICKS", "5"}, {"SPACED", "a b  c"}};
  EXPECT_EQ(replay->env, env);
  EXPECT_EQ(replay->display, (std::pair<std::uint32_t, std::uint32_t>{640, 480}));
  const std::vector<ReplayEntry> entries{{E::Frame{8000}}, {E::Key{97, true, 0}}, {E::Frame{9000}}};
  EXPECT_EQ(replay->entries, entries);
}

// Blanks and a carriage return after the header are accepted. Missing arguments and a missing
// display show as empty optionals, whereas missing variables show as an empty list.
TEST(SessionReplay, AReplayWithoutHeadLinesHasNone) {
  auto replay = SessionReplay::parse(std::string(REPLAY_HEADER) + " \t\r\n");
  ASSERT_TRUE(replay.has_value()) << replay.error();
  EXPECT_FALSE(replay->args);
  EXPECT_FALSE(replay->display);
  EXPECT_TRUE(replay->env.empty());
  EXPECT_TRUE(replay->entries.empty());
}

// The header must start at the first character and match in full: a leading blank, another number
// or an extra letter is refused. The message is the same for an empty text and for one that starts
// with an entry.
TEST(SessionReplay, RefusesAnythingButItsHeaderFirst) {
  for (std::string_view text : {"", "   \n", " qel-game session replay 1\n", "qel-game session replay 2\n",
                                "qel-game session replay 1x\n", "s 8000\n"}) {
    auto replay = SessionReplay::parse(text);
    ASSERT_FALSE(replay.has_value()) << text;
    EXPECT_EQ(replay.error(), "not a qel-game session replay") << text;
  }
}

// Entry lines share one message, except that "s" and "i" tell a bad value from a bad repeat count;
// the head lines have messages of their own.
TEST(SessionReplay, NamesTheFirstMalformedLine) {
  struct Case {
    std::string_view line;
    std::string_view message;
  };
  // Several cases lie just past a limit: 256 for a button, 32768 for a 16-bit axis, 2147483648 for
  // the wheel and the nine-digit mask 100000000 for 32 bits. The limit on entries counts the whole
  // replay: "s 1" gives one frame, and 4500000 more make 4500001.
  const Case cases[] = {
      {"zz", "bad or unknown entry"},
      {"s2 8000", "bad or unknown entry"},
      {"m 10 20 30", "bad or unknown entry"},
      {"m 10", "bad or unknown entry"},
      {"q now", "bad or unknown entry"},
      {"k 1 0", "bad or unknown entry"},
      {"k 2 0 97 A", "bad or unknown entry"},
      {"k 1 -5 97 A", "bad or unknown entry"},
      {"b 1 256", "bad or unknown entry"},
      {"p 1 south", "bad or unknown entry"},
      {"p 1 Guide", "bad or unknown entry"},
      {"f yes", "bad or unknown entry"},
      {"r 800", "bad or unknown entry"},
      {"j", "bad or unknown entry"},
      {"j pad 0 0 0 0 0 0", "bad or unknown entry"},
      {"j pad 0 0 0 0 0 32768 0", "bad or unknown entry"},
      {"j pad 0 0 0 0 0 0 100000000", "bad or unknown entry"},
      {"j pad 0 0 0 0 0 0 0x1", "bad or unknown entry"},
      {"j stick 0 0 0 0 0 0 0", "bad or unknown entry"},
      {"c 2", "bad or unknown entry"},
      {"t +", "bad or unknown entry"},
      {"w 2147483648", "bad or unknown entry"},
      // A line that begins with a blank has an empty code.
      {" s 8000", "bad or unknown entry"},
      {"s", "bad value"},
      {"s -1", "bad value"},
      {"s 18446744073709551616", "bad value"},
      {"s 16000  3", "bad repeat count"},
      {"s 16000 x", "bad repeat count"},
      // More entries than any recording holds are refused, not tried.
      {"s 16000 18446744073709551615", "bad repeat count"},
      {"s 8000 30000001", "bad repeat count"},
      {"s 8000 4500000", "bad repeat count"},  // after the frame before it, one more than any recording holds
      {"i 1 -1", "bad repeat count"},
      {"args", "bad argument list"},
      {"args [\"a\", 1]", "bad argument list"},
      {"args {\"a\": 1}", "bad argument list"},
      {"env NOVALUE", "bad variable"},
      {"display 640 x 480", "bad display"},
      {"display 640", "bad display"},
      {"display x480", "bad display"},
  };
  for (const Case& c : cases) {
    // Empty lines still count: the bad line is line 4.
    auto replay = SessionReplay::parse(with_header("s 1\n\n" + std::string(c.line) + "\ns 2\n"));
    ASSERT_FALSE(replay.has_value()) << c.line;
    EXPECT_EQ(replay.error(), "replay line 4: " + std::string(c.message)) << c.line;
  }
}

TEST(SessionReplay, RefusesTextThatIsNotUtf8) {
  // The byte E9 opens a three-byte sequence in UTF-8, but a newline follows it. The refusal
  // concerns the text as a whole, so its message names no line.
  auto replay = SessionReplay::parse(with_header("x caf\xE9\n"));
  ASSERT_FALSE(replay.has_value());
  EXPECT_EQ(replay.error(), "the replay is not UTF-8 text");
}

// The repeat count shows that the file's content went through the parser: one line gives two
// entries. For the missing file the message holds the reason alone, without the path.
TEST(SessionReplay, ReadsAFileAndNamesAFileItCannotRead) {
  testkit::TempDir dir;
  testkit::write_text(dir / "run.replay", with_header("s 8000 2\n"));
  auto replay = SessionReplay::read(dir / "run.replay");
  ASSERT_TRUE(replay.has_value()) << replay.error();
  EXPECT_EQ(replay->entries.size(), 2u);
  auto missing = SessionReplay::read(dir / "missing.replay");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

// Reads the same word at three widths, and a value outside a width gives nullopt there: 32768 fits
// both 32-bit types but not the 16-bit one. A minus sign is refused for the unsigned type even in
// "-0". The whole word must be used up, so "1 " and "0x10" fail at all three widths.
TEST(SessionReplayNumber, ReadsDecimalFieldsOfTheEntrysWidth) {
  struct Case {
    // Optional so that a case can pass a missing field, which must give nullopt just as a
    // malformed one does.
    std::optional<std::string_view> word;
    std::optional<std::int32_t> i32;
    std::optional<std::uint32_t> u32;
    std::optional<std::int16_t> i16;
  };
  const Case cases[] = {
      {"0", 0, 0u, std::int16_t{0}},
      {"+7", 7, 7u, std::int16_t{7}},
      {"-7", -7, std::nullopt, std::int16_t{-7}},
      {"-0", 0, std::nullopt, std::int16_t{0}},
      {"32767", 32767, 32767u, std::int16_t{32767}},
      {"-32768", -32768, std::nullopt, std::int16_t{-32768}},
      {"32768", 32768, 32768u, std::nullopt},
      {"2147483647", 2147483647, 2147483647u, std::nullopt},
      {"-2147483648", std::numeric_limits<std::int32_t>::min(), std::nullopt, std::nullopt},
      {"4294967295", std::nullopt, 4294967295u, std::nullopt},
      {"4294967296", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt, std::nullopt},
      {"+-1", std::nullopt, std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // An optional cannot be streamed into a failure message, so an absent word is shown as
    // "(none)".
    const std::string shown(c.word.value_or("(none)"));
    EXPECT_EQ(number<std::int32_t>(c.word), c.i32) << shown;
    EXPECT_EQ(number<std::uint32_t>(c.word), c.u32) << shown;
    EXPECT_EQ(number<std::int16_t>(c.word), c.i16) << shown;
  }
}

}  // namespace
}  // namespace qel_game::session_log::replay_test
