/*
 * Copies the command-line options and one environment variable into the record the main loop gets,
 * leaving the recording and re-run fields unset.
 */
#include "qel_game/probe/probe_run.hpp"

#include <cstdlib>

namespace qel_game::probe {

std::optional<std::uint32_t> new_game_ticks(std::optional<std::string_view> value) {
  return session_log::number<std::uint32_t>(value);
}

ProbeRun from_options(const Cli& cli) {
  ProbeRun probe;
  // `getenv` gives null for an unset variable, and a `string_view` must not be built from null.
  const char* ticks = std::getenv("QEL_NEW_GAME_AFTER_TICKS");
  probe.new_game_ticks = new_game_ticks(ticks ? std::optional<std::string_view>(ticks) : std::nullopt);
  probe.settings_folder = cli.settings;
  // A width or height given alone sets no window size.
  if (cli.width && cli.height) probe.window_size = std::pair{*cli.width, *cli.height};
  probe.final_snapshot = cli.snapshot;
  probe.frame_snapshots = cli.snapshot_at;
  probe.frame_limit = cli.frames;
  probe.fixed_step = cli.fixed_step_micros;
  probe.hidden = cli.hidden;
  probe.crash_test = cli.crash_test;
  return probe;
}

}  // namespace qel_game::probe
