#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace qel_game::setup::disc {

struct FileMetadata {
  std::filesystem::file_type type = std::filesystem::file_type::none;  // of a link's target
  std::uint64_t size = 0;                                              // of a regular file, else 0
};

// What the file system says about `path`, following links; a path that does
// not exist is an error, as it is for the system call.
std::expected<FileMetadata, std::error_code> file_metadata(const std::filesystem::path& path);

// Why a file of `type` cannot be read as an image or a sheet: the system's
// text for a folder, else "not a regular file".
std::string not_regular_reason(std::filesystem::file_type type);

}  // namespace qel_game::setup::disc
