#pragma once

#include <cstdint>

namespace qel_game {

// The scheduler owner record of the `Intro2GunTurret` family. The family defines its
// fields; until then the record holds what the scheduler reads of it: the entity it drives.
struct Intro2GunTurretOwner {
  std::uint32_t entity_id = 0;
  bool pending = false;  // set on the owner that stands in while the turret's exploding death runs
  friend bool operator==(const Intro2GunTurretOwner&, const Intro2GunTurretOwner&) = default;
};

}  // namespace qel_game
