#pragma once

// Setup: disc images, the staged install with its backups and manifest, CD
// audio, and validation of an installation. It stands on the components
// alone: nothing of the running game, never main/.

// Helpers shared by the installer and the installation checks.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace qel_game::setup {

using Path = std::filesystem::path;

// `text` with the letters A to Z lowered; every other byte stays as it is.
std::string ascii_lower(std::string_view text);
// `text` with the letters a to z raised; every other byte stays as it is.
std::string ascii_upper(std::string_view text);

// True when `a` and `b` have the same bytes once A to Z are folded to a to z.
bool ascii_iequal(std::string_view a, std::string_view b);

// The first entry of `dir`, in listing order, whose name equals `name` with
// ASCII letter case ignored: game files keep whatever case the disc or the
// copying tool gave them. Nothing when no entry matches or `dir` cannot be
// listed. A name holding a separator never matches.
std::optional<Path> find_child(const Path& dir, std::string_view name);

// The whole content of a file, read to its end. A file that turns out to hold
// more than `limit` bytes fails with `std::errc::file_too_large`; anything but
// a regular file fails at once with the platform's "not a regular file".
std::expected<std::vector<std::uint8_t>, std::error_code> read_whole_file(const Path& path, std::uint64_t limit);

// find_child for many names in one folder: the folder is listed once.
class ChildIndex {
 public:
  explicit ChildIndex(const Path& dir);
  // What find_child(dir, name) gives.
  std::optional<Path> find(std::string_view name) const;

 private:
  Path dir_;
  std::unordered_map<std::string, Path> first_by_folded_name_;
};

// The path as text for messages and reports (its bytes, unchanged).
std::string display(const Path& path);

}  // namespace qel_game::setup
