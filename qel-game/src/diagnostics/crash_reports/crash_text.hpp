#pragma once

// Reading a crash log's text back: its lines and its sections.

#include <string>
#include <string_view>
#include <vector>

namespace qel_game::crash_reports {

// The lines of `text`, split at line feeds, each without one carriage return
// before its line feed.
std::vector<std::string_view> lines_of(std::string_view text);

std::string_view trim_start(std::string_view text);
std::string_view trim(std::string_view text);

// The lines after the first line that begins with `heading`, each trimmed, up
// to the first line that is empty once trimmed.
std::vector<std::string_view> section(std::string_view text, std::string_view heading);

std::string join(const std::vector<std::string_view>& lines, std::string_view separator);

}  // namespace qel_game::crash_reports
