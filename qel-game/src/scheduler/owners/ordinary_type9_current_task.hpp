#pragma once

// What a person's current task is, as the people's lifecycle hands it to the
// scheduler: the authority over its current task graph, the root publication
// of its root task, and the continuations that go along. The people's family
// completes these records; the scheduler moves them between owners.

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "qel_game/actors/actor_task_owner.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_behavior.hpp"

namespace qel_game {

namespace attract_attention {
struct OrdinaryType9AttractAttentionTargetRouteOwner;
}
namespace ordinary_type9_attract_attention_predecessor {
struct OrdinaryType9RootAttractAttentionPublicationAuth;
}

// The root task a root publication publishes.
enum class OrdinaryType9Root : std::uint8_t { Wander, RunAway, AttractAttention, GoToJob };

// The owners an Attract Attention root starts with: the person's Primary
// and Tertiary (cue) tasks, and, when it also searches for a candidate, its
// Secondary (candidate) task with the candidate owner's record of it.
struct OrdinaryType9AttractCandidateRecord {
  std::uint32_t entity_id = 0;
  std::uint64_t candidate_task_id = 0;
  friend constexpr bool operator==(const OrdinaryType9AttractCandidateRecord&,
                                   const OrdinaryType9AttractCandidateRecord&) = default;
};
struct OrdinaryType9AttractInitialOwners {
  std::uint32_t entity_id = 0;
  std::uint64_t primary_task_id = 0;
  std::uint64_t cue_task_id = 0;
  std::optional<std::uint64_t> candidate_task_id;  // none: the cue alone
  std::optional<OrdinaryType9AttractCandidateRecord> candidate;
  friend constexpr bool operator==(const OrdinaryType9AttractInitialOwners&,
                                   const OrdinaryType9AttractInitialOwners&) = default;
};

// The publication of a person's root task; an Attract Attention root
// carries its initial owners and the record of the person as published
// (shared, never changed: copies of a publication name the same record).
// Publications compare by what their records hold, not by which copy.
struct OrdinaryType9RootPublication {
  OrdinaryType9Root root = OrdinaryType9Root::Wander;
  std::optional<OrdinaryType9AttractInitialOwners> attract_initial_owners = std::nullopt;
  std::shared_ptr<const ordinary_type9_attract_attention_predecessor::OrdinaryType9RootAttractAttentionPublicationAuth>
      attract_publication = nullptr;
  friend bool operator==(const OrdinaryType9RootPublication&, const OrdinaryType9RootPublication&);
};

// A target route a root task hands on, with the owner of its route task
// (shared as the root publication's record is, and compared the same way).
struct OrdinaryType9TargetRoute {
  std::shared_ptr<const attract_attention::OrdinaryType9AttractAttentionTargetRouteOwner> owner = nullptr;
  friend bool operator==(const OrdinaryType9TargetRoute&, const OrdinaryType9TargetRoute&);
};

// How an Attract Attention goes on: it has completed, or it published again.
struct OrdinaryType9AttractCompleted {
  friend bool operator==(const OrdinaryType9AttractCompleted&, const OrdinaryType9AttractCompleted&) = default;
};
struct OrdinaryType9AttractPublication {
  OrdinaryType9RootPublication publication;
  friend bool operator==(const OrdinaryType9AttractPublication&, const OrdinaryType9AttractPublication&) = default;
};
using OrdinaryType9AttractContinuation = std::variant<OrdinaryType9AttractCompleted, OrdinaryType9AttractPublication>;

// A person's current task publication: its root publication or a target route.
using OrdinaryType9CurrentTaskPublication = std::variant<OrdinaryType9RootPublication, OrdinaryType9TargetRoute>;

// The authority over a person's current task graph. Continuations that an
// owner takes over are taken out of it.
struct OrdinaryType9CurrentTaskAuthority {
  std::uint32_t entity_id = 0;
  std::optional<entity_behavior::BehaviorContextRuntime> context;
  entity::OrdinaryType9SelectedRuntimeKind kind = entity::OrdinaryType9SelectedRuntimeKind::WanderNearPublished;
  actor_task_owner::ActorTaskVisits task_visits;
  std::optional<OrdinaryType9RootPublication> root_publication;
  std::optional<OrdinaryType9AttractContinuation> attract_continuation;
  std::optional<OrdinaryType9TargetRoute> target_route_continuation;
  // What identifies the person beside its id: its spawn index, its initial
  // behaviour and the anchor of its selected components (state << 48 | raw).
  std::optional<std::uint64_t> authored_spawn_index = std::nullopt;
  entity_collision_state::RetailOptional<entity_behavior::BehaviorSelection> initial_behavior = {};
  std::uint64_t anchor_raw = 0;
  // The job the Go To Job task in Primary walks to, when it names one.
  std::optional<std::uint32_t> go_to_job_target = std::nullopt;
  friend bool operator==(const OrdinaryType9CurrentTaskAuthority&, const OrdinaryType9CurrentTaskAuthority&) = default;
};

}  // namespace qel_game
