/*
 * Opens regular files for reading, either as a handle read at explicit positions or as a buffered
 * stream. Both ways in go through open_regular(), which checks the kind of file and hands over a
 * descriptor that the caller must then own. ReadHandle closes it in its destructor, while a stream
 * leaves that to fclose.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>
#include <utility>

#include "qel_render/platform/read_handle.hpp"

namespace qel_render::platform::read_handle {

namespace {

constexpr std::intptr_t kClosed = -1;

std::error_code last_error() { return {errno, std::system_category()}; }

int fd_of(std::intptr_t native) { return static_cast<int>(native); }

class NotRegularCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "file kind"; }
  std::string message(int) const override { return "not a regular file"; }
};

struct RegularFile {
  int fd;
  std::uint64_t size;
};

// Looks at the file's kind before opening it, so that a device is not even
// opened; opens without waiting, because a pipe's open waits for a writer;
// and asks the open file its kind again, because the name may have been given
// to another file in between. Reads then wait as usual: a regular file's do
// not wait for anyone.
std::expected<RegularFile, std::error_code> open_regular(const Path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::unexpected(last_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular_file_error());
  int fd;
  do {
    // O_NOCTTY keeps a terminal that took over the name from becoming the program's controlling
    // terminal.
    fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  // The error is passed in as an argument, so errno has been read before close can change it.
  const auto refuse = [fd](std::error_code error) {
    ::close(fd);
    return std::unexpected(error);
  };
  if (::fstat(fd, &st) != 0) return refuse(last_error());
  if (!S_ISREG(st.st_mode)) return refuse(not_regular_file_error());
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return refuse(last_error());
  // The size comes from the second look, at the file actually opened.
  return RegularFile{fd, static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace

std::error_code not_regular_file_error() {
  // Error codes compare categories by address, so there must be one instance for all callers.
  static const NotRegularCategory category;
  // The value must not be 0, which an error_code treats as no error.
  return {1, category};
}

std::expected<ReadHandle, std::error_code> ReadHandle::open(const Path& file) {
  auto opened = open_regular(file);
  if (!opened) return std::unexpected(opened.error());
  return ReadHandle(opened->fd);
}

std::expected<ReadStream, std::error_code> open_stream(const Path& file) {
  auto opened = open_regular(file);
  if (!opened) return std::unexpected(opened.error());
  ReadStream stream;
  // On success the stream owns the descriptor and fclose closes it; on failure it is still ours to
  // close, after saving errno.
  stream.file.reset(::fdopen(opened->fd, "rb"));
  if (!stream.file) {
    const std::error_code error = last_error();
    ::close(opened->fd);
    return std::unexpected(error);
  }
  stream.size = opened->size;
  return stream;
}

// The source is left at kClosed, so its destructor does not close the descriptor that moved here.
ReadHandle::ReadHandle(ReadHandle&& other) noexcept : native_(std::exchange(other.native_, kClosed)) {}

ReadHandle& ReadHandle::operator=(ReadHandle&& other) noexcept {
  if (this != &other) {
    if (native_ != kClosed) ::close(fd_of(native_));
    native_ = std::exchange(other.native_, kClosed);
  }
  return *this;
}

ReadHandle::~ReadHandle() {
  if (native_ != kClosed) ::close(fd_of(native_));
}

std::expected<std::size_t, std::error_code> ReadHandle::read_at(std::uint64_t offset,
                                                                std::span<std::uint8_t> out) const {
  constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  // The first test keeps the subtraction in the second from wrapping below zero. Adding offset and
  // size instead could overflow and let a huge offset through.
  if (offset > kMaxOffset || out.size() > kMaxOffset - offset) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  std::size_t done = 0;
  while (done < out.size()) {
    // Reading 4 bytes at offset 3 of a 5-byte file gets 2 here, then 0 at the end, and returns 2.
    // An empty `out` returns 0 without a system call.
    const ssize_t n = ::pread(fd_of(native_), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// A length of 0 covers the file to its end. This is advice, so the result is ignored.
void ReadHandle::expect_sequential() const { ::posix_fadvise(fd_of(native_), 0, 0, POSIX_FADV_SEQUENTIAL); }

}  // namespace qel_render::platform::read_handle
