/*
 * Turns the level results into the text lines shown on the results screen. Each row's text comes
 * from the global strings and may start with a header in angle brackets that sets its timing,
 * place, typing speed and content. For each frame, present() filters the rows by flags and clock,
 * fills in the numbers, cuts the text to what has been typed so far and decides on a typing click.
 * The click's tick belongs to the caller and is shared by all rows, so row order matters.
 */
#include "qel_game/world_complete_results.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>
#include <vector>

#include "qel_formats/fixed_math.hpp"

namespace qel_game::world_complete_results {

namespace {

namespace fm = qel_formats::fixed_math;
using gameplay_notifications::character_count;
using gameplay_notifications::retail_text_prefix;

struct ResultsLine {
  std::uint64_t text = 0;
  bool needs_flag_a = false;
  bool needs_flag_b = false;
};

constexpr std::array<ResultsLine, 8> kResultsLines = {{
    {189},
    {190, true, false},
    {191},
    {192},
    {193},
    {194},
    {195},
    {196, false, true},
}};

constexpr std::uint64_t kContinueText = 25;

// Header positions and the values that missing ones take.
enum HeaderValue : std::size_t { kAppear, kDisappear, kUnused, kX, kY, kWrap, kTypingSpeed, kContent };
// Stands in the order of HeaderValue. A default applies only when the header ends before that
// position; an item that is present but empty reads as 0, so "<5,0,0,,40>" gives x = 0 and not 15.
constexpr std::array<std::int32_t, 8> kDefaults = {0, 0, 0, 15, 30, 85, 0, 0};

// A missing string reads as empty, which later drops the row instead of failing.
std::string_view global_text(const resource_cache::ResourceCache& overlays, std::uint64_t number) {
  return overlays.global_string(number).value_or(std::string_view{});
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view drop_leading_blanks(std::string_view s) {
  const auto at = s.find_first_not_of(" \t");
  return at == std::string_view::npos ? std::string_view{} : s.substr(at);
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// A signed 32-bit decimal with an optional sign; anything else is 0.
std::int32_t header_number(std::string_view item) {
  item = trim(item);
  if (!item.empty() && item.front() == '+') {
    item.remove_prefix(1);
    // from_chars takes a minus but no plus, so the plus is removed by hand. Without this check
    // "+-5" would read as -5.
    if (!item.empty() && item.front() == '-') return 0;
  }
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), value);
  // The whole item must be used up: "12a" gives 0, and so does a number too large for 32 bits.
  return error == std::errc{} && end == item.data() + item.size() ? value : 0;
}

struct ParsedLine {
  std::vector<std::int32_t> values;
  // Points into the text that was parsed, so it must not outlive that text.
  std::string_view body;

