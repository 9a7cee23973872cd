#pragma once

// The authored radial emitter an entity may carry (an alien hive's particle
// and infection emitter). The level construction and the game flow only ever
// switch its emission off; the hive tick owns the rest of it.

#include <cstdint>

namespace qel_game::entity_emitters {

struct AuthoredRadialEmitterController {
  std::uint8_t emission_switch = 1;  // 0: emits nothing
  std::uint32_t emission_word = 0;

  // Switches the emission off and forgets its word.
  void switch_off() {
    emission_switch = 0;
    emission_word = 0;
  }

  friend constexpr bool operator==(const AuthoredRadialEmitterController&,
                                   const AuthoredRadialEmitterController&) = default;
};

}  // namespace qel_game::entity_emitters
