/*
 * Checks the recorder by the exact text it writes and by reading its files back with
 * SessionReplay. Each test works in its own temporary folder and lets the recorder go out of scope
 * before it opens the file, because the destructor is what writes the last run and the buffer. The
 * text cases fix the line format, while the read-back cases compare whole entry lists, so writer
 * and reader have to change together.
 */
#include "qel_game/diagnostics/session_log/recorder.hpp"

#include <gtest/gtest.h>

#include "testkit/process.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::session_log::recorder_test {
namespace {

namespace pad = qel_render::window::pad;
using E = ReplayEntry;

const std::vector<std::string> ARGS{"qel-game", "--level", "13"};
// The JSON form of ARGS after the header line; the two constants have to be changed together.
const std::string HEAD = "qel-game session replay 1\nargs [\"qel-game\",\"--level\",\"13\"]\n";

// Records `entries` (with a flush where an entry is nothing) and returns what
// the file holds after the head lines.
std::string recorded(const std::vector<std::optional<ReplayEntry>>& entries) {
  testkit::TempDir dir;
  const Path file = dir / "run.replay";
  {
    // The inner block ends the recorder's life before the file is read. Without it the last run
    // could still be pending and the buffer unwritten.
    auto recorder = SessionRecorder::create(file, ARGS, {});
    EXPECT_TRUE(recorder.has_value());
    for (const auto& entry : entries) {
      EXPECT_TRUE(entry ? recorder->entry(*entry).has_value() : recorder->flush().has_value());
    }
  }
  const std::string text = testkit::read_text(file);
  EXPECT_TRUE(text.starts_with(HEAD)) << text;
  // Only the lines after the head are returned, so the cases need not repeat it.
  return text.substr(HEAD.size());
}

TEST(SessionRecorder, WritesRunsOfEqualClockValuesAsOneLine) {
  struct Case {
    std::string_view name;
    std::vector<std::optional<ReplayEntry>> entries;
    std::string_view lines;
  };
  // Each case ends a run in a different way: by a new value, by another kind of entry, by a flush,
  // or by the other run code. In the flush case two equal frames stay two lines, since the flush
  // has already written the first.
  const Case cases[] = {
      {"a run, then another value",
       {E{E::Frame{16000}}, E{E::Frame{16000}}, E{E::Frame{16000}}, E{E::Frame{17000}}},
       "s 16000 3\ns 17000\n"},
      {"another line ends the run",
       {E{E::Frame{16000}}, E{E::Frame{16000}}, E{E::Key{97, true, 1500}}, E{E::Frame{16000}}},
       "s 16000 2\nk 1 1500 97 A\ns 16000\n"},
      {"a flush ends the run", {E{E::Frame{16000}}, std::nullopt, E{E::Frame{16000}}}, "s 16000\ns 16000\n"},
      {"intro frames and clock values are runs of their own",
       {E{E::IntroFrame{4}}, E{E::IntroFrame{4}}, E{E::Frame{4}}},
       "i 4 2\ns 4\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(recorded(c.entries), c.lines) << c.name;
}

TEST(SessionRecorder, WritesAControllerStateOnlyWhenItChanges) {
  pad::PadSnapshot held;
  // Bits 0 and 9 make 0x201, the last field of the expected pad line.
  held.buttons[0] = held.buttons[9] = true;
  held.left_x = -32768;
  // Six entries give four lines: the second empty state and the second held state are dropped. The
  // last empty state is written again, because it is compared with the joystick state just before
  // it and not with the first one.
  EXPECT_EQ(recorded({E{E::Controller{}}, E{E::Controller{}}, E{E::Controller{held}}, E{E::Controller{held}},
                      E{E::Controller{pad::JoystickSnapshot{{1, -2, 3, -4, 5, -6}, 0x80000000u}}}, E{E::Controller{}}}),
            "j -\nj pad -32768 0 0 0 0 0 201\nj joy 1 -2 3 -4 5 -6 80000000\nj -\n");
}

TEST(SessionRecorder, WritesTheHeadAndWhatTheReaderReadsBack) {
  testkit::TempDir dir;
  const Path file = dir / "deeper" / "run.replay";
  // The two equal frames are written as "s 8000 2" and must come back as two entries.
  const std::vector<ReplayEntry> entries{
      {E::Frame{8000}},
      {E::Frame{8000}},
      {E::Key{1073742049, true, 0}},
      {E::MouseMotion{-3, 4}},
      {E::MouseButton{3, false}},
      {E::MouseWheel{-1}},
      {E::PadButton{pad::PadButton::DPadLeft, true}},
      {E::Focus{false}},
      {E::Resize{1024, 768}},
      {E::Quit{}},
      {E::Controller{pad::PadSnapshot{1, 2, 3, 4, 5, 6, {false, true}}}},
      {E::IntroFrame{12}},
      {E::CardDue{true}},
      {E::CardDelta{125000}},
      {E::End{"network play, whose peers a replay cannot reproduce"}},
  };
  // These arguments need JSON escapes for the quote, the backslash, the tab and the control
  // character, while the accented letter stays as its UTF-8 bytes.
  const std::vector<std::string> args{"qel-game", "quote \" back \\ tab \t bell \x07", "caf\xC3\xA9"};
  {
    const std::vector<RecordedVariable> env{{"QEL_NEW_GAME_AFTER_TICKS", "5"}};
    auto recorder = SessionRecorder::create(file, args, env);
    ASSERT_TRUE(recorder.has_value()) << recorder.error();
    ASSERT_TRUE(recorder->line("display 640x480"));
    for (const auto& entry : entries) ASSERT_TRUE(recorder->entry(entry));
  }
  const std::string text = testkit::read_text(file);
  EXPECT_TRUE(
      text.starts_with("qel-game session replay 1\nargs [\"qel-game\",\"quote \\\" back \\\\ tab \\t bell "
                       "\\u0007\",\"caf\xC3\xA9\"]\nenv QEL_NEW_GAME_AFTER_TICKS 5\ndisplay 640x480\n"))
      << text;
  // A key name of two words must not disturb the reader, which uses only the three fields before
  // it.
  EXPECT_NE(text.find("\nk 1 0 1073742049 Left Shift\n"), std::string::npos) << text;

  auto replay = SessionReplay::read(file);
  ASSERT_TRUE(replay.has_value()) << replay.error();
  EXPECT_EQ(replay->args, args);
  EXPECT_EQ(replay->display, (std::pair<std::uint32_t, std::uint32_t>{640, 480}));
  EXPECT_EQ(replay->entries, entries);
}

TEST(SessionRecorder, WritesEveryKeyCodeSoThatItReadsBack) {
  // Codes that name no character, as a replayed file may hold and a replaying
  // run records again; and the line feed, whose name is one.
  const std::int32_t codes[] = {0xD800, 0xDFFF, 0x110000, 0x3FF87849, 0x7FFFFFFF, -1, '\n', '\r'};
  testkit::TempDir dir;
  for (const std::int32_t code : codes) {
    // The same path serves every code, which works because create empties an existing file.
    const Path file = dir / "run.replay";
    // The frame after the key shows that the key's line ended where it should: a stray line break
    // in the name would add a line of its own.
    const std::vector<ReplayEntry> entries{{E::Key{code, true, 7}}, {E::Frame{8000}}};
    {
      auto recorder = SessionRecorder::create(file, ARGS, {});
      ASSERT_TRUE(recorder.has_value()) << recorder.error();
      for (const auto& entry : entries) ASSERT_TRUE(recorder->entry(entry));
    }
    auto replay = SessionReplay::read(file);
    ASSERT_TRUE(replay.has_value()) << code << ": " << replay.error();
    EXPECT_EQ(replay->entries, entries) << code;
  }
}

TEST(SessionRecorder, SaysWhyItCannotCreateItsFile) {
  testkit::TempDir dir;
  // A plain file stands where the replay's folder would have to be, so creating that folder fails
  // and the system's text must come through.
  testkit::write_text(dir / "file", "in the way");
  auto recorder = SessionRecorder::create(dir / "file" / "run.replay", ARGS, {});
  ASSERT_FALSE(recorder.has_value());
  EXPECT_EQ(recorder.error(), "Not a directory");
}

}  // namespace
}  // namespace qel_game::session_log::recorder_test
