#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>

namespace qel_render::platform::read_handle {

using Path = std::filesystem::path;

// Only regular files are opened for reading (a link counts by its target).
// A folder, a device or a named pipe fails with this error, whose text is
// "not a regular file", and opening it never waits: a pipe with no writer or
// a device would otherwise hold the program for good.
std::error_code not_regular_file_error();

// A file opened for reading at explicit positions. Reads at a position leave
// no shared file offset behind, so one handle may serve readers in any order.
class ReadHandle {
 public:
  static std::expected<ReadHandle, std::error_code> open(const Path& file);

  ReadHandle(ReadHandle&& other) noexcept;
  ReadHandle& operator=(ReadHandle&& other) noexcept;
  ReadHandle(const ReadHandle&) = delete;
  ReadHandle& operator=(const ReadHandle&) = delete;
  ~ReadHandle();

  // Fills `out` from byte `offset` on, repeating partial and interrupted reads.
  // Returns how many bytes were read: all of `out`, or fewer when the file ends
  // first. A position the system cannot address fails like a failed seek.
  std::expected<std::size_t, std::error_code> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

  // Tells the system the file is about to be read front to back, so it may read ahead.
  void expect_sequential() const;

 private:
  explicit ReadHandle(std::intptr_t native) : native_(native) {}
  std::intptr_t native_;
};

// A regular file opened as a buffered stream read front to back, with its
// size when it was opened (it may still change while it is read).
struct ReadStream {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{nullptr, &std::fclose};
  std::uint64_t size = 0;
};
std::expected<ReadStream, std::error_code> open_stream(const Path& file);

}  // namespace qel_render::platform::read_handle
