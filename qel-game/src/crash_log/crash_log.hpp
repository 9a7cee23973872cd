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

// Replaces the stored context. (The first call of a process also installs the
// crash hooks where this build has them.)
void install(CrashContext context);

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
// first; otherwise the name is the context path's stem, "-", the local stamp
// (and "-2", "-3", ... when taken) and its extension.
std::optional<Path> write_with(const CrashContext& context, std::span<const std::string> what_failed,
                               std::span<const std::string> printed);

// The text of a crash log.
std::string render(std::span<const std::string> run, std::span<const std::string> what_failed,
                   const std::optional<GameNote>& note, std::span<const std::string> printed);

// The what-failed lines of the latest panic, when the crash hooks stored any.
std::optional<std::vector<std::string>> last_panic();
void set_last_panic(std::vector<std::string> lines);

// The frame under way as the watchdog sees it; 0 when none is.
inline std::atomic<std::uint64_t> FRAME_AT{0};

// The function that tells the user about a fatal stop. It is set once per
// process; later attempts leave the first in place.
using Notifier = void (*)(std::string_view text);
// True when `notifier` became the process's notifier.
bool set_notifier(Notifier notifier);
// The notifier, when one was set.
Notifier notifier();

}  // namespace qel_game::crash_log
