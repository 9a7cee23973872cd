/*
 * Splits a payload at its NUL bytes into display texts; an empty payload skips the loop and gives
 * an empty list.
 */
#include "qel_formats/strings.hpp"

#include <cstring>

namespace qel_formats::strings {

std::vector<std::string> parse_strings(std::span<const std::uint8_t> payload) {
  std::vector<std::string> texts;
  const std::uint8_t* p = payload.data();
  const std::uint8_t* const end = p + payload.size();
  while (p != end) {
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(p, 0, static_cast<std::size_t>(end - p)));
    const std::uint8_t* piece_end = nul != nullptr ? nul : end;
    std::string& text = texts.emplace_back();
    // A lower bound: a replaced byte grows to three, so the string may still reallocate.
    text.reserve(static_cast<std::size_t>(piece_end - p));
    for (; p != piece_end; ++p) {
      const std::uint8_t b = *p;
      if ((b >= 0x20 && b <= 0x7e) || b == '\t') {
        text.push_back(static_cast<char>(b));
      } else {
        text.append(REPLACEMENT);
      }
    }
    if (nul == nullptr) break;
    // After a final NUL this equals `end`, so no empty text is added.
    p = nul + 1;
  }
  return texts;
}

}  // namespace qel_formats::strings
