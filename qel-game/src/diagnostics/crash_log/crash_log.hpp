#pragma once

// The crash log's memory and its writer. The running program keeps three
// process-wide stores filled (the run's context, the game as last noted and
// the tail of printed lines); when a run ends abnormally, a crash log file is
// written from them. The writer runs where the program is already failing, so
// it never throws, never shows anything and answers every failure with the
// absence of a crash log.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel_game::crash_log {

using Path = std::filesystem::path;

struct CrashContext {
  // The folder that receives crash logs joined with "qel-crash-log.txt"; each
  // file's name is made from it.
  Path path;
  // The run, one line each: executable, command line, data folder, platform,
  // session log, replay.
  std::vector<std::string> run;
};

struct GameNote {
  struct Player {
    std::int16_t x;
    std::int16_t y;
    std::int16_t z;
    std::int32_t health;
  };
  std::optional<std::uint32_t> level;
  std::optional<Player> player;
  // The game state's name; a string with static storage.
  std::string_view state;
};

// The most printed lines kept for a crash log.
inline constexpr std::size_t RECENT_LINES = 300;

// Replaces the stored context; the first call of a process also installs the
// crash hooks: the fatal-stop hook, the native-crash handler and the
// "watchdog" thread.
void install(CrashContext context);
// Replaces the stored context and installs nothing.
void store_context(CrashContext context);

// Stores the game as the main loop sees it this frame.
void note_game(const GameNote& note);

// Keeps one printed line, dropping the oldest past RECENT_LINES.
void remember(std::string_view line);
// The same for several lines in their order, under one lock.
void remember_all(std::span<const std::string_view> lines);

// Writes a crash log from the stores with the given what-failed lines and
// returns its path; nothing when none was written (no context installed, or
// the file could not be written).
std::optional<Path> write(std::span<const std::string> what_failed);

// The same with the context and the printed lines given by the caller. A
// second log for the same what-failed lines in this process overwrites the
// first when it goes to the same folder; otherwise the name is the context
// path's stem, "-", the local stamp (and "-2", "-3", ... when taken) and its
// extension.
std::optional<Path> write_with(const CrashContext& context, std::span<const std::string> what_failed,
                               std::span<const std::string> printed);

// The text of a crash log.
std::string render(std::span<const std::string> run, std::span<const std::string> what_failed,
                   const std::optional<GameNote>& note, std::span<const std::string> printed);

// The what-failed lines of the latest panic, when the crash hooks stored any.
// Taking them leaves none, so a later failure is not told with them.
std::optional<std::vector<std::string>> take_last_panic();
void set_last_panic(std::vector<std::string> lines);

// The watchdog's words. Milliseconds count from the first time any of them
// is taken (`millis`).
// The frame number of the latest heartbeat.
inline std::atomic<std::uint64_t> FRAME{0};
// The milliseconds of the latest heartbeat plus one; 0 while no frame runs,
// which keeps the watchdog quiet.
inline std::atomic<std::uint64_t> FRAME_AT{0};
// What the main loop is doing: 0 starting up, 1 in the frame, 2 loading a world.
inline std::atomic<std::uint8_t> STEP{0};
inline std::atomic<std::uint64_t> STEP_AT{0};
// The frame last reported as stuck; all ones when none.
inline constexpr std::uint64_t NOT_STALLED = ~std::uint64_t{0};
inline std::atomic<std::uint64_t> STALLED{NOT_STALLED};

std::uint64_t millis();

// The main loop starts frame `frame`. Also tells of a stuck frame's recovery.
void heartbeat(std::uint64_t frame);
// The main loop enters `phase` (0 starting up, 1 in the frame, 2 loading a world).
void step(std::uint8_t phase);

// How long a frame may run before the watchdog reports it, and how often it looks.
struct WatchdogTiming {
  std::uint64_t threshold_ms = 15000;
  std::uint64_t poll_ms = 1000;
};
// One look of the watchdog: reports the running frame once when it has run
// `threshold_ms` or more. True when it reported.
bool check_stall(std::uint64_t threshold_ms);
// The watchdog's loop, until `stop` is set (the process's watchdog never stops).
void watch(WatchdogTiming timing, const std::atomic<bool>& stop);

// The panic hook: the lines a fatal stop leaves in the crash log, printed,
// kept as the latest panic and written.
void on_fatal_stop(std::string_view message, std::source_location where);
// "file:line:column" of a place in the source, the file named from the source tree's root.
std::string source_place(const std::source_location& where);
// The what-failed lines of a fatal stop with `description` and `backtrace`.
std::vector<std::string> panic_lines(std::string_view thread, std::string_view description, std::string_view backtrace);

// The function that tells the user about a crash or a stall. It is set once
// per process (only by runs that show boxes); later attempts leave the first
// in place. It must be safe to call from any thread.
using Notifier = void (*)(std::string_view text);
// True when `notifier` became the process's notifier.
bool set_notifier(Notifier notifier);
// The notifier, when one was set.
Notifier notifier();
// Prints `text` and a line feed to standard error and passes it to the
// notifier, when one is set.
void tell_user(std::string_view text);

}  // namespace qel_game::crash_log
