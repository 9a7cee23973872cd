#pragma once

// The later subsystems as the shipped game has them: the player craft's
// power-up pick-ups, cheat gifts and "Complete this World" act on the run's
// world; every other pass still answers "not applicable".

#include <memory>

#include "qel_game/main/gameplay_frame/later_subsystems.hpp"

namespace qel_game {

struct RunContext;

std::unique_ptr<gameplay_frame::LaterSubsystems> make_play_later_subsystems(RunContext& run);

}  // namespace qel_game
