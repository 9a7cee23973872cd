// Scripted keys: the file's forms, the conversion's refusals and the delivery
// of due events frame by frame.
#include "qel_game/diagnostics/probe/scripted_keys.hpp"

#include <gtest/gtest.h>

#include "testkit/probe_files_writer.hpp"

namespace qel_game::probe::scripted_keys_test {
namespace {

using Input = WindowInput;

// Literal codes keep the expected values independent of the name lookup that `from_keys` uses.
constexpr std::int32_t KEY_UP = 0x40000052;
// A letter key's code is its lower-case character, although the scripts name the key "A".
constexpr std::int32_t KEY_A = 'a';

// Both element forms may stand in one list, and the extra "note" member has no effect. An empty
// list is a valid script with no keys, not an error.
TEST(ScriptedKeys, ParsesObjectsAndArraysAndIgnoresOtherKeys) {
  const auto keys = parse_scripted_keys(
      R"([{"frame": 2, "key": "Up", "pressed": true, "note": "climb"}, [3, "Window Focus", false]])");
  ASSERT_TRUE(keys) << keys.error();
  EXPECT_EQ(*keys, (std::vector<ScriptedKey>{{2, "Up", true}, {3, "Window Focus", false}}));
  EXPECT_TRUE(parse_scripted_keys("[]")->empty());
}

// Level keys and plain keys may be mixed. Frame 3 after level frame 40 is no problem here, because
// the parser keeps file order and leaves the order check to `from_keys`.
TEST(ScriptedKeys, AnObjectMayCountItsFrameFromTheLevel) {
  const auto keys = parse_scripted_keys(
      testkit::ScriptedKeysWriter().level_key(40, "C", true).key(3, "Up", true).level_key(45, "C", false).text());
  ASSERT_TRUE(keys) << keys.error();
  EXPECT_EQ(*keys, (std::vector<ScriptedKey>{{40, "C", true, true}, {3, "Up", true, false}, {45, "C", false, true}}));

  struct Case {
    std::string text;
    std::string message;
  };
  // The first three cases fail while the frame is read. The last has a good level frame and fails
  // one step later, at the missing "key" member.
  const Case cases[] = {
      {R"([{"frame": 1, "level_frame": 1, "key": "C", "pressed": true}])",
       R"(a scripted key has a "frame" or a "level_frame", not both)"},
      {R"([{"level_frame": -3, "key": "C", "pressed": true}])", "a frame must be a whole number from 0 to "},
      {R"([{"level_frame": "9", "key": "C", "pressed": true}])", "a frame must be a whole number from 0 to "},
      {R"([{"level_frame": 9, "pressed": true}])", "key 'key' not found"},
  };
  for (const Case& c : cases) {
    const auto refused = parse_scripted_keys(c.text);
    ASSERT_FALSE(refused) << c.text;
    // Only a part of the message is compared, since the library puts its own prefix before it and
    // the frame message goes on with the upper limit and the refused value.
    EXPECT_NE(refused.error().find(c.message), std::string::npos) << refused.error();
  }
}

// Each text breaks one rule: an object at the top, a missing "pressed", an array of two, a
// negative frame, a fraction, a frame one above the largest 64-bit value, a number for "pressed",
// a list cut short, and an element that is neither object nor array.
TEST(ScriptedKeys, RefusesFilesOfAnotherShape) {
  for (const char* text : {R"({"frame": 1})", R"([{"frame": 1, "key": "Up"}])", R"([[1, "Up"]])",
                           R"([{"frame": -1, "key": "Up", "pressed": true}])", R"([[2.5, "Up", true]])",
                           R"([[18446744073709551616, "Up", true]])", R"([[1, "Up", 1]])", "[1,", "[7]"}) {
    EXPECT_FALSE(parse_scripted_keys(text)) << text;
  }
}

// A file of any nesting or size gets one short line: nesting is refused
// before it is followed, and a bad value is quoted by its start.
TEST(ScriptedKeys, RefusesDeepNestingAndQuotesOnlyTheStartOfABadValue) {
  // Gives `depth` arrays inside one another, so the list and the object around them add two more
  // levels.
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  std::string many_ones = "1";
  while (many_ones.size() < 100000) many_ones += ",1";
  struct Case {
    std::string text;
    std::string error;
  };
  // The columns follow from the limit of 64. The list and the object use two levels, so the 63rd
  // inner bracket is the first one too deep. In the first text the brackets start at column 12,
  // and 12 + 62 = 74; in the second they start at column 53, and 53 + 62 = 115. The third text is
  // flat and gets past the depth check, so its error comes from the frame check, which quotes 40
  // characters: the bracket and 39 more.
  const Case cases[] = {
      {R"([{"frame": )" + nested(300000) + R"(, "key": "Up", "pressed": true}])",
       "JSON nested deeper than 64 levels at line 1, column 74"},
      {R"([{"frame": 1, "key": "Up", "pressed": true, "note": )" + nested(63) + "}]",
       "JSON nested deeper than 64 levels at line 1, column 115"},
      {R"([{"frame": [)" + many_ones + R"(], "key": "Up", "pressed": true}])",
       "[json.exception.type_error.302] a frame must be a whole number from 0 to 18446744073709551615, not [" +
           many_ones.substr(0, 39) + "..."},
  };
  for (const Case& c : cases) {
    const auto keys = parse_scripted_keys(c.text);
    ASSERT_FALSE(keys) << c.text.substr(0, 80);
    // The whole text is compared, which pins the position and the place where the quote is cut.
    EXPECT_EQ(keys.error(), c.error) << c.text.substr(0, 80);
  }
  // A note beside a key may nest as deep as the limit allows.
  const auto noted = parse_scripted_keys(R"([{"frame": 1, "key": "Up", "pressed": true, "note": )" + nested(62) + "}]");
  // 62 levels and the two around them make exactly 64, one fewer than the refused case above.
  ASSERT_TRUE(noted) << noted.error();
  EXPECT_EQ(noted->size(), 1u);
  // The parser's own message is cut too: it quotes the string it was reading.
  const auto broken = parse_scripted_keys(R"([{"frame": 1, "key": ")" + std::string(100000, 'x') + "\n\"}]");
  // A JSON string may not hold a raw line break, so the parser fails only after it has read all
  // 100000 letters.
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("[json.exception.parse_error.101] parse error")) << broken.error();
  EXPECT_LE(broken.error().size(), 163u) << broken.error();
}

