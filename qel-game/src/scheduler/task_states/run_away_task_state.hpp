#pragma once

#include <cstdint>
#include <optional>

#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game {

// The sound a fleeing actor makes now and then: its id (never 0) and the mean
// time between two of them in microseconds (below 1024: never).
struct RunAwayAuthoredAudio {
  std::uint16_t sound_id = 0;
  std::int32_t period_raw = 0;
  friend constexpr bool operator==(const RunAwayAuthoredAudio&, const RunAwayAuthoredAudio&) = default;
};

struct RunAwayLifetime {
  std::uint32_t elapsed_ms = 0;
  friend constexpr bool operator==(const RunAwayLifetime&, const RunAwayLifetime&) = default;
};

// An actor fleeing the threat its private state tracks.
struct RunAwayTaskState {
  wander_near_location::WanderNearPrivateState private_state{};
  RunAwayLifetime lifetime{};
  std::optional<RunAwayAuthoredAudio> audio;
  friend bool operator==(const RunAwayTaskState&, const RunAwayTaskState&) = default;
};

}  // namespace qel_game
