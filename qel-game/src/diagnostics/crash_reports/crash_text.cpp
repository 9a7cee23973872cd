/*
 * Splits a log's text into lines and picks sections out of it as views into the caller's buffer,
 * so that buffer must outlive every result except the string that join builds.
 */
#include "qel_game/diagnostics/crash_reports/crash_text.hpp"

namespace qel_game::crash_reports {

namespace {
constexpr std::string_view WHITE_SPACE = " \t\n\v\f\r";
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    // Text that ends in a line feed yields no extra empty line: "a\n" gives one line, "a\n\nb"
    // gives three.
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view trim_start(std::string_view text) {
  const auto first = text.find_first_not_of(WHITE_SPACE);
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string_view trim(std::string_view text) {
  text = trim_start(text);
  // For all-white text the search returns npos, and npos + 1 wraps to 0, which gives an empty
  // view.
  return text.substr(0, text.find_last_not_of(WHITE_SPACE) + 1);
}

std::vector<std::string_view> section(std::string_view text, std::string_view heading) {
  std::vector<std::string_view> lines;
  bool inside = false;
  for (const std::string_view line : lines_of(text)) {
    if (!inside) {
      // The heading's own line is skipped, whatever follows the heading on it.
      inside = line.starts_with(heading);
      continue;
    }
    const std::string_view trimmed = trim(line);
    if (trimmed.empty()) break;
    lines.push_back(trimmed);
  }
  return lines;
}

std::string join(const std::vector<std::string_view>& lines, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) joined += separator;
    joined += lines[i];
  }
  return joined;
}

}  // namespace qel_game::crash_reports
