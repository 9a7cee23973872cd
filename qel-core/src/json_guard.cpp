/*
 * Scans raw JSON text for nesting beyond a limit, and shortens text for quoting. The scan is one
 * loop that keeps a depth and two string flags, so its stack use does not grow with the nesting it
 * measures.
 */
#include "qel_core/json_guard.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace qel_core::json_guard {

std::optional<std::string> too_deep(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (in_string) {
      // An escape covers one character: of two backslashes the second clears the flag, so a quote
      // after them closes the string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > max_depth) {
          const std::string_view before = text.substr(0, at);
          const std::size_t line = static_cast<std::size_t>(std::ranges::count(before, '\n')) + 1;
          // Columns count bytes from 1: a bracket at offset 15 on a line starting at 11 is column
          // 5.
          const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
          return fmt::format("JSON nested deeper than {} levels at line {}, column {}", max_depth, line,
                             at - line_start + 1);
        }
        break;
      case ']':
      case '}':
        // The depth is unsigned, so a stray closer at zero would wrap it.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

std::string excerpt(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t cut = max_bytes;
  // Back over continuation bytes, so that no character is split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

}  // namespace qel_core::json_guard
