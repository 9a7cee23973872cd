#pragma once

// What the gameplay frame keeps for the run: the step's state, the world
// passes' memory, the report policy and the later subsystems' passes; and
// the two moments that reset them, a new level in play and the return to
// the front end.

#include <cstdint>
#include <memory>
#include <optional>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/main/gameplay_frame/later_subsystems.hpp"
#include "qel_game/main/gameplay_frame/report_policy.hpp"
#include "qel_game/main/gameplay_frame/simulation_step.hpp"
#include "qel_game/main/gameplay_frame/world_passes.hpp"

namespace qel_game::gameplay_frame {

struct GameplayFrameMemory {
  GameplayStepState step;
  WorldPassMemory passes;
  ReportPolicy policy;
  // The run's later subsystems, given when the run is set up and kept for it.
  std::unique_ptr<LaterSubsystems> later;
  // The lease word of the store the step last ran on: a store is built anew for every load.
  std::optional<std::uint32_t> store_lease;
};

// Before a step: when the store is one the step has not run on, a level was
// loaded. The latches, the stopped actors and the people's reported lines
// start afresh, and the step's level state is set from the new level.
// True when it was a new level.
bool enter_level(GameplayFrameMemory& memory, const entity::EntityManager& store, std::optional<std::uint32_t> level);

// The game went back to the front end; its cheats and held keys are gone with it.
void returned_to_front_end(GameplayFrameMemory& memory);

// A new game starts without the cheats of the last one.
void forget_cheats(GameplayFrameMemory& memory);

}  // namespace qel_game::gameplay_frame
