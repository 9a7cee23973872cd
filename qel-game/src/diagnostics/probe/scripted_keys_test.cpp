// Scripted keys: the file's forms, the conversion's refusals and the delivery
// of due events frame by frame.
#include "qel_game/diagnostics/probe/scripted_keys.hpp"

#include <gtest/gtest.h>

namespace qel_game::probe::scripted_keys_test {
namespace {

using Input = WindowInput;

constexpr std::int32_t KEY_UP = 0x40000052;
constexpr std::int32_t KEY_A = 'a';

TEST(ScriptedKeys, ParsesObjectsAndArraysAndIgnoresOtherKeys) {
  const auto keys = parse_scripted_keys(
      R"([{"frame": 2, "key": "Up", "pressed": true, "note": "climb"}, [3, "Window Focus", false]])");
  ASSERT_TRUE(keys) << keys.error();
  EXPECT_EQ(*keys, (std::vector<ScriptedKey>{{2, "Up", true}, {3, "Window Focus", false}}));
  EXPECT_TRUE(parse_scripted_keys("[]")->empty());
}

TEST(ScriptedKeys, RefusesFilesOfAnotherShape) {
  for (const char* text : {R"({"frame": 1})", R"([{"frame": 1, "key": "Up"}])", R"([[1, "Up"]])",
                           R"([{"frame": -1, "key": "Up", "pressed": true}])", R"([[2.5, "Up", true]])",
                           R"([[18446744073709551616, "Up", true]])", R"([[1, "Up", 1]])", "[1,", "[7]"}) {
    EXPECT_FALSE(parse_scripted_keys(text)) << text;
  }
}

TEST(ScriptedKeys, ConversionRefusesFramesOutOfOrderAndUnknownNames) {
  struct Case {
    std::vector<ScriptedKey> keys;
    std::string message;
  };
  const Case cases[] = {
      {{{0, "Up", true}}, "input replay: frame 0 is not a positive frame in order"},
      {{{5, "Up", true}, {5, "Up", false}, {3, "Up", true}}, "input replay: frame 3 is not a positive frame in order"},
      {{{1, "Nope", true}}, "input replay: \"Nope\" is not an SDL key name"},
      {{{1, std::string("U\0p", 3), true}}, "input replay: \"U\\0p\" is not an SDL key name"},
      {{{1, "say \"hi\"", true}}, "input replay: \"say \\\"hi\\\"\" is not an SDL key name"},
  };
  for (const Case& c : cases) {
    const auto replay = InputReplay::from_keys(c.keys);
    ASSERT_FALSE(replay) << c.message;
    EXPECT_EQ(replay.error(), c.message);
  }
}

TEST(ScriptedKeys, DeliversEveryEventDueByTheFrameInFileOrder) {
  const std::vector<ScriptedKey> keys{
      {2, "Up", true}, {2, "A", true}, {4, "Window Focus", false}, {7, "Window Focus", true}, {9, "Up", false}};
  auto replay = InputReplay::from_keys(keys);
  ASSERT_TRUE(replay) << replay.error();
  const auto due = [&](std::uint64_t frame) {
    const auto events = replay->events(frame);
    return std::vector<Input>(events.begin(), events.end());
  };
  EXPECT_EQ(due(1), std::vector<Input>{});
  EXPECT_EQ(due(2), (std::vector<Input>{Input{Input::KeyDown{KEY_UP}}, Input{Input::KeyDown{KEY_A}}}));
  EXPECT_EQ(due(3), std::vector<Input>{});
  EXPECT_EQ(due(4), std::vector<Input>{Input{Input::FocusLost{}}});
  // A frame asked late gets everything due up to it at once.
  EXPECT_EQ(due(10), (std::vector<Input>{Input{Input::FocusGained{}}, Input{Input::KeyUp{KEY_UP}}}));
  EXPECT_EQ(due(11), std::vector<Input>{});
}

}  // namespace
}  // namespace qel_game::probe::scripted_keys_test
