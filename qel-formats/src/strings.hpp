#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qel_formats::strings {

// U+FFFD in UTF-8: stands in for every byte a text may not show as it is.
inline constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Section 2: texts separated by NUL bytes. Printable ASCII and tab are kept,
// every other byte becomes U+FFFD. A NUL at the very end adds no empty text.
std::vector<std::string> parse_strings(std::span<const std::uint8_t> payload);

}  // namespace qel_formats::strings