  std::int32_t value(HeaderValue at) const { return at < values.size() ? values[at] : kDefaults[at]; }
};

// A text's header and body; none when its header is not closed.
std::optional<ParsedLine> parse_line(std::string_view text) {
  text = drop_leading_blanks(text);
  // Text without a header is all body and appears at clock 0, with the default place and wrap.
  if (text.empty() || text.front() != '<') return ParsedLine{{0}, text};
  const auto close = text.find('>');
  if (close == std::string_view::npos) return std::nullopt;
  ParsedLine line;
  line.body = text.substr(close + 1);
  std::string_view header = text.substr(1, close - 1);
  for (;;) {
    const auto comma = header.find(',');
    // With no comma left, this takes the rest of the header, so even "<>" yields one value.
    // "<100,0,0,20>Hi" yields 100, 0, 0, 20 and leaves y at its default of 30.
    line.values.push_back(header_number(header.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return line;
}

void replace_first(std::string& text, std::string_view pattern, std::string_view by) {
  if (const auto at = text.find(pattern); at != std::string::npos) text.replace(at, pattern.size(), by);
}

void replace_all(std::string& text, std::string_view pattern, std::string_view by) {
  // The search resumes after the inserted text, so "%%%%" becomes "%%" and does not shrink
  // further.
  for (auto at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + by.size()))
    text.replace(at, pattern.size(), by);
}

}  // namespace

// Picks the last rank text whose threshold, the first number in it, does not exceed the score. The
// texts must stand in rising order, as the scan stops at the first larger one: with thresholds 0,
// 100 and 200, a score of 150 takes the second. Texts without a digit are skipped, and a null
// cache or no match gives the error text.
std::string rank_title(std::int32_t score, const resource_cache::ResourceCache* texts) {
  std::optional<std::string_view> taken;
  std::size_t taken_digit = 0;
  for (std::uint64_t number = FIRST_RANK_TEXT; texts != nullptr && number <= LAST_RANK_TEXT; ++number) {
    const std::string_view text = global_text(*texts, number);
    const auto digit = std::ranges::find_if(text, is_digit);
    if (digit == text.end()) continue;
    std::uint32_t threshold = 0;
    for (auto c = digit; c != text.end() && is_digit(*c); ++c)
      threshold = fm::wrap_add(fm::wrap_mul(threshold, 10u), static_cast<std::uint32_t>(*c - '0'));
    // The digits are summed in unsigned wrapping arithmetic and then read as signed, so 4294967295
    // counts as -1.
    const auto signed_threshold = fm::wrap_cast<std::int32_t>(threshold);
    if (signed_threshold > score) break;
    taken = text;
    taken_digit = static_cast<std::size_t>(digit - text.begin());
    if (signed_threshold == score) break;
  }
  if (!taken) return "Error: No ranking";
  // Searching from the number skips any '>' that stands before it.
  const auto mark = taken->find('>', taken_digit);
  return mark == std::string_view::npos ? std::string{} : std::string(taken->substr(mark + 1));
}

GameplayNotificationPresentation WorldCompleteResultsRuntime::present(
    std::int32_t& last_click_tick, std::int32_t tick_count, const resource_cache::ResourceCache& overlays) const {
  GameplayNotificationPresentation out;
  // Outside the results phase or after too short a level there are no lines, and the caller's
  // click tick stays as it was.
  if (phase != RESULTS_PHASE || level_time < SHORTEST_RESULTS_LEVEL_TIME) return out;

  const std::string title = rank_title(score, &overlays);
  // Off for ticks 0 to 39, on for 40 to 79, and so on.
  const bool blink_on = (tick_count / 40) % 2 != 0;

  for (const ResultsLine& row : kResultsLines) {
    if ((row.needs_flag_a && !flag_a) || (row.needs_flag_b && !flag_b)) continue;
    const auto line = parse_line(global_text(overlays, row.text));
    if (!line) continue;
    const std::int32_t appear = line->value(kAppear);
    const std::int32_t disappear = line->value(kDisappear);
    // Both ends are inclusive, and a disappear time of 0 means the row stays.
    if (clock < appear || (line->values.size() > kDisappear && disappear != 0 && disappear < clock)) continue;

    std::string text(line->body);
    switch (line->value(kContent)) {
      case 1:
        // There are 50 level-time units to a second, so 4550 gives 1 minute and 31 seconds.
        replace_first(text, "%d", fmt::format("{}", level_time / 3000));
        replace_first(text, "%02d", fmt::format("{:02}", (level_time / 50) % 60));
        break;
      case 2:
        replace_first(text, "%d", fmt::format("{}", count_1));
        break;
      case 3:
        replace_first(text, "%d", fmt::format("{}", count_2));
        break;
      case 4:
        replace_first(text, "%d", fmt::format("{}", count_3));
        break;
      case 5:
        replace_first(text, "%d", fmt::format("{}", percentage));
        break;
      case 12:
        // A cleared row is not skipped yet: it still passes through the click handling below as a
        // row that is not typing.
        if (!flag_b) text.clear();
        break;
      case 13:
        replace_first(text, "%s", title);
        break;
      case 14:
        if (!(flag_a && blink_on)) text.clear();
        break;
      case 15:
        if (!blink_on) text.clear();
        break;
      default:
        break;
    }
    replace_all(text, "%%", "%");

    bool typing = false;
    if (const std::int32_t speed = line->value(kTypingSpeed); speed >= 2) {
      // With appear 100, speed 4 and clock 130, 30 / 4 shows 7 characters. The 64-bit subtraction
      // keeps extreme header values from overflowing.
      const auto shown = static_cast<std::size_t>(std::max<std::int64_t>(std::int64_t{clock} - appear, 0) / speed);
      if (character_count(text) > shown) {
        text = std::string(retail_text_prefix(text, shown));
        typing = true;
      }
    }
    // A row that is fully shown or empty resets the shared tick, so a typing row after it clicks
    // as soon as tick_count is 3 or more. Otherwise clicks are at least 3 ticks apart.
    if (!typing) {
      last_click_tick = 0;
    } else if (std::int64_t{tick_count} - last_click_tick >= 3) {
      out.typing_click = true;
      last_click_tick = tick_count;
    }

    if (text.empty()) continue;
    out.lines.push_back({std::move(text), row.text, line->value(kX), line->value(kY), line->value(kWrap), false});
  }
  return out;
}

// The phase argument decides here, not the runtime's own phase. The text is used whole, with no
// header parsing, so its place and wrap are fixed.
std::optional<GameplayNotificationLine> WorldCompleteResultsRuntime::continue_prompt_line(
    std::uint32_t phase, const resource_cache::ResourceCache& overlays) {
  if (phase > 2) return std::nullopt;
  const std::string_view text = global_text(overlays, kContinueText);
  if (text.empty()) return std::nullopt;
  return GameplayNotificationLine{std::string(text), kContinueText, 50, 95, 100, true};
}

}  // namespace qel_game::world_complete_results
