#pragma once

// A type-17 actor the craft runs into from ahead re-plans the routes of the
// tasks that steer it, as any route-steered actor does on a contact: it
// reverses, takes a new target near its old one (or near itself) and a
// heading step. The owner is the snapshot the craft's pair pass takes of the
// actor; the plans are made from it during the pass and applied to the actor
// just before the pair's bodies are committed.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/actor_task_owner.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_collision_state.hpp"
#include "qel_game/families/common/native_actor_descriptor_contact.hpp"

namespace qel_game::intro2_type17 {

// One steered task of the actor: its id and the route it keeps.
struct Type17DescriptorSlot {
  actor_task_owner::ActorTaskId task_id = 0;
  native_actor_descriptor_contact::RouteDescriptor route{};
  friend constexpr bool operator==(const Type17DescriptorSlot&, const Type17DescriptorSlot&) = default;
};

// The re-planning of one steered task: the route it takes (its first word
// as the route value, the other sixteen bytes as the route target), the
// actor's new counter, heading word and second attitude word.
struct Type17DescriptorPlan {
  std::uint32_t entity_id = 0;
  std::uint64_t spawn_index = 0;  // the actor's level record, for the refusal that names it
  actor_task_owner::ActorTaskId task_id = 0;
  Type17DescriptorTarget route_target{};
  std::uint32_t route_value = 0;
  std::uint8_t counter = 0;
  bool counts = false;  // the plan re-targeted the task, which the counter counts
  std::uint16_t heading = 0;
  std::uint16_t roll = 0;
  friend constexpr bool operator==(const Type17DescriptorPlan&, const Type17DescriptorPlan&) = default;
};

// What a contact with the owner came to: the other body behind the owner's
// plane (no plan), plans for its steered tasks (none when it has none), or a
// slot that cannot be planned.
enum class Type17ContactPlanning : std::uint8_t { Behind, Planned, Unplannable };

// The actor as the craft's pair pass found it: its steered tasks' routes by
// slot, its own side of the contact plane (raw position, heading word, second
// attitude word, the plane's normal), what its type says about how it reacts,
// and the counter and level record its plans carry.
struct Type17DescriptorContactOwner {
  std::uint32_t entity_id = 0;
  std::uint32_t entity_type = 17;
  std::uint64_t spawn_index = 0;
  std::array<std::optional<Type17DescriptorSlot>, 3> slots{};
  native_actor_descriptor_contact::DescriptorBodyBasis basis{};
  native_actor_descriptor_contact::DescriptorTopology topology{};
  std::uint8_t counter = 0;

  // The owner of a type-17 actor that holds its type-17 allocation and a
  // published body basis, whose descriptor target is resolved and whose
  // switch is on, whose type's descriptors fit it, and whose three slots hold
  // only tasks a contact knows: a steered task with its route, or a task a
  // contact passes by. Nothing otherwise.
  static std::optional<Type17DescriptorContactOwner> authenticate(
      const entity::Entity& entity, const entity_collision_state::EntityTypeRuntimeMetadata& metadata);

  // Plans the contact with the body `other_id` at `other_position` (raw
  // lanes): one plan per steered task, in slot order, each from the owner as
  // it was found, their draws taken from `random` in that order. The plans
  // are appended to `plans` only when every slot could be planned.
  Type17ContactPlanning plan(std::uint32_t other_id, const std::array<std::int16_t, 3>& other_position,
                             qel_formats::world_random::WorldRandom& random,
                             std::vector<Type17DescriptorPlan>& plans) const;
};

// Writes a plan into the actor: the route into the planned task (an actor
// no longer holding the task is left alone; a rolling boulder's task keeps
// its own), then the actor's descriptor target, its counter where both the
// plan and the actor count, its heading and second attitude word. A task of
// any other kind under the planned id is the fatal stop "internal error:
// entered unreachable code: authenticated descriptor task".
void apply_type17_descriptor_plan(entity::Entity& entity, const Type17DescriptorPlan& plan);

}  // namespace qel_game::intro2_type17
