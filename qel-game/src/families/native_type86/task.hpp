#pragma once

// The pieces of a four-choice person's task step that decide where it heads
// and when a task ends: the shared retarget's and the wander's new targets
// (with their draws of the world generator), the whole milliseconds a step
// adds to a task clock, and the end rules of the wander and of a flight.

#include <cstdint>
#include <expected>
#include <optional>

#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/common_mover/actor_abdi.hpp"
#include "qel_game/families/common/guard_location_owner.hpp"
#include "qel_game/families/common/wander_near_location.hpp"
#include "qel_game/families/native_type86/profile.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_type86 {

using wander_near_location::RawPositionWords;

// How a task step ends: the task goes on, it is over (the person chooses a
// new root), or a hand-off published a new graph.
enum class TaskStepTransition : std::uint8_t { Continue = 0, Finished = 1, Republished = 2 };

// The whole milliseconds a granted step adds to a task clock.
constexpr std::uint32_t step_millis(std::uint32_t step_micros) { return step_micros / 1000u; }

// The shared retarget's target for this frame: a target 768 raw units or
// more away on both x and z is kept unless the 1-in-64 gate of its one draw
// opens; otherwise two more draws put it within 16 world units of the person.
RawPositionWords retarget_target(const RawPositionWords& person, const RawPositionWords& target,
                                 qel_formats::world_random::WorldRandom& random);
// The wander's target: one draw every frame; one frame in 64 two more draws
// put it within 1024 raw units of the anchor.
RawPositionWords wander_target(const RawPositionWords& anchor, const RawPositionWords& target,
                               qel_formats::world_random::WorldRandom& random);

// A wander ends when the mover finished it or after more than 5000 ms.
constexpr TaskStepTransition wander_transition(bool mover_finished, std::uint32_t lifetime_ms) {
  return mover_finished || lifetime_ms >= 5001 ? TaskStepTransition::Finished : TaskStepTransition::Continue;
}
// A flight in range goes on while the person moved, for at most 2000 ms.
constexpr TaskStepTransition flight_transition(bool moved, std::uint32_t elapsed_ms) {
  return !moved || elapsed_ms >= 2001 ? TaskStepTransition::Finished : TaskStepTransition::Continue;
}

// The mass the wind drag uses: the type's base mass plus the B2 addition,
// wrapping in 16 bits, and never below 1.
constexpr std::uint16_t callback_mass_word(std::uint16_t base, std::uint16_t addition) {
  const auto sum = static_cast<std::uint16_t>(base + addition);
  return sum <= 1 ? std::uint16_t{1} : sum;
}

// What the world frame hands the task step: the type's metadata (the
// frame's own copy), the level's terrain, the step the scheduler granted, the
// frame's elapsed time and whether the person is out of detail.
struct TaskStepContext {
  const entity::EntityTypeRuntimeMetadata& metadata;
  const qel_formats::terrain::TerrainGrid& terrain;
  std::uint32_t step_micros = 0;
  std::uint32_t frame_micros = 0;
  bool quiet = false;
  // The table `metadata` may be the row of the person's type in: what the
  // mover works out from that row is kept with the table (none: worked out
  // from `metadata` each step).
  const entity::TypeMetadataTable* rows = nullptr;
};

// The step's result: true when an exploding person was queued for removal.
struct TaskVisitOutcome {
  bool destroyed = false;
  friend constexpr bool operator==(const TaskVisitOutcome&, const TaskVisitOutcome&) = default;
};

// The entity a task tracks, as the step saw it before it moved anyone.
struct TrackedTarget {
  RawPositionWords position_raw{};
  RawPositionWords velocity_raw{};
  std::uint8_t live = 0;
  entity::RetailStateWord state{};
};
// The tracked entity `handle` names (none for 0 or no such entity).
std::optional<TrackedTarget> tracked_target(const entity::EntityManager& store, std::uint32_t handle);

// How the mover may animate the person: plain, exploding, or while it shows
// itself off.
enum class MoverPolicy : std::uint8_t { Plain = 0, Exploding = 1, Attention = 2 };

// One common-mover frame of the person toward `route` (and after `target`,
// when given). True: the tracked target is finished and nothing was
// written; false: the person moved and its components, heading, velocity and
// route took the frame's result.
std::expected<bool, Type86Block> run_mover(entity::Entity& person, const TaskStepContext& context,
                                           wander_near_location::WanderNearPrivateState& route,
                                           const std::optional<TrackedTarget>& target, MoverPolicy policy,
                                           qel_formats::world_random::WorldRandom& random);

// The flight from a threat: retires the acquisition and the wander it ran
// under and publishes a Run Away task that flees `threat_id`.
std::expected<void, Type86Block> fleeing_handoff(entity::Entity& person, std::uint32_t threat_id,
                                                 const entity::EntityTypeRuntimeMetadata& metadata,
                                                 qel_formats::world_random::WorldRandom& random);
// One mover frame of a fleeing person; true when it moved.
std::expected<bool, Type86Block> run_runaway_fleeing(entity::Entity& person, const TaskStepContext& context,
                                                     const std::optional<TrackedTarget>& threat,
                                                     qel_formats::world_random::WorldRandom& random,
                                                     wander_near_location::WanderNearPrivateState& route);

// The candidate step of an Attract Attention person, after the visit of its
// candidate task (`search`: this frame looks for someone): the search among
// the guard-location records of `records` with the person's own record
// `self`, and toward the candidate found the hand-off to a target route.
// True when a target was set up. It always closes the candidate's visit.
std::expected<bool, Type86Block> run_candidate(bool search, const guard_location_owner::acquisition::GuardLocationEntityRef& self,
                                               const entity::EntityManager& records, entity::Entity& person,
                                               const TaskStepContext& context, world_fx::WorldFx& world_fx,
                                               actor_task_owner::ActorTaskId candidate);

// How a person's step ended, for its family to act on: go on, rebuild its
// owner after a hand-off, choose a new root, or it was queued for removal.
enum class PersonStepEnd : std::uint8_t { Continue, Republished, Reselect, Destroyed };
// The graph a step runs: the owner's context (an exploding person's end reads
// it), its Primary task and the kind of its tasks.
struct PersonStepGraph {
  const entity_behavior::BehaviorContextRuntime& context;
  actor_task_owner::ActorTaskId task_id = 0;
  TaskKind kind = TaskKind::Wander;
};
// The step both person families share: the Primary task, and for the
// acquiring kinds their search and cue; a finished task of a person that
// hangs on a carrier goes on, an exploding person's ends it.
std::expected<PersonStepEnd, Type86Block> run_person_step(entity::EntityManager& store, std::uint32_t entity_id,
                                                          const PersonStepGraph& graph, const TaskStepContext& context,
                                                          world_fx::WorldFx& world_fx);

// The task step of a person granted a step: its Primary task, and for the
// acquiring kinds their search and cue, then the step's transition (a new
// root, an exploding person's end, or the owner rebuilt after a hand-off).
std::expected<TaskVisitOutcome, Type86Block> run_task(entity::EntityManager& store, Type86Owner& owner,
                                                      const TaskStepContext& context, world_fx::WorldFx& world_fx);

}  // namespace qel_game::native_type86
