#pragma once

// Sending the process's standard output or standard error into a pipe, so
// that a thread of the process can read everything it prints (its own output
// and that of libraries writing to the standard handles directly).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <system_error>
#include <utility>

namespace qel_render::platform::stream_redirect {

enum class Stream { Stdout, Stderr };

// An operating-system handle this module opened; closed when it goes.
class Handle {
 public:
  Handle() = default;
  explicit Handle(std::intptr_t native) : native_(native) {}
  Handle(Handle&& other) noexcept;
  Handle& operator=(Handle&& other) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle();

  bool valid() const { return native_ != NONE; }
  std::intptr_t native() const { return native_; }
  // Reads what is there, at most `out.size()` bytes, waiting until something
  // is; 0 once every writer has closed. Interrupted reads are repeated.
  std::expected<std::size_t, std::error_code> read(std::span<char> out) const;
  // Writes all of `bytes`, repeating partial and interrupted writes.
  std::expected<void, std::error_code> write_all(std::span<const char> bytes) const;
  void close();

 private:
  static constexpr std::intptr_t NONE = -1;
  std::intptr_t native_ = NONE;
};

// One standard stream sent into a pipe. The stream's previous handle comes
// back when the redirect is restored or dropped.
class Redirect {
 public:
  struct Started;
  // Installs a new pipe's write end as `stream`'s standard handle. Gives the
  // pipe's read end and a duplicate of the previous handle, for the reader to
  // copy to (invalid when the stream had no usable handle).
  static std::expected<Started, std::error_code> start(Stream stream);

  Redirect(Redirect&& other) noexcept;
  Redirect& operator=(Redirect&& other) noexcept;
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;
  ~Redirect();

  Stream stream() const { return stream_; }
  // Puts the previous handle back and closes this side's write end; once no
  // other writer is left, the reader sees the end of the pipe.
  void restore();

 private:
  Redirect(Stream stream, Handle saved, Handle write_end)
      : stream_(stream), saved_(std::move(saved)), write_end_(std::move(write_end)) {}
  Stream stream_;
  Handle saved_;
  Handle write_end_;
  bool active_ = true;
};

struct Redirect::Started {
  Redirect redirect;
  Handle read_end;
  Handle console;
};

// For a thread that copies captured output onward: a reader that went away
// gives it an error to ignore rather than ending the process.
void prepare_copying_thread();

}  // namespace qel_render::platform::stream_redirect
