#pragma once

// The opening story's hand-over to the menus. While the story plays the
// post-intro shell shows its card (presenting); once that shell reports it is
// done, the same shell runs on as the front end (handed over). A fresh start
// of the opening has no shell and is handed over from the start.

#include <cstdint>
#include <optional>

#include "qel_game/flow/game_state/game_state.hpp"

namespace qel_game::game_state {

struct Intro2PresentationStage {
  static constexpr std::uint32_t PRESENTING = 0;
  static constexpr std::uint32_t HANDED_OVER = 1;

  std::uint32_t mode = HANDED_OVER;
  // Always present while presenting; optional once handed over.
  std::optional<MenuShell> shell;

  static Intro2PresentationStage presenting(MenuShell post_intro) {
    return Intro2PresentationStage{PRESENTING, std::move(post_intro)};
  }

  // Adds the step to the opening clock (seconds) and runs the shell's update;
  // a presenting shell that reports done hands over, its flag cleared.
  void advance(float& clock_seconds, std::uint32_t step_us, MenuSoundRuntime& sound);
};

}  // namespace qel_game::game_state
