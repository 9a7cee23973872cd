#pragma once

// The proof that a person is still exactly the fresh person its first choice
// was made for, and the publication of that choice into the person.

#include <cstdint>
#include <expected>
#include <optional>

#include "qel_game/actors/entity.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_initial_selection.hpp"

namespace qel_game::ordinary_type9_selected_initializer {

using ordinary_type9_initial_selection::OrdinaryType9InitialSelection;

enum class PreflightErrorKind : std::uint8_t {
  EntityInactive,
  OwnerSnapshotMismatch,
  AuthoredSpawnMismatch,
  UnexpectedModelSlots,
  UnexpectedActiveModel,
  UnexpectedActiveModelSlot,
  UnexpectedMass,
  UnexpectedCapabilityFlags,
  UnexpectedHealth,
  UnexpectedPhysicalBodyBasis,
  UnexpectedAuthoredRotation,
  UnexpectedDefaultStateFlags,
  UnexpectedRecentRelation,
  BirthAnchorUnavailable,
  OwnerPositionDoesNotMatchBirthAnchor,
  UnexpectedPrePublicationState,
  MetadataNotExact,
  InitialBehaviorAlreadyResolved,
  CurrentBehaviorContextAlreadyResolved,
  BirthTaskTableNotEmpty,
  PendingComponentCustodyUnavailable,
  PendingComponentCustodyMismatch,
  SelectedComponentCustodyAlreadyPresent,
  DeathComponentCustodyAlreadyPresent,
  UnexpectedActorCommonAxis,
  UnexpectedSubARuntime,
  UnexpectedSubHRuntime,
  UnexpectedActorAnimationRuntime,
  CanonicalFreshContextUnavailable,
};

// A preflight failure; the two words carry the payload of the kinds that
// have one (expected and actual).
struct PreflightError {
  PreflightErrorKind kind = PreflightErrorKind::EntityInactive;
  std::uint64_t expected = 0;
  std::uint64_t actual = 0;
  friend constexpr bool operator==(const PreflightError&, const PreflightError&) = default;
};

struct OrdinaryType9SelectedInitializerPublication;

struct OrdinaryType9SelectedInitializerPreflight {
  entity_behavior::BehaviorContextRuntime context;
  entity_behavior::BehaviorSelection selection;

  // Takes the birth custody out of the person, resolves its initial
  // behaviour, installs the context and recomputes its state words.
  OrdinaryType9SelectedInitializerPublication publish(entity::Entity& entity) const;
};

struct OrdinaryType9SelectedInitializerPublication {
  entity_behavior::BehaviorContextRuntime context;
  entity_behavior::BehaviorSelection selection;
  entity::OrdinaryType9PendingInitialSelection taken_custody;
};

// Reads and changes nothing.
std::expected<OrdinaryType9SelectedInitializerPreflight, PreflightError>
preflight_fresh_level1_type9_selected_initializer(const entity::Entity& entity,
                                                  const OrdinaryType9InitialSelection& selection,
                                                  const entity::EntityTypeRuntimeMetadata& metadata);

}  // namespace qel_game::ordinary_type9_selected_initializer
