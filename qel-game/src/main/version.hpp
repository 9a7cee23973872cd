#pragma once

#include <string_view>

namespace qel_game {

// The release this program reports in logs and reports.
inline constexpr std::string_view VERSION = "0.9.0";

}  // namespace qel_game
