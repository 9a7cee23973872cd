#pragma once

// One frame of a live type-10-family actor's flight: the common mover frame
// machine driven with the family's components (steering without terrain
// classification, the flight planner, the two model-variable outputs), the
// pose, velocity and mover records written back, and whether the common
// mover is still under way.

#include <cstdint>
#include <optional>

#include "qel_game/actors/entity.hpp"
#include "qel_game/families/common/wander_near_location.hpp"
#include "qel_game/families/intro2_type10/live.hpp"

namespace qel_game::intro2_type10::mover {

using wander_near_location::RawPositionWords;
using wander_near_location::WanderNearPrivateState;

// The mover's failure codes, carried by `Intro2Type10Block::Kind::Mover`.
enum class MoverCode : std::uint8_t {
  Topology = 0,
  TypeMetadataUnavailable = 1,
  SubDUnresolved = 2,
  UnexpectedSubD = 3,
  Frame = 4,
  Protocol = 5,
  BodyBasisUnavailable = 6,
  SubD = 7,
  SubG = 8,
  UnexpectedPostSubDWrites = 9,
  UnexpectedFrameAction = 10,
};

// A chased entity as the chase step saw it this frame.
struct ChaseTarget {
  ecs::RetailStateWord state{};
  RawPositionWords position{};
  RawPositionWords velocity{};
};

// Success: true while the common mover is under way, false once it reports
// completion. What was served before a failure stays written.
Type10Step<bool> run(entity::Entity& actor, const Intro2Type10FrameContext& frame, WanderNearPrivateState& task_state,
                     const std::optional<ChaseTarget>& chase, WorldRandom& random);

}  // namespace qel_game::intro2_type10::mover
