#include "qel_render/platform/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace qel_render::platform::atomic_file {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting what close reports (a delayed write error shows here).
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

Path temp_beside(const Path& target) {
  static std::atomic<std::uint64_t> counter{0};
  std::string name = target.filename().native();
  name += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  return target.parent_path() / name;
}

Outcome write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Outcome fill_and_sync(const Path& temp, std::span<const std::uint8_t> bytes) {
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (fd.get() < 0) return std::unexpected(last_error());
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  if (::fsync(fd.get()) != 0) return std::unexpected(last_error());
  if (!fd.close()) return std::unexpected(last_error());
  return {};
}

}  // namespace

Outcome replace(const Path& target, std::span<const std::uint8_t> bytes) {
  const Path temp = temp_beside(target);
  Outcome done = fill_and_sync(temp, bytes);
  if (done && ::rename(temp.c_str(), target.c_str()) != 0) done = std::unexpected(last_error());
  if (!done) {
    ::unlink(temp.c_str());
    return done;
  }
  // The rename itself is durable once the folder is flushed.
  const Path folder = target.has_parent_path() ? target.parent_path() : Path(".");
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

Outcome replace(const Path& target, std::string_view text) {
  return replace(target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace qel_render::platform::atomic_file
