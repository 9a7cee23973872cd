#pragma once

// A type-17 actor following beacons: the checks that its acquiring graph (a
// wander in Primary, the beacon acquisition in Secondary) and its following
// graph (the following task alone, naming the beacon) are what the type was
// written for, the publication that starts it acquiring, and the pose a
// following frame commits.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/families/common/follow_beacons/live_acquisition.hpp"
#include "qel_game/scheduler/owners/type17_follow_beacons_owner.hpp"

namespace qel_game::entity {
class EntityManager;
}

namespace qel_game::type17_follow_beacons_live {

using entity_collision_state::EntityTypeRuntimeMetadata;

inline constexpr std::uint32_t TYPE17 = 17;
inline constexpr std::uint32_t FOLLOW_BEACONS_CLASS = 33;
inline constexpr std::uint32_t ACQUIRING_VARIANT = 0;
inline constexpr std::uint32_t FOLLOWING_VARIANT = 1;
inline constexpr std::int32_t TYPE17_AXIS_RADIUS = 2560;
inline constexpr std::uint16_t TYPE17_AXIS_KINDS = 3;
inline constexpr std::uint16_t BEACON_KINDS = 0x100;
inline constexpr std::uint16_t PEOPLE_KINDS = 0xC00;
inline constexpr std::int32_t TYPE17_SPEED_BASE = 250;
inline constexpr std::size_t TYPE17_LIMB_NODES = 8;
// The longest frame a following pose takes into its gravity and damping.
inline constexpr std::uint32_t POSE_FRAME_CAP_MICROS = 125000;

// Why a follow check refused the actor; `planned` and `actual` carry the
// owner's and the entity's ids (`OwnerRuntimeMismatch`), the wrong value
// (`UnexpectedEntityType`, `UnexpectedSubATargetSpeedBase`, the record
// counts), and `axis` the actor's axis (`UnexpectedActorCommonAxisDescriptor`).
struct Type17FollowValidationError {
  enum class Kind : std::uint8_t {
    EntityInactive,
    UnexpectedEntityType,
    OwnerRuntimeMismatch,
    MissingInitializer,
    UnexpectedMetadataCommonAxisDescriptor,
    ComponentTopologyUnresolved,
    UnexpectedComponentTopology,
    SubADescriptorUnresolved,
    SubADescriptorAbsent,
    UnexpectedSubATargetSpeedBase,
    SubHDescriptorUnresolved,
    SubHDescriptorAbsent,
    UnexpectedSubHDescriptorRecordCount,
    SubARuntimeUnresolved,
    SubARuntimeAbsent,
    SubHRuntimeUnresolved,
    SubHRuntimeAbsent,
    UnexpectedSubHRuntimeRecordCount,
    ActorCommonAxisDescriptorUnresolved,
    UnexpectedActorCommonAxisDescriptor,
    BehaviorContextUnresolved,
    BehaviorContextAbsent,
    UnexpectedBehaviorContext,
    TaskLeaseChanged,
  };
  Kind kind = Kind::EntityInactive;
  std::uint64_t planned = 0;
  std::uint64_t actual = 0;
  std::optional<entity_collision_state::CommonAxisDescriptor> axis{};
  friend constexpr bool operator==(const Type17FollowValidationError&, const Type17FollowValidationError&) = default;
};

using FollowCheck = std::expected<void, Type17FollowValidationError>;

// What every follow check asks of the actor and its type, in this order:
// live, type 17, behaviour rows, the type's axis (2560, 3), its topology
// (A, B, C, D, H, J), its drive of base 250, its eight limb nodes, the
// actor's drive and its chain of eight nodes, its axis flag clear.
FollowCheck validate_shared_type17_follow_state(const entity::Entity& e, const EntityTypeRuntimeMetadata& m);

// Whether `context` is the catalogued Follow Beacons behaviour in style
// `variant` (0 acquiring, 1 following), naming `target` when it is given.
FollowCheck validate_named_follow_context(const entity_behavior::BehaviorContextRuntime& context, std::uint32_t variant,
                                          std::optional<std::uint32_t> target);

// The acquiring owner against its actor: the same actor, the shared state,
// the acquiring context, the acquiring axis, and its two tasks where the
// owner saw them with the Tertiary slot empty.
FollowCheck validate_acquiring_owner(const Type17FollowBeaconsAcquiringOwner& owner, const entity::Entity& e,
                                     const EntityTypeRuntimeMetadata& m);

// The following owner against its actor: the shared state, the following
// context naming the beacon, the beacons' axis, and the following task of
// that beacon alone in Primary.
FollowCheck validate_following_owner(const Type17FollowBeaconsFollowingOwner& owner, const entity::Entity& e,
                                     const EntityTypeRuntimeMetadata& m);

// One walking-speed draw of a publication: the speed it gave and the draw's
// upper half.
struct Type17FollowGenericConstructorEvidence {
  std::uint32_t sub_a_target_speed_raw = 0;
  std::uint32_t random_sample_low16 = 0;
  friend constexpr bool operator==(const Type17FollowGenericConstructorEvidence&,
                                   const Type17FollowGenericConstructorEvidence&) = default;
};

struct Type17FollowAcquiringPublication {
  Type17FollowBeaconsAcquiringOwner owner;
  std::array<Type17FollowGenericConstructorEvidence, 2> draws{};
  friend constexpr bool operator==(const Type17FollowAcquiringPublication&,
                                   const Type17FollowAcquiringPublication&) = default;
};

// Starts the actor acquiring beacons under `context` (Follow Beacons, style
// 0): the context installed, the state word's unknown bits dropped, the
// Tertiary task retired, the beacon acquisition into Secondary and a 500 ms
// wander from where it stands into Primary, a walking speed drawn before
// each (the second stands). A refusal changes nothing.
std::expected<Type17FollowAcquiringPublication, Type17FollowValidationError> publish_type17_follow_beacons_acquiring(
    entity::Entity& e, const entity_behavior::BehaviorContextRuntime& context, const EntityTypeRuntimeMetadata& m,
    qel_formats::world_random::WorldRandom& random);

// The hand-off onto a beacon: the draw the following speed came from (with
// the walking speed it would have given), the final speed, the beacon, the
// following task in Primary and the actor.
struct Type17FollowHandedOff {
  Type17FollowGenericConstructorEvidence generic{};
  std::uint32_t final_sub_a_target_speed_raw = 0;
  std::uint32_t target_id = 0;
  actor_task_owner::ActorTaskId primary_task_id = 0;
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const Type17FollowHandedOff&, const Type17FollowHandedOff&) = default;
};

