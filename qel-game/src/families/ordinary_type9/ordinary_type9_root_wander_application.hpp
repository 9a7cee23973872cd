#pragma once

// A person's root task becomes Wander: the plan of a root transition is
// checked against the person and its task graph (nothing changes unless
// every check passes), then the Wander task takes the Primary slot, the
// person's behaviour context becomes the canonical Wander context, its
// Sub-A target speed is drawn anew and its selected component is marked as
// wandering. The publication owner it returns lets later frames prove that
// the person still runs exactly that Wander root.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_reselection.hpp"
#include "qel_game/scheduler/task_states/ordinary_type9_wander_task_state.hpp"

namespace qel_game::ordinary_type9_root_wander_application {

using ordinary_type9_root_reselection::OrdinaryType9RootReselectionPlan;

// The people's model, in every slot of a person.
inline constexpr std::uint16_t WANDER_PERSON_MODEL = 558;
// The state-word bits a Wander publication holds known: motion enabled
// (set) and motion frozen (clear).
inline constexpr std::uint32_t WANDER_STATE_MASK = 0x08040000;
inline constexpr std::uint32_t WANDER_STATE_VALUE = 0x40000;

// A plain snapshot of the person, taken before a root application.
struct OrdinaryType9RootWanderEntityFacts {
  std::array<std::optional<std::uint16_t>, 4> model_slots{};
  std::optional<std::uint16_t> active_model;
  std::uint32_t entity_id = 0;
  std::uint32_t entity_type = 0;
  std::uint32_t capability_flags = 0;
  std::uint32_t position_xy = 0;  // raw x low, raw y high
  std::uint16_t position_z = 0;
  bool live = false;
  bool pending_initial_selection_present = false;
  bool death_component_present = false;
  entity_collision_state::RetailOptional<entity_behavior::BehaviorSelection> initial_behavior{};
  entity_collision_state::RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor> actor_common_axis{};

  static OrdinaryType9RootWanderEntityFacts from_entity(const entity::Entity& person);
  std::uint64_t position_raw() const { return std::uint64_t{position_xy} | std::uint64_t{position_z} << 32; }
  friend constexpr bool operator==(const OrdinaryType9RootWanderEntityFacts&,
                                   const OrdinaryType9RootWanderEntityFacts&) = default;
};

// A predecessor task the plan was made against: its id and slot (0 to 2), or
// slot 3 for an empty slot.
struct ExpectedTaskVisit {
  actor_task_owner::ActorTaskId task_id = 0;
  std::uint64_t slot_index = 3;
  friend constexpr bool operator==(const ExpectedTaskVisit&, const ExpectedTaskVisit&) = default;
};
using ExpectedTaskVisits = std::array<ExpectedTaskVisit, 3>;
// The person's three slots as visits, Primary first.
ExpectedTaskVisits task_visits_of(const entity::ActorTasks& tasks);

// The pieces of the person a root application changes, lent apart.
struct OrdinaryType9RootWanderPredecessorParts {
  entity_collision_state::RetailOptional<actor_animation::ActorAnimationController>& animation;
  entity_collision_state::RetailStateWord& state_word;
  entity_collision_state::RetailOptional<std::uint32_t>& attached_entity;
  entity::ActorTasks& tasks;
  std::optional<entity::OrdinaryType9PendingInitialSelection>& selected_components;
  decltype(entity::Entity::type9_selected_runtime_kind)& selected_kind;
  entity_collision_state::RetailOptional<entity::SubAPropulsionRuntime>& sub_a;
  entity_behavior::BehaviorContextHolder& context;

