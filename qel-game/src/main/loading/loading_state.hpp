#pragma once

// The `Loading` state: one level loaded for one purpose behind the loading
// card. A frame that loads runs the whole load: taking over the purpose,
// tearing down the previous world, preparing the level on a worker and
// installing it, the world resource stages and the entity store, then the
// installation. Every failure unloads the level and returns to the front end.

#include "qel_game/main/frame_clock.hpp"
#include "qel_game/main/game_state.hpp"
#include "qel_game/main/frame_loop.hpp"

namespace qel_game {
struct RunContext;
}
namespace qel_game::game_state {
class MenuShell;
}

namespace qel_game::loading {

// The HUD is drawn below the closing-scene world, except in an attract demo.
bool load_shows_hud(const LoadingPurpose& purpose, std::uint32_t level);

// Draws and presents the loading card at `tick` with the run's menu texts and
// fonts, handing off `shell`'s host character when there is one.
void draw_run_card(const RunContext& run, const game_state::MenuShell* shell, std::uint64_t tick);

class LoadingState {
 public:
  explicit LoadingState(RunContext& run) : run_(run) {}

  // One `Loading` frame. With a fixed step no card timer is armed.
  FrameEnd frame(LoopValues& values, const FrameInput& input, FrameClock& frame_clock);

 private:
  RunContext& run_;
};

}  // namespace qel_game::loading
