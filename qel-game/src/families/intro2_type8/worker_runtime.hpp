#pragma once

// What a worker (types 8, 79, 90, 91 and 116) keeps about itself in its
// entity, written once at its birth, and the graph it shows the scheduler:
// the behaviour context and the Primary task of its one root task.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "qel_game/actors/actor_task_owner.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/scheduler/owners/actor_lease.hpp"

namespace qel_game::intro2_type8 {

// Which of the five worker types an entity is (its per-type constants).
enum class NativeWorkerProfile : std::uint8_t { Type8 = 0, Type79 = 1, Type90 = 2, Type91 = 3, Type116 = 4 };

// The root task a worker has published.
enum class TaskKind : std::uint8_t { Wander = 0, GoToJob = 1, Exploding = 2, Carried = 3 };

// How a worker came to hold its record: built by the opening world with it
// already written, or written by the worker's own birth.
enum class Type8ConstructionOrigin : std::uint8_t { CapturedIntro2 = 0, Native = 1 };

// The worker's record of itself. `allocation` is the store's lease of the
// worker; `relation_graph` is a second graph the worker may show (written
// when a carried worker is put down, emptied when it is picked up).
struct Intro2Type8Runtime {
  ActorLease allocation{};
  NativeWorkerProfile profile = NativeWorkerProfile::Type8;
  std::uint32_t entity_id = 0;
  std::optional<std::uint64_t> spawn_index;
  std::array<std::uint16_t, 3> anchor_raw{};  // the birth position: wander targets lie around it
  std::array<std::optional<std::uint16_t>, 4> model_slots{};
  std::uint8_t sub_d_seed = 0;
  Type8ConstructionOrigin origin = Type8ConstructionOrigin::Native;
  actor_task_owner::ActorTaskId birth_task_id = 0;
  entity_behavior::BehaviorContextRuntime birth_context;
  bool birth_pending = false;
  std::optional<std::pair<entity_behavior::BehaviorContextRuntime, actor_task_owner::ActorTaskId>> relation_graph;
  friend bool operator==(const Intro2Type8Runtime&, const Intro2Type8Runtime&) = default;
};

// The two records name the same worker: lease, profile, id, spawn record,
// anchor, models, seed and origin (not the birth fields nor the relation graph).
inline bool same_worker(const Intro2Type8Runtime& a, const Intro2Type8Runtime& b) {
  return a.allocation == b.allocation && a.profile == b.profile && a.entity_id == b.entity_id &&
         a.spawn_index == b.spawn_index && a.anchor_raw == b.anchor_raw && a.model_slots == b.model_slots &&
         a.sub_d_seed == b.sub_d_seed && a.origin == b.origin;
}

// The graph a worker shows: its behaviour context, its Primary task and the
// root task's kind.
struct Intro2Type8Graph {
  entity_behavior::BehaviorContextRuntime context;
  actor_task_owner::ActorTaskId task_id = 0;
  TaskKind kind = TaskKind::Wander;
  friend bool operator==(const Intro2Type8Graph&, const Intro2Type8Graph&) = default;
};

}  // namespace qel_game::intro2_type8
