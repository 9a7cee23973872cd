#pragma once

#include <cstdint>
#include <optional>

#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game {

// How long a shared target route may run: a limit in milliseconds, or
// without limit (none).
struct SharedTargetRouteLifetime {
  std::optional<std::uint32_t> fixed_milliseconds;

  static constexpr SharedTargetRouteLifetime unlimited() { return {}; }
  static constexpr SharedTargetRouteLifetime fixed(std::uint32_t ms) { return {ms}; }
  friend constexpr bool operator==(const SharedTargetRouteLifetime&, const SharedTargetRouteLifetime&) = default;
};

// A task that drives its actor toward a target entity (captors, the fish,
// the workers' road to their jobs, a guard's wander).
struct SharedTargetRouteTaskState {
  wander_near_location::WanderNearPrivateState private_state{};
  std::uint32_t elapsed_ms = 0;
  SharedTargetRouteLifetime lifetime{};
  friend bool operator==(const SharedTargetRouteTaskState&, const SharedTargetRouteTaskState&) = default;
};

}  // namespace qel_game