  static OrdinaryType9RootWanderPredecessorParts of(entity::Entity& person);
};

// The person as a candidate query sees it, from the snapshot and the parts.
intro2_type9::Candidate owner_snapshot_of(const OrdinaryType9RootWanderEntityFacts& facts,
                                          const OrdinaryType9RootWanderPredecessorParts& parts);
// The slots still hold the expected tasks, each held, alive and not in a visit.
bool task_visits_hold(const entity::ActorTasks& tasks, const ExpectedTaskVisits& visits);

enum class OrdinaryType9RootWanderPreflightErrorKind : std::uint8_t {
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
  SubARuntimeUnavailable,
  SelectionIsNotCanonicalWander,
  ReplacementContextIsNotCanonicalWander,
};

struct OrdinaryType9RootWanderPreflightError {
  OrdinaryType9RootWanderPreflightErrorKind kind = OrdinaryType9RootWanderPreflightErrorKind::EntityInactive;
  std::uint32_t value = 0;  // the type, the active model or the kind the error names
  std::array<std::optional<std::uint16_t>, 4> model_slots{};
  std::optional<intro2_type9::Candidate> expected_snapshot, actual_snapshot;
  friend constexpr bool operator==(const OrdinaryType9RootWanderPreflightError&,
                                   const OrdinaryType9RootWanderPreflightError&) = default;
};

struct OrdinaryType9RootWanderApplicationFailure {
  OrdinaryType9RootReselectionPlan plan;
  OrdinaryType9RootWanderPreflightError error;
};

struct OrdinaryType9WanderConstructorEvidence {
  std::int32_t sub_a_target_speed_raw = 0;
  std::uint16_t random_sample_low16 = 0;
  friend constexpr bool operator==(const OrdinaryType9WanderConstructorEvidence&,
                                   const OrdinaryType9WanderConstructorEvidence&) = default;
};

// What later frames prove the published Wander root against.
struct OrdinaryType9RootWanderPublicationOwner {
  entity_behavior::BehaviorContextRuntime published_context;
  entity::SubAPropulsionRuntime sub_a{};
  entity::OrdinaryType9PendingInitialSelection selected_components{};
  entity::OrdinaryType9SelectedRuntimeKind selected_kind = entity::OrdinaryType9SelectedRuntimeKind::WanderNearPublished;
  actor_task_owner::ActorTaskId primary_task_id = 0;
  std::uint8_t tag = 0;
  OrdinaryType9WanderTaskState wander{};
  std::uint32_t entity_id = 0;
  std::uint32_t state_mask = WANDER_STATE_MASK;
  std::uint32_t state_value = WANDER_STATE_VALUE;

