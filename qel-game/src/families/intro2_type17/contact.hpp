#pragma once

// The type-17 actor against the static objects of its terrain: which of its
// tasks a contact steers away from the object.

#include <cstdint>
#include <expected>
#include <string_view>

#include "qel_game/actors/actor_task_dispatcher.hpp"
#include "qel_game/actors/entity.hpp"

namespace qel_game::intro2_type17::contact {

// The task a contact steers: the Primary task's state, or no task rewrite at
// all (the actor is dying). `primary` points into the actor's task owner and
// is valid until the owner next changes.
struct Type17ContactTaskHook {
  enum class Kind : std::uint8_t { PrimaryState, NoTaskRewrite };
  Kind kind = Kind::NoTaskRewrite;
  const actor_task_dispatcher::ActorTaskRuntime* primary = nullptr;
};

// The check of the task graph that failed, by name ("current style",
// "contact task graph").
struct Type17ContactTaskHookRefusal {
  std::string_view name;
};

// The callback identities whose task graphs a contact knows; any other style
// takes no static contact.
bool type17_contact_style_supported(std::uint32_t identity);

// Finds the task that a contact steers, from the actor's style and the
// families of its three task slots. The Tertiary slot is always empty.
std::expected<Type17ContactTaskHook, Type17ContactTaskHookRefusal> contact_task_hook(const entity::Entity& actor);

}  // namespace qel_game::intro2_type17::contact
