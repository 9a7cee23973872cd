/*
 * Handles the text around the score: player names, the board of timed lines, and message
 * templates. Templates come from a file or a fallback, `format` puts names into them, and
 * `add_line` gives a text a place on the board. Text is measured by whole UTF-8 characters, so no
 * cut splits one.
 */
#include "qel_game/network/scoring.hpp"

#include <fmt/format.h>

#include <fstream>
#include <iterator>

#include "qel_core/utf8.hpp"

namespace qel_game::network::scoring {

namespace {

constexpr std::string_view STRANGER = "a stranger";

bool continuation(char c) { return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80; }

// `text` cut to at most `n` bytes, never inside a character.
std::string_view cut_bytes(std::string_view text, std::size_t n) {
  // Past this return text[n] exists and is the first byte left out. If it continues a character,
  // the cut moves back to that character's start: a two-byte character at bytes 78 and 79 with n =
  // 79 is cut at 78.
  if (text.size() <= n) return text;
  while (n > 0 && continuation(text[n])) --n;
  return text.substr(0, n);
}

std::string_view without_leading_white_space(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const qel_core::Utf8Step step = qel_core::next_code_point(text, at);
    if (!qel_core::is_white_space(step.code_point)) break;
    at += step.length;
  }
  return text.substr(at);
}

}  // namespace

Scoring::Scoring() {
  // `format` goes by `known`, so these defaults do not appear in its output while a slot is
  // unknown.
  for (std::size_t slot = 0; slot < NAMED_SLOTS; ++slot) names[slot] = fmt::format("Player {}", slot);
}

std::string truncate(std::string_view text, std::size_t n) {
  // `n` counts code points, not bytes.
  std::size_t at = 0;
  for (std::size_t kept = 0; kept < n && at < text.size(); ++kept) at += qel_core::next_code_point(text, at).length;
  return std::string(text.substr(0, at));
}

void Scoring::add_line(std::string_view text) {
  std::size_t chosen = line_index;
  bool found = false;
  for (std::size_t k = 0; k < BOARD_LINES && !found; ++k) {
    const std::size_t at = (line_index + k) % BOARD_LINES;
    if (lines[at].time_left == 0) {
      chosen = at;
      found = true;
    }
  }
  // With no free line, the one at `line_index` is overwritten and the index moves on, so a full
  // board is replaced in turn.
  if (!found) line_index = static_cast<std::uint8_t>((line_index + 1) % BOARD_LINES);
  lines[chosen] = BoardLine{LINE_LIFETIME_US, truncate(text, MAX_LINE_CHARACTERS)};
}

std::string Scoring::format(std::string_view templ, std::uint32_t a, std::uint32_t b) const {
  const auto name_of = [&](std::uint32_t slot) -> std::string_view {
    return slot < NAMED_SLOTS && known[slot] ? std::string_view(names[slot]) : STRANGER;
  };
  std::string out;
  std::size_t at = 0;
  // The last piece may overshoot the limit; the cut at the end trims it.
  while (at < templ.size() && out.size() < MAX_FORMATTED_BYTES) {
    if (templ[at] == '@') {
      const char next = at + 1 < templ.size() ? templ[at + 1] : '\0';
      if (next == '1' || next == '2') {
        out += name_of(next == '1' ? a : b);
        at += 2;
      } else {
        // So "@@1" loses its first at sign and then reads "@1" as the name of `a`.
        ++at;  // the at sign goes; what follows is read on its own
      }
      continue;
    }
    const std::size_t length = qel_core::next_code_point(templ, at).length;
    out.append(templ.substr(at, length));
    at += length;
  }
  return std::string(cut_bytes(out, MAX_FORMATTED_BYTES));
}

LineTable load_line_tables(const std::filesystem::path& folder, std::string_view file, std::size_t most,
                           std::string_view fallback) {
  LineTable lines;
  std::ifstream in(folder / std::filesystem::path(std::string(file)), std::ios::binary);
  if (in) {
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string text = qel_core::utf8_lossy(raw);
    std::string_view rest = text;
    // Only kept lines count towards `most`; blank lines and # lines do not.
    while (lines.size() < most) {
      const std::size_t feed = rest.find('\n');
      std::string_view piece = without_leading_white_space(rest.substr(0, feed));
      piece = piece.substr(0, piece.find('\r'));
      if (!piece.empty() && !piece.starts_with('#')) lines.emplace_back(piece);
      if (feed == std::string_view::npos) break;
      rest.remove_prefix(feed + 1);
    }
  }
  // Covers a file that is missing or has no usable line, so the result always has an entry.
  if (lines.empty()) lines.emplace_back(fallback);
  return lines;
}

}  // namespace qel_game::network::scoring
