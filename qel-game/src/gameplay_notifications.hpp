#pragma once

// Texts shown over the gameplay picture, as lines placed in percent of the
// screen, and the click that sounds while a line is being typed out.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qel_game::gameplay_notifications {

struct GameplayNotificationLine {
  std::string text;
  std::uint64_t text_number = 0;  // the global text it came from; 0 for a level's text
  std::int32_t x = 0;             // left edge, percent of the screen width
  std::int32_t y = 0;             // percent of the screen height
  std::int32_t wrap_width = 0;    // percent of the screen width
  bool centred = false;

  friend bool operator==(const GameplayNotificationLine&, const GameplayNotificationLine&) = default;
};

struct GameplayNotificationPresentation {
  std::vector<GameplayNotificationLine> lines;
  bool typing_click = false;

  friend bool operator==(const GameplayNotificationPresentation&, const GameplayNotificationPresentation&) = default;
};

// The prefix of UTF-8 `text` that holds its first `characters` characters
// (all of it when it has fewer).
std::string_view retail_text_prefix(std::string_view text, std::size_t characters);

// How many characters UTF-8 `text` holds.
std::size_t character_count(std::string_view text);

}  // namespace qel_game::gameplay_notifications
