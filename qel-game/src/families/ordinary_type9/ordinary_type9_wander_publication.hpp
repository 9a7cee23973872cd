#pragma once

// What a wandering person's production owner holds of the root it runs: the
// publication of the root a root application made (proved again on every
// later frame), and the completion a root transition leaves in the
// adapter's slot for the tick to install.

#include <cstdint>
#include <optional>
#include <variant>

#include "qel_game/actors/entity.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_wander_application.hpp"

namespace qel_game::ordinary_type9_wander_production {

using ordinary_type9_root_wander_application::OrdinaryType9RootWanderEntityFacts;
using ordinary_type9_root_wander_application::OrdinaryType9RootWanderPublicationOwner;
using ordinary_type9_root_wander_application::OrdinaryType9WanderConstructorEvidence;
using ordinary_type9_root_wander_application::OrdinaryType9WanderInitializerFailure;

// The facts of a person whose root initializer failed: it then runs no task
// at all, and its publication holds while nothing of it changes.
struct OrdinaryType9InitializerFallbackPublication {
  std::uint32_t entity_id = 0;
  entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime> context;
  entity::OrdinaryType9PendingInitialSelection selected_components{};
  entity::OrdinaryType9SelectedRuntimeKind selected_kind =
      entity::OrdinaryType9SelectedRuntimeKind::InitializerFailureFallbackPublished;
  entity::SubAPropulsionRuntime sub_a{};
  std::uint32_t state_mask = 0x00068000;
  std::uint32_t state_value = 0;

  bool authenticates(const entity::Entity& person) const;
  friend bool operator==(const OrdinaryType9InitializerFallbackPublication&,
                         const OrdinaryType9InitializerFallbackPublication&) = default;
};

// The publication of the root the person runs now. The Go To Job, Run Away
// and Attract Attention roots publish through their own applications.
struct OrdinaryType9WanderRootPublication {
  std::variant<OrdinaryType9RootWanderPublicationOwner, OrdinaryType9InitializerFallbackPublication> root;

  bool authenticates(const entity::Entity& person) const;
  friend bool operator==(const OrdinaryType9WanderRootPublication&, const OrdinaryType9WanderRootPublication&) = default;
};

// The Attract Attention target route a dispatcher hook published in the pass.
struct OrdinaryType9TargetRoutePublication {
  std::uint32_t target_id = 0;
  friend constexpr bool operator==(const OrdinaryType9TargetRoutePublication&,
                                   const OrdinaryType9TargetRoutePublication&) = default;
};

}  // namespace qel_game::ordinary_type9_wander_production