// `from_keys` gets the keys directly here, so it must refuse frame 0 by itself and cannot count on
// the parser for it.
TEST(ScriptedKeys, ConversionRefusesFramesOutOfOrderAndUnknownNames) {
  struct Case {
    std::vector<ScriptedKey> keys;
    std::string message;
  };
  // The cases that mix both kinds show that the counters are separate: level frame 4 may follow
  // frame 9, and the error comes only when level frame 3 follows level frame 4. The name with a
  // zero byte is built with its length, as a plain literal would end at that byte; the message
  // must show it escaped.
  const Case cases[] = {
      {{{0, "Up", true}}, "input replay: frame 0 is not a positive frame in order"},
      {{{5, "Up", true}, {5, "Up", false}, {3, "Up", true}}, "input replay: frame 3 is not a positive frame in order"},
      {{{0, "Up", true, true}}, "input replay: level frame 0 is not a positive frame in order"},
      {{{9, "Up", true}, {4, "Up", true, true}, {3, "Up", true, true}},
       "input replay: level frame 3 is not a positive frame in order"},
      {{{4, "Up", true, true}, {9, "Up", true}, {3, "Up", true}},
       "input replay: frame 3 is not a positive frame in order"},
      {{{1, "Nope", true}}, "input replay: \"Nope\" is not an SDL key name"},
      {{{1, std::string("U\0p", 3), true}}, "input replay: \"U\\0p\" is not an SDL key name"},
      {{{1, "say \"hi\"", true}}, "input replay: \"say \\\"hi\\\"\" is not an SDL key name"},
      {{{1, std::string(100000, 'x'), true}},
       "input replay: \"" + std::string(40, 'x') + "...\" is not an SDL key name"},
  };
  for (const Case& c : cases) {
    const auto replay = InputReplay::from_keys(c.keys);
    ASSERT_FALSE(replay) << c.message;
    EXPECT_EQ(replay.error(), c.message);
  }
}

