#pragma once

// A probe run: a scripted diagnostic run of the game, built from the command
// line once before the main loop. It can start from a start state, feed
// scripted keys, stop after a number of frames, save frames as PNG files and
// write the event and actor logs. With no probe option the loop runs as usual.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qel_game/diagnostics/run_hooks.hpp"
#include "qel_game/diagnostics/probe/event_log.hpp"
#include "qel_game/diagnostics/probe/scripted_keys.hpp"
#include "qel_game/diagnostics/probe/start_state.hpp"

namespace qel_game::probe {

using Path = std::filesystem::path;

inline constexpr std::string_view NEW_GAME_AFTER_TICKS = "QEL_NEW_GAME_AFTER_TICKS";

struct ProbeRun {
  std::optional<std::uint64_t> frame_limit;
  std::vector<std::pair<std::uint64_t, Path>> frame_snapshots;  // in command-line order
  InputReplay scripted_keys;
  std::optional<Path> settings;
  std::optional<Path> final_snapshot;
  std::optional<EventLog> event_log;
  std::optional<EventLog> actor_log;
  std::optional<StartState> start_state;  // checked, its save path resolved
  std::optional<std::uint32_t> fixed_step_us;
  std::optional<std::uint32_t> new_game_after_ticks;
  KnownEntities known_entities;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> window_size;
  bool hidden = false;
  bool crash_test = false;
};

// The value of QEL_NEW_GAME_AFTER_TICKS: a decimal u32 with an optional "+".
// Anything else (unset, empty, a sign "-", other characters, an overflow)
// counts as not set.
std::optional<std::uint32_t> new_game_after_ticks(const char* value);

// The probe's per-frame outputs over a probe run's logs and snapshots.
class ProbeRunOutputs final : public ProbeOutputs {
 public:
  // Takes the logs and snapshots out of `run`.
  explicit ProbeRunOutputs(ProbeRun& run);

  std::expected<void, std::string> frame_done(const FrameRecord& frame, qel_render::Renderer& renderer) override;
  std::expected<void, std::string> run_done(qel_render::Renderer& renderer) override;
  bool snapshot_wanted(std::uint64_t frame_number, bool last) const override;
  bool pictures_wanted() const override { return final_snapshot_.has_value() || !snapshots_.empty(); }

 private:
  std::optional<EventLog> event_log_;
  std::optional<EventLog> actor_log_;
  KnownEntities known_;
  std::vector<std::pair<std::uint64_t, Path>> snapshots_;
  std::optional<Path> final_snapshot_;
};

// Places the craft at the start state's pose, when it gives one.
void place_start_pose(PlayerCraft& craft, const StartState& state);

}  // namespace qel_game::probe
