#pragma once

// What a wandering person's production owner holds of the root it runs: the
// publication of the root a root application made (proved again on every
// later frame), and the completion a root transition leaves in the
// adapter's slot for the tick to install.

#include <cstdint>
#include <optional>
#include <variant>

#include "qel_game/actors/entity.hpp"
#include "qel_game/families/common/actor_task_dispatcher/visitor.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_attract_attention_predecessor.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_wander_application.hpp"

namespace qel_game::ordinary_type9_wander_production {

using ordinary_type9_root_wander_application::OrdinaryType9RootWanderEntityFacts;
using ordinary_type9_root_wander_application::OrdinaryType9RootWanderPublicationOwner;
using ordinary_type9_root_wander_application::OrdinaryType9WanderConstructorEvidence;
using ordinary_type9_root_wander_application::OrdinaryType9WanderInitializerFailure;

// Whether a person's drive `now` is the one `recorded`: the same phase, the
// same multiplier and scale, and the same drawn speed while constructed
// (phase 0; an unconstructed drive's speed does not count).
bool same_recorded_drive(const entity::SubAPropulsionRuntime& recorded, const entity::SubAPropulsionRuntime& now);

// The facts of a person whose root initializer failed: it then runs no task
// at all, and its publication holds while nothing of it changes. Every root
// owner's fallback record (the Wander, Go To Job and Run Away owners', and
// the Attract Attention owner's) keeps them and proves the person by them.
struct OrdinaryType9InitializerFallbackPublication {
  // The root whose initializer fell back: every root's fallback but
  // Wander's records the person's axis words, and the Attract Attention
  // root's its animation too.
  enum class Root : std::uint8_t { Wander, GoToJob, RunAway, AttractAttention };

  std::uint32_t entity_id = 0;
  entity_collision_state::RetailOptional<entity_behavior::BehaviorSelection> behavior_program;
  entity_behavior::BehaviorContextRuntime context;
  entity::OrdinaryType9PendingInitialSelection selected_components{};
  entity::OrdinaryType9SelectedRuntimeKind selected_kind =
      entity::OrdinaryType9SelectedRuntimeKind::InitializerFailureFallbackPublished;
  entity::SubAPropulsionRuntime sub_a{};
  std::optional<entity_collision_state::CommonAxisDescriptor> actor_common_axis;
  std::optional<actor_animation::ActorAnimationController> animation;
  // The behaviour bits the fallback forced off: known and clear.
  std::uint32_t state_mask = entity::state_bit::BEHAVIOR_ENABLE;
  std::uint32_t state_value = 0;

  // The person as `root`'s fallback left it. It must still hold what the
  // publication records (its context, selected components, axis but for a
  // Wander root, drive, and for an Attract Attention root its animation);
  // anything missing stops the program, naming it.
  static OrdinaryType9InitializerFallbackPublication of(const entity::Entity& person, Root root);
  // The person is still as published: its id, live with neither a birth nor
  // a death component, its program, context, selected components and their
  // kind, the axis words when recorded (known and the same), its drive
  // (resolved; the same phase, multiplier and scale, and the same speed while
  // resolved), the animation when recorded, the forced-off bits, and no task
  // with a state in any slot.
  bool authenticates(const entity::Entity& person) const;
  friend bool operator==(const OrdinaryType9InitializerFallbackPublication&,
                         const OrdinaryType9InitializerFallbackPublication&) = default;
};

// An Attract Attention root that a transition of a Wander or Go To Job
// owner published and that owner goes on driving: the person as published,
// and the Candidate record its Candidate and Cue tasks are served against.
// Each frame the owner's own pass runs proves the person against it again
// and takes in what that pass may change.
struct OrdinaryType9AttractAttentionRootPublication {
  ordinary_type9_attract_attention_predecessor::OrdinaryType9RootAttractAttentionPublicationAuth published{};
  actor_task_dispatcher::OrdinaryType9AttractAttentionCandidateOwner candidate{};

  // The person as it stands now; none when a part the record keeps is missing.
  static std::optional<OrdinaryType9AttractAttentionRootPublication> of(const entity::Entity& person) {
    auto published =
        ordinary_type9_attract_attention_predecessor::OrdinaryType9RootAttractAttentionPublicationAuth::of(person);
    if (!published) return std::nullopt;
    return OrdinaryType9AttractAttentionRootPublication{
        std::move(*published), ordinary_type9_attract_attention_predecessor::issued_candidate_record(person)};
  }
  bool authenticates(const entity::Entity& person) const { return published.authenticates_publication(person); }
  bool refresh_after_owned_dispatch(const entity::Entity& person) {
    return published.refresh_after_owned_dispatch(person);
  }
  friend bool operator==(const OrdinaryType9AttractAttentionRootPublication&,
                         const OrdinaryType9AttractAttentionRootPublication&) = default;
};

// The publication of the root the person runs now. The Go To Job and Run
// Away roots publish through their own applications.
struct OrdinaryType9WanderRootPublication {
  std::variant<OrdinaryType9RootWanderPublicationOwner, OrdinaryType9InitializerFallbackPublication,
               OrdinaryType9AttractAttentionRootPublication>
      root;

  bool authenticates(const entity::Entity& person) const;
  // The Attract Attention root the owner drives, when it is that one.
  OrdinaryType9AttractAttentionRootPublication* attract_attention() {
    return std::get_if<OrdinaryType9AttractAttentionRootPublication>(&root);
  }
  const OrdinaryType9AttractAttentionRootPublication* attract_attention() const {
    return std::get_if<OrdinaryType9AttractAttentionRootPublication>(&root);
  }
  friend bool operator==(const OrdinaryType9WanderRootPublication&, const OrdinaryType9WanderRootPublication&) = default;
};

// The Attract Attention target route a dispatcher hook published in the pass.
struct OrdinaryType9TargetRoutePublication {
  std::uint32_t target_id = 0;
  friend constexpr bool operator==(const OrdinaryType9TargetRoutePublication&,
                                   const OrdinaryType9TargetRoutePublication&) = default;
};

}  // namespace qel_game::ordinary_type9_wander_production
