#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

// Writes `text` byte for byte (creating missing folders), replacing the file.
void write_text(const std::filesystem::path& path, std::string_view text);
std::string read_text(const std::filesystem::path& path);

// The lines of `text`, without their line breaks.
std::vector<std::string> lines_of(const std::string& text);

// The names of the entries of a folder, sorted.
std::vector<std::string> file_names(const std::filesystem::path& folder);

}  // namespace testkit
