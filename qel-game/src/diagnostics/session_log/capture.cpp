#include "qel_game/diagnostics/session_log/capture.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <iostream>
#include <system_error>

#include "qel_core/utf8.hpp"
#include "qel_game/diagnostics/crash_log/crash_log.hpp"
#include "qel_render/platform/thread.hpp"

namespace qel_game::session_log {

namespace {

using Clock = std::chrono::steady_clock;

// The pipe is read through a buffer of this size: as much as the pipe holds,
// so that a burst of output costs few reads and few writes onward.
constexpr std::size_t READ_SIZE = 64 * 1024;
// A line that grows past this without a line feed is taken as a line of its
// own, so that output without line ends cannot eat the memory.
constexpr std::size_t LONGEST_LINE = 64 * 1024;

class Pump {
 public:
  Pump(os::Handle read_end, os::Handle console, std::shared_ptr<LogFile> log, Clock::time_point start)
      : read_end_(std::move(read_end)), console_(std::move(console)), log_(std::move(log)), start_(start) {}

  void run() {
    os::prepare_copying_thread();
    std::vector<char> buffer(READ_SIZE);
    for (;;) {
      auto got = read_end_.read(buffer);
      if (!got || *got == 0) break;
      const std::string_view chunk(buffer.data(), *got);
      if (console_.valid()) (void)console_.write_all(chunk);
      // Lines of one read arrived together and share their time.
      prefix_ = stamp_prefix(Clock::now() - start_);
      std::size_t from = 0;
      while (from < chunk.size()) {
        const std::size_t feed = chunk.find('\n', from);
        if (feed == std::string_view::npos) {
          partial_.append(chunk.substr(from));
          if (partial_.size() >= LONGEST_LINE) take_partial();
          break;
        }
        const std::string_view piece = chunk.substr(from, feed - from);
        if (partial_.empty()) {
          take(piece);
        } else {
          partial_.append(piece);
          take_partial();
        }
        from = feed + 1;
      }
      hand_on();
    }
    // Text printed without a final line feed is still a line.
    if (!partial_.empty()) {
      prefix_ = stamp_prefix(Clock::now() - start_);
      take_partial();
      hand_on();
    }
  }

 private:
  void take_partial() {
    take(partial_);
    partial_.clear();
  }

  // Adds the stamped line to the batch of this read.
  void take(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    const std::size_t begin = batch_.size();
    batch_ += prefix_;
    if (qel_core::is_utf8(text)) {
      batch_.append(text);
    } else {
      batch_ += qel_core::utf8_lossy(text);
    }
    lines_.emplace_back(begin, batch_.size());
    batch_ += '\n';
  }

  // Writes the batch to the log and hands its lines to the crash log.
  void hand_on() {
    if (log_ && !batch_.empty()) {
      std::lock_guard lock(log_->lock);
      (void)std::fwrite(batch_.data(), 1, batch_.size(), log_->file);
    }
    views_.clear();
    for (auto [begin, end] : lines_) views_.push_back(std::string_view(batch_).substr(begin, end - begin));
    crash_log::remember_all(views_);
    batch_.clear();
    lines_.clear();
  }

  os::Handle read_end_;
  os::Handle console_;
  std::shared_ptr<LogFile> log_;
  Clock::time_point start_;
  std::string prefix_;
  std::string partial_;
  // The stamped lines of one read, each followed by a line feed, and where each begins and ends.
  std::string batch_;
  std::vector<std::pair<std::size_t, std::size_t>> lines_;
  std::vector<std::string_view> views_;
};

void flush_standard_streams() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stderr);
}

}  // namespace

LogFile::~LogFile() {
  if (file) std::fclose(file);
}

std::string stamp_prefix(std::chrono::nanoseconds since_start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count();
  const long long seconds = ms / 1000;
  return fmt::format("[{:>5}:{:02}.{:03}] ", seconds / 60, seconds % 60, ms % 1000);
}

Capture& Capture::operator=(Capture&& other) noexcept {
  if (this != &other) {
    release(*this);
    entries_ = std::move(other.entries_);
  }
  return *this;
}

Capture::~Capture() { release(*this); }

std::expected<Capture, std::error_code> capture(std::string_view name, std::shared_ptr<LogFile> log) {
  const Clock::time_point start = Clock::now();
  Capture result;
  for (os::Stream stream : {os::Stream::Stdout, os::Stream::Stderr}) {
    std::cout.flush();
    if (std::fflush(stdout) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    auto started = os::Redirect::start(stream);
    // Dropping `result` puts back a stream already redirected.
    if (!started) return std::unexpected(started.error());
    const std::string thread_name = fmt::format("{}-{}", name, stream == os::Stream::Stdout ? "Stdout" : "Stderr");
    try {
      auto pump = std::make_shared<Pump>(std::move(started->read_end), std::move(started->console), log, start);
      std::thread thread([pump, thread_name] {
        qel_render::platform::thread::set_current_name(thread_name);
        pump->run();
      });
      result.entries_.push_back({std::move(started->redirect), std::move(thread)});
    } catch (const std::system_error& e) {
      return std::unexpected(e.code());
    }
  }
  return result;
}

void release(Capture& capture) {
  if (capture.entries_.empty()) return;
  flush_standard_streams();
  for (auto& entry : capture.entries_) {
    entry.redirect.restore();
    if (entry.pump.joinable()) entry.pump.join();
  }
  capture.entries_.clear();
}

std::expected<SessionLog, std::error_code> SessionLog::start(const Path& log, std::span<const std::string> header) {
  std::error_code ec;
  if (log.has_parent_path()) {
    std::filesystem::create_directories(log.parent_path(), ec);
    if (ec) return std::unexpected(ec);
  }
  std::FILE* raw = std::fopen(log.c_str(), "wb");
  if (!raw) return std::unexpected(std::error_code(errno, std::generic_category()));
  // Unbuffered: the header and then each batch of lines reach the file in one write, at once.
  std::setvbuf(raw, nullptr, _IONBF, 0);
  auto file = std::make_shared<LogFile>(raw);
  std::string head;
  for (const auto& line : header) head += line + '\n';
  head += '\n';
  if (std::fwrite(head.data(), 1, head.size(), raw) != head.size()) {
    return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  auto captured = capture("session-log", std::move(file));
  if (!captured) return std::unexpected(captured.error());
  return SessionLog(log, std::move(*captured));
}

std::expected<OutputTail, std::error_code> OutputTail::start() {
  auto captured = capture("output-tail", nullptr);
  if (!captured) return std::unexpected(captured.error());
  return OutputTail(std::move(*captured));
}

}  // namespace qel_game::session_log
