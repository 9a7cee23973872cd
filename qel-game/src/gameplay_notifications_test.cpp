// Prefixes of texts by characters.
#include "qel_game/gameplay_notifications.hpp"

#include <gtest/gtest.h>

namespace qel_game::gameplay_notifications {
namespace {

TEST(GameplayNotifications, TextPrefixesCountCharacters) {
  struct Case {
    std::string_view text;
    std::size_t characters;
    std::string_view prefix;
  };
  // The escaped texts hold two-byte and three-byte characters, which a prefix measured in bytes
  // would split. "Hello" with 9 and the empty text with 2 ask for more than there is.
  const Case cases[] = {
      {"Hello", 0, ""},
      {"Hello", 3, "Hel"},
      {"Hello", 5, "Hello"},
      {"Hello", 9, "Hello"},
      {"\xC3\xA9t\xC3\xA9", 1, "\xC3\xA9"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 1, "\xE2\x82\xAC"},
      {"", 2, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(retail_text_prefix(c.text, c.characters), c.prefix) << c.text;
  // Five bytes, but three lead bytes.
  EXPECT_EQ(character_count("\xC3\xA9t\xC3\xA9"), 3u);
}

}  // namespace
}  // namespace qel_game::gameplay_notifications
