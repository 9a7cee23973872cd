#pragma once

// Re-deriving an actor's behaviour context for a new target, as the search,
// guard and attention hand-offs do: the program's style choice 0 with the
// target, then choice 1 from that result, each through the audited
// constructor so that only catalogued styles are ever stored.

#include <cstdint>
#include <optional>

#include "qel_game/actors/entity_behavior.hpp"

namespace qel_game::behavior_handoff {

using entity_behavior::BehaviorContextRuntime;
using entity_behavior::BehaviorProgram;

// Style choice `choice` of `program` derived from `current`; with a target the
// derived context names it. None when the program or style is not catalogued.
std::optional<BehaviorContextRuntime> derive_style_choice(const BehaviorProgram& program, std::uint8_t choice,
                                                          const BehaviorContextRuntime& current,
                                                          std::optional<std::uint32_t> target);

// Both steps of a hand-off: what choice 0 and choice 1 gave, the second only
// when the first succeeded.
struct BehaviorHandoffDerivation {
  std::optional<BehaviorContextRuntime> targeted;  // choice 0
  std::optional<BehaviorContextRuntime> pursuing;  // choice 1 from choice 0
};
BehaviorHandoffDerivation derive_behavior_handoff(const BehaviorProgram& program, const BehaviorContextRuntime& current,
                                                  std::uint32_t target);

}  // namespace qel_game::behavior_handoff
