#pragma once

// A person's root task becomes Run Away: the plan of a root transition is
// checked against the person and its predecessor (nothing changes unless
// every check passes), then the person takes the canonical Run Away context
// and the B6C0 set-up: a target acquisition in Secondary and a short wander
// in Primary. The publication owner it returns lets later frames, and the
// flight's hand-off, prove that the person still runs exactly that root.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_wander_application.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_run_away_initializer.hpp"

namespace qel_game::ordinary_type9_root_run_away_application {

using entity_collision_state::CommonAxisDescriptor;
using ordinary_type9_root_wander_application::ExpectedTaskVisits;
using ordinary_type9_root_wander_application::OrdinaryType9RootPredecessorKind;
using ordinary_type9_root_wander_application::OrdinaryType9RootReselectionPlan;
using ordinary_type9_root_wander_application::OrdinaryType9RootWanderEntityFacts;
using ordinary_type9_run_away_initializer::ConstructorsByPhase;
using ordinary_type9_run_away_initializer::OrdinaryType9RunAwayInitializerFailure;

enum class OrdinaryType9RootRunAwayPreflightErrorKind : std::uint8_t {
  EntityInactive,
  MetadataNotExact,
  ActorAnimationRuntimeUnavailable,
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
  SelectedComponentRuntimeUnavailable,
  UnsupportedSelectedComponentKind,
  PredecessorContextDoesNotMatchSelectedKind,
  PredecessorTaskVisitsChanged,
  PredecessorTaskGraphMismatch,
  ActorCommonAxisUnresolved,
  PredecessorActorCommonAxisChanged,
  SubARuntimeUnavailable,
  PredecessorSubAChanged,
  SelectionIsNotCanonicalRunAway,
  ReplacementContextIsNotCanonicalRunAway,
};

struct OrdinaryType9RootRunAwayPreflightError {
  OrdinaryType9RootRunAwayPreflightErrorKind kind = OrdinaryType9RootRunAwayPreflightErrorKind::EntityInactive;
  // The shared checks' payload: the type, the model, the slots, the snapshots.
  ordinary_type9_root_wander_application::OrdinaryType9RootWanderPreflightError shared{};
  std::optional<CommonAxisDescriptor> expected_axis, actual_axis;
  std::optional<entity::SubAPropulsionRuntime> expected_sub_a, actual_sub_a;
  friend bool operator==(const OrdinaryType9RootRunAwayPreflightError&, const OrdinaryType9RootRunAwayPreflightError&) = default;
};

struct OrdinaryType9RootRunAwayApplicationFailure {
  OrdinaryType9RootReselectionPlan plan;
  OrdinaryType9RootRunAwayPreflightError error;
};

// The root that is replaced, and the common axis it was seen with.
struct OrdinaryType9RunAwayPredecessor {
  OrdinaryType9RootPredecessorKind kind = OrdinaryType9RootPredecessorKind::Wander;
  CommonAxisDescriptor expected_axis{};
};

// The person's pieces the application changes, lent apart.
struct OrdinaryType9RootRunAwayPredecessorParts {
  ordinary_type9_root_wander_application::OrdinaryType9RootWanderPredecessorParts common;
  entity_collision_state::RetailRuntimeValue<CommonAxisDescriptor>& actor_common_axis;
  static OrdinaryType9RootRunAwayPredecessorParts of(entity::Entity& person);
};

// One published task of the graph, as its slot and state were published.
struct PublishedRunAwayTask {
  actor_task_owner::ActorTaskVisit visit{};
  actor_task_dispatcher::ActorTaskRuntime state{};
  friend bool operator==(const PublishedRunAwayTask&, const PublishedRunAwayTask&) = default;
};
struct RunAwayAcquiringGraph {
  PublishedRunAwayTask secondary, primary;
  friend bool operator==(const RunAwayAcquiringGraph&, const RunAwayAcquiringGraph&) = default;
};
struct RunAwayFleeingGraph {
  PublishedRunAwayTask primary;
  friend bool operator==(const RunAwayFleeingGraph&, const RunAwayFleeingGraph&) = default;
};

struct OrdinaryType9RootRunAwayPublicationOwner {
  std::uint32_t entity_id = 0;
  entity_behavior::BehaviorContextRuntime context;
  entity::OrdinaryType9PendingInitialSelection selected_components{};
  entity::OrdinaryType9SelectedRuntimeKind selected_kind = entity::OrdinaryType9SelectedRuntimeKind::RunAwayAcquiringPublished;
  entity_collision_state::RetailOptional<entity_behavior::BehaviorSelection> initial_behavior{};
  CommonAxisDescriptor actor_common_axis{};
  entity::SubAPropulsionRuntime sub_a{};
  std::uint32_t state_policy_mask = 0;
  std::uint32_t state_policy_bits = 0;
  std::variant<RunAwayAcquiringGraph, RunAwayFleeingGraph> graph;

