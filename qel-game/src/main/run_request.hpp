#pragma once

// What a normal run hands the main loop, and what comes back.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qel_game/probe/probe_run.hpp"
#include "qel_render/config/enums.hpp"
#include "qel_render/renderer.hpp"

namespace qel_game {

struct RunRequest {
  std::filesystem::path data_dir;
  std::uint32_t level = 13;  // the first world
  std::string renderer = "auto";
  bool skip_intro = false;
  // A start state or a level was given: the run boots straight into it.
  bool direct_start = false;
  std::optional<std::filesystem::path> vtol_trace;
  qel_render::OverlayDepthPolicy overlay_depth_policy = qel_render::OverlayDepthPolicy::TerrainRecede;
  std::optional<bool> beam_commands;
  std::optional<qel_render::config::ControllerLayout> controller_layout;
  probe::ProbeRun probe_run;
};

// Why a run failed: its display text and the chain of causes, outermost first.
struct RunFailure {
  std::string text;
  std::vector<std::string> causes;
};

using RunOutcome = std::expected<void, RunFailure>;

// The main loop as the run around it calls it. A fatal stop or any other
// exception thrown out of it counts as a panic of the game.
using RunGame = std::function<RunOutcome(RunRequest)>;

}  // namespace qel_game
