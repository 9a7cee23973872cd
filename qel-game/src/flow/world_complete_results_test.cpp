// The world-complete results: line headers, contents, typing and its click,
// the rank title and the continue prompt.
#include "qel_game/flow/world_complete_results.hpp"

#include <gtest/gtest.h>

#include <map>

#include "testkit/menu_test_tree.hpp"

namespace qel_game::world_complete_results::world_complete_results_test {
namespace {

using Texts = std::map<std::uint64_t, std::string>;

// Builds a table of 300 strings, just enough for numbers up to LAST_RANK_TEXT. Numbers not given
// stay empty strings, and at() throws for a number of 300 or more.
resource_cache::ResourceCache overlays(const Texts& texts) {
  std::vector<std::string> strings(300);
  for (const auto& [number, text] : texts) strings.at(number) = text;
  return game_state::test_tree::string_tables(std::move(strings));
}

// A state in which present() gets past its phase and length checks, with both flags off. The
// figures all differ so that a mixed-up count shows, one is negative to cover the sign, and the
// score of 150 lies between two thresholds used below.
WorldCompleteResultsRuntime showing(std::int32_t clock) {
  WorldCompleteResultsRuntime r;
  r.phase = RESULTS_PHASE;
  r.level_time = 9050;
  r.count_1 = 7;
  r.count_2 = -3;
  r.count_3 = 12;
  r.percentage = 42;
  r.score = 150;
  r.clock = clock;
  return r;
}

std::vector<std::string> texts_of(const GameplayNotificationPresentation& p) {
  std::vector<std::string> out;
  for (const auto& line : p.lines) out.push_back(line.text);
  return out;
}

// The one line that text 189 gives.
std::optional<GameplayNotificationLine> line_of(const std::string& text, const WorldCompleteResultsRuntime& r,
                                                std::int32_t tick = 0) {
  // With the score of 150 from showing(), these rank texts give "Pilot". The other results texts
  // are empty and so add no line, which leaves 189 as the only possible one.
  const auto cache = overlays({{189, text}, {286, "0>Cadet"}, {287, "100>Pilot"}, {288, "200>Ace"}});
  std::int32_t last_click = 0;
  const auto p = r.present(last_click, tick, cache);
  // Hidden, unparsable and emptied lines all end as nullopt, so a case that expects nothing cannot
  // tell which of them happened.
  if (p.lines.empty()) return std::nullopt;
  EXPECT_EQ(p.lines.size(), 1u);
  return p.lines[0];
}

TEST(WorldCompleteResults, RankTitles) {
  struct Case {
    Texts texts;
    std::int32_t score;
    std::string title;
  };
  // Scores below, between, on and above these thresholds cover both ways out of the loop in
  // rank_title() as well as running through all the texts.
  const Texts thresholds{{286, "<0>Cadet"}, {287, "<100>Pilot"}, {288, "<200>Ace"}};
  const Case cases[] = {
      {thresholds, 150, "Pilot"},
      {thresholds, 200, "Ace"},
      {thresholds, 100, "Pilot"},
      {thresholds, 5000, "Ace"},
      {thresholds, -1, "Error: No ranking"},
      {{{286, "<250>"}}, 300, ""},                       // nothing after the '>'
      {{{286, "250"}}, 300, ""},                         // no '>' at all
      {{{286, "none"}, {287, "<7>Seven"}}, 8, "Seven"},  // a text without digits is skipped
      // The title starts after the first '>' that follows the threshold.
      {{{286, ">old 100>Pilot"}}, 100, "Pilot"},
      {{{286, "rank 4294967296 >Wrapped"}}, 0, "Wrapped"},  // the threshold wraps to 0
      {{}, 0, "Error: No ranking"},
  };
  for (const auto& c : cases) {
    const auto cache = overlays(c.texts);
    EXPECT_EQ(rank_title(c.score, &cache), c.title) << c.score;
  }
  // Without a cache the loop does not run at all, which ends in the same message as a score below
  // every threshold.
  EXPECT_EQ(rank_title(0, nullptr), "Error: No ranking");
}

TEST(WorldCompleteResults, ShortLevelsAndOtherPhasesShowNothing) {
  const auto cache = overlays({{189, "Well done"}});
  std::int32_t last_click = 0;
  WorldCompleteResultsRuntime r = showing(0);
  // Shows first that the line does appear, so the empty results below come from the changed field
  // and not from the text.
  EXPECT_EQ(texts_of(r.present(last_click, 0, cache)), std::vector<std::string>{"Well done"});
  r.level_time = 500;
  EXPECT_TRUE(r.present(last_click, 0, cache).lines.empty());
  r.level_time = 501;
  // A level time of 501 passes the length check, so the phase alone empties this result.
  r.phase = 2;
  EXPECT_TRUE(r.present(last_click, 0, cache).lines.empty());
}

TEST(WorldCompleteResults, HeadersPlaceAndTimeTheLines) {
  // Appears at 1000 and disappears at 3000, with a distinct number in each placement field so that
  // swapped fields would fail.
  const auto at = [](std::int32_t clock) { return line_of("<1000, 3000, 0, 20, 40, 60>Hello", showing(clock)); };
  EXPECT_EQ(at(999), std::nullopt);
  ASSERT_TRUE(at(1000));
  EXPECT_EQ(*at(1000), (GameplayNotificationLine{"Hello", 189, 20, 40, 60, false}));
  // The disappear time itself still shows the line; it goes one millisecond later.
  EXPECT_TRUE(at(3000));
  EXPECT_EQ(at(3001), std::nullopt);

  // Defaults, sloppy values and broken headers.
  EXPECT_EQ(*line_of("  \tPlain", showing(0)), (GameplayNotificationLine{"Plain", 189, 15, 30, 85, false}));
  EXPECT_EQ(*line_of("<>Empty header", showing(0)), (GameplayNotificationLine{"Empty header", 189, 15, 30, 85, false}));
  // The spaces and the plus sign are accepted. The empty sixth field is present, so the wrap reads
  // as 0 and not as the default 85. The "x" stands in a position that present() does not read, so
  // it only shows that parsing goes on.
  EXPECT_EQ(*line_of("< 0 ,0,x, +5 ,-7,,>Values", showing(0)),
            (GameplayNotificationLine{"Values", 189, 5, -7, 0, false}));
  EXPECT_EQ(line_of("<0,0 no close", showing(0)), std::nullopt);
  EXPECT_EQ(line_of("<99999999999>Too big", showing(0))->text, "Too big");  // reads as 0
  EXPECT_EQ(line_of("<0,0,0,0,0,0,0,0>", showing(0)), std::nullopt);        // an empty line is dropped
}

TEST(WorldCompleteResults, ContentKindsFillInTheFigures) {
  struct Case {
    const char* text;
    std::string shown;
  };
  // The time comes from 9050 ticks: 9050 / 3000 = 3 minutes, and 9050 / 50 = 181 seconds, 181 % 60
  // = 1, padded to "01". The kinds 6 and 16 have no case of their own, so their text keeps its
  // "%d" and only "%%" is reduced.
  const Case cases[] = {
      {"<0,0,0,15,30,85,0,1>Time %d:%02d", "Time 3:01"},
      {"<0,0,0,15,30,85,0,2>Rescued %d", "Rescued 7"},
      {"<0,0,0,15,30,85,0,3>Lost %d", "Lost -3"},
      {"<0,0,0,15,30,85,0,4>%d left, %d", "12 left, %d"},
      {"<0,0,0,15,30,85,0,5>%d%%", "42%"},
      {"<0,0,0,15,30,85,0,13>Rank: %s", "Rank: Pilot"},
      {"<0,0,0,15,30,85,0,6>100%% as is", "100% as is"},
      {"<0,0,0,15,30,85,0,16>%d", "%d"},
  };
  for (const auto& c : cases) {
    const auto line = line_of(c.text, showing(0));
    ASSERT_TRUE(line) << c.text;
    EXPECT_EQ(line->text, c.shown) << c.text;
  }

  // Flags and the 800 ms blink.
  WorldCompleteResultsRuntime r = showing(0);
  EXPECT_EQ(line_of("<0,0,0,0,0,0,0,12>B", r), std::nullopt);
  r.flag_b = true;
  EXPECT_EQ(line_of("<0,0,0,0,0,0,0,12>B", r)->text, "B");
  // Integer division makes the halves: 39 / 40 = 0 is even and hidden, 40 / 40 = 1 is odd and
  // shown, 80 / 40 = 2 is hidden again.
  EXPECT_EQ(line_of("<0,0,0,0,0,0,0,15>Blink", r, 39), std::nullopt);
  EXPECT_EQ(line_of("<0,0,0,0,0,0,0,15>Blink", r, 40)->text, "Blink");
  EXPECT_EQ(line_of("<0,0,0,0,0,0,0,15>Blink", r, 80), std::nullopt);
  // Tick 40 is in the visible half, so only the unset flag_a hides this line.
  EXPECT_EQ(line_of("<0,0,0,0,0,0,0,14>A", r, 40), std::nullopt);
  r.flag_a = true;
  EXPECT_EQ(line_of("<0,0,0,0,0,0,0,14>A", r, 40)->text, "A");
}

TEST(WorldCompleteResults, OptionalLinesFollowTheirFlags) {
  Texts texts;
  // Each text is its own number without a header, so the output tells which rows were taken and in
  // what order.
  for (std::uint64_t n = 189; n <= 196; ++n) texts[n] = std::to_string(n);
  const auto cache = overlays(texts);
  std::int32_t last_click = 0;
  WorldCompleteResultsRuntime r = showing(0);
  EXPECT_EQ(texts_of(r.present(last_click, 0, cache)),
            (std::vector<std::string>{"189", "191", "192", "193", "194", "195"}));
  r.flag_a = r.flag_b = true;
  const auto all = r.present(last_click, 0, cache);
  EXPECT_EQ(all.lines.size(), 8u);
  // The optional row takes its place from the table, between 189 and 191, and is not added at the
  // end.
  EXPECT_EQ(all.lines[1].text_number, 190u);
}

TEST(WorldCompleteResults, LinesTypeOutWithAClick) {
  const std::string typed = "<1000,0,0,15,30,85,50>Typed out slowly";
  // (1500 - 1000) / 50 = 10 characters, the last of them the space after "out".
  EXPECT_EQ(line_of(typed, showing(1500))->text, "Typed out ");
  EXPECT_EQ(line_of(typed, showing(1000)), std::nullopt);  // nothing typed yet
  // No time has passed since the line appeared, yet a speed of 1 skips typing altogether.
  EXPECT_EQ(line_of("<1000,0,0,15,30,85,1>Whole", showing(1000))->text, "Whole");
  // 4 / 2 = 2 characters, which take three bytes here because the first one is two bytes long.
  EXPECT_EQ(line_of("<0,0,0,15,30,85,2>\xC3\xA9t\xC3\xA9", showing(4))->text, "\xC3\xA9t");  // characters, not bytes

  // The click: at most every 3 ticks while a line types; a line shown whole
  // resets it, and so does an empty one (the texts 192 to 195 here).
  const auto cache = overlays({{189, typed}, {191, "Shown whole"}});
  WorldCompleteResultsRuntime r = showing(1500);
  struct Step {
    std::int32_t clock, tick, last_before;
    bool click;
    std::int32_t last_after;
  };
  // At tick 100 a last click at 98 is 2 ticks old and too recent, while one at 97 is 3 ticks old
  // and clicks. That click stores 100, but text 191 comes later in the same frame and sets it back
  // to 0, so every step ends at 0.
  const Step steps[] = {
      {1500, 100, 98, false, 0},  // typing, too soon; then the whole line resets
      {1500, 100, 97, true, 0},
      {5000, 100, 97, false, 0},  // 189 is shown whole
      {999, 100, 50, false, 0},   // 189 not shown yet: only 191 counts
  };
  for (const auto& s : steps) {
    r.clock = s.clock;
    // A fresh copy for each step, as present() overwrites it; the next step must not start from
    // what this one left.
    std::int32_t last = s.last_before;
    EXPECT_EQ(r.present(last, s.tick, cache).typing_click, s.click) << s.clock << " " << s.last_before;
    EXPECT_EQ(last, s.last_after) << s.clock << " " << s.last_before;
  }
}

TEST(WorldCompleteResults, ContinuePrompt) {
  const auto cache = overlays({{25, "Press a key"}});
  for (std::uint32_t phase : {0u, 1u, 2u}) {
    EXPECT_EQ(WorldCompleteResultsRuntime::continue_prompt_line(phase, cache),
              (GameplayNotificationLine{"Press a key", 25, 50, 95, 100, true}));
  }
  EXPECT_EQ(WorldCompleteResultsRuntime::continue_prompt_line(3, cache), std::nullopt);
  EXPECT_EQ(WorldCompleteResultsRuntime::continue_prompt_line(4, cache), std::nullopt);
  // Here text 25 exists but is empty; the next check uses a table with no strings. Both give no
  // prompt, even in a phase that allows one.
  EXPECT_EQ(WorldCompleteResultsRuntime::continue_prompt_line(0, overlays({})), std::nullopt);
  EXPECT_EQ(WorldCompleteResultsRuntime::continue_prompt_line(0, game_state::test_tree::string_tables({})),
            std::nullopt);
}

}  // namespace
}  // namespace qel_game::world_complete_results::world_complete_results_test
