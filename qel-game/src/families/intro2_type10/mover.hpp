#pragma once

// One frame of a live type-10-family actor's flight: the common mover frame
// machine driven with the family's components (steering without terrain
// classification, the flight planner, the two model-variable outputs), the
// pose, velocity and mover records written back, and whether the common
// mover is still under way.

#include <cstdint>
#include <optional>
#include <string_view>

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

// The answers a frame may take before it counts as one that does not end.
inline constexpr std::uint32_t MOVER_ROUNDS = 1024;
inline constexpr std::string_view MOVER_DID_NOT_TERMINATE = "Type-10 mover did not terminate";

// Success: true while the common mover is under way, false once it reports
// completion. What was served before a failure stays written. A frame still
// under way after `rounds` answers fails with the `Runtime` block
// `MOVER_DID_NOT_TERMINATE`.
Type10Step<bool> run(entity::Entity& actor, const Intro2Type10FrameContext& frame, WanderNearPrivateState& task_state,
                     const std::optional<ChaseTarget>& chase, WorldRandom& random, std::uint32_t rounds = MOVER_ROUNDS);

// The mover records of an airborne actor that its family's checks have
// proved, and the family's configuration they fly with.
struct AirborneMoverParts {
  const SlotRecord& record;
  bool has_sub_k = true;
  std::uint32_t& sub_d_word;
  std::uint16_t& sub_d_half;
  SubDFirstQuery& mover_block;
  Type10KlWords& kl_words;
  Type10FlightState& flight;
  // The Sub-G timer value: the clearance the flight drives toward (the
  // approach raises it to its target's height + 500).
  const ecs::RetailRuntimeValue<std::uint16_t>& hover_height;
};

// The flight itself, once the family's own checks have passed: the checks
// against the frame's metadata, the frame machine and the write-back.
Type10Step<bool> run_airborne(entity::Entity& actor, const Intro2Type10FrameContext& frame,
                              const AirborneMoverParts& parts, WanderNearPrivateState& task_state,
                              const std::optional<ChaseTarget>& chase, WorldRandom& random,
                              std::uint32_t rounds = MOVER_ROUNDS);

// The mover of the frame's family: the frame's own when it names one, else
// the type-10 family's.
inline Type10Step<bool> fly(entity::Entity& actor, const Intro2Type10FrameContext& frame,
                            WanderNearPrivateState& task_state, const std::optional<ChaseTarget>& chase,
                            WorldRandom& random) {
  if (frame.mover != nullptr) return frame.mover(actor, frame, task_state, chase, random, MOVER_ROUNDS);
  return run(actor, frame, task_state, chase, random);
}

}  // namespace qel_game::intro2_type10::mover
