#pragma once

// The type-17 actor against the static objects of its terrain: which of its
// tasks a contact steers away from the object, and the contact itself (once
// a frame, for an actor its own type-17 owner drives): the object pushes the
// actor back, the change of velocity damages the object and, through the
// generic checked damage, the actor.

#include <cstdint>
#include <expected>
#include <string_view>

#include "qel_game/actors/actor_task_dispatcher.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/families/common/native_ground_actor/contact/contact.hpp"

namespace qel_game::intro2_type17::contact {

// The words both of type 17's static contacts read: the static policy its
// record must state (capability 8, default state 57), the model bits, the
// state mask and value that open the scan, and the peer-owned bit.
inline constexpr std::uint32_t CAPABILITY_FLAGS = 8;
inline constexpr std::uint32_t DEFAULT_STATE_FLAGS = 57;
inline constexpr std::uint32_t MODEL_STATE_BITS = 0x6000;
inline constexpr std::uint32_t SCAN_STATE_MASK = 0x88009000;
inline constexpr std::uint32_t SCAN_STATE_READY = 0x8000;
inline constexpr std::uint32_t REMOTE_OWNED = 1u << 31;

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

// A type-17 contact has the ground contacts' outcome, block and record: the
// record's velocity words before and after the response, the struck object's
// outcome (none when no damage reached it), the impact damage and the self
// damage with the death it published.
using Type17ContactOutcome = native_ground_actor::contact::NativeGroundContactOutcome;
using Type17ContactBlock = native_ground_actor::contact::NativeGroundContactBlock;
using Type17ContactApplied = native_ground_actor::contact::NativeGroundContactApplied;
using native_ground_actor::contact::NativeContactWorld;

// The actor's Primary task turned away from an object: its wander state,
// the drive's multiplier, and the heading back on its 16-bit grid; two
// draws. The caller has checked the task graph and the drive: a Primary
// task missing or of a family that keeps no wander is a fatal stop.
void steer_type17_primary_away(entity::Entity& actor, qel_formats::world_random::WorldRandom& random);

// One found contact applied to actor `entity_id`: the task steered away, the
// actor pushed back, the impact delivered. `task_hook` turns true as soon as
// the actor has been changed (task or velocity); a block after that leaves
// the change in place.
std::expected<Type17ContactApplied, Type17ContactBlock> apply_contact(
    NativeContactWorld& world, std::uint32_t entity_id, const native_ground_actor::contact::StaticModelContact& contact,
    bool& task_hook);

// The frame's static contact of type-17 actor `entity_id`: the guards (none
// writes), the scan, then `apply_contact`. A block past a change parks the
// actor's scheduler owner as a contact prefix.
Type17ContactOutcome resolve_type17_static_contact(NativeContactWorld& world, std::uint32_t entity_id);

}  // namespace qel_game::intro2_type17::contact
