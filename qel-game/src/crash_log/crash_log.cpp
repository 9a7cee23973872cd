#include "qel_game/crash_log/crash_log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "qel_core/utf8.hpp"
#include "qel_game/session_log/session_files.hpp"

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

}  // namespace

void install(CrashContext context) {
  Stores& s = stores();
  std::lock_guard lock(s.context_lock);
  s.context = std::move(context);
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

    std::optional<Path> file;
    if (std::unique_lock lock(s.last_written_lock, std::try_to_lock);
        lock && s.last_written && same_lines(s.last_written->first, what_failed)) {
      file = s.last_written->second;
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
  std::string out =
      fmt::format("Kalto port crash log\nWritten: {} (local)\n\nWhat failed:\n", session_log::local_stamp());
  auto it = std::back_inserter(out);
  for (const auto& line : what_failed) fmt::format_to(it, "  {}\n", line);
  out += "\nThe run:\n";
  for (const auto& line : run) fmt::format_to(it, "  {}\n", line);
  out += '\n';
  if (note) {
    out += "The game, as last noted:\n";
    const std::string level = note->level ? fmt::format("level {}", *note->level) : std::string("no level");
    fmt::format_to(it, "  State {}, {}.\n", note->state, level);
    if (note->player) {
      fmt::format_to(it, "  The player: at ({}, {}, {}), health {}.\n", note->player->x, note->player->y,
                     note->player->z, note->player->health);
    } else {
      out += "  No player.\n";
    }
    out += '\n';
  }
  if (printed.empty()) {
    out += "The game printed nothing before it stopped.\n";
  } else {
    fmt::format_to(it, "The last {} lines it printed, oldest first:\n", printed.size());
    for (const auto& line : printed) fmt::format_to(it, "  {}\n", line);
  }
  return out;
}

std::optional<std::vector<std::string>> last_panic() {
  Stores& s = stores();
  std::lock_guard lock(s.last_panic_lock);
  return s.last_panic;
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

}  // namespace qel_game::crash_log
