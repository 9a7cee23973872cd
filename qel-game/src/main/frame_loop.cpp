/*
 * Runs one pass of the main loop per call to frame(): it finishes the previous frame's probe
 * output, takes the next clock value, polls a network game, runs the input phase and hands the
 * filled lists to the dispatcher. An empty optional means carry on, a LoopExit ends the loop, and
 * an error string carries a failed probe write. The clocks and the frame number persist in values_
 * between calls.
 */
#include "qel_game/main/frame_loop.hpp"

#include <algorithm>
#include <utility>

#include "qel_render/renderer.hpp"

namespace qel_game {

void LoopValues::advance_game_clock() {
  // The cap applies per call, so a longer frame slows the game clock instead of making it jump.
  // Deriving tick from the sum keeps the remainder for later frames.
  game_clock_us += std::min(frame_step_us, MAX_FRAME_STEP_US);
  tick = game_clock_us / TICK_US;
}

void LoopValues::reset_game_clock() {
  game_clock_us = 0;
  tick = 0;
}

FrameLoop::FrameLoop(const LoopServices& services, FrameClock clock, std::uint64_t first_frame)
    : services_(services), clock_(std::move(clock)) {
  values_.frame_number = first_frame;
}

std::expected<std::optional<LoopExit>, std::string> FrameLoop::frame(StateDispatch& dispatch) {
  RunHooks& hooks = services_.hooks;

  // The previous frame's probe outputs, then the frame limit.
  if (values_.frame_number != 0) {
    if (auto written = hooks.probe->frame_done(dispatch.frame_record(values_), *services_.renderer); !written) {
      return std::unexpected(std::move(written.error()));
    }
    // The number still names the finished frame, so a limit of 3 lets frame 3 run and its outputs
    // be written before the exit.
    if (services_.frame_limit == values_.frame_number) return LoopExit::FrameLimit;
  }

  hooks.crash_notes->note_game(dispatch.game_note());
  network_menus::NetworkMenuState* network = services_.network;
  // A replay cannot hold what the other players did.
  if (network != nullptr && (network->game || network->search)) services_.tape.stop_recording();
  ++values_.frame_number;
  hooks.crash_notes->heartbeat(values_.frame_number);
  services_.renderer->keep_presented_frames(
      hooks.probe->snapshot_wanted(values_.frame_number, services_.frame_limit == values_.frame_number));

  const std::optional<std::uint64_t> clock_us = clock_.next(services_.tape);
  if (!clock_us) return LoopExit::ReplayOver;
  const FrameSteps steps = FrameSteps::of(*clock_us);
  values_.clock_us = *clock_us;
  values_.raw_step_us = steps.raw_step_us;
  values_.frame_step_us = steps.frame_step_us;
  values_.tick = values_.game_clock_us / TICK_US;

  // The other players keep real time: the poll reads the monotonic clock,
  // the timer sums the frames' uncapped steps.
  if (network != nullptr && network->game) {
    network->game->poll(hooks.clock->now());
    network->game->advance_timer(values_.raw_step_us);
  }

  InputFrame frame;
  frame.frame_number = values_.frame_number;
  frame.clock_us = values_.clock_us;
  frame.frame_step_us = values_.frame_step_us;
  frame.fixed_step = clock_.fixed();
  frame.hidden = services_.hidden;
  frame.view = dispatch.input_view();
  frame.renderer = services_.renderer.get();
  input_phase_.run({services_.window, services_.tape, *hooks.scripted_keys, *hooks.diagnostics, *hooks.pad_bindings,
                    *hooks.pad_vibration},
                   frame, input_);

  const FrameEnd end = dispatch.dispatch(values_, input_);
  if (end == FrameEnd::Normal && hooks.diagnostics->debug_panel_shown()) {
    hooks.diagnostics->refresh_debug_panel(dispatch.frame_record(values_));
  }
  // Comes before the quit check, so a quitting frame empties its lists too.
  input_.clear();
  if (end == FrameEnd::Quit) return LoopExit::Quit;
  return std::nullopt;
}

}  // namespace qel_game
