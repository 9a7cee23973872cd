#include "qel_core/utf8.hpp"

#include <gtest/gtest.h>

namespace qel_core {
namespace {

TEST(Utf8Lossy, KeepsValidTextAndReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string_view in;
    std::string_view out;
    bool valid = false;
  };
  const Case cases[] = {
      {"4.5 (Compatibility Profile) Mesa 22.3.6", "4.5 (Compatibility Profile) Mesa 22.3.6", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      // Past a long ASCII run, read eight bytes at a time.
      {"0123456789abcdefg\xFF"
       "0123456789abcdefg",
       "0123456789abcdefg\xEF\xBF\xBD"
       "0123456789abcdefg"},
      {"0123456789abcdef\xC3\xA9", "0123456789abcdef\xC3\xA9", true},
      {"a\xFFz", "a\xEF\xBF\xBDz"},
      // Overlong, surrogate and beyond U+10FFFF: the lead byte alone is replaced.
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      // A sequence cut short is one replacement, and the next character survives.
      {"\xE2\x82z", "\xEF\xBF\xBDz"},
      {"end\xF0\x9F\x98", "end\xEF\xBF\xBD"},
      {std::string_view("nul\0", 4), std::string_view("nul\0", 4), true},
      {"", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(is_utf8(c.in), c.valid) << c.in;
  }
}

TEST(Utf8, StepsThroughCharactersAndTrimsWhiteSpace) {
  struct Step {
    std::string_view in;
    char32_t code_point;
    std::size_t length;
  };
  const Step steps[] = {
      {"A", U'A', 1},           {"\xC3\xA9", 0xE9, 2}, {"\xE3\x80\x80", 0x3000, 3}, {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xE2\x82z", 0xFFFD, 2}, {"\xFF", 0xFFFD, 1},
  };
  for (const auto& s : steps) {
    const Utf8Step step = next_code_point(s.in, 0);
    EXPECT_EQ(step.code_point, s.code_point) << s.in;
    EXPECT_EQ(step.length, s.length) << s.in;
  }
  EXPECT_EQ(trim_white_space("\xC2\xA0 \tGreen Harbour\xE2\x80\xA8\n"), "Green Harbour");
  EXPECT_EQ(trim_white_space(" \xE3\x80\x80 "), "");
  EXPECT_FALSE(is_white_space(0x200B));  // a zero-width space is not white space
}

}  // namespace
}  // namespace qel_core
