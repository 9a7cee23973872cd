#pragma once

// The run's own player craft as the probe sees it: the craft flown in the
// live world, and the start pose a debug boot hands it for its first level.

#include <optional>

#include "qel_game/diagnostics/probe/player_craft.hpp"

namespace qel_game {

struct RunContext;

class RunPlayerCraft final : public probe::PlayerCraft {
 public:
  explicit RunPlayerCraft(RunContext& run) : run_(run) {}

  // The craft's attitude, vehicle mode, hull and the ray's lock while the
  // live world's store holds the player.
  std::optional<probe::PlayerCraftState> state() const override;
  // The position and heading become the first load's arrival, the attitude
  // and velocity its start overrides.
  void place(const probe::StartPose& pose) override;

 private:
  RunContext& run_;
};

}  // namespace qel_game
