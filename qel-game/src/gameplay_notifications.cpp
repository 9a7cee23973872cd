/*
 * Counts UTF-8 characters by their lead bytes, without checking that the encoding is valid.
 */
#include "qel_game/gameplay_notifications.hpp"

namespace qel_game::gameplay_notifications {

namespace {

bool continues_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string_view retail_text_prefix(std::string_view text, std::size_t characters) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (continues_character(text[i])) continue;
    // Cutting at the lead byte of the next character keeps all bytes of the last wanted one.
    if (seen == characters) return text.substr(0, i);
    ++seen;
  }
  return text;
}

std::size_t character_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += continues_character(c) ? 0 : 1;
  return n;
}

}  // namespace qel_game::gameplay_notifications
