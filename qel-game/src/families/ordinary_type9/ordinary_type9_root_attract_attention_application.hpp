#pragma once

// A person's root task becomes Attract Attention. The reselection's plan is
// checked against the person as the caller saw it (nothing changes unless
// every check passes); then the plan's context replaces the person's, the
// Attract transaction installs the Candidate (odd parity), the Cue and the
// local wander, and the owners of the new graph and the record of the
// published person are handed back.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include "qel_game/actors/entity.hpp"
#include "qel_game/families/ordinary_type9/attract_attention.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_attract_attention_initializer.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_attract_attention_predecessor.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_reselection.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_wander_application.hpp"

namespace qel_game::ordinary_type9_root_attract_attention_application {

using ordinary_type9_root_reselection::OrdinaryType9RootReselectionPlan;
using ordinary_type9_root_wander_application::ExpectedTaskVisits;
using ordinary_type9_root_wander_application::OrdinaryType9RootWanderEntityFacts;
using ordinary_type9_root_wander_application::OrdinaryType9RootWanderPredecessorParts;
namespace initializer = ordinary_type9_attract_attention_initializer;

// The root the person runs before the application.
enum class OrdinaryType9RootPredecessorKind : std::uint8_t { Carried, RunAway, AttractAttention, Wander, GoToJob };
// The predecessor a person's selected kind stands for (the fallback root
// counts as carried, and is refused as such).
OrdinaryType9RootPredecessorKind predecessor_kind_of(entity::OrdinaryType9SelectedRuntimeKind kind);

enum class OrdinaryType9RootAttractAttentionPreflightErrorKind : std::uint8_t {
  EntityInactive,
  MetadataNotExact,
  EntityTypeMismatch,
  ModelSlotsMismatch,
  ActiveModelMismatch,
  ActiveModelSlotUnresolvedOrDying,
  PendingInitialSelectionStillPresent,
  DeathComponentCustodyPresent,
  OwnerSnapshotChanged,
  CurrentContextUnresolved,
  CurrentContextAbsent,
  CurrentContextChanged,
  ContextWordsUnresolved,
  SelectedComponentRuntimeUnavailable,
  UnsupportedSelectedComponentKind,
  PredecessorContextDoesNotMatchSelectedKind,
  PredecessorTaskVisitsChanged,
  PredecessorTaskGraphMismatch,
  ActorCommonAxisUnresolved,
  PredecessorActorCommonAxisChanged,
  SubARuntimeUnavailable,
  PredecessorSubAChanged,
  ActorAnimationRuntimeUnavailable,
  PredecessorAnimationChanged,
  SelectionIsNotCanonicalAttractAttention,
  ReplacementContextIsNotCanonicalAttractAttention,
};
struct OrdinaryType9RootAttractAttentionPreflightError {
  OrdinaryType9RootAttractAttentionPreflightErrorKind kind =
      OrdinaryType9RootAttractAttentionPreflightErrorKind::EntityInactive;
  std::uint32_t actual = 0;  // the type, the active model or the selected kind
  std::array<std::optional<std::uint16_t>, 4> model_slots{};
  std::optional<intro2_type9::Candidate> expected_snapshot, actual_snapshot;
  std::optional<entity_collision_state::CommonAxisDescriptor> expected_axis, actual_axis;
  std::optional<entity::SubAPropulsionRuntime> expected_sub_a, actual_sub_a;
  std::optional<actor_animation::ActorAnimationController> expected_animation, actual_animation;
  friend bool operator==(const OrdinaryType9RootAttractAttentionPreflightError&,
                         const OrdinaryType9RootAttractAttentionPreflightError&) = default;
};

// What the caller saw of the person when it planned.
struct OrdinaryType9AttractAttentionPredecessorEvidence {
  ExpectedTaskVisits task_visits{};
  entity_collision_state::CommonAxisDescriptor actor_common_axis{};
  entity::SubAPropulsionRuntime sub_a{};
  actor_animation::ActorAnimationController animation{};
  OrdinaryType9RootPredecessorKind kind = OrdinaryType9RootPredecessorKind::Wander;

