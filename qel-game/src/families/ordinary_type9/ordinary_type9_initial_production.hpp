#pragma once

// A newly born person's first root task: the weighted choice between Run
// Away, Attract Attention, Go To Job and Wander from what is near it, the
// proof that it is still fresh, and the setup of the chosen task graph.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_attract_attention_initializer.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_go_to_job_initializer.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_initial_selection.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_live.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_selected_initializer.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::ordinary_type9_initial_production {

using ordinary_type9_initial_selection::BirthProvenance;
using ordinary_type9_initial_selection::Candidate;
using ordinary_type9_initial_selection::OrdinaryType9InitialSelection;
using ordinary_type9_initial_selection::OrdinaryType9InitializerKind;

enum class SelectionErrorKind : std::uint8_t {
  UnsupportedAuthoredSpawnIndex,
  AdmissionDoesNotMatchSpawn,
  UnsupportedOwnerEntityType,
  UnsupportedActiveModel,
  OwnerCapabilityFlagsMismatch,
  OwnerPrePublicationStateMismatch,
  OwnerRecentRelationNotNull,
  AdmissionBirthAnchorUnavailable,
  OwnerPositionDoesNotMatchBirthAnchor,
  MetadataNotExact,
  ChoiceContract,
  UnsupportedInitializerIdentity,
  NearbySelection,
  WeightedSelection,
  WeightedSelectionReturnedNone,
};
struct SelectionError {
  SelectionErrorKind kind = SelectionErrorKind::MetadataNotExact;
  std::uint64_t expected = 0;  // the payload: the index, the expected seed, the class ...
  std::uint64_t actual = 0;
  std::optional<entity_behavior::BehaviorSelectionError> selection;
  std::optional<ordinary_type9_initial_selection::NearbySelectionFailure> nearby;
  friend bool operator==(const SelectionError&, const SelectionError&) = default;
};

// Why a chosen setup could not run.
// `SelectedTargetUnavailable` and `SelectedTargetIsZero` are the Go To Job
// plan's: no job near, or a job numbered 0; `GoToJobPlan` any other refusal
// of that plan (its evidence, its scan or the type's mover).
enum class SetupErrorKind : std::uint8_t {
  NotCanonical,
  EntityPreflight,
  SelectedTargetUnavailable,
  SelectedTargetIsZero,
  GoToJobPlan,
};
struct SetupError {
  SetupErrorKind kind = SetupErrorKind::NotCanonical;
  std::optional<ordinary_type9_selected_initializer::PreflightError> preflight;
  // A Go To Job's refusal as its preflight named it.
  std::optional<ordinary_type9_go_to_job_initializer::OrdinaryType9SelectedGoToJobPreflightError> go_to_job;
  friend bool operator==(const SetupError&, const SetupError&) = default;
};

enum class CompositionErrorKind : std::uint8_t {
  MissingActiveModel,
  WeightedSelection,
  Context,
  RunAway,
  AttractAttention,
  GoToJob,
  Wander,
};
struct CompositionError {
  CompositionErrorKind kind = CompositionErrorKind::MissingActiveModel;
  std::optional<SelectionError> selection;
  std::optional<ordinary_type9_selected_initializer::PreflightError> preflight;  // Context
  std::optional<SetupError> setup;
  friend bool operator==(const CompositionError&, const CompositionError&) = default;
};

// The evidence of one setup draw: its 16-bit word and the speed it gave.
struct ConstructorEvidence {
  std::uint16_t random_sample_low16 = 0;
  std::int32_t sub_a_target_speed_raw = 0;
  friend constexpr bool operator==(const ConstructorEvidence&, const ConstructorEvidence&) = default;
};

// The world effects an Attract Attention setup delivers, in order.
inline constexpr std::uint8_t RESOURCE_TEXT_COMMITTED = 0;
inline constexpr std::uint8_t POSITIONAL_SOUND_DELIVERED = 1;
// The text an Attract Attention setup shows, and for how long.
inline constexpr std::pair<std::uint32_t, std::uint32_t> ATTRACT_ATTENTION_TEXT{16, 240};

struct FreshLevel1Type9InitialProduction {
  entity::Entity entity;
  entity::FreshLevel1Type9InitialProductionOwner owner;
  ordinary_type9_initial_selection::OrdinaryType9SelectedEvidence selected;
  std::vector<ConstructorEvidence> constructors;  // in the order the setup drew them
  std::vector<std::pair<std::uint32_t, std::uint32_t>> resource_texts;  // text id, duration
  // A Wander's live owner, minted at its publication.
  std::optional<ordinary_type9_live::OrdinaryType9SelectedWanderLiveOwner> live_owner;
  // An Attract Attention setup's record and the owners its graph starts with.
  std::optional<ordinary_type9_attract_attention_initializer::OrdinaryType9AttractAttentionCommittedEffects>
      attract_effects;
  std::optional<ordinary_type9_attract_attention_initializer::AttractAttentionInitialOwners> attract_owners;
};

// Composes the person's first root. The positional sound of an Attract
// Attention setup goes to `effects` when given. With `lent_store`, the
// candidates are that store's whole entity list, not built: the store's lanes
// answer the scans, and the candidates a Go To Job walk may read are built
// alone.
std::expected<FreshLevel1Type9InitialProduction, CompositionError> compose_fresh_level1_type9_initial_production(
    entity::Entity entity, const BirthProvenance& provenance, const entity::EntityTypeRuntimeMetadata& metadata,
    std::span<const Candidate> candidates, qel_formats::world_random::WorldRandom& random,
    world_fx::WorldFx* effects = nullptr, const entity::EntityManager* lent_store = nullptr);

// The retained owner still describes this person: identity, chosen behaviour,
// custodies, and exactly the recorded tasks, each alive and runnable.
bool authenticates_retained_entity(const entity::FreshLevel1Type9InitialProductionOwner& owner,
                                   const entity::Entity& entity);

// An Attract Attention person's graph still evolves from its initial
// production: its identity, chosen behaviour and fresh context, the three
// (or two) tasks as published, standing still with its animation held, and
// its body basis, when `with_body_basis`, built from its angle words.
bool authenticates_evolving_initial_graph_parts(const entity::FreshLevel1Type9InitialProductionOwner& owner,
                                                const entity::Entity& entity,
                                                const entity::EntityTypeRuntimeMetadata& metadata,
                                                bool with_body_basis);

}  // namespace qel_game::ordinary_type9_initial_production
