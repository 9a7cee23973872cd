#pragma once

#include <cstdint>
#include <optional>

#include "qel_game/actors/actor_task_owner.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_behavior.hpp"

namespace qel_game {

// The scheduler owner record of a person carried as cargo (family
// `OrdinaryType9Carried`): what the attach installed, which the carried tick
// and the release compare against the live person.
struct Type9CarriedOwner {
  // The actor: its allocation (the store's lease word above the id) and id.
  std::uint64_t frame_token = 0;
  std::uint32_t entity_id = 0;
  std::uint64_t authored_spawn_index = 0;
  entity::RetailOptional<entity_behavior::BehaviorSelection> initial_behavior{};
  std::optional<entity_behavior::BehaviorContextRuntime> context{};  // the carried-style context
  std::optional<entity::OrdinaryType9SelectedRuntimeKind> selected{};  // `Carried` once attached
  actor_task_owner::ActorTaskVisit visit{};  // Primary and its empty task
  std::uint32_t linked_owner = 0;            // the carrier's id
  std::optional<std::uint32_t> animation_linked_owner{};
  friend bool operator==(const Type9CarriedOwner&, const Type9CarriedOwner&) = default;
};

}  // namespace qel_game
