#pragma once

// The live owner of a freshly published Wander person: minted once at the
// publication, it names the person, its Primary Wander task and its mover
// topology, and re-proves at adoption and at every descriptor contact that
// the person is still exactly the one it was minted for.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>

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

}  // namespace qel_game::ordinary_type9_live
