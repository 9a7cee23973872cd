#pragma once

#include <cstdint>

namespace qel_game {

// The scheduler owner record of the `Intro2Meteor` family. The family defines its
// fields; until then the record holds what the scheduler reads of it: the entity it drives.
struct Intro2MeteorOwner {
  std::uint32_t entity_id = 0;
  friend bool operator==(const Intro2MeteorOwner&, const Intro2MeteorOwner&) = default;
};

}  // namespace qel_game
