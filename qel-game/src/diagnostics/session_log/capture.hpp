#pragma once

// Capturing the process's standard output and standard error: both streams
// go into pipes, and one pump thread per stream copies every line to the real
// console, to the session log (when there is one, each line stamped with the
// time since the capture began) and to the crash log's tail of printed lines.

#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "qel_render/platform/stream_redirect.hpp"

namespace qel_game::session_log {

namespace os = qel_render::platform::stream_redirect;
using Path = std::filesystem::path;

// The session log file, shared by the pumps of its capture; a stamped line is
// written whole under the lock.
struct LogFile {
  explicit LogFile(std::FILE* file) : file(file) {}
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  std::mutex lock;
  std::FILE* file;
};

// "[    0:03.142] ": minutes right-aligned in five places, seconds and milliseconds.
std::string stamp_prefix(std::chrono::nanoseconds since_start);

class Capture {
 public:
  Capture(Capture&&) noexcept = default;
  Capture& operator=(Capture&& other) noexcept;
  ~Capture();

  bool active() const { return !entries_.empty(); }

 private:
  friend std::expected<Capture, std::error_code> capture(std::string_view name, std::shared_ptr<LogFile> log);
  friend void release(Capture& capture);
  Capture() = default;

  struct Entry {
    os::Redirect redirect;
    std::thread pump;
  };
  std::vector<Entry> entries_;
};

// Sends both standard streams into pipes drained by threads named name + "-Stdout"
// and name + "-Stderr". With `log`, every line also goes to it, stamped.
std::expected<Capture, std::error_code> capture(std::string_view name, std::shared_ptr<LogFile> log);

// Ends a capture: the standard streams get their previous handles back, and
// it returns once everything printed so far has been pumped.
void release(Capture& capture);

class SessionLog {
 public:
  // Creates the log (and its folder), writes the header lines and an empty
  // line, then captures the output into it under the name "session-log".
  // On failure nothing is captured.
  static std::expected<SessionLog, std::error_code> start(const Path& log, std::span<const std::string> header);

  const Path& path() const { return path_; }
  Capture& output() { return capture_; }

 private:
  SessionLog(Path path, Capture capture) : path_(std::move(path)), capture_(std::move(capture)) {}
  Path path_;
  Capture capture_;
};

// A capture without a log, so that crash logs still hold the last lines printed.
class OutputTail {
 public:
  static std::expected<OutputTail, std::error_code> start();
  Capture& output() { return capture_; }

 private:
  explicit OutputTail(Capture capture) : capture_(std::move(capture)) {}
  Capture capture_;
};

inline void release(SessionLog& log) { release(log.output()); }
inline void release(OutputTail& tail) { release(tail.output()); }

}  // namespace qel_game::session_log
