#pragma once

// The records of a mind-controlled body that the scheduler keeps for the main
// loop between frames: the possession in force, and the release that ended
// one and still has its last steps to run.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "qel_game/actors/entity_behavior.hpp"

namespace qel_game::possession::live {

// How long a take-over lasts at most, in milliseconds.
inline constexpr std::int32_t POSSESSION_TIME_MS = 60'000;

// A possession in force: the body the player controls.
struct Possession {
  // The body's own behaviour before the take-over, given back at the release.
  entity_behavior::BehaviorContextRuntime saved_behavior{};
  std::uint32_t possessed_entity_id = 0;  // the possessed body
  std::uint32_t controller = 0;           // the craft that took it over
  std::int32_t time_left_ms = POSSESSION_TIME_MS;
  // The body was built by the opening world's type-17 construction.
  bool allocation_checked = false;
  // Set by the body's pair contacts when they ended their pass early.
  bool walk_stopped = false;
  friend bool operator==(const Possession&, const Possession&) = default;
};

// A possession that has been released: the mind ball born at the body (or
// why it was not), what became of the body's own behaviour (nothing: it has
// its owner again), and the two bodies the ball flies between.
struct Released {
  std::variant<std::uint32_t, std::string> mind_ball{std::string{}};
  std::optional<std::string> own_behavior{};
  std::uint32_t body = 0;
  std::uint32_t controller = 0;
  friend bool operator==(const Released&, const Released&) = default;
};

}  // namespace qel_game::possession::live
