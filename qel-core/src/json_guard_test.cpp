#include "qel_core/json_guard.hpp"

#include <gtest/gtest.h>

namespace qel_core::json_guard::json_guard_test {
namespace {

TEST(JsonGuard, RefusesNestingDeeperThanTheReaderUsesOutsideStrings) {
  struct Case {
    std::string_view text;
    std::size_t max_depth;
    const char* refusal;  // null: within
  };
  const Case cases[] = {
      {"13", 0, nullptr},
      {"[]", 0, "JSON nested deeper than 0 levels at line 1, column 1"},
      {"[[], {}, [[]]]", 3, nullptr},
      {"[[], {}, [[]]]", 2, "JSON nested deeper than 2 levels at line 1, column 11"},
      {R"({"a": [[1]]})", 2, "JSON nested deeper than 2 levels at line 1, column 8"},
      // Brackets in strings are text, also after an escaped quote; an escaped
      // backslash ends before the closing quote.
      {R"(["[[[{{{", "\"[[["])", 1, nullptr},
      {R"(["\\", [[]]])", 2, "JSON nested deeper than 2 levels at line 1, column 9"},
      {"{\n  \"a\": [\n    [1]]}", 2, "JSON nested deeper than 2 levels at line 3, column 5"},
      // Stray closers do not buy depth for what follows.
      {"]]]][[", 2, nullptr},
      {"]]]][[[", 2, "JSON nested deeper than 2 levels at line 1, column 7"},
      // An unterminated string hides everything after it from the count.
      {R"(["[[[[)", 1, nullptr},
  };
  for (const Case& c : cases) {
    const auto refused = too_deep(c.text, c.max_depth);
    if (c.refusal == nullptr) {
      EXPECT_FALSE(refused) << c.text << ": " << *refused;
    } else {
      ASSERT_TRUE(refused) << c.text;
      EXPECT_EQ(*refused, c.refusal) << c.text;
    }
  }
}

TEST(JsonGuard, AHugeNestingIsRefusedAtItsFirstExcessBracket) {
  const std::string deep = "{\"level\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  EXPECT_EQ(too_deep(deep, 8), "JSON nested deeper than 8 levels at line 1, column 17");
  EXPECT_FALSE(too_deep(deep, 200001));
}

TEST(JsonGuard, AnExcerptKeepsTheStartOfALongValueWholeCharactersOnly) {
  EXPECT_EQ(excerpt("[1, 2]"), "[1, 2]");
  EXPECT_EQ(excerpt(std::string(40, 'x')), std::string(40, 'x'));
  EXPECT_EQ(excerpt(std::string(100000, '[')), std::string(40, '[') + "...");
  EXPECT_EQ(excerpt("abcdef", 3), "abc...");
  // "é" is two bytes: a cut inside the second one moves before it.
  EXPECT_EQ(excerpt("\xC3\xA9\xC3\xA9\xC3\xA9", 3), "\xC3\xA9...");
  EXPECT_EQ(excerpt("\xC3\xA9\xC3\xA9\xC3\xA9", 4), "\xC3\xA9\xC3\xA9...");
}

}  // namespace
}  // namespace qel_core::json_guard::json_guard_test
