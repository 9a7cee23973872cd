#pragma once

// A normal run of the game: the set-up builds the run context in its fixed
// order, then frames run until the user quits, the probe's frame limit is
// reached or a replay ends.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qel_game/main/network_menus.hpp"
#include "qel_game/diagnostics/run_hooks.hpp"
#include "qel_game/main/start_setup.hpp"
#include "qel_game/diagnostics/probe/start_state.hpp"
#include "qel_game/diagnostics/session_log/replay.hpp"
#include "qel_render/config.hpp"
#include "qel_render/platform/registry.hpp"
#include "qel_render/renderer.hpp"

namespace qel_game {

// A run that records itself: its `.replay` file, the recording's copies of the
// settings and the saves, and the command line to keep.
struct RecordingRequest {
  std::filesystem::path replay;
  std::filesystem::path settings_folder;
  std::filesystem::path saves_folder;
  std::vector<std::string> args;
};

// The diagnostic side of a run as the loop reads it.
struct RunProbe {
  std::optional<std::filesystem::path> settings;  // a portable settings folder
  std::optional<RecordingRequest> recording;
  std::optional<ReplayPlayback> replay;
  std::optional<std::uint32_t> new_game_after_ticks;  // QEL_NEW_GAME_AFTER_TICKS
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  bool hidden = false;
  bool crash_test = false;
  std::optional<std::uint64_t> frames;  // the frame limit
  std::optional<std::uint32_t> fixed_step_us;
  // Where gameplay starts instead of the front end (a debug boot).
  std::optional<probe::StartState> start_state;
};

struct RunRequest {
  std::filesystem::path data_dir;
  std::uint32_t level = 13;  // the level of a debug boot
  std::string renderer = "auto";
  bool skip_intro = false;
  bool debug_boot = false;  // a level or a start state was given
  std::optional<std::filesystem::path> vtol_trace;
  qel_render::OverlayDepthPolicy overlay_depth_policy = qel_render::OverlayDepthPolicy::DecalOffset;
  std::optional<bool> beam_commands;
  std::optional<qel_render::config::ControllerLayout> controller_layout;
  RunProbe probe;
  RunHooks hooks;
  // Hosts or joins the start state's network game; none: over the system's sockets.
  std::shared_ptr<start_setup::NetworkStarter> network;
  // Searches, hosts and joins from the front end's network screens; none: over the system's sockets.
  std::shared_ptr<network_menus::NetworkSessions> network_sessions;
  std::uint64_t first_frame_number = 0;
  // The registry the settings are read from and saved to; the current user's when absent.
  std::optional<qel_render::platform::registry::Hive> registry;
};

// Success when the loop ends normally; otherwise the error's display text.
using RunResult = std::expected<void, std::string>;

RunResult run_game(RunRequest request);

}  // namespace qel_game
