#pragma once

// One gameplay step: the first half's passes, then the late passes, with how
// the step ended for the frame that runs it.

#include <concepts>
#include <cstdint>

#include "qel_game/main/gameplay_frame/late_passes.hpp"
#include "qel_game/main/gameplay_frame/simulation_step.hpp"

namespace qel_game::gameplay_frame {

enum class GameplayStepEnd : std::uint8_t {
  Draw,          // the frame draws
  SessionEnded,  // the frame draws; the game returns to the front end
  NoDraw,        // the player was lost, or the craft's cargo mass failed: nothing is drawn
  LevelExit,     // the level-end checks left the step
  Quit,          // the run leaves the frame loop
  RunEnds,       // the run ends on its exit path
};

struct GameplayStepResult {
  GameplayStepEnd end = GameplayStepEnd::Draw;
  std::uint32_t level_exit_code = STAY_IN_LEVEL;
};

template <class Passes>
requires std::derived_from<Passes, SimulationPasses> && std::derived_from<Passes, LatePasses> GameplayStepResult
run_gameplay_step(GameplayStepState& state, LoopValues& values,
                  gameplay_notifications::GameplayNotifications& notifications, Passes& passes, ReportPolicy& policy) {
  switch (run_simulation_passes(state, values, notifications, passes, policy)) {
    case StepEnd::Continue:
      break;
    case StepEnd::Quit:
      return {GameplayStepEnd::Quit};
    case StepEnd::PlayerLost:
    case StepEnd::CargoMassFailure:
      return {GameplayStepEnd::NoDraw};
    case StepEnd::RunEnds:
      return {GameplayStepEnd::RunEnds};
  }
  const LateResult late = run_late_passes(state, values, passes, policy);
  switch (late.end) {
    case LateEnd::Draw:
      return {};
    case LateEnd::SessionEnded:
      return {GameplayStepEnd::SessionEnded};
    case LateEnd::LevelExit:
      return {GameplayStepEnd::LevelExit, late.level_exit_code};
  }
  return {};
}

}  // namespace qel_game::gameplay_frame