// Why an acquisition frame stopped: the owner no longer fits its actor, or a
// candidate's record could not be read.
using Type17FollowAcquisitionError =
    std::variant<Type17FollowValidationError, follow_beacons::live_acquisition::FollowBeaconAcquisitionError>;

// None: no beacon won and the actor goes on acquiring.
using Type17FollowAcquisition = std::expected<std::optional<Type17FollowHandedOff>, Type17FollowAcquisitionError>;

// One acquisition frame of an acquiring owner's actor: the owner checked,
// the actor's axis and its acquisition's filter turned to beacons, the
// beacons in range scored (a tie draws and the later wins on bit 16), and
// when one wins the actor handed over to following it: the Follow Beacons
// context in style 1 naming the beacon, Secondary and Tertiary retired, a
// speed a third above the base and the following task from where it stands
// in Primary. A refused owner changes nothing.
Type17FollowAcquisition acquire_and_handoff(const Type17FollowBeaconsAcquiringOwner& owner,
                                            entity::EntityManager& store, const EntityTypeRuntimeMetadata& m,
                                            qel_formats::world_random::WorldRandom& random);

// Commits a following frame's pose: the heading from its word and the body
// basis rebuilt (pitch and roll kept), the position, the velocity after
// gravity and damping over at most 125,000 µs of the frame, the drive the
// frame left, and the master motion.
void commit_type17_follow_pose(entity::Entity& e, std::uint64_t position_raw, hover::RawVelocity velocity_raw,
                               std::int32_t heading_word,
                               const std::optional<entity::SubAPropulsionRuntime>& sub_a_update,
                               std::uint32_t elapsed_micros);

}  // namespace qel_game::type17_follow_beacons_live