  // The person is still what was published: its identity, custodies,
  // context, selected runtime, axis, drive and state policy, and its tasks.
  bool authenticates_publication(const entity::Entity& person) const;
  bool authenticates_common(const entity::Entity& person) const;
  // During the acquisition's own callback (the flight's hand-off): the
  // acquisition is inside its callback, the wander is not.
  bool authenticates_acquiring_handoff_parts(const entity::Entity& person) const;
  friend bool operator==(const OrdinaryType9RootRunAwayPublicationOwner&,
                         const OrdinaryType9RootRunAwayPublicationOwner&) = default;
};

struct OrdinaryType9RootRunAwayPublished {
  OrdinaryType9RootRunAwayPublicationOwner owner;
  ConstructorsByPhase constructors_by_phase{};
};
struct OrdinaryType9RootRunAwayInitializerFallbackPublished {
  ConstructorsByPhase constructors_by_phase{};
  OrdinaryType9RunAwayInitializerFailure failure{};
};
using OrdinaryType9RootRunAwayApplicationOutcome =
    std::variant<OrdinaryType9RootRunAwayPublished, OrdinaryType9RootRunAwayInitializerFallbackPublished>;
using OrdinaryType9RootRunAwayApplication =
    std::expected<OrdinaryType9RootRunAwayApplicationOutcome, OrdinaryType9RootRunAwayApplicationFailure>;

std::expected<void, OrdinaryType9RootRunAwayPreflightError> preflight_root_run_away_plan(
    const OrdinaryType9RootReselectionPlan& plan);
std::expected<void, OrdinaryType9RootRunAwayPreflightError> preflight_root_run_away_parts(
    const OrdinaryType9RootWanderEntityFacts& facts, const entity::EntityTypeRuntimeMetadata& metadata,
    const OrdinaryType9RootReselectionPlan& plan, const ExpectedTaskVisits& visits,
    const entity::SubAPropulsionRuntime& expected_sub_a, const OrdinaryType9RunAwayPredecessor& predecessor,
    const OrdinaryType9RootRunAwayPredecessorParts& parts);

// The whole person: every row allowed.
OrdinaryType9RootRunAwayApplication apply_ordinary_type9_root_run_away_from_predecessor(
    entity::Entity& person, const entity::EntityTypeRuntimeMetadata& metadata, OrdinaryType9RootReselectionPlan plan,
    const ExpectedTaskVisits& visits, const entity::SubAPropulsionRuntime& expected_sub_a,
    const OrdinaryType9RunAwayPredecessor& predecessor, qel_formats::world_random::WorldRandom& random);

// The person's parts, with the allocation check (none: every row allowed).
OrdinaryType9RootRunAwayApplication apply_ordinary_type9_root_run_away_from_predecessor_parts(
    const OrdinaryType9RootWanderEntityFacts& facts, const entity::EntityTypeRuntimeMetadata& metadata,
    OrdinaryType9RootReselectionPlan plan, const ExpectedTaskVisits& visits,
    const entity::SubAPropulsionRuntime& expected_sub_a, const OrdinaryType9RunAwayPredecessor& predecessor,
    OrdinaryType9RootRunAwayPredecessorParts parts, qel_formats::world_random::WorldRandom& random,
    ordinary_type9_run_away_initializer::B6C0AllocationCheck check = nullptr);

// The drive is the recorded one: its target speed (state and value), its
// direction and its scale.
bool same_sub_a(const entity::SubAPropulsionRuntime& a, const entity::SubAPropulsionRuntime& b);

}  // namespace qel_game::ordinary_type9_root_run_away_application
