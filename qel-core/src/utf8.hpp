#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qel_core {

// One step through UTF-8 bytes: the character that starts at a position and
// how many bytes it takes. An invalid sequence reads as U+FFFD taking its
// maximal invalid subpart (at least one byte), as the Unicode standard
// recommends.
struct Utf8Step {
  char32_t code_point = 0;
  std::size_t length = 1;
};
inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// The character at byte `at` of `bytes` (`at` below the size).
Utf8Step next_code_point(std::string_view bytes, std::size_t at);

// Decodes bytes as UTF-8, putting U+FFFD in place of every invalid sequence
// (one per maximal invalid subpart, as the Unicode standard recommends).
std::string utf8_lossy(std::string_view bytes);

// Whether `bytes` are well-formed UTF-8 throughout.
bool is_utf8(std::string_view bytes);

// Unicode's White_Space property.
bool is_white_space(char32_t c);

// `text` without the white space at either end (valid UTF-8 expected; an
// invalid sequence counts as a character that is not white space).
std::string_view trim_white_space(std::string_view text);

}  // namespace qel_core
