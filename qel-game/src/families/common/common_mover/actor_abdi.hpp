#pragma once

// The mover of the people and the workers (entity types 7, 8, 9, 78, 79, 86,
// 90, 91, 95, 116 and 123): propulsion (A), lateral damping (B), terrain
// following (D) and an animated body (I), with no lift, swimming or flying.
// `ActorAbdiTopology::from_metadata` proves that a type has exactly that
// shape; `advance_actor_abdi_common_mover_with_animation_policy` then runs one
// whole common-mover frame for such an actor in a single call, with the frame
// machine's rules applied directly (this shape never needs a caller between
// its steps), plus the actor's sprite animation.

#include <cstdint>
#include <expected>
#include <variant>

#include "qel_formats/terrain.hpp"
#include "qel_game/actors/actor_animation.hpp"
#include "qel_game/actors/entity_collision_state.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/families/common/common_mover/frame_block.hpp"
#include "qel_game/families/common/common_mover/sub_d.hpp"
#include "qel_game/families/common/common_mover/target_prelude.hpp"

namespace qel_game::entity {
class TypeMetadataTable;
}

namespace qel_game::common_mover::actor_abdi {

using actor_animation::ActorAnimationController;
using entity_collision_state::ActorAnimationDescriptor;
using entity_collision_state::CommonMoverComponentTopology;
using entity_collision_state::EntityTypeRuntimeMetadata;
using entity_collision_state::SubAPropulsionDescriptor;
using entity_collision_state::SubBLateralDescriptor;
using entity_collision_state::SubDSteeringDescriptor;
using frame_machine::CommonMoverTargetPreludeBlock;
using hover::Q31Axis;
using hover::RawVelocity;
using sub_d::Type9SubDFrameOwner;
using sub_d::Type9SubDOutcome;
using sub_d::Type9SubDRuntime;
using target_prelude::CommonMoverFrameEnded;
using target_prelude::CommonMoverSubARuntime;
using target_prelude::CommonMoverTrackedTargetLookup;
using target_prelude::TargetPreludeRandom;
using wander_near_location::RawPositionWords;
using wander_near_location::WanderNearPrivateState;

enum class ActorAbdiEntityKind : std::uint8_t {
  Scientist = 0,     // type 8
  Peasant = 1,       // type 9
  Type7Worker = 2,   // type 7
  VulcanWorker = 3,  // type 116
  Type90Worker = 4,
  Type79Worker = 5,
  Type91Worker = 6,
  Type123Person = 7,
  Type86Person = 8,
  Type78Person = 9,
  Type95Person = 10,
};

enum class ActorAbdiComponent : std::uint8_t { SubA, SubB, SubD, SubI };

struct ActorAbdiTopologyError {
  enum class Kind : std::uint8_t {
    UnsupportedEntityType,
    UnresolvedComponentTopology,
    UnsupportedComponentTopology,
    UnresolvedDescriptor,
    MissingRequiredComponent,
    UnsupportedSubDDescriptor,
  };
  Kind kind = Kind::UnsupportedEntityType;
  std::uint32_t actual = 0;                           // UnsupportedEntityType: the type number
  ActorAbdiComponent component = ActorAbdiComponent::SubA;  // the two descriptor errors
  friend constexpr bool operator==(const ActorAbdiTopologyError&, const ActorAbdiTopologyError&) = default;
};

// A person's or worker's type, proved to have the shape this mover runs.
struct ActorAbdiTopology {
  ActorAbdiEntityKind entity_kind = ActorAbdiEntityKind::Peasant;
  CommonMoverComponentTopology component_topology{};
  SubAPropulsionDescriptor sub_a{};
  SubBLateralDescriptor sub_b{};
  SubDSteeringDescriptor sub_d{};
  ActorAnimationDescriptor actor_animation{};

  static std::expected<ActorAbdiTopology, ActorAbdiTopologyError> from_metadata(
      std::uint32_t entity_type, const EntityTypeRuntimeMetadata& metadata);
  // The same, worked out once while `rows` is unchanged when `metadata` is
  // the row of `entity_type` there (each time otherwise).
  static std::expected<ActorAbdiTopology, ActorAbdiTopologyError> from_metadata(
      std::uint32_t entity_type, const EntityTypeRuntimeMetadata& metadata, const entity::TypeMetadataTable* rows);
  friend constexpr bool operator==(const ActorAbdiTopology&, const ActorAbdiTopology&) = default;
};

// What the frame reads and updates in place.
struct ActorAbdiFrameState {
  CommonMoverSubARuntime sub_a_runtime{};
  ActorAnimationController actor_animation{};
  Type9SubDFrameOwner sub_d_frame_owner{};
  Type9SubDRuntime sub_d_runtime{};
  friend bool operator==(const ActorAbdiFrameState&, const ActorAbdiFrameState&) = default;
};

struct ActorAbdiFrameInput {
  CommonMoverTrackedTargetLookup lookup{};
  WanderNearPrivateState target{};
  const ActorAbdiTopology& topology;
  const qel_formats::terrain::TerrainGrid& terrain;
  RawPositionWords position_raw{};
  std::uint16_t heading_raw = 0;
  RawVelocity velocity_raw{};
  Q31Axis drive_axis_q31{};
  Q31Axis lateral_axis_q31{};
  std::uint32_t elapsed_micros = 0;
  bool restricted_dispatch = false;
};

// What the animation must be showing for the frame to move the actor.
enum class ActorAbdiAnimationPolicy : std::uint8_t {
  Neutral,             // no owner, both mode bytes clear
  Exploding,           // no owner, the one-shot mode set (any value)
  ExplodingExact,      // no owner, the one-shot mode exactly 1
  AttractAttention,    // no owner, the one-shot mode clear and the stop mode 1
};

namespace abdi_outcome {
struct Moved {
  WanderNearPrivateState target{};
  std::uint16_t heading_raw = 0;  // after the prelude's turn and the Sub-D yaw step
  RawVelocity velocity_raw{};
  std::int16_t yaw_step_raw = 0;
  std::uint16_t animation_word = 0;
  bool propulsion_applied = false;
  friend constexpr bool operator==(const Moved&, const Moved&) = default;
};
struct EndedAtPrelude {
  CommonMoverFrameEnded ended{};
  friend constexpr bool operator==(const EndedAtPrelude&, const EndedAtPrelude&) = default;
};
struct Blocked {
  enum class Kind : std::uint8_t {
    TargetPrelude,
    UnresolvedSubATargetSpeed,
    ActorAnimationDescriptorMismatch,
    NonNeutralActorAnimationRequiresOwner,
    ExplodingPersonAnimationStateMismatch,
    AttractAttentionAnimationStateMismatch,
    SubD,
  };
  Kind kind = Kind::TargetPrelude;
  CommonMoverTargetPreludeBlock prelude{};  // TargetPrelude
  Type9SubDOutcome sub_d{};                 // SubD
  friend constexpr bool operator==(const Blocked&, const Blocked&) = default;
};
}  // namespace abdi_outcome

using ActorAbdiFrameOutcome = std::variant<abdi_outcome::Moved, abdi_outcome::EndedAtPrelude, abdi_outcome::Blocked>;

// One frame. The state changes only when the frame moves the actor.
ActorAbdiFrameOutcome advance_actor_abdi_common_mover_with_animation_policy(ActorAbdiFrameState& state,
                                                                            const ActorAbdiFrameInput& input,
                                                                            ActorAbdiAnimationPolicy policy,
                                                                            TargetPreludeRandom random);

}  // namespace qel_game::common_mover::actor_abdi
