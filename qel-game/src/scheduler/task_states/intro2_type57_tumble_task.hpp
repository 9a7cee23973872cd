#pragma once

namespace qel_game {

// Task state kept in an actor's task owner. The family that runs this task
// defines its fields; until then the state carries nothing.
struct Intro2Type57TumbleTask {
  friend bool operator==(const Intro2Type57TumbleTask&, const Intro2Type57TumbleTask&) = default;
};

}  // namespace qel_game
