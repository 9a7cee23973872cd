#pragma once

// A raw velocity a step wrote into an actor, kept with the floats it was
// written as. While the actor still holds those floats its raw velocity is
// this one, read without rounding the floats again; once anything else has
// written them it is read from the actor.

#include <array>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/hover.hpp"

namespace qel_game::native_ground_actor {

class WrittenVelocity {
 public:
  // Writes `velocity` into the actor.
  static WrittenVelocity write(entity::Entity& actor, const hover::RawVelocity& velocity);
  // The velocity the actor holds, whose floats were last written from
  // `velocity` (or read as it). Checked builds stop the program when they do
  // not read back as it.
  static WrittenVelocity held(const entity::Entity& actor, const hover::RawVelocity& velocity);
  // The actor's raw velocity.
  hover::RawVelocity read(const entity::Entity& actor) const;

 private:
  WrittenVelocity(const hover::RawVelocity& raw, const std::array<float, 3>& written) : raw_(raw), written_(written) {}
  hover::RawVelocity raw_;
  std::array<float, 3> written_;
};

}  // namespace qel_game::native_ground_actor
