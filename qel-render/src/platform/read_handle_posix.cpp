#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "qel_render/platform/read_handle.hpp"

namespace qel_render::platform::read_handle {

namespace {

constexpr std::intptr_t kClosed = -1;

std::error_code last_error() { return {errno, std::system_category()}; }

int fd_of(std::intptr_t native) { return static_cast<int>(native); }

}  // namespace

std::expected<ReadHandle, std::error_code> ReadHandle::open(const Path& file) {
  int fd;
  do {
    fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  return ReadHandle(fd);
}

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
  if (offset > kMaxOffset || out.size() > kMaxOffset - offset) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  std::size_t done = 0;
  while (done < out.size()) {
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

void ReadHandle::expect_sequential() const { ::posix_fadvise(fd_of(native_), 0, 0, POSIX_FADV_SEQUENTIAL); }

}  // namespace qel_render::platform::read_handle