  // The evidence of a person as it stands.
  static std::optional<OrdinaryType9AttractAttentionPredecessorEvidence> of(const entity::Entity& person,
                                                                           OrdinaryType9RootPredecessorKind kind);
};

struct OrdinaryType9RootAttractAttentionPreflightedPlan {
  entity_behavior::BehaviorContextRuntime predecessor_context;
  entity_collision_state::CommonAxisDescriptor actor_common_axis{};
  std::int16_t target_speed_base_raw = 0;
};

struct OrdinaryType9RootAttractAttentionApplicationFailure {
  OrdinaryType9RootReselectionPlan plan;
  OrdinaryType9RootAttractAttentionPreflightError error;
};
struct OrdinaryType9RootAttractAttentionPublished {
  ordinary_type9_attract_attention_predecessor::OrdinaryType9RootAttractAttentionPublicationAuth publication;
  std::optional<attract_attention::OrdinaryType9AttractAttentionCandidateOwner> candidate;
  attract_attention::OrdinaryType9AttractAttentionCueOwner cue;
  initializer::OrdinaryType9AttractAttentionCommittedEffects effects;
};
struct OrdinaryType9RootAttractAttentionInitializerFallbackPublished {
  initializer::OrdinaryType9AttractAttentionCommittedEffects effects;
  initializer::OrdinaryType9AttractAttentionInitializerFailure failure;
};
using OrdinaryType9RootAttractAttentionApplicationOutcome =
    std::variant<OrdinaryType9RootAttractAttentionPublished, OrdinaryType9RootAttractAttentionInitializerFallbackPublished,
                 OrdinaryType9RootAttractAttentionApplicationFailure>;

enum class PredecessorGraphError : std::uint8_t { ContextDoesNotMatchSelectedKind, TaskGraphMismatch };
std::expected<void, PredecessorGraphError> preflight_predecessor_graph(const entity::ActorTasks& tasks,
                                                                       const entity_behavior::BehaviorContextRuntime& context,
                                                                       entity::OrdinaryType9SelectedRuntimeKind kind,
                                                                       OrdinaryType9RootPredecessorKind predecessor);

std::expected<void, OrdinaryType9RootAttractAttentionPreflightError> preflight_root_attract_attention_plan(
    const OrdinaryType9RootReselectionPlan& plan);

// Reads and changes nothing.
std::expected<OrdinaryType9RootAttractAttentionPreflightedPlan, OrdinaryType9RootAttractAttentionPreflightError>
preflight_root_attract_attention_parts(const OrdinaryType9RootWanderEntityFacts& facts,
                                       const entity::EntityTypeRuntimeMetadata& metadata,
                                       const OrdinaryType9RootReselectionPlan& plan,
                                       const OrdinaryType9AttractAttentionPredecessorEvidence& evidence,
                                       const OrdinaryType9RootWanderPredecessorParts& parts);

// The whole person; every setup is prepared, so a passed preflight always
// publishes. The text goes to `delivery`; the Cue's sound is only recorded.
OrdinaryType9RootAttractAttentionApplicationOutcome apply_ordinary_type9_root_attract_attention_from_predecessor(
    entity::Entity& person, const entity::EntityTypeRuntimeMetadata& metadata, OrdinaryType9RootReselectionPlan plan,
    const OrdinaryType9AttractAttentionPredecessorEvidence& evidence, qel_formats::world_random::WorldRandom& random,
    initializer::AttractAttentionDelivery& delivery);

// The person's parts, already lent apart by the caller; the words are drawn
// through `random`, and `veto` may refuse a setup (the person then runs the
// fallback root).
OrdinaryType9RootAttractAttentionApplicationOutcome apply_ordinary_type9_root_attract_attention_from_predecessor_parts(
    const OrdinaryType9RootWanderEntityFacts& facts, const entity::EntityTypeRuntimeMetadata& metadata,
    OrdinaryType9RootReselectionPlan plan, const OrdinaryType9AttractAttentionPredecessorEvidence& evidence,
    OrdinaryType9RootWanderPredecessorParts parts, initializer::RandomCell& random,
    initializer::AttractAttentionDelivery& delivery, initializer::SetupVeto veto = initializer::vetoes_nothing);

}  // namespace qel_game::ordinary_type9_root_attract_attention_application
