#pragma once

#include <string>
#include <string_view>

namespace qel_game::setup::validation {

// A JSON library error as shown to users: its description without the
// library's "[json.exception.<kind>.<id>] " tag.
inline std::string json_error_text(std::string_view what) {
  if (const std::size_t tag_end = what.find("] "); what.starts_with("[json.exception.") && tag_end != what.npos)
    what.remove_prefix(tag_end + 2);
  return std::string(what);
}

}  // namespace qel_game::setup::validation
