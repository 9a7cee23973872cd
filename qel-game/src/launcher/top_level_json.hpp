#pragma once

// The launcher's small JSON files are one object of a few known keys. This
// reader keeps what their admission rules need and a general JSON library
// hides: the top-level members in file order, with every repeat of a key.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace qel_game::launcher {

struct TopLevelMember {
  std::string key;
  // The member's value; a nested object or array is kept empty, since no
  // caller reads inside one.
  nlohmann::json value;
};

// Strict JSON: one object and nothing after it but spaces, tabs, carriage
// returns and line feeds; no byte-order mark; strings of valid UTF-8. The
// error is the reader's description of the first fault.
std::expected<std::vector<TopLevelMember>, std::string> top_level_members(std::string_view text);

}  // namespace qel_game::launcher
