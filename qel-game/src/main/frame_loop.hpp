#pragma once

// The order of one frame: the fixed head (probe outputs of the previous frame,
// the crash-log note and heartbeat, the clock, the network game's poll and
// timer, the input), the dispatch on the game state, and the fixed end.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "qel_game/main/frame_clock.hpp"
#include "qel_game/main/frame_input.hpp"
#include "qel_game/main/network_menus.hpp"
#include "qel_game/diagnostics/run_hooks.hpp"

namespace qel_render {
class Renderer;
}

namespace qel_game {

// The loop values the state handlers share.
struct LoopValues {
  std::uint64_t frame_number = 0;
  std::uint64_t game_clock_us = 0;
  std::uint64_t tick = 0;  // game_clock_us / 20000
  std::uint32_t frame_step_us = 0;
  std::uint32_t raw_step_us = 0;
  std::uint64_t clock_us = 0;  // the clock's own value this frame
  bool first_menu_frame = true;

  // A state that simulates adds its frame step to the game clock.
  void advance_game_clock();
  // A new level or the front end starts its clock at 0.
  void reset_game_clock();
};

// How a state handler ends its frame.
enum class FrameEnd : std::uint8_t {
  Normal,  // with the debug panel's refresh
  Short,   // without it
  Quit,    // the loop ends
};

// Why the loop ended normally.
enum class LoopExit : std::uint8_t { Quit, FrameLimit, ReplayOver };

// The state-dependent half of the frame.
class StateDispatch {
 public:
  virtual ~StateDispatch() = default;
  // The frame that has just ended, for the probe outputs and the debug panel.
  virtual FrameRecord frame_record(const LoopValues& values) const = 0;
  virtual GameNote game_note() const = 0;
  virtual InputView input_view() const = 0;
  // Runs the current state's handler for this frame.
  virtual FrameEnd dispatch(LoopValues& values, const FrameInput& input) = 0;
};

// What a run's frames go through, for the whole loop.
struct LoopServices {
  SessionTape& tape;
  LoopWindow& window;
  // The run's renderer, which a settings change may replace between frames.
  std::unique_ptr<qel_render::Renderer>& renderer;
  RunHooks& hooks;
  std::optional<std::uint64_t> frame_limit;
  bool hidden = false;
  // The run's network play: while a game or a search exists the run keeps no
  // replay, and a game is polled and timed every frame.
  network_menus::NetworkMenuState* network = nullptr;
};

class FrameLoop {
 public:
  // `clock` was made when the run began, so that the first live frame reports the set-up's time.
  FrameLoop(const LoopServices& services, FrameClock clock, std::uint64_t first_frame);

  // One frame, from its head to its end. Nothing while the loop goes on, the
  // reason when it ends normally, or the error that ends the run.
  std::expected<std::optional<LoopExit>, std::string> frame(StateDispatch& dispatch);

  LoopValues& values() { return values_; }
  FrameClock& clock() { return clock_; }
  const FrameInputPhase& input_phase() const { return input_phase_; }

 private:
  LoopServices services_;
  FrameClock clock_;
  FrameInputPhase input_phase_;
  FrameInput input_;
  LoopValues values_;
};

}  // namespace qel_game
