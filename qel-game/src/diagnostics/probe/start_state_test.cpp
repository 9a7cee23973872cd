// Start states: the strict reader, the check rules in their order, the save
// path's resolution and the pose handed to the player craft.
#include "qel_game/diagnostics/probe/start_state.hpp"

#include <gtest/gtest.h>

#include "qel_game/diagnostics/probe/probe_run.hpp"
#include "testkit/doubles/loop.hpp"
#include "testkit/process.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::probe::start_state_test {
namespace {

namespace fs = std::filesystem;

// Each row must parse before its rules are checked, so an expected message comes from
// check_start_state and not from the reader. Where a state breaks more than one rule, the message
// shows which rule is tested first.
TEST(StartState, ChecksItsRulesInOrder) {
  struct Case {
    const char* json;
    // The whole message is compared, so a changed wording or a changed rule order fails the row.
    const char* error;  // null: passes
  };
  // A null member counts as left out: a save beside "level": null passes, while a save beside
  // level 13 is refused. The array forms fill the fields by place, so [null, 13, [1, 2, 3], 7]
  // means level 13, that position and heading 7, and a network start is the seventh member.
  const Case cases[] = {
      {"{}", "start state: give save or level"},
      {R"({"level": 13})", nullptr},
      {R"({"level": 13, "heading": 100})", "start state: a heading, velocity or attitude needs a position"},
      {R"({"level": 13, "attitude": [1, 2]})", "start state: a heading, velocity or attitude needs a position"},
      {R"({"level": 13, "position": [1, 2, 3], "heading": 100, "velocity": [0, 0, -1], "attitude": [1, 2]})", nullptr},
      {R"({"save": "Slot02", "level": 13})", "start state: give either save or level"},
      {R"({"save": "Slot02", "heading": 5})", "start state: a save holds its own pose"},
      {R"({"save": "Slot02", "level": null})", nullptr},
      {R"({"closing_scene": [1, 2, 3], "heading": 5})", nullptr},
      {R"({"closing_scene": [1, 2, 3], "level": 13})", "start state: the closing scene takes no save, level or pose"},
      {R"({"network": {"host": true, "join": "lan"}})", "start state: a network game either hosts or joins"},
      {R"({"network": {}})", "start state: a network game either hosts or joins"},
      {R"({"network": {"join": ""}})", nullptr},
      {R"({"network": {"host": true, "arena": 3, "port": 47629, "position": [1, 2, 3], "heading": null}})", nullptr},
      {R"({"network": {"host": true}, "save": "Slot02"})", "start state: a network game takes no save, level or pose"},
      // The array forms, members in their table's order.
      {R"([null, 13, [1, 2, 3], 7])", nullptr},
      {R"([null, null, null, null, null, null, [false, null, "lan"]])", nullptr},
  };
  for (const Case& c : cases) {
    const auto state = parse_start_state(c.json);
    // This has to be an assertion that stops the test, because the next step dereferences the
    // state. A row that fails here also keeps the later rows from running.
    ASSERT_TRUE(state) << c.json << ": " << state.error();
    const auto checked = check_start_state(*state);
    if (c.error == nullptr) {
      EXPECT_TRUE(checked) << c.json << ": " << checked.error();
    } else {
      // Reading error() from a result that holds a value is undefined, so the test stops here if
      // the check passed by mistake.
      ASSERT_FALSE(checked) << c.json;
      EXPECT_EQ(checked.error(), c.error) << c.json;
    }
  }
}

// These inputs fail in parse_start_state itself, before any check rule runs. That is why {"level":
// 1.5} reports its type and {"position": [1, 2]} its length.
TEST(StartState, TheReaderRefusesWhatItDoesNotKnow) {
  struct Case {
    const char* json;
    // A part of the message is enough here, since the reader may add more, such as the list of
    // fields it expected.
    const char* error_part;
  };
  // The number rows sit just outside the range of their field: 65536 for a heading that ends at
  // 65535, 32768 for a coordinate that ends at 32767, 256 for an arena that ends at 255. For
  // nesting, the outer object is level 1, so in {"level": [[[13]]]} the third bracket opens level
  // 4 and is refused at its own column, 13. With one bracket fewer the value is read, and then
  // refused for its type.
  const Case cases[] = {
      {R"({"level": 13, "speed": 4})", "unknown field \"speed\""},
      {R"({"level": 13, "level": 14})", "duplicate field \"level\""},
      {R"({"network": {"host": true, "host": false}})", "duplicate field \"host\""},
      {R"({"network": {"host": null}})", "host: expected true or false"},
      {R"({"network": {"host": true, "colour": 1}})", "unknown field \"colour\""},
      {R"({"level": -1})", "level: expected a whole number from 0 to 4294967295"},
      {R"({"level": 1.5})", "level: expected a whole number"},
      {R"({"heading": 65536})", "heading: expected a whole number from 0 to 65535"},
      {R"({"position": [1, 2, 32768]})", "position: expected a whole number from -32768 to 32767"},
      {R"({"position": [1, 2]})", "position: expected an array of 3 numbers"},
      {R"({"network": {"arena": 256}})", "arena: expected a whole number from 0 to 255"},
      {R"({"save": 2})", "save: expected a string"},
      {R"([1, 2, 3, 4, 5, 6, 7, 8, 9])", "at most 8 members"},
      {R"("level")", "must be an object"},
      {R"({"level": 13)", "parse error"},
      // Nothing in a start state nests deeper than a network start's position.
      {R"({"level": [[[13]]]})", "JSON nested deeper than 3 levels at line 1, column 13"},
      {R"({"network": {"position": [[1], 2, 3]}})", "JSON nested deeper than 3 levels at line 1, column 27"},
      {R"({"level": [[13]]})", "level: expected a whole number from 0 to 4294967295, found [[13]]"},
  };
  for (const Case& c : cases) {
    const auto state = parse_start_state(c.json);
    ASSERT_FALSE(state) << c.json;
    EXPECT_NE(state.error().find(c.error_part), std::string::npos) << c.json << ": " << state.error();
  }
}

// A file of any nesting or size gets one short line: nesting is refused
// before it is followed, and a bad value or key is quoted by its start.
TEST(StartState, TheReaderQuotesOnlyTheStartOfWhatItRefuses) {
  // The brackets are balanced, so only the depth limit can refuse this text. On its own it is
  // refused at column 4, the fourth bracket; behind {"level": the object already counts as one
  // level, so the third bracket, at column 12, is the one too many.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  const std::string long_text = std::string(100000, 'x');
  // This makes a valid flat array of many members, so the row that uses it tests the length of the
  // quote and not the nesting.
  std::string many_ones = "1";
  while (many_ones.size() < 100000) many_ones += ",1";
  struct Case {
    std::string json;
    std::string error;
  };
  // A value is quoted as JSON text cut to 40 characters, and its opening quote or bracket is one
  // of them, which leaves 39 characters of content before the dots. A field name is cut to 40
  // characters without counting its quote, so all 40 are x.
  const Case cases[] = {
      {R"({"level":)" + deep + "}", "JSON nested deeper than 3 levels at line 1, column 12"},
      {deep, "JSON nested deeper than 3 levels at line 1, column 4"},
      {R"({"level": ")" + long_text + R"("})",
       "level: expected a whole number from 0 to 4294967295, found \"" + std::string(39, 'x') + "..."},
      {R"({"level": [)" + many_ones + "]}",
       "level: expected a whole number from 0 to 4294967295, found [" + many_ones.substr(0, 39) + "..."},
      {R"({"position": [1, 2, ")" + long_text + R"("]})",
       "position: expected a whole number from -32768 to 32767, found \"" + std::string(39, 'x') + "..."},
      {R"({")" + long_text + R"(": 1})", "unknown field \"" + std::string(40, 'x') +
                                             "...\" in the start state, expected one of save, level, "
                                             "position, heading, velocity, attitude, network, closing_scene"},
      {R"({")" + long_text + R"(": 1, ")" + long_text + R"(": 2})",
       "duplicate field \"" + std::string(40, 'x') + "...\""},
  };
  for (const Case& c : cases) {
    const auto state = parse_start_state(c.json);
    // The inputs run to hundreds of thousands of characters, so a failure prints just their first
    // 80.
    ASSERT_FALSE(state) << c.json.substr(0, 80);
    EXPECT_EQ(state.error(), c.error) << c.json.substr(0, 80);
  }
  // The parser's own message is cut as well: it quotes what it read last,
  // here a whole string up to the line break that ends it.
  const auto broken = parse_start_state(R"({"save": ")" + long_text + "\n\"}");
  // JSON allows no raw line break inside a string, so the parser fails at that point with the
  // whole string already read.
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("[json.exception.parse_error.101] parse error")) << broken.error();
  // The bound is far below the 100000 characters of the string, so the check fails if the parser's
  // text comes through uncut.
  EXPECT_LE(broken.error().size(), 163u) << broken.error();
}

