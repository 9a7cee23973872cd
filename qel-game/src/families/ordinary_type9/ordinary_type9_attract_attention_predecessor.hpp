#pragma once

// What stands behind a person's Attract Attention root: the record of the
// person as its root was published, which later frames check the person
// against (and which the owner rewrites after its own dispatches), and the
// check that a person's graph is the Attract Attention root a predecessor
// claims it runs.

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/actors/entity.hpp"
#include "qel_game/families/common/actor_task_dispatcher/visitor.hpp"
#include "qel_game/families/ordinary_type9/attract_attention.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9.hpp"

namespace qel_game::ordinary_type9_attract_attention_predecessor {

// The person's task slots as visits, Primary first; none for an empty slot.
using TaskVisits = std::array<std::optional<actor_task_owner::ActorTaskVisit>, 3>;
TaskVisits slot_visits(const entity::ActorTasks& tasks);

// The person as a candidate query sees it, from the live entity.
intro2_type9::Candidate live_owner_snapshot(const entity::Entity& person);

struct OrdinaryType9RootAttractAttentionPublicationAuth {
  intro2_type9::Candidate owner_snapshot{};  // with the attached-entity relation
  std::array<std::optional<std::uint16_t>, 4> model_slots{};
  std::optional<std::uint16_t> active_model;
  entity_collision_state::RetailOptional<entity_behavior::BehaviorSelection> initial_behavior{};
  entity_behavior::BehaviorContextRuntime context{};
  entity::OrdinaryType9PendingInitialSelection selected_components{};
  entity::OrdinaryType9SelectedRuntimeKind selected_kind = entity::OrdinaryType9SelectedRuntimeKind::AttractAttentionPublished;
  entity_collision_state::CommonAxisDescriptor actor_common_axis{};
  entity::SubAPropulsionRuntime sub_a{};
  actor_animation::ActorAnimationController actor_animation{};
  TaskVisits task_visits{};
  attract_attention::TaskStates task_states{};

  // The record of the person as it stands now; none when a part the record
  // keeps is missing.
  static std::optional<OrdinaryType9RootAttractAttentionPublicationAuth> of(const entity::Entity& person);

  // The person is still exactly as published.
  bool authenticates_publication(const entity::Entity& person) const;
  // After the owner's own dispatch: accepts what a dispatch may change (the
  // position and flags, the tasks and their states, the drive, the
  // animation, a Candidate's mark on the axis) and rewrites the record;
  // false, and the record unchanged, when anything else changed.
  bool refresh_after_owned_dispatch(const entity::Entity& person);

  friend bool operator==(const OrdinaryType9RootAttractAttentionPublicationAuth&,
                         const OrdinaryType9RootAttractAttentionPublicationAuth&) = default;
};

// The Candidate record an owner serves the person's Attract Attention
// Candidate and Cue against, issued from the person's live graph as a fresh
// build gives it: pending, the two tasks' visits, the root's search and the
// context words as they stand.
actor_task_dispatcher::OrdinaryType9AttractAttentionCandidateOwner issued_candidate_record(
    const entity::Entity& person);

// How a predecessor's graph compares with the Attract Attention root.
enum class AttractAttentionPredecessorMatch : std::uint8_t { ContextMismatch, GraphMismatch, Match };
AttractAttentionPredecessorMatch authenticate_ordinary_type9_attract_attention_predecessor(
    const entity::ActorTasks& tasks, const entity_behavior::BehaviorContextRuntime& context,
    entity::OrdinaryType9SelectedRuntimeKind kind);

}  // namespace qel_game::ordinary_type9_attract_attention_predecessor
