#pragma once

// The live owner of a freshly published Wander person: minted once at the
// publication, it names the person, its Primary Wander task and its mover
// topology, and re-proves at adoption and at every descriptor contact that
// the person is still exactly the one it was minted for. Beside it, the live
// frame of a walking person: one common-mover frame, settled through the
// person's type-9 transaction.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/common_mover/type9_transaction.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/families/common/common_mover/actor_abdi.hpp"

namespace qel_game::ordinary_type9_live {

struct OrdinaryType9SelectedWanderLiveOwner {
  std::uint64_t task_id = 0;
  actor_task_owner::ActorTaskSlot slot = actor_task_owner::ActorTaskSlot::Primary;
  std::uint32_t entity_id = 0;
  common_mover::actor_abdi::ActorAbdiTopology topology;
  friend constexpr bool operator==(const OrdinaryType9SelectedWanderLiveOwner&,
                                   const OrdinaryType9SelectedWanderLiveOwner&) = default;
};

// 0 at the publication, 1 at the scheduler's adoption, 2 at a descriptor
// contact (which does not look at the task).
enum class ValidationMode : std::uint8_t { Mint, Adoption, Contact };

// The error's code is its value.
enum class OrdinaryType9SelectedWanderLivePreflightError : std::uint8_t {
  OwnerEntityMismatch,
  EntityInactive,
  MetadataContractMismatch,
  SpawnOrModelProvenanceMismatch,
  PendingComponentCustodyPresent,
  SelectedComponentCustodyUnavailable,
  UnexpectedSelectedRuntimeKind,
  InitialSelectionMismatch,
  BehaviorContextMismatch,
  TaskLeaseChanged,
  TaskFamilyMismatch,
  AdditionalPublishedTask,
  TaskWrapperNotRunnable,
  SubARuntimeUnavailable,
  SubATargetSpeedUnresolved,
  ActorAnimationRuntimeUnavailable,
  ImmutableAnchorUnavailable,
  MintTaskStateMismatch,
  MintPhysicalBodyBasisAlreadyResolved,
  MintBodyBasisRebuiltStateBitNotKnownClear,
  PhysicalBodyBasisUnavailable,
  BodyBasisRebuiltStateBitClear,
  BodyBasisRebuiltStateBitUnresolved,
};

struct LivePreflightFailure {
  OrdinaryType9SelectedWanderLivePreflightError error{};
  std::uint32_t detail = 0;  // the ids (0), the kind found (6), the slot (11)
  friend constexpr bool operator==(const LivePreflightFailure&, const LivePreflightFailure&) = default;
};

// What a passing validation proves: the person's body basis (none at the
// mint) and its birth anchor.
struct LiveBinding {
  std::optional<hover::HoverBasis> body_basis;
  std::uint64_t anchor_raw = 0;
};

std::expected<LiveBinding, LivePreflightFailure> validate_selected_wander_live_owner(
    const OrdinaryType9SelectedWanderLiveOwner& owner, const entity::Entity& entity,
    const entity::EntityTypeRuntimeMetadata& metadata, ValidationMode mode);

// Right after a successful Wander publication; any failure is a fatal stop.
OrdinaryType9SelectedWanderLiveOwner issue_selected_wander_live_owner(const entity::Entity& entity,
                                                                      const entity::EntityTypeRuntimeMetadata& metadata);

// Which animation state the person must be in for its frame to move it. The
// Go To Job walk and the Attract Attention target route pass AttractAttention
// while the frame they drive is in its attracting mode, Neutral otherwise.
enum class LiveAnimationPolicy : std::uint8_t { Neutral, ExplodingPerson, AttractAttention };
// The people's mover policy a live frame animates under.
common_mover::actor_abdi::ActorAbdiAnimationPolicy live_mover_policy(LiveAnimationPolicy policy);
// The policy of a person's own frames, by its selected runtime kind: a
// person calling for attention holds the calling pose; any other (one
// walking its Target Route to whoever it called, among them) walks neutral.
LiveAnimationPolicy live_animation_policy_of(std::optional<entity::OrdinaryType9SelectedRuntimeKind> kind);

// One frame of a walking person: its selected components (Sub-A runtime,
// animation, Sub-D frame owner and runtime), its motion words and route, the
// lease of the task visit that runs the frame, and the person's type-9
// transaction with the state it plans the frame to leave.
struct OrdinaryType9LiveFrame {
  common_mover::actor_abdi::ActorAbdiFrameState& components;
  const common_mover::actor_abdi::ActorAbdiFrameInput& motion;
  common_mover::type9_transaction::OrdinaryType9FrameLease lease{};
  common_mover::type9_transaction::OrdinaryType9Transaction& transaction;
};

// The outcome's code: 0 to 2 are the target prelude's own failures (carried
// in `prelude`), 8 a terrain-following failure (carried in `sub_d`).
enum class LiveFrameCode : std::uint32_t {
  UnresolvedSubATargetSpeed = 3,
  ActorAnimationDescriptorMismatch = 4,
  NonNeutralActorAnimationRequiresOwner = 5,
  ExplodingPersonAnimationStateMismatch = 6,
  AttractAttentionAnimationStateMismatch = 7,
  SubD = 8,
  CommittedBlocked = 9,
  CommittedAcknowledged = 10,
};

struct OrdinaryType9LiveFrameOutcome {
  std::uint32_t code = 0;
  common_mover::frame_machine::CommonMoverTargetPreludeBlock prelude{};  // codes 0 to 2
  common_mover::sub_d::Type9SubDOutcome sub_d{};                         // code 8
  // Codes 9 and 10: what the frame computed (applied to the components only
  // when acknowledged).
  common_mover::type9_transaction::OrdinaryType9AppliedState computed{};

  bool committed() const { return code >= static_cast<std::uint32_t>(LiveFrameCode::CommittedBlocked); }
  friend bool operator==(const OrdinaryType9LiveFrameOutcome&, const OrdinaryType9LiveFrameOutcome&) = default;
};

// The commit code a blocked frame settles its transaction with: the state it
// computed is not the state the transaction planned.
inline constexpr std::uint8_t LIVE_FRAME_DIVERGED = static_cast<std::uint8_t>(
    common_mover::type9_transaction::OrdinaryType9ResumeError::Kind::AppliedStateMismatch);

// Runs the frame and settles the transaction once: acknowledged (the
// components take the frame's state) when the frame computed exactly what
// was planned, blocked otherwise. A precondition or terrain-following
// failure returns before the transaction is touched. The world generator is
// drawn only for a new target speed or a detour.
OrdinaryType9LiveFrameOutcome run_selected_ordinary_type9_common_mover_with_animation_policy(
    const OrdinaryType9LiveFrame& frame, LiveAnimationPolicy policy, qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::ordinary_type9_live