// The folder is that of the start state file, not the working directory, so a state and its saves
// can be moved together.
TEST(StartState, ASaveIsTakenRelativeToTheStartStatesFolder) {
  EXPECT_EQ(resolve_save_path("states/probe.json", "Slot02"), fs::path("states/Slot02"));
  EXPECT_EQ(resolve_save_path("probe.json", "Slot02"), fs::path("Slot02"));
  // Paths are compared element by element and not by the file they reach, so ./Slot02 and Slot02
  // are different here and the leading dot is part of the expected result.
  EXPECT_EQ(resolve_save_path("", "Slot02"), fs::path("./Slot02"));
  // An absolute save path replaces the folder altogether.
  EXPECT_EQ(resolve_save_path("states/probe.json", "/saves/Slot02"), fs::path("/saves/Slot02"));

  testkit::TempDir dir;
  testkit::write_text(dir / "states" / "probe.json", R"({"save": "Slot02"})");
  // Reading a file applies the same resolution, so the state that comes back already holds the
  // joined path. Nothing creates Slot02 here: reading does not need the save to exist.
  const auto state = read_start_state(dir / "states" / "probe.json");
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state->save, dir / "states" / "Slot02");
}

// Errors from opening and from parsing begin with the path of the file. Errors from the check
// rules do not.
TEST(StartState, ReadingNamesThePathOfAFileItCannotUse) {
  testkit::TempDir dir;
  const auto missing = read_start_state(dir / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (dir / "none.json").string() + ": No such file or directory");
  testkit::write_text(dir / "bad.json", R"({"level": 13, "speed": 1})");
  const auto bad = read_start_state(dir / "bad.json");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with((dir / "bad.json").string() + ": unknown field \"speed\"")) << bad.error();
  // An empty object parses, so the error below comes from the check rules, which read_start_state
  // therefore runs as well.
  testkit::write_text(dir / "empty.json", "{}");
  EXPECT_EQ(read_start_state(dir / "empty.json").error(), "start state: give save or level");
}

