/*
 * Builds the text lines of a results screen for one frame from stored texts that may open with a
 * header of numbers. present() walks a fixed table of text numbers; for each it parses the header,
 * checks the clock against it, fills in a figure, cuts the text to what is typed so far and
 * appends the rest of the placement. Only the caller's last_click_tick carries over between
 * frames. rank_title() supplies the title for one content kind, while continue_prompt_line()
 * serves the low phases, in which present() returns nothing.
 */
#include "qel_game/flow/world_complete_results.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "qel_formats/fixed_math.hpp"

namespace qel_game::world_complete_results {

namespace {

namespace fm = qel_formats::fixed_math;
using gameplay_notifications::AuthoredText;
using gameplay_notifications::character_count;
using gameplay_notifications::replace_first;
using gameplay_notifications::retail_text_prefix;
using gameplay_notifications::split_authored_text;

struct ResultsLine {
  std::uint64_t text = 0;
  bool needs_flag_a = false;
  bool needs_flag_b = false;
};

// Table order is the order of the lines in the output. A row without a flag is tried in every
// results frame, but its header still decides when it shows.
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
// Indexed by HeaderValue, so both must keep the field order of the texts. A default applies only
// to a field past the header's end.
constexpr std::array<std::int32_t, 8> kDefaults = {0, 0, 0, 15, 30, 85, 0, 0};

std::string_view global_text(const resource_cache::ResourceCache& overlays, std::uint64_t number) {
  return overlays.global_string(number).value_or(std::string_view{});
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A text's header fields and body; none when its header is not closed.
struct ParsedLine {
  AuthoredText text;

  std::int32_t value(HeaderValue at) const { return at < text.fields.size() ? text.fields[at] : kDefaults[at]; }
  bool has(HeaderValue at) const { return at < text.fields.size(); }
};

std::optional<ParsedLine> parse_line(std::string_view text) {
  auto authored = split_authored_text(text);
  if (!authored) return std::nullopt;
  return ParsedLine{std::move(*authored)};
}

void replace_all(std::string& text, std::string_view pattern, std::string_view by) {
  // The search resumes behind the inserted text, so a replacement is not scanned again: "%%%%"
  // becomes "%%", not "%".
  for (auto at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + by.size()))
    text.replace(at, pattern.size(), by);
}

}  // namespace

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
    const auto signed_threshold = fm::wrap_cast<std::int32_t>(threshold);
    // Relies on thresholds rising with the text number: with 250 stored before 100, a score of 150
    // stops at the 250 and gets no title.
    if (signed_threshold > score) break;
    taken = text;
    taken_digit = static_cast<std::size_t>(digit - text.begin());
    if (signed_threshold == score) break;
  }
  if (!taken) return "Error: No ranking";
  const auto mark = taken->find('>', taken_digit);
  return mark == std::string_view::npos ? std::string{} : std::string(taken->substr(mark + 1));
}

GameplayNotificationPresentation WorldCompleteResultsRuntime::present(
    std::int32_t& last_click_tick, std::int32_t tick_count, const resource_cache::ResourceCache& overlays) const {
  GameplayNotificationPresentation out;
  if (phase != RESULTS_PHASE || level_time < SHORTEST_RESULTS_LEVEL_TIME) return out;

  const std::string title = rank_title(score, &overlays);
  const bool blink_on = (tick_count / 40) % 2 != 0;

  for (const ResultsLine& row : kResultsLines) {
    if ((row.needs_flag_a && !flag_a) || (row.needs_flag_b && !flag_b)) continue;
    const auto line = parse_line(global_text(overlays, row.text));
    if (!line) continue;
    const std::int32_t appear = line->value(kAppear);
    const std::int32_t disappear = line->value(kDisappear);
    // Both ends are inclusive, and a disappear time of 0 means the line stays.
    if (clock < appear || (line->has(kDisappear) && disappear != 0 && disappear < clock)) continue;

    std::string text(line->text.body);
    switch (line->value(kContent)) {
      case 1:
        // A minute is 3000 ticks and a second 50, so 4525 ticks give 4525 / 3000 = 1 and 90 % 60 =
        // 30, shown as 1:30.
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
    // Typing comes after the figures are filled in, so their characters count too. Speed is
    // milliseconds per character; 0 and 1 show the line whole, which also keeps 0 out of the
    // division. The subtraction is done in 64 bits so that extreme times cannot overflow.
    if (const std::int32_t speed = line->value(kTypingSpeed); speed >= 2) {
      const auto shown = static_cast<std::size_t>(std::max<std::int64_t>(std::int64_t{clock} - appear, 0) / speed);
      if (character_count(text) > shown) {
        text = std::string(retail_text_prefix(text, shown));
        typing = true;
      }
    }
    if (!typing) {
      // All rows share this one tick, so a whole or emptied line also resets it for a line that is
      // still typing above it.
      last_click_tick = 0;
    } else if (std::int64_t{tick_count} - last_click_tick >= 3) {
      out.typing_click = true;
      last_click_tick = tick_count;
    }

    // Tested only after the click logic: a line with no character typed yet adds nothing to the
    // output but can still click.
    if (text.empty()) continue;
    out.lines.push_back({std::move(text), row.text, line->value(kX), line->value(kY), line->value(kWrap), false});
  }
  return out;
}

std::optional<GameplayNotificationLine> WorldCompleteResultsRuntime::continue_prompt_line(
    std::uint32_t phase, const resource_cache::ResourceCache& overlays) {
  if (phase > 2) return std::nullopt;
  // The text is used as stored, without header parsing; the placement is fixed below.
  const std::string_view text = global_text(overlays, kContinueText);
  if (text.empty()) return std::nullopt;
  return GameplayNotificationLine{std::string(text), kContinueText, 50, 95, 100, true};
}

}  // namespace qel_game::world_complete_results
