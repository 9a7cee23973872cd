#pragma once

#include "qel_game/scheduler/owners/intro2_type10_owner.hpp"

namespace qel_game {

// The scheduler owner record of the `Intro2Type57` family: the view of the
// live type-57 actor as its adoption saw it, with the fields of the type-10
// family's view in the same order (three task slots, behaviour context,
// stamp, entity id, blocked-prefix and pending flags).
struct Intro2Type57Owner : Intro2Type10Owner {
  friend bool operator==(const Intro2Type57Owner&, const Intro2Type57Owner&) = default;
};

}  // namespace qel_game