TEST(StartState, ThePlayerCraftTakesThePoseOnlyWhenAPositionIsGiven) {
  std::vector<StartPose> placed;
  testkit::PlayerCraftDouble craft;
  // The double records poses through this pointer, so the vector has to outlive the calls that
  // follow.
  craft.poses = &placed;
  place_start_pose(craft, *parse_start_state(R"({"level": 13})"));
  // No pose at all may reach the craft without a position; an empty one would count as placed.
  EXPECT_TRUE(placed.empty());
  place_start_pose(craft, *parse_start_state(R"({"level": 13, "position": [1, -2, 3], "attitude": [4, -5]})"));
  ASSERT_EQ(placed.size(), 1u);
  // The two parts that were left out arrive as empty optionals and not as zeros, so they stay
  // distinct from a heading or velocity given as 0.
  EXPECT_EQ(placed[0], (StartPose{{1, -2, 3}, std::nullopt, std::nullopt, std::array<std::int16_t, 2>{4, -5}}));
}

// The text must be used up completely by one number; a part that could be read is not accepted.
TEST(ProbeRun, NewGameTicksAcceptOnlyAWholeU32) {
  struct Case {
    const char* value;
    std::optional<std::uint32_t> ticks;
  };
  // One leading plus is allowed but needs digits after it, and a minus is refused even for -0.
  // 4294967295 is the largest value that fits; 4294967296 gives no result where a wrapped one
  // would give 0.
  const Case cases[] = {{"+25", 25u},
                        {"25", 25u},
                        {"4294967295", 4294967295u},
                        {"25x", std::nullopt},
                        {"-1", std::nullopt},
                        {"-0", std::nullopt},
                        {"4294967296", std::nullopt},
                        {"", std::nullopt},
                        {"+", std::nullopt},
                        {nullptr, std::nullopt}};
  // A null pointer must not be streamed as text, so the message names that row "unset".
  for (const Case& c : cases) EXPECT_EQ(new_game_after_ticks(c.value), c.ticks) << (c.value ? c.value : "unset");
}

}  // namespace
}  // namespace qel_game::probe::start_state_test
