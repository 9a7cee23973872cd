// Notification lines wrapped and placed on the window or on the fonts'
// logical screen.
#include "qel_game/presentation/gameplay_text_submission.hpp"

#include <gtest/gtest.h>

#include "testkit/doubles/gameplay_text_submission.hpp"
#include "testkit/recording_renderer.hpp"

namespace qel_game::gameplay_text_submission::gameplay_text_submission_test {
namespace {

using qel_render::UiSubmissionPolicy;
using testkit::RecordingRenderer;
using Lines = std::vector<std::string>;

TEST(WrapNotification, BreaksAtWhiteSpaceBetweenWords) {
  const TextFontDouble font;  // 8 logical pixels a character
  struct Case {
    const char* what;
    std::string_view text;
    float width;
    Lines lines;
  };
  const Case cases[] = {
      {"three words, room for one", "one two three", 30, {"one", "two", "three"}},
      {"a word wider than the room stands alone", "a verylongword b", 40, {"a", "verylongword", "b"}},
      {"exactly as wide as the room", "ab cd", 40, {"ab cd"}},
      {"one pixel short", "ab cd", 39.9f, {"ab", "cd"}},
      {"runs of white space are one break",
       " a  b\t\nc\xE3\x80\x80\xC2\xA0"
       "d ",
       1000,
       {"a b c d"}},
      {"a zero-width space joins",
       "a\xE2\x80\x8B"
       "b",
       8,
       {"a\xE2\x80\x8B"
        "b"}},
      {"empty", "", 100, {}},
      {"only white space", " \xE2\x80\xA8 ", 100, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrap_notification(font, c.text, c.width), c.lines) << c.what;
}

struct Drawn {
  std::string text;
  float x;
  float y;
  friend bool operator==(const Drawn&, const Drawn&) = default;
};

std::vector<Drawn> drawn(const TextFontDouble& font) {
  std::vector<Drawn> out;
  for (const auto& d : font.drawn) out.push_back({d.text, d.x, d.y});
  return out;
}

// An 800 x 600 window over the fonts' 640 x 480 screen: the lines are placed
// in window pixels, which the top-left mapping keeps at scale 1.
TEST(DrawGameplayNotifications, PlacedOnTheWindowAndKeptOnIt) {
  const TextFontDouble first;
  const TextFontDouble second;
  const TextFonts fonts{&first, &second, 640, 480};
  RecordingRenderer r;
  r.viewport = {800, 600};
  r.policy = UiSubmissionPolicy::CenteredScaled;
  std::string tall;  // sixty words, one to a line
  for (int i = 0; i < 60; ++i) tall += "w ";
  const std::vector<GameplayNotificationLine> lines = {
      {"aa bb cc", 0, 25, 87, 50, false}, {"Centre me", 0, 50, 50, 10, true}, {"one two three", 0, 10, 100, 1, false},
      {"~ ~", 0, 10, 10, 50, false},      {tall, 0, 0, 0, 0, false},
  };
  draw_gameplay_notifications(r, fonts, lines, false);
  EXPECT_TRUE(first.drawn.empty());
  auto got = drawn(second);
  ASSERT_EQ(got.size(), 1u + 1u + 3u + 50u);
  // Left edge at 25 % of 800, baseline at 87 % of 600.
  EXPECT_EQ(got[0], (Drawn{"aa bb cc", 200, 522}));
  // Centred on the window's middle, wrapped to 10 % of its width.
  EXPECT_EQ(got[1], (Drawn{"Centre me", 364, 300}));
  // A block that would reach below the window is lifted onto it: its lowest
  // glyph row is the window's last.
  EXPECT_EQ(got[2], (Drawn{"one", 80, 575}));
  EXPECT_EQ(got[3], (Drawn{"two", 80, 587}));
  EXPECT_EQ(got[4], (Drawn{"three", 80, 599}));
  // Characters without glyphs draw nothing. A block taller than the window
  // starts at its top, and the lines below its bottom are left out.
  EXPECT_EQ(got[5], (Drawn{"w", 0, 9}));
  EXPECT_EQ(got.back(), (Drawn{"w", 0, 9 + 49 * 12}));
  for (const auto& d : second.drawn) EXPECT_EQ(d.mapping.scale, 1.0f);

  const auto clips = r.all<RecordingRenderer::Clip>();
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[0].rect, (qel_render::ClipRect{0, 0, 800, 600}));
  EXPECT_EQ(clips[1].rect, std::nullopt);
}

TEST(DrawGameplayNotifications, PlacedOnTheLogicalScreen) {
  const std::vector<GameplayNotificationLine> lines = {
      {"aa bb cc dd", 0, 25, 50, 10, false},
      {"Hi", 0, 50, 75, 0, true},
  };
  struct Case {
    const char* what;
    std::pair<std::uint32_t, std::uint32_t> viewport;
    UiSubmissionPolicy policy;
    bool logical_layout;
    bool first_font;
  };
  const Case cases[] = {
      {"asked for", {1280, 960}, UiSubmissionPolicy::CenteredScaled, true, true},
      {"one fitted picture", {1280, 960}, UiSubmissionPolicy::CenteredFit, false, false},
      {"a window of the logical size", {640, 480}, UiSubmissionPolicy::TopLeft, false, false},
  };
  for (const auto& c : cases) {
    const TextFontDouble first;
    const TextFontDouble second;
    RecordingRenderer r;
    r.viewport = c.viewport;
    r.policy = c.policy;
    draw_gameplay_notifications(r, TextFonts{&first, &second, 640, 480}, lines, c.logical_layout);
    const TextFontDouble& used = c.first_font ? first : second;
    EXPECT_TRUE((c.first_font ? second : first).drawn.empty()) << c.what;
    // 25 % of 640 and 50 % of 480; wrapped to 64 pixels; the centred line is not wrapped.
    const std::vector<Drawn> expected = {{"aa bb cc", 160, 240}, {"dd", 160, 252}, {"Hi", 312, 360}};
    EXPECT_EQ(drawn(used), expected) << c.what;
    const auto mapping = UiMapping::create(c.viewport.first, c.viewport.second, 640, 480, c.policy);
    EXPECT_EQ(used.drawn[0].mapping.scale, mapping.scale) << c.what;
    EXPECT_EQ(used.drawn[0].mapping.offset_x, mapping.offset_x) << c.what;
    EXPECT_TRUE(r.all<RecordingRenderer::Clip>().empty()) << c.what;
  }
}

TEST(DrawGameplayNotifications, NothingOnAnEmptyWindow) {
  const TextFontDouble font;
  RecordingRenderer r;
  r.viewport = {0, 600};
  draw_gameplay_notifications(r, TextFonts{&font, &font, 640, 480}, std::vector<GameplayNotificationLine>{{"Hi"}},
                              false);
  EXPECT_TRUE(font.drawn.empty());
  EXPECT_TRUE(r.calls.empty());
}

}  // namespace
}  // namespace qel_game::gameplay_text_submission::gameplay_text_submission_test
