#pragma once

// A worker's frame under its Go To Job owner: the worker runs Wander or Go
// To Job alone in its Primary slot. The tick proves the worker is still what
// the owner holds, runs the root's step (a frame of the mover toward the job,
// or a wander around the worker's anchor), and when the step ends the root
// it reselects between wandering and going to a job by the type's two
// weighted rows. A step that ends blocked parks the owner for good; a root
// transition that cannot run is tried again on the next frame.

#include <array>
#include <cstdint>
#include <optional>

#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/common_mover/target_prelude.hpp"
#include "qel_game/families/common/wander_near_location.hpp"
#include "qel_game/scheduler/owners/type8_go_to_job_owner.hpp"

namespace qel_game::type8_go_to_job_production {

inline constexpr std::uint32_t PHASE_WANDER_NO_MOTION = 0;
inline constexpr std::uint32_t PHASE_WANDER_LIFETIME_OVER = 1;
inline constexpr std::uint32_t PHASE_GO_TO_JOB_ENDED = 2;
inline constexpr std::uint32_t PHASE_RUNNING = 3;
inline constexpr std::uint32_t PHASE_STOPPED = 5;

inline constexpr std::uint32_t ROUTE_PROGRESS = 0x4BE0B7;  // the route goes on: nothing decided
inline constexpr std::uint32_t ROUTE_INVALID_TARGET = 0x4BE0B8;
inline constexpr std::uint32_t ROUTE_STOPPED_INSIDE = 0x4BE0C0;
inline constexpr std::uint32_t ROUTE_OUTSIDE = 0x4BE0C8;
inline constexpr std::array<std::uint32_t, 2> WANDER_REASON_WORDS{0x4BE140, 0x9C01};

// Why a step could not move the worker.
struct Type8MoverBlock {
  enum class Kind : std::uint8_t {
    Topology,
    SubDFirstQueryUnavailable,
    BodyBasisUnavailable,
    SubARuntimeUnavailable,
    AnimationUnavailable,
    TerrainUnavailable,
    AxisUnavailable,
    MasterMotionStateUnavailable,
    ActorAbdi,
  };
  Kind kind = Kind::Topology;
  std::uint32_t detail = 0;  // the topology's or the mover's own code
  friend constexpr bool operator==(const Type8MoverBlock&, const Type8MoverBlock&) = default;
};

// What a Go To Job step gave.
struct Type8GoToJobVisitResult {
  enum class Kind : std::uint8_t { Tagged, ContinueCommonMover, CommonMoverBlocked, TargetValidationUnresolved };
  Kind kind = Kind::ContinueCommonMover;
  std::uint32_t tagged = 0;  // Tagged: the route's word
  Type8MoverBlock block{};   // CommonMoverBlocked
  friend constexpr bool operator==(const Type8GoToJobVisitResult&, const Type8GoToJobVisitResult&) = default;
};

// A Wander step's new target: kept, or replaced around the anchor.
struct Type8WanderRetarget {
  bool replaced = false;
  wander_near_location::RawPositionWords target_position_raw{};
  friend constexpr bool operator==(const Type8WanderRetarget&, const Type8WanderRetarget&) = default;
};

struct Type8GoToJobOutcome {
  enum class Kind : std::uint8_t {
    Dropped,
    VisitRefused,
    Stopped,
    Visited,
    WanderFrameCompleted,
    WanderVisitEnded,
    RootTransitioned,
    RootTransitionBlocked,
    FrameCompleted,
  };
  Kind kind = Kind::Stopped;
  std::uint32_t worker_id = 0;
  bool worker_unavailable = false;          // Dropped: missing (else it no longer matches)
  Type8GoToJobVisitResult visit{};          // Visited
  std::uint8_t visit_prefix = 0;            // Visited: 1 once the walk's lifetime is used up
  std::uint32_t job_target = 0;             // Visited
  Type8WanderRetarget retarget{};           // the Wander kinds
  bool lifetime_over = false;               // the Wander kinds
  std::optional<Type8MoverBlock> block;     // WanderVisitEnded
  std::uint32_t reason_phase = 0;           // RootTransitioned, FrameCompleted: the pending reason
  std::array<std::uint32_t, 2> reason_words{};
  std::uint32_t chosen_class = 0;           // RootTransitioned
  std::uint64_t retired_task_id = 0;        // RootTransitioned
  std::uint64_t new_task_id = 0;            // RootTransitioned
  std::uint8_t blocking_reason = 0;         // RootTransitionBlocked: 0 to 6
  friend constexpr bool operator==(const Type8GoToJobOutcome&, const Type8GoToJobOutcome&) = default;
};

struct Type8GoToJobTick {
  std::optional<Type8GoToJobOwner> owner;  // none: dropped
  Type8GoToJobOutcome outcome;
};

// The Go To Job root's step for a worker the tick has authenticated: one
// visit of its Primary walk and what the visit's end asks for.
Type8GoToJobTick go_to_job_step(Type8GoToJobOwner owner, entity::EntityManager& store,
                                qel_formats::world_random::WorldRandom& random,
                                const qel_formats::terrain::TerrainGrid* terrain, std::uint32_t elapsed_micros,
                                const entity::EntityTypeRuntimeMetadata& metadata);

Type8GoToJobTick tick_type8_go_to_job_scheduler_owner(Type8GoToJobOwner owner, entity::EntityManager& store,
                                                      qel_formats::world_random::WorldRandom& random,
                                                      const qel_formats::terrain::TerrainGrid* terrain,
                                                      std::uint32_t elapsed_micros);

// The body basis built from the entity's heading and attitude words, known
// from now on (bit 0x4 of its state word known and set). Answers the words
// it was built from: heading, pitch, roll.
std::array<std::uint16_t, 3> publish_type8_post_task_body_basis(entity::Entity& entity);

// What a worker walks with from its birth: the common axis of its type's
// job reach, a steering cache at a fresh first query, its published body
// frame and the animation controller of its type's descriptor.
void prepare_worker_walk(entity::Entity& worker, const entity::EntityTypeRuntimeMetadata& metadata);

// A walking worker stands on the ground: its height becomes the terrain's
// under it, it stops rising or falling, and it is marked as grounded.
void keep_to_ground(entity::Entity& worker, const qel_formats::terrain::TerrainGrid& terrain);

// The basis, the ground (with a terrain), then the frame's master motion
// with the masked state bits.
void finish_completed_frame(entity::Entity& worker, std::uint32_t elapsed_micros,
                            const qel_formats::terrain::TerrainGrid* terrain = nullptr);

// Ends the visit of task `id` when its wrapper is still inside its callback.
void finish_visit(entity::ActorTasks& tasks, std::uint64_t id);

// One frame of the worker's common mover toward `target` (which it may
// update): true when it moved the worker, which then takes the frame's
// heading, velocity, drive and animation. A walk after an entity (the job)
// hands over what was seen of it: the mover then steers at where the
// entity stands, led by its velocity.
std::expected<bool, Type8MoverBlock> run_worker_mover(
    entity::Entity& worker, const entity::EntityTypeRuntimeMetadata& metadata,
    const qel_formats::terrain::TerrainGrid* terrain, qel_formats::world_random::WorldRandom& random,
    std::uint32_t elapsed_micros, wander_near_location::WanderNearPrivateState& target,
    const common_mover::target_prelude::CommonMoverTrackedTargetLookup& pursuit =
        common_mover::target_prelude::CommonMoverTrackedTargetLookup::not_looked_up());

}  // namespace qel_game::type8_go_to_job_production
