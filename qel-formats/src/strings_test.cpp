/*
 * Compares parse_strings with hand-written results for empty pieces, trailing NULs and bytes that
 * get replaced.
 */
#include "qel_formats/strings.hpp"

#include <gtest/gtest.h>

namespace qel_formats::strings::strings_test {
namespace {

TEST(Strings, SplitAtEveryNul) {
  struct Case {
    std::vector<std::uint8_t> payload;
    std::vector<std::string> texts;
  };
  const std::string fffd(REPLACEMENT);
  // In the last case 0x7e is the highest byte kept, while its neighbour 0x7f and 0x1f, just below
  // the space, are replaced.
  const Case cases[] = {
      {{'A', 0, 0, 'B'}, {"A", "", "B"}},
      {{'A', 0, 'B', 0}, {"A", "B"}},
      {{0}, {""}},
      {{0, 0}, {"", ""}},
      {{'c', 'a', 'f', 0xe9}, {"caf" + fffd}},
      {{'\t', 0x7e, 0x7f, 0x1f, ' '}, {"\t~" + fffd + fffd + " "}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_strings(c.payload), c.texts);
}

}  // namespace
}  // namespace qel_formats::strings::strings_test