  bool authenticates_publication(const entity::Entity& person) const;
  friend bool operator==(const OrdinaryType9RootWanderPublicationOwner&,
                         const OrdinaryType9RootWanderPublicationOwner&) = default;
};

// An allocation the check refused: the suffix list entry (0 to 2) and its slot.
struct OrdinaryType9WanderInitializerFailure {
  std::uint8_t entry = 0;
  actor_task_owner::ActorTaskSlot slot = actor_task_owner::ActorTaskSlot::Primary;
  friend constexpr bool operator==(const OrdinaryType9WanderInitializerFailure&,
                                   const OrdinaryType9WanderInitializerFailure&) = default;
};

struct OrdinaryType9RootWanderPublished {
  OrdinaryType9RootWanderPublicationOwner owner;
  OrdinaryType9WanderConstructorEvidence evidence;
};
using OrdinaryType9RootWanderOutcome = std::variant<OrdinaryType9RootWanderPublished, OrdinaryType9WanderInitializerFailure>;

// Asked with the suffix word of each task about to be installed; true
// refuses the allocation. Every check this system builds grants.
using AllocationCheck = bool (*)(std::uint64_t suffix_word);
inline bool grants_every_allocation(std::uint64_t) { return false; }

// The plan chose the class's canonical program at `choice_index` by
// weighted selection, with that initializer identity.
bool root_selection_is_canonical(const OrdinaryType9RootReselectionPlan& plan, std::uint32_t class_id,
                                 ordinary_type9_initial_selection::OrdinaryType9InitializerKind identity,
                                 std::uint64_t choice_index);
// The plan's replacement context is the class's own, keeping the target
// handle and the auxiliary word of the context it replaces.
bool replacement_context_is_canonical(const OrdinaryType9RootReselectionPlan& plan, std::uint32_t class_id);

std::expected<void, OrdinaryType9RootWanderPreflightError> preflight_root_wander_plan(
    const OrdinaryType9RootReselectionPlan& plan);
std::expected<void, OrdinaryType9RootWanderPreflightError> preflight_root_wander(
    const entity::Entity& person, const entity::EntityTypeRuntimeMetadata& metadata,
    const OrdinaryType9RootReselectionPlan& plan, const ExpectedTaskVisits& visits);
// What a root application replaces: 0 a carried person being released,
// then the four roots.
enum class OrdinaryType9RootPredecessorKind : std::uint8_t { Carrying, RunAway, GoToJob, Wander, AttractAttention };
// The selected component kinds a predecessor of that kind publishes.
bool selected_kind_fits(OrdinaryType9RootPredecessorKind predecessor, entity::OrdinaryType9SelectedRuntimeKind kind);

// The checks every root application makes of the person and its
// predecessor before its own, in their order: the animation a retired Cue
// needs, the person, its snapshot and context as the plan saw them, its
// selected kind (fitting `predecessor` when given), the task visits and the
// predecessor's graph. Errors in the Wander application's names, which the
// other applications share up to the graph.
std::expected<void, OrdinaryType9RootWanderPreflightError> preflight_root_predecessor_parts(
    const OrdinaryType9RootWanderEntityFacts& facts, const entity::EntityTypeRuntimeMetadata& metadata,
    const OrdinaryType9RootReselectionPlan& plan, const ExpectedTaskVisits& visits,
    const OrdinaryType9RootWanderPredecessorParts& parts, std::optional<OrdinaryType9RootPredecessorKind> predecessor);
std::expected<void, OrdinaryType9RootWanderPreflightError> preflight_root_wander_parts(
    const OrdinaryType9RootWanderEntityFacts& facts, const entity::EntityTypeRuntimeMetadata& metadata,
    const OrdinaryType9RootReselectionPlan& plan, const ExpectedTaskVisits& visits,
    const OrdinaryType9RootWanderPredecessorParts& parts);

// The animation controller is there and carries the descriptor the type's
// metadata names.
bool animation_matches_metadata(
    const entity_collision_state::RetailOptional<actor_animation::ActorAnimationController>& animation,
    const entity::EntityTypeRuntimeMetadata& metadata);

// The context a person falls back to when its root's setup is refused: no
// program and no style, keeping the target handle and the auxiliary word.
entity_behavior::BehaviorContextRuntime initializer_failure_fallback_context(entity_behavior::BehaviorContextRuntime context);

bool cue_retirement_animation_available(
    const entity::ActorTasks& tasks,
    const entity_collision_state::RetailOptional<actor_animation::ActorAnimationController>& animation,
    const entity::EntityTypeRuntimeMetadata& metadata);

std::expected<OrdinaryType9RootWanderPublished, OrdinaryType9RootWanderApplicationFailure>
apply_ordinary_type9_root_wander(entity::Entity& person, const entity::EntityTypeRuntimeMetadata& metadata,
                                 OrdinaryType9RootReselectionPlan plan, const ExpectedTaskVisits& visits,
                                 qel_formats::world_random::WorldRandom& random);

std::expected<OrdinaryType9RootWanderOutcome, OrdinaryType9RootWanderApplicationFailure>
apply_ordinary_type9_root_wander_parts(const OrdinaryType9RootWanderEntityFacts& facts,
                                       const entity::EntityTypeRuntimeMetadata& metadata,
                                       OrdinaryType9RootReselectionPlan plan, const ExpectedTaskVisits& visits,
                                       OrdinaryType9RootWanderPredecessorParts parts, AllocationCheck check,
                                       qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::ordinary_type9_root_wander_application
