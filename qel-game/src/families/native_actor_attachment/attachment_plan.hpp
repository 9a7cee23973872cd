#pragma once

// Hangs a child actor on a parent as carried cargo in two steps: `prepare`
// checks the live world and records what the attachment relies on (the two
// actors' leases, the child's tasks, behaviour context and animation, the
// parent's flags and position) and changes nothing; `commit`, run in the same
// frame once the child's carrier relation names the parent, asserts that
// none of it changed and links the child: its animation follows the parent,
// it takes the caller's behaviour context, and it either gets one empty
// Primary task or, for a terminal attachment, loses its tasks and is queued
// for removal.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/scheduler/owners/actor_lease.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_actor_attachment {

// One of the child's task slots as the plan saw it.
struct PlannedTask {
  actor_task_owner::ActorTaskId id = 0;
  actor_task_dispatcher::ActorTaskRuntime state;
  friend bool operator==(const PlannedTask&, const PlannedTask&) = default;
};

struct NativeActorAttachmentPlan {
  std::array<std::optional<PlannedTask>, 3> child_tasks;  // Primary, Secondary, Tertiary
  entity_behavior::BehaviorContextRuntime child_context;
  entity_behavior::BehaviorContextRuntime context;  // the one to install
  actor_animation::ActorAnimationController child_sub_i;
  ActorLease child{};
  ActorLease parent{};
  std::uint32_t parent_capability_flags = 0;
  std::uint64_t parent_position = 0;  // raw x, y, z, 16 bits each
  bool terminal = false;              // the child ends instead of being carried

  // The plan, or the text of the first failed check.
  static std::expected<NativeActorAttachmentPlan, std::string_view> prepare(
      const entity::EntityManager& store, std::uint32_t child_id, std::uint32_t parent_id,
      entity_behavior::BehaviorContextRuntime context, bool terminal);
  // Links the child; true when it was queued for removal. A world that no
  // longer matches the plan is a program error.
  static bool commit(const NativeActorAttachmentPlan& plan, entity::EntityManager& store, std::uint32_t child_id,
                     world_fx::WorldFx& world_fx);
  friend bool operator==(const NativeActorAttachmentPlan&, const NativeActorAttachmentPlan&) = default;
};

}  // namespace qel_game::native_actor_attachment
