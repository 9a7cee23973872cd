#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <utility>

namespace qel_render::music {

// A track file opened for reading, buffered in blocks of 8192 bytes. Only a
// regular file opens ("not a regular file" otherwise). Errors are the system's
// text ("unexpected end of file" for a read past the end).
class TrackFile {
 public:
  static std::expected<TrackFile, std::string> open(const std::filesystem::path& path);
  TrackFile(TrackFile&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
  TrackFile& operator=(TrackFile&& other) noexcept;
  TrackFile(const TrackFile&) = delete;
  TrackFile& operator=(const TrackFile&) = delete;
  ~TrackFile();

  std::expected<void, std::string> read_exact(std::span<std::uint8_t> into);
  // Reads up to `into.size()` bytes; fewer only at the end of the file.
  std::expected<std::size_t, std::string> read_some(std::span<std::uint8_t> into);
  std::expected<void, std::string> seek(std::uint64_t offset);
  // The file's length, found by seeking to its end; leaves the position at the start.
  std::expected<std::uint64_t, std::string> length();

 private:
  explicit TrackFile(std::FILE* file) : file_(file) {}
  std::FILE* file_;
};

}  // namespace qel_render::music
