#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/actors/entity.hpp"

namespace qel_game {

namespace intro2_type47 {

// What a held frame leaves of the gunner, for telling later whether anything
// touched it since: its three task slots, its scheduler state (with the
// animation offset still to be taken and the frame's mass), its state flags
// (the state word only where the mask is set; the two view bits, 25 and 26,
// in neither), its position and velocity.
struct PendingVisit {
  std::array<std::optional<actor_task_owner::ActorTaskId>, 3> tasks{};
  entity::RetailRuntimeValue<std::uint32_t> scheduler_clock;
  entity::RetailRuntimeValue<std::uint32_t> scheduler_step_timer;
  entity::RetailRuntimeValue<std::uint32_t> scheduler_secondary_timer;
  entity::SchedulerMode scheduler_mode;
  std::uint8_t scheduler_reset_pending = 0;
  std::uint32_t state_word = 0;
  std::uint32_t state_mask = 0;
  std::array<float, 3> position{};
  std::array<float, 3> velocity{};
  entity::PendingCallbackMass animation_offset{};
  std::uint16_t mass = 0;

  static PendingVisit capture(const entity::Entity& entity);
  // The gunner is as the held frame left it.
  bool survives(const entity::Entity& entity) const;
  friend bool operator==(const PendingVisit&, const PendingVisit&) = default;
};

// The gunner's graph as a completed frame leaves it: each slot's task id
// and state, then the behaviour context. None when a slot names a task
// that is not at rest (missing, retired, inside its callback or without
// its state).
struct CompletedTaskGraph {
  std::array<std::optional<actor_task_owner::ActorTaskId>, 3> ids{};
  std::array<std::optional<actor_task_dispatcher::ActorTaskRuntime>, 3> states{};
  entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime> context;
  static std::optional<CompletedTaskGraph> capture(const entity::Entity& entity);
  friend bool operator==(const CompletedTaskGraph&, const CompletedTaskGraph&) = default;
};

}  // namespace intro2_type47

// The scheduler owner record of the `Intro2Type47Scheduler` family: the
// gunner it drives, its frame token, the hold an outside change puts on it,
// the sequence its bound aims draw their visit ids from, the frame it holds
// (if any) and the graph its last completed frame left (none: the capture
// failed).
struct Intro2Type47WorldOwner {
  std::uint64_t frame_token = 0;  // the actor's frame token when the owner was built
  std::uint32_t entity_id = 0;
  bool pending = false;  // an outside change committed and not yet taken in
  std::uint64_t visit_sequence = 1;
  entity::Boxed<intro2_type47::PendingVisit> pending_visit{};
  entity::Boxed<intro2_type47::CompletedTaskGraph> completed_graph{};
  friend bool operator==(const Intro2Type47WorldOwner&, const Intro2Type47WorldOwner&) = default;
};

}  // namespace qel_game
