#pragma once

// A pursuing type-47 gunner shoots at its chase target: once a frame its aim
// task ages by the frame's whole milliseconds (a task older than 5,000 ms
// asks its owner for a new behaviour), and the shared aim-and-fire emitter
// machine runs one frame, its questions answered from the world and its
// shots queued in the gunner's runtime for the draw to stamp and the drain
// to launch.

#include <cstdint>
#include <expected>

#include "qel_formats/world_random.hpp"
#include "qel_game/families/shared_type47/live.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::shared_type47 {

inline constexpr std::uint32_t AIM_LIFETIME_MS = 5000;

// One aim visit as a bound-aim step hands it over.
struct CapturedType47AimVisit {
  actor_task_owner::ActorTaskId task_id = 0;
  actor_task_owner::ActorTaskSlot slot = actor_task_owner::ActorTaskSlot::Tertiary;
  std::uint32_t entity_id = 0;
  std::uint32_t target_id = 0;
  Type47Cohort cohort = Type47Cohort::Ordinary;
  bool variant = false;
};

enum class Type47AimInvalidTarget : std::uint8_t { Missing = 1, ZeroStateFlags = 2, Dying = 3 };
enum class Type47LifetimeStatus : std::uint8_t { WithinLifetime, OwnerTransitionDue };

struct OrdinaryType47AimAndFireTickOutcome {
  enum class Resolution : std::uint8_t { Continue, LifetimeExpired, TaggedInvalidTarget, TaggedCallbackResult };
  Resolution resolution = Resolution::Continue;
  Type47AimInvalidTarget invalid_target = Type47AimInvalidTarget::Missing;
  std::int32_t callback_result = 0;  // the emitter's tagged result
  std::uint32_t elapsed_ms = 0;
  Type47LifetimeStatus lifetime_status = Type47LifetimeStatus::WithinLifetime;
  std::uint64_t queued_shots_added = 0;
  // The aim asks its owner to leave the pursuit.
  bool owner_transition() const {
    return resolution == Resolution::LifetimeExpired || resolution == Resolution::TaggedInvalidTarget;
  }
  friend constexpr bool operator==(const OrdinaryType47AimAndFireTickOutcome&,
                                   const OrdinaryType47AimAndFireTickOutcome&) = default;
};

// The aim task's age after a frame of `elapsed_micros`, and its status.
std::uint32_t aged_aim_ms(std::uint32_t elapsed_ms, std::uint32_t elapsed_micros);
Type47LifetimeStatus aim_lifetime_status(std::uint32_t elapsed_ms);

// The pursuing gunner's graph around its aim task `task_id` in `slot`: its
// cohort's identity and runtime, the Guard Location pursuit on its chase
// target, an empty Secondary slot and the aim task, its wrapper inside its
// callback or not as `in_callback` says. Gives the target's id.
std::expected<std::uint32_t, OrdinaryType47LiveError> authenticate_live_owner(
    const entity::Entity& entity, actor_task_owner::ActorTaskId task_id, actor_task_owner::ActorTaskSlot slot,
    Type47Cohort cohort, bool in_callback);

// One aim-and-fire callback of the gunner, between two distinct transaction ids.
std::expected<OrdinaryType47AimAndFireTickOutcome, OrdinaryType47LiveError> tick_captured_type47_aim_and_fire(
    entity::EntityManager& store, world_fx::WorldFx* effects, qel_formats::world_random::WorldRandom& random,
    const CapturedType47AimVisit& visit, std::uint64_t parent_id, std::uint64_t child_id, std::uint32_t elapsed_micros);

}  // namespace qel_game::shared_type47
