#pragma once

// The `Menu` state's frame: the front-end card, the clock, the display watch,
// the keys and pad actions through the shared menu frame, the shell's update,
// the front-end scene with the billboard and the menu's opening, and the
// hand-off to a load when the shell has finished.

#include <cstdint>
#include <optional>
#include <utility>

#include "qel_game/main/frame_loop.hpp"
#include "qel_game/main/frontend_idle.hpp"
#include "qel_game/main/run_settings.hpp"

namespace qel_game {

struct RunContext;

// The game tick from which a waiting front-end menu opens.
inline constexpr std::uint64_t FRONTEND_OPENING_TICK = 151;
// The card's time when no loading-card timer runs for it.
inline constexpr std::uint32_t UNTIMED_CARD_US = 7800;
inline constexpr std::uint64_t BILLBOARD_WRAP_SOUND = 57;
inline constexpr std::uint32_t OPENING_STORY_LEVEL = 50;

// A new front-end shell over the run's menu tree; `wait`: it stays hidden
// until the front end opens it.
game_state::MenuShell new_frontend_shell(RunContext& run, bool wait);

// The menus' view of the run.
game_state::MenuCtx menu_ctx(const RunContext& run);

class FrontendFrame {
 public:
  explicit FrontendFrame(RunContext& run) : run_(run) {}

  // What a settings change rebuilds of the gameplay drawing.
  void attach_drawing(RunDrawingState drawing) { drawing_ = drawing; }

  // One `Menu` frame. `fixed_step`: the clock runs on a fixed step, so no
  // loading-card timer is armed. `unfocused`: the window lost the focus, and
  // the front end does not idle.
  FrameEnd frame(LoopValues& values, const FrameInput& input, bool fixed_step, bool unfocused = false);

  // The presented frame becomes the card the next Menu frame draws.
  void hand_over_card(bool fixed_step);

  // Back in the front end from a game: no idle choice, and the idle count
  // starts again from the first timer.
  void restart_idle();
  // Whether the last attract start began the opening story as the idle
  // choice; none when no attract started since the last call.
  std::optional<bool> take_attract_started() { return std::exchange(attract_started_, std::nullopt); }

 private:
  void idle(game_state::MenuShell& shell, std::uint32_t step_us, bool unfocused);

  RunContext& run_;
  RunDrawingState drawing_;
  std::uint32_t carried_step_us_ = 0;
  std::optional<frontend_idle::AttractMode> attract_choice_;
  std::optional<bool> attract_started_;
};

}  // namespace qel_game
