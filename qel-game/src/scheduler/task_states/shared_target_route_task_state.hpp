#pragma once

#include <cstdint>
#include <optional>

#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game {

// How long a shared target route may run: `FixedMilliseconds` with a limit
// in milliseconds, or `Unlimited`. Stored as the first release stored it, a
// tag word and a value word (the value is 0 while `Unlimited`).
struct SharedTargetRouteLifetime {
  enum class Kind : std::uint32_t { FixedMilliseconds = 0, Unlimited = 1 };
  Kind kind = Kind::Unlimited;
  std::uint32_t limit_ms = 0;

  static constexpr SharedTargetRouteLifetime unlimited() { return {}; }
  static constexpr SharedTargetRouteLifetime fixed(std::uint32_t ms) { return {Kind::FixedMilliseconds, ms}; }
  constexpr bool is_unlimited() const { return kind == Kind::Unlimited; }
  // The limit while `FixedMilliseconds`; none while `Unlimited`.
  constexpr std::optional<std::uint32_t> fixed_limit_ms() const {
    return is_unlimited() ? std::nullopt : std::optional<std::uint32_t>(limit_ms);
  }
  // Past its limit: only a `FixedMilliseconds` lifetime, and only strictly
  // above the limit (equality goes on).
  constexpr bool expired_at(std::uint32_t elapsed_ms) const { return !is_unlimited() && elapsed_ms > limit_ms; }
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
