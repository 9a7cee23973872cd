#pragma once

// The `Menu` state's frame: the front-end card, the clock, the display watch,
// the keys and pad actions through the shared menu frame, the shell's update,
// the front-end scene with the billboard and the menu's opening, and the
// hand-off to a load when the shell has finished.

#include <cstdint>

#include "qel_game/main/frame_loop.hpp"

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

  // One `Menu` frame. `fixed_step`: the clock runs on a fixed step, so no
  // loading-card timer is armed.
  FrameEnd frame(LoopValues& values, const FrameInput& input, bool fixed_step);

  // The presented frame becomes the card the next Menu frame draws.
  void hand_over_card(bool fixed_step);

 private:
  RunContext& run_;
  std::uint32_t carried_step_us_ = 0;
};

}  // namespace qel_game
