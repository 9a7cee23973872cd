#pragma once

// What a type-123 person keeps in its entity once it is born: its birth and
// relation record, which the scheduler checks its owner against, and the
// shapes of task graph it shows. Its Sub-D words, owner record and steering
// cache are the ones the four-choice persons keep.

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/actors/actor_task_owner.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/families/native_type86/type86_runtime.hpp"
#include "qel_game/scheduler/owners/actor_lease.hpp"

namespace qel_game::native_type123 {

// The birth and relation record of a type-123 person, absent until its
// birth's last step.
struct NativeType123Runtime {
  ActorLease allocation{};
  std::uint32_t entity_id = 0;
  std::optional<std::uint64_t> spawn_index;
  std::array<std::uint16_t, 3> anchor_raw{};
  std::array<std::optional<std::uint16_t>, 4> model_slots{};
  std::uint8_t sub_d_seed = 0;
  actor_task_owner::ActorTaskId birth_task_id = 0;
  entity_behavior::BehaviorContextRuntime birth_context;
  bool birth_pending = false;
  std::optional<native_type86::RelationGraphPublication> relation_graph;
  friend bool operator==(const NativeType123Runtime&, const NativeType123Runtime&) = default;
};

// The shape of task graph a type-123 person shows.
enum class TaskKind : std::uint8_t {
  AttractAcquiring = 0,
  AttractTarget = 1,
  Wander = 2,
  Exploding = 3,
  Carried = 4,
};

// What a type-123 person shows the scheduler: its behaviour context, its
// Primary task and the graph's kind.
struct Type123PublishedGraph {
  entity_behavior::BehaviorContextRuntime context;
  actor_task_owner::ActorTaskId task_id = 0;
  TaskKind kind = TaskKind::Wander;
  friend bool operator==(const Type123PublishedGraph&, const Type123PublishedGraph&) = default;
};

}  // namespace qel_game::native_type123
