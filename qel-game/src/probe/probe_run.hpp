#pragma once

// The probe run: everything a scripted diagnostic run carries into the main
// loop. Every run has one; with no probe option given it holds nothing that
// changes how the game runs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qel_game/main/cli.hpp"
#include "qel_game/session_log/replay.hpp"

namespace qel_game::probe {

using Path = std::filesystem::path;

// Where a recorded run writes its replay, and the command line that heads it.
struct SessionRecord {
  Path replay;
  std::vector<std::string> args;
};

struct ProbeRun {
  std::optional<std::uint64_t> frame_limit;                     // --frames
  std::vector<std::pair<std::uint64_t, Path>> frame_snapshots;  // --snapshot-at, in command-line order
  std::optional<Path> settings_folder;                          // --settings
  std::optional<Path> final_snapshot;                           // --snapshot
  std::optional<SessionRecord> session_record;                  // set when the run is recorded
  std::optional<session_log::SessionReplay> session_replay;     // set when a recorded run is re-run
  // The re-run replay's private copy of its saves, which the run plays from.
  std::optional<Path> saves_folder;
  std::optional<std::uint32_t> fixed_step;                             // --fixed-step-micros
  std::optional<std::uint32_t> new_game_ticks;                         // QEL_NEW_GAME_AFTER_TICKS
  std::optional<std::pair<std::uint32_t, std::uint32_t>> window_size;  // --width with --height
  bool hidden = false;
  bool crash_test = false;
  // A re-run replay hands over to the live clock and input where it ends.
  bool resume = false;
};

// The start-new-game setting from an environment value: a decimal u32 with an
// optional leading "+"; anything else, or no value, counts as not set.
std::optional<std::uint32_t> new_game_ticks(std::optional<std::string_view> value);

// The probe run of the options that need no file: the frame limit, snapshots,
// settings folder, fixed step, window size, flags and the environment's
// new-game setting.
ProbeRun from_options(const Cli& cli);

}  // namespace qel_game::probe
