#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "qel_render/platform/stream_redirect.hpp"

namespace qel_render::platform::stream_redirect {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

int fd_of(Stream stream) { return stream == Stream::Stdout ? STDOUT_FILENO : STDERR_FILENO; }

// A copy of `fd` numbered 3 or above, closed on exec; -1 on failure.
int duplicate_high(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 3); }

}  // namespace

Handle::Handle(Handle&& other) noexcept : native_(std::exchange(other.native_, NONE)) {}

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    close();
    native_ = std::exchange(other.native_, NONE);
  }
  return *this;
}

Handle::~Handle() { close(); }

void Handle::close() {
  if (native_ != NONE) ::close(static_cast<int>(std::exchange(native_, NONE)));
}

std::expected<std::size_t, std::error_code> Handle::read(std::span<char> out) const {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(native_), out.data(), out.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

std::expected<void, std::error_code> Handle::write_all(std::span<const char> bytes) const {
  while (!bytes.empty()) {
    const ssize_t put = ::write(static_cast<int>(native_), bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return {};
}

std::expected<Redirect::Started, std::error_code> Redirect::start(Stream stream) {
  const int fd = fd_of(stream);
  // The previous handle; a stream that was closed has none.
  Handle saved(duplicate_high(fd));

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(last_error());
  // With a standard stream closed, the pipe may have taken its number; move
  // both ends out of the way so that installing the write end clobbers neither.
  for (int& end : ends) {
    if (end > STDERR_FILENO) continue;
    const int moved = duplicate_high(end);
    const std::error_code error = last_error();
    ::close(end);
    end = moved;
    if (end < 0) {
      for (int other : ends) {
        if (other >= 0) ::close(other);
      }
      return std::unexpected(error);
    }
  }
  Handle read_end(ends[0]);
  Handle write_end(ends[1]);

  Handle console(saved.valid() ? duplicate_high(static_cast<int>(saved.native())) : -1);
  // Installed without close-on-exec, so that child processes print into the pipe too.
  while (::dup2(ends[1], fd) < 0) {
    if (errno != EINTR) return std::unexpected(last_error());
  }
  return Started{Redirect(stream, std::move(saved), std::move(write_end)), std::move(read_end), std::move(console)};
}

Redirect::Redirect(Redirect&& other) noexcept
    : stream_(other.stream_),
      saved_(std::move(other.saved_)),
      write_end_(std::move(other.write_end_)),
      active_(std::exchange(other.active_, false)) {}

Redirect& Redirect::operator=(Redirect&& other) noexcept {
  if (this != &other) {
    restore();
    stream_ = other.stream_;
    saved_ = std::move(other.saved_);
    write_end_ = std::move(other.write_end_);
    active_ = std::exchange(other.active_, false);
  }
  return *this;
}

Redirect::~Redirect() { restore(); }

void Redirect::restore() {
  if (!std::exchange(active_, false)) return;
  const int fd = fd_of(stream_);
  // The stream gets its old handle back, or is closed again when it had none.
  if (saved_.valid()) {
    while (::dup2(static_cast<int>(saved_.native()), fd) < 0 && errno == EINTR) {
    }
  } else {
    ::close(fd);
  }
  saved_.close();
  write_end_.close();
}

void prepare_copying_thread() {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
}

}  // namespace qel_render::platform::stream_redirect