TEST(ScriptedKeys, DeliversEveryEventDueByTheFrameInFileOrder) {
  // Two keys share frame 2, which the order rule allows, and both must arrive in one call.
  const std::vector<ScriptedKey> keys{
      {2, "Up", true}, {2, "A", true}, {4, "Window Focus", false}, {7, "Window Focus", true}, {9, "Up", false}};
  auto replay = InputReplay::from_keys(keys);
  ASSERT_TRUE(replay) << replay.error();
  // The events are copied into a vector because the span points into a buffer that the next call
  // clears. The level frame stays 0, as this script has no level keys.
  const auto due = [&](std::uint64_t frame) {
    const auto events = replay->events(frame, 0);
    return std::vector<Input>(events.begin(), events.end());
  };
  EXPECT_EQ(due(1), std::vector<Input>{});
  EXPECT_EQ(due(2), (std::vector<Input>{Input{Input::KeyDown{KEY_UP}}, Input{Input::KeyDown{KEY_A}}}));
  // The keys of frame 2 do not come a second time: the cursor has moved past them.
  EXPECT_EQ(due(3), std::vector<Input>{});
  EXPECT_EQ(due(4), std::vector<Input>{Input{Input::FocusLost{}}});
  // A frame asked late gets everything due up to it at once.
  EXPECT_EQ(due(10), (std::vector<Input>{Input{Input::FocusGained{}}, Input{Input::KeyUp{KEY_UP}}}));
  // Asking again after the last event gives an empty result, not an error.
  EXPECT_EQ(due(11), std::vector<Input>{});
}

TEST(ScriptedKeys, ALevelFrameKeyWaitsForTheLevelAndHoldsBackTheKeysAfterIt) {
  // Each kind of frame goes up on its own; delivery keeps the file's order.
  const std::vector<ScriptedKey> keys{{2, "Up", true}, {3, "C", true, true}, {5, "Up", false}, {4, "C", false, true}};
  // The frames 2 and 5 and the level frames 3 and 4 each rise on their own, so the conversion
  // accepts the script although 5 stands before 4.
  auto replay = InputReplay::from_keys(keys);
  ASSERT_TRUE(replay) << replay.error();
  const auto due = [&](std::uint64_t frame, std::uint64_t level_frame) {
    const auto events = replay->events(frame, level_frame);
    return std::vector<Input>(events.begin(), events.end());
  };
  constexpr std::int32_t KEY_C = 'c';
  // Level frame 0 stands for a level that has not begun; a plain key is delivered all the same.
  EXPECT_EQ(due(2, 0), std::vector<Input>{Input{Input::KeyDown{KEY_UP}}});
  // The level starts late: frame 5's key waits behind the level key.
  EXPECT_EQ(due(200, 2), std::vector<Input>{});
  // Level frame 3 frees the C press, and the release of Up behind it is long overdue at frame 201,
  // so both come together. The C release needs level frame 4 and stays back.
  EXPECT_EQ(due(201, 3), (std::vector<Input>{Input{Input::KeyDown{KEY_C}}, Input{Input::KeyUp{KEY_UP}}}));
  EXPECT_EQ(due(202, 4), std::vector<Input>{Input{Input::KeyUp{KEY_C}}});
  // The script is used up, so later frames of either kind bring nothing more.
  EXPECT_EQ(due(203, 5), std::vector<Input>{});
}

}  // namespace
}  // namespace qel_game::probe::scripted_keys_test
