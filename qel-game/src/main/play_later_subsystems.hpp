#pragma once

// The later subsystems as the shipped game has them, over the run: the
// hand-off shell, the craft's cargo, power-up pick-ups, megablasts, cheat
// gifts and "Complete this World", the targetter, the live hive mouths, the
// bases' and factories' progression, the late-tail materialisers, the Main
// Base's conversions, contacts and abort. The world-left cue's signals and
// the factory pairs' arrivals still give nothing.

#include <memory>

#include "qel_game/main/gameplay_frame/later_subsystems.hpp"

namespace qel_game {

struct RunContext;

std::unique_ptr<gameplay_frame::LaterSubsystems> make_play_later_subsystems(RunContext& run);

}  // namespace qel_game
