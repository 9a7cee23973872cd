#pragma once

// The player's cargo beam in the run: once a gameplay frame, with the level's
// terrain radar detached from the resource cache, the beam's countdown runs
// and a pick-up goes through the live world's cargo operations.

#include <cstdint>
#include <vector>

#include "qel_game/families/cargo/campaign_cargo.hpp"
#include "qel_game/families/class0_actor/zero_record.hpp"
#include "qel_game/main/gameplay_frame/late_passes.hpp"
#include "qel_game/main/gameplay_frame/simulation_step.hpp"
#include "qel_game/main/run_setup.hpp"

namespace qel_game {

gameplay_frame::CargoFrameReport run_player_cargo_frame(RunContext& run, std::uint32_t frame_step_us,
                                                        std::uint32_t tick);

// The materialisers' pass of a gameplay frame: each delivery is posed and,
// when due, its cargo is released through the live world's cargo operations.
// The releases refused this frame, by cargo.
std::vector<gameplay_frame::BlockedChild> run_late_tail_materialisers(RunContext& run, std::uint32_t frame_step_us,
                                                                      std::uint32_t tick);

// What the hold's rebuild and its births at the player borrow of the run:
// the newest level's world kind, sea waves, model heights and terrain, the
// scheduler, world effects and notifications, at `clock`. It points at its
// own parts, so it stays where it is made.
struct RunHoldContext {
  RunHoldContext(RunContext& run, std::uint32_t clock);
  RunHoldContext(const RunHoldContext&) = delete;
  RunHoldContext& operator=(const RunHoldContext&) = delete;
  entity::class0_actor::Class0PlayContext level;
  entity::campaign_cargo::CampaignCargoContext context;
};

}  // namespace qel_game
