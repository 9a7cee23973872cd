/*
 * Each step adds to the opening clock first, shell or not, then updates the shell, whose done flag
 * is consumed once, while presenting.
 */
#include "qel_game/flow/game_state/intro2_presentation_stage.hpp"

namespace qel_game::game_state {

void Intro2PresentationStage::advance(float& clock_seconds, std::uint32_t step_us, MenuSoundRuntime& sound) {
  clock_seconds += static_cast<float>(step_us) / 1000000.0f;
  if (!shell) return;
  shell->update(step_us, sound);
  if (mode == PRESENTING && shell->done != 0) {
    shell->done = 0;
    mode = HANDED_OVER;
  }
}

}  // namespace qel_game::game_state
