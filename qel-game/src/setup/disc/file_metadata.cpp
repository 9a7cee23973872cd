/*
 * Looks up a path's type and size, handing failures back as error codes, and words the reason for
 * refusing a file that is not regular.
 */
#include "qel_game/setup/disc/file_metadata.hpp"

#include "qel_render/platform/read_handle.hpp"

namespace qel_game::setup::disc {

std::expected<FileMetadata, std::error_code> file_metadata(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error) return std::unexpected(error);
  // A missing path can be reported through the type alone, so that is made an error too.
  if (status.type() == std::filesystem::file_type::not_found) {
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  }
  FileMetadata meta{status.type(), 0};
  // Size is asked for regular files only; a folder keeps 0.
  if (meta.type == std::filesystem::file_type::regular) {
    meta.size = std::filesystem::file_size(path, error);
    if (error) return std::unexpected(error);
  }
  return meta;
}

std::string not_regular_reason(std::filesystem::file_type type) {
  if (type == std::filesystem::file_type::directory) return std::make_error_code(std::errc::is_a_directory).message();
  return qel_render::platform::read_handle::not_regular_file_error().message();
}

}  // namespace qel_game::setup::disc
