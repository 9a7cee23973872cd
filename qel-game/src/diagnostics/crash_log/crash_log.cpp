#include "qel_game/diagnostics/crash_log/crash_log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "qel_core/fatal_hook.hpp"
#include "qel_core/utf8.hpp"
#include "qel_game/diagnostics/session_log/session_files.hpp"
#include "qel_render/platform/crash_hooks.hpp"
#include "qel_render/platform/thread.hpp"

namespace qel_game::crash_log {

namespace {

// The last printed lines, in a ring whose strings keep their memory from
// line to line: remembering a line allocates nothing once the ring is warm.
class RecentLines {
 public:
  void add(std::string_view line) {
    std::size_t slot = (first_ + count_) % RECENT_LINES;
    if (count_ == RECENT_LINES) {
      first_ = (first_ + 1) % RECENT_LINES;
    } else {
      ++count_;
    }
    lines_[slot].assign(line);
  }
  std::size_t size() const { return count_; }
  template <class F>
  void each(F f) const {
    for (std::size_t i = 0; i < count_; ++i) f(std::string_view(lines_[(first_ + i) % RECENT_LINES]));
  }
  std::vector<std::string> copy() const {
    std::vector<std::string> out;
    out.reserve(count_);
    for (std::size_t i = 0; i < count_; ++i) out.push_back(lines_[(first_ + i) % RECENT_LINES]);
    return out;
  }

