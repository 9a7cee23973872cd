#pragma once

// The rolling boulder's frame: the step the scheduler runs for every boulder
// owner once a frame. A rolling boulder rolls its task and falls under
// gravity; a boulder that has stood still for more than ten steps comes to
// rest, and a resting one on the every-frame gate rolls again once it is
// moving faster than 100 raw units.

#include <cstdint>
#include <optional>
#include <variant>

#include "qel_formats/world_random.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/rolling_boulder/native.hpp"

namespace qel_game::rolling_boulder {

namespace tick_outcome {
struct Blocked {
  RollingBoulderBlock block;
  friend constexpr bool operator==(const Blocked&, const Blocked&) = default;
};
struct Idle {
  friend constexpr bool operator==(const Idle&, const Idle&) = default;
};
struct Advanced {
  std::uint32_t entity_id = 0;
  std::uint32_t step_micros = 0;
  RollingBoulderStyle style = RollingBoulderStyle::Rolling;
  bool switched = false;
  friend constexpr bool operator==(const Advanced&, const Advanced&) = default;
};
struct OwnerMismatch {
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const OwnerMismatch&, const OwnerMismatch&) = default;
};
}  // namespace tick_outcome

using RollingBoulderTickOutcome =
    std::variant<tick_outcome::Blocked, tick_outcome::Idle, tick_outcome::Advanced, tick_outcome::OwnerMismatch>;

struct RollingBoulderTickContext {
  const resource_cache::ResourceCache& cache;
  qel_formats::world_random::WorldRandom& random;
  std::uint32_t elapsed_micros = 0;
};

// The outcome, with the owner to keep (none: the scheduler drops it).
struct RollingBoulderTick {
  RollingBoulderTickOutcome outcome;
  std::optional<RollingBoulderOwner> owner;
};

RollingBoulderTick tick_rolling_boulder(entity::EntityManager& manager, const RollingBoulderOwner& owner,
                                        const RollingBoulderTickContext& context);

}  // namespace qel_game::rolling_boulder