 private:
  std::array<std::string, RECENT_LINES> lines_;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
};

// Each store behind its own mutex; no code path holds two at once.
struct Stores {
  std::mutex context_lock;
  std::optional<CrashContext> context;
  std::mutex game_lock;
  std::optional<GameNote> game;
  std::mutex recent_lock;
  RecentLines recent;
  std::mutex last_panic_lock;
  std::optional<std::vector<std::string>> last_panic;
  std::mutex last_written_lock;
  std::optional<std::pair<std::vector<std::string>, Path>> last_written;
  std::atomic<Notifier> notifier{nullptr};
};

// Never destroyed: crash logs may be written while the process winds down.
Stores& stores() {
  static Stores* const instance = new Stores();
  return *instance;
}

struct StringOut {
  std::string text;
  void put(std::string_view part) { text += part; }
  void number(std::int64_t value) { fmt::format_to(std::back_inserter(text), "{}", value); }
};

// The crash log's text, put part by part into `out`, so that the crash
// handler can write it from fixed buffers. `each_printed` calls its argument
// with each of the `printed_count` printed lines, oldest first.
template <class Out, class Run, class WhatFailed, class EachPrinted>
void render_to(Out& out, std::string_view stamp, const Run& run, const WhatFailed& what_failed,
               const std::optional<GameNote>& note, std::size_t printed_count, const EachPrinted& each_printed) {
  const auto indented = [&](std::string_view line) {
    out.put("  ");
    out.put(line);
    out.put("\n");
  };
  out.put("Kalto port crash log\nWritten: ");
  out.put(stamp);
  out.put(" (local)\n\nWhat failed:\n");
  for (const auto& line : what_failed) indented(line);
  out.put("\nThe run:\n");
  for (const auto& line : run) indented(line);
  out.put("\n");
  if (note) {
    out.put("The game, as last noted:\n  State ");
    out.put(note->state);
    if (note->level) {
      out.put(", level ");
      out.number(*note->level);
      out.put(".\n");
    } else {
      out.put(", no level.\n");
    }
    if (note->player) {
      out.put("  The player: at (");
      out.number(note->player->x);
      out.put(", ");
      out.number(note->player->y);
      out.put(", ");
      out.number(note->player->z);
      out.put("), health ");
      out.number(note->player->health);
      out.put(".\n");
    } else {
      out.put("  No player.\n");
    }
    out.put("\n");
  }
  if (printed_count == 0) {
    out.put("The game printed nothing before it stopped.\n");
  } else {
    out.put("The last ");
    out.number(static_cast<std::int64_t>(printed_count));
    out.put(" lines it printed, oldest first:\n");
    each_printed(indented);
  }
}

bool same_lines(std::span<const std::string> a, std::span<const std::string> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The first free name for a new crash log, created empty so that no other
// writer takes it. Nothing when the folder cannot take a file.
std::optional<Path> new_file(const Path& folder, const Path& template_path) {
  const std::string stamp = session_log::local_stamp();
  std::string stem = template_path.stem().string();
  std::string ext = template_path.extension().string();
  if (stem.empty() || !qel_core::is_utf8(stem)) stem = "qel-crash-log";
  ext = ext.size() < 2 || !qel_core::is_utf8(ext) ? std::string("txt") : ext.substr(1);
  for (int n = 1; n < 10000; ++n) {
    const Path candidate =
        folder / (n == 1 ? fmt::format("{}-{}.{}", stem, stamp, ext) : fmt::format("{}-{}-{}.{}", stem, stamp, n, ext));
    // "x": fails when anything, a dangling link included, has the name.
    if (std::FILE* file = std::fopen(candidate.c_str(), "wbx")) {
      std::fclose(file);
      return candidate;
    }
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

bool write_text(const Path& file, const std::string& text) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(file.c_str(), "wb"), &std::fclose);
  if (!out) return false;
  if (std::fwrite(text.data(), 1, text.size(), out.get()) != text.size()) return false;
  return std::fclose(out.release()) == 0;
}

namespace crash_hooks = qel_render::platform::crash_hooks;

// What the native-crash handler reads: the stored context as it stands, kept
// apart behind a flag that the handler only ever tries, since it runs where
// nothing may wait or allocate.
struct NativeArea {
  std::atomic<bool> busy{false};
  std::string folder;  // NUL-terminated through c_str()
  std::string prefix;  // folder / stem + "-"
  std::string suffix;  // "." + extension
  std::vector<std::string> run;
  bool ready = false;
};

NativeArea& native_area() {
  static NativeArea* const instance = new NativeArea();
  return *instance;
}

// Writes the crash log's text through one fixed buffer.
class FileOut {
 public:
  explicit FileOut(int file) : file_(file) {}
  void put(std::string_view part) {
    while (!part.empty()) {
      if (used_ == sizeof buffer_) flush();
      const std::size_t n = std::min(part.size(), sizeof buffer_ - used_);
      std::memcpy(buffer_ + used_, part.data(), n);
      used_ += n;
      part.remove_prefix(n);
    }
  }
  void number(std::int64_t value) {
    char digits[24];
    std::size_t n = 0;
    const bool negative = value < 0;
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
      digits[sizeof digits - 1 - n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (negative) digits[sizeof digits - 1 - n++] = '-';
    put(std::string_view(digits + sizeof digits - n, n));
  }
  bool flush() {
    ok_ = crash_hooks::write_file(file_, std::string_view(buffer_, used_)) && ok_;
    used_ = 0;
    return ok_;
  }

 private:
  int file_;
  bool ok_ = true;
  std::size_t used_ = 0;
  char buffer_[4096];
};

// A small text in a fixed buffer; what does not fit is dropped.
class FixedText {
 public:
  FixedText& put(std::string_view part) {
    const std::size_t n = std::min(part.size(), sizeof text_ - 1 - used_);
    std::memcpy(text_ + used_, part.data(), n);
    used_ += n;
    text_[used_] = '\0';
    return *this;
  }
  FixedText& digits(std::uint64_t value, int width) {
    char out[24];
    int n = 0;
    do {
      out[sizeof out - 1 - n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0 || n < width);
    return put(std::string_view(out + sizeof out - n, static_cast<std::size_t>(n)));
  }
  FixedText& hex(std::uint64_t value, int width) {
    char out[24];
    int n = 0;
    do {
      out[sizeof out - 1 - n++] = "0123456789ABCDEF"[value & 0xF];
      value >>= 4;
    } while (value != 0 || n < width);
    return put("0x").put(std::string_view(out + sizeof out - n, static_cast<std::size_t>(n)));
  }
  std::string_view view() const { return {text_, used_}; }
  const char* c_str() const { return text_; }
  void clear() {
    used_ = 0;
    text_[0] = '\0';
  }

 private:
  char text_[4096] = {};
  std::size_t used_ = 0;
};

void prepare_native(const CrashContext& context) {
  NativeArea& area = native_area();
  std::string stem = context.path.stem().string();
  std::string ext = context.path.extension().string();
  if (stem.empty() || !qel_core::is_utf8(stem)) stem = "qel-crash-log";
  if (ext.size() < 2 || !qel_core::is_utf8(ext)) ext = ".txt";
  std::string folder = context.path.parent_path().string();
  std::string prefix = (context.path.parent_path() / stem).string() + "-";
  std::vector<std::string> run = context.run;
  crash_hooks::refresh_local_offset();
  bool expected = false;
  while (!area.busy.compare_exchange_weak(expected, true)) expected = false;
  area.folder.swap(folder);
  area.prefix.swap(prefix);
  area.suffix.swap(ext);
  area.run.swap(run);
  area.ready = !area.folder.empty();
  area.busy.store(false);
}

// Buffers the crash handler fills; it runs once per process.
FixedText native_path;
FixedText native_line;
FixedText native_access;

void on_native_crash(const crash_hooks::NativeCrash& crash) {
  char thread[64];
  const std::size_t thread_length = crash_hooks::thread_label(thread, sizeof thread);
  native_line.clear();
  native_line.put("The game crashed in native code: exception ").hex(crash.code, 8).put(" at ");
  native_line.hex(crash.address, 1).put(" on thread '").put(std::string_view(thread, thread_length)).put("'.");
  native_access.clear();
  const bool access = crash.code == crash_hooks::ACCESS_VIOLATION && crash.has_access;
  if (access) {
    const std::string_view kind = crash.access_kind == 0   ? "reading"
                                  : crash.access_kind == 1 ? "writing"
                                  : crash.access_kind == 8 ? "executing"
                                                           : "accessing";
    native_access.put("Access violation ").put(kind).put(" ").hex(crash.access_address, 1).put(".");
  }
  const std::string_view what_failed[2] = {native_line.view(), native_access.view()};
  const std::span<const std::string_view> lines(what_failed, access ? 2 : 1);

  NativeArea& area = native_area();
  if (area.busy.exchange(true)) return;  // held elsewhere: no crash log
  if (!area.ready) {
    area.busy.store(false);
    return;
  }
  // Only the last folder level may be missing; deeper ones came with the run.
  crash_hooks::make_folder(area.folder.c_str());
  const crash_hooks::LocalTime now = crash_hooks::local_now();
  FixedText stamp;
  stamp.digits(static_cast<std::uint64_t>(now.year), 4).digits(static_cast<std::uint64_t>(now.month), 2);
  stamp.digits(static_cast<std::uint64_t>(now.day), 2).put("-").digits(static_cast<std::uint64_t>(now.hour), 2);
  stamp.digits(static_cast<std::uint64_t>(now.minute), 2).digits(static_cast<std::uint64_t>(now.second), 2);
  int file = -1;
  for (int n = 1; n < 100 && file < 0; ++n) {
    native_path.clear();
    native_path.put(area.prefix).put(stamp.view());
    if (n > 1) native_path.put("-").digits(static_cast<std::uint64_t>(n), 1);
    native_path.put(area.suffix);
    bool exists = false;
    file = crash_hooks::open_new(native_path.c_str(), exists);
    if (file < 0 && !exists) break;
  }
  if (file < 0) {
    area.busy.store(false);
    return;
  }

  Stores& s = stores();
  std::optional<GameNote> note;
  std::unique_lock game(s.game_lock, std::try_to_lock);
  if (game) note = s.game;
  std::unique_lock recent(s.recent_lock, std::try_to_lock);
  const std::size_t printed = recent ? s.recent.size() : 0;
  FileOut out(file);
  render_to(out, stamp.view(), area.run, lines, note, printed, [&](auto f) { s.recent.each(f); });
  const bool written = out.flush();
  crash_hooks::close_file(file);
  area.busy.store(false);
  if (!written) return;

  crash_hooks::write_stderr("Kalto crashed.\n\nA crash log was saved to:\n");
  crash_hooks::write_stderr(native_path.view());
  crash_hooks::write_stderr("\n");
  if (Notifier notify = s.notifier.load()) {
    native_line.clear();
    native_line.put("Kalto crashed.\n\nA crash log was saved to:\n").put(native_path.view());
    notify(native_line.view());
  }
}

}  // namespace

void store_context(CrashContext context) {
  prepare_native(context);
  Stores& s = stores();
  std::lock_guard lock(s.context_lock);
  s.context = std::move(context);
}

void install(CrashContext context) {
  store_context(std::move(context));
  static std::once_flag hooks;
  std::call_once(hooks, [] {
    qel_core::set_fatal_hook(&on_fatal_stop);
    crash_hooks::install_native_handler(&on_native_crash);
    try {
      std::thread([] {
        qel_render::platform::thread::set_current_name("watchdog");
        static const std::atomic<bool> never{false};
        watch(WatchdogTiming{}, never);
      }).detach();
    } catch (const std::system_error&) {
      // Without the thread the run has no stall detection; nothing to report.
    }
  });
}

void note_game(const GameNote& note) {
  Stores& s = stores();
  std::lock_guard lock(s.game_lock);
  s.game = note;
}

void remember(std::string_view line) { remember_all(std::span(&line, 1)); }

void remember_all(std::span<const std::string_view> lines) {
  Stores& s = stores();
  std::lock_guard lock(s.recent_lock);
  // Only the last RECENT_LINES of a long run of lines can stay.
  if (lines.size() > RECENT_LINES) lines = lines.last(RECENT_LINES);
  for (std::string_view line : lines) s.recent.add(line);
}

std::optional<Path> write(std::span<const std::string> what_failed) {
  Stores& s = stores();
  std::optional<CrashContext> context;
  {
    std::lock_guard lock(s.context_lock);
    context = s.context;
  }
  if (!context) return std::nullopt;
  std::vector<std::string> printed;
  {
    std::lock_guard lock(s.recent_lock);
    printed = s.recent.copy();
  }
  return write_with(*context, what_failed, printed);
}

std::optional<Path> write_with(const CrashContext& context, std::span<const std::string> what_failed,
                               std::span<const std::string> printed) {
  try {
    Stores& s = stores();
    // The game note and the last-written record are only ever tried: a thread
    // that stopped while holding one must not stop the crash log too.
    std::optional<GameNote> note;
    if (std::unique_lock lock(s.game_lock, std::try_to_lock); lock) note = s.game;
    const std::string text = render(context.run, what_failed, note, printed);

    const Path folder = context.path.parent_path();
    if (folder.empty()) return std::nullopt;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::nullopt;

    // The same failure told again replaces its log, as long as the log is
    // still to go where the first one went.
    std::optional<Path> file;
    if (std::unique_lock lock(s.last_written_lock, std::try_to_lock); lock && s.last_written) {
      const auto& [lines, path] = *s.last_written;
      if (same_lines(lines, what_failed) && path.parent_path() == folder) file = path;
    }
    if (!file) file = new_file(folder, context.path);
    if (!file || !write_text(*file, text)) return std::nullopt;

    if (std::unique_lock lock(s.last_written_lock, std::try_to_lock); lock) {
      s.last_written.emplace(std::vector<std::string>(what_failed.begin(), what_failed.end()), *file);
    }
    return file;
  } catch (...) {
    // Out of memory, most likely: no crash log, as for any other failure here.
    return std::nullopt;
  }
}

std::string render(std::span<const std::string> run, std::span<const std::string> what_failed,
                   const std::optional<GameNote>& note, std::span<const std::string> printed) {
  StringOut out;
  const auto each_printed = [&](auto f) {
    for (const auto& line : printed) f(std::string_view(line));
  };
  render_to(out, session_log::local_stamp(), run, what_failed, note, printed.size(), each_printed);
  return std::move(out.text);
}

std::optional<std::vector<std::string>> take_last_panic() {
  Stores& s = stores();
  std::lock_guard lock(s.last_panic_lock);
  return std::exchange(s.last_panic, std::nullopt);
}

void set_last_panic(std::vector<std::string> lines) {
  Stores& s = stores();
  std::lock_guard lock(s.last_panic_lock);
  s.last_panic = std::move(lines);
}

bool set_notifier(Notifier notifier) {
  Notifier none = nullptr;
  return stores().notifier.compare_exchange_strong(none, notifier);
}

Notifier notifier() { return stores().notifier.load(); }

void tell_user(std::string_view text) {
  fmt::print(stderr, "{}\n", text);
  if (Notifier notify = notifier()) notify(text);
}

namespace {

// Lines as a crash log holds them: split at line feeds, one carriage return
// before each removed, no empty line for a final line feed.
void add_lines(std::vector<std::string>& out, std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

std::string seconds(std::uint64_t ms) { return fmt::format("{:.1f}", static_cast<double>(ms) / 1000.0); }

std::string_view phase_name(std::uint8_t phase) {
  switch (phase) {
    case 1:
      return "the frame";
    case 2:
      return "loading a world";
    default:
      return "starting up";
  }
}

}  // namespace

std::uint64_t millis() {
  static const auto start = std::chrono::steady_clock::now();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

void heartbeat(std::uint64_t frame) {
  const std::uint64_t now = millis();
  const std::uint64_t old_at = FRAME_AT.exchange(now + 1);
  const std::uint64_t old_frame = FRAME.exchange(frame);
  if (old_at != 0 && old_frame == STALLED.load()) [[unlikely]] {
    const std::uint64_t took = now >= old_at - 1 ? now - (old_at - 1) : 0;
    fmt::print(stderr, "The game is responding again: frame {} took {} s.\n", old_frame, seconds(took));
    STALLED.store(NOT_STALLED);
  }
  STEP.store(1);
  STEP_AT.store(now);
}

void step(std::uint8_t phase) {
  STEP.store(phase);
  STEP_AT.store(millis());
}

bool check_stall(std::uint64_t threshold_ms) {
  const std::uint64_t at = FRAME_AT.load();
  if (at == 0) return false;
  const std::uint64_t now = millis();
  const std::uint64_t frame = FRAME.load();
  const std::uint64_t elapsed = now >= at - 1 ? now - (at - 1) : 0;
  if (elapsed < threshold_ms || frame == STALLED.load()) return false;
  STALLED.store(frame);
  const std::uint8_t phase = STEP.load();
  const std::uint64_t step_at = STEP_AT.load();
  const std::uint64_t since = now >= step_at ? now - step_at : 0;
  const std::vector<std::string> lines{
      fmt::format("The game stopped responding: frame {} has not finished after {} s.", frame, seconds(elapsed)),
      fmt::format("It has been in {} for {} s.", phase_name(phase), seconds(since)),
      "The game was still running when this was written; if it recovers, it carries on."};
  for (const auto& line : lines) fmt::print(stderr, "{}\n", line);
  if (auto written = write(lines)) {
    tell_user("Kalto has stopped responding.\n\nA crash log was saved to:\n" + written->string());
  }
  return true;
}

void watch(WatchdogTiming timing, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timing.poll_ms));
    try {
      check_stall(timing.threshold_ms);
    } catch (const std::exception&) {
      // Out of memory while reporting: the next look tries again.
    }
  }
}

std::vector<std::string> panic_lines(std::string_view thread, std::string_view description,
                                     std::string_view backtrace) {
  std::vector<std::string> lines{fmt::format("The game panicked on thread '{}'.", thread)};
  add_lines(lines, description);
  lines.emplace_back();
  lines.emplace_back("Backtrace:");
  add_lines(lines, backtrace);
  return lines;
}

std::string source_place(const std::source_location& where) {
  // The build names sources relative to its own folder ("../qel-game/src/...")
  // or absolutely; the log names them from the source tree's root.
  std::string_view file = where.file_name();
#ifdef QEL_SOURCE_ROOT
  if (file.starts_with(QEL_SOURCE_ROOT)) file.remove_prefix(std::string_view(QEL_SOURCE_ROOT).size());
#endif
  for (;;) {
    if (file.starts_with("./"))
      file.remove_prefix(2);
    else if (file.starts_with("../"))
      file.remove_prefix(3);
    else
      break;
  }
  return fmt::format("{}:{}:{}", file, where.line(), where.column());
}

void on_fatal_stop(std::string_view message, std::source_location where) {
  std::string description = "panicked at " + source_place(where);
  if (!message.empty()) fmt::format_to(std::back_inserter(description), ":\n{}", message);
  const std::string trace = crash_hooks::backtrace();
  fmt::print(stderr, "PANIC: {}\n{}\n", description, trace);
  std::vector<std::string> lines = panic_lines(crash_hooks::thread_label(), description, trace);
  set_last_panic(lines);
  write(lines);
}

}  // namespace qel_game::crash_log
