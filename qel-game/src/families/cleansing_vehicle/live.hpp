#pragma once

// The cleansing vehicle's frame: once per frame the scheduler hands the
// vehicle's owner to `tick_cleansing_vehicle`, which throttles its steps,
// drives it toward infected cells (or lets it wait), asks for a new
// behaviour when its waiting is over, runs its terrain cleaning and ends
// with its world step (attitude, basis, gravity, drag, ground snap, motion).

#include <cstdint>
#include <optional>
#include <string>

#include "qel_game/families/cleansing_vehicle/native.hpp"
#include "qel_game/families/common/intro2_common_mover.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}
namespace qel_game::infection_listeners {
class InfectionWriter;
}

namespace qel_game::cleansing_vehicle::live {

inline constexpr std::uint32_t DEFAULT_ENVIRONMENT_FLAGS = 0x8039;
inline constexpr std::uint32_t CARRIED_ENVIRONMENT_FLAGS = 0x80b9;
inline constexpr std::uint32_t STATIONARY_ENVIRONMENT_FLAGS = 0xa03b;
inline constexpr std::uint32_t STATIONARY_REPUBLISH_MS = 9000;

// Why a tick, task or world step stopped.
struct CleansingVehicleBlock {
  enum class Kind : std::uint8_t {
    Allocation,
    Graph,
    Metadata,
    Runtime,
    Task,
    SubD,
    SubDFirstQuery,
    SubH,
    Mover,
    MoverAction,
    MoverAdvance
  };
  Kind kind = Kind::Allocation;
  std::string_view message{};                 // Runtime
  std::optional<CleansingVehicleError> task;  // Task
  std::string mover;                          // the last six: the common mover's own failure

  static CleansingVehicleBlock of(Kind kind) { return {kind, {}, std::nullopt, {}}; }
  static CleansingVehicleBlock runtime(std::string_view message) { return {Kind::Runtime, message, std::nullopt, {}}; }
  static CleansingVehicleBlock from_task(const CleansingVehicleError& error) { return {Kind::Task, {}, error, {}}; }
  // A mover frame that did not complete, as the vehicle reports it.
  static CleansingVehicleBlock from_mover(const intro2_common_mover::Intro2CommonMoverOutcome& outcome);
  friend bool operator==(const CleansingVehicleBlock&, const CleansingVehicleBlock&) = default;
};
// `Runtime("cleansing state bits")`, `Task(NearbyEvidence)`, `Mover(Block(0x1, 0x2))`, ...
std::string debug_text(const CleansingVehicleBlock& block);

template <class T>
using BlockResult = std::expected<T, CleansingVehicleBlock>;

// What the scheduler lends one frame.
struct VehicleFrame {
  const resource_cache::ResourceCache* resources = nullptr;
  world_fx::WorldFx* effects = nullptr;  // with the world random generator
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  infection_listeners::InfectionWriter* infection_writer = nullptr;
  std::uint32_t frame_micros = 0;
  std::uint32_t tick = 0;  // the wave clock
};

struct VehicleFrameOutcome {
  enum class Kind : std::uint8_t { NotStepped, Stepped, Halted, Stale, Blocked };
  Kind kind = Kind::NotStepped;
  std::uint32_t entity_id = 0;
  std::uint32_t step_micros = 0;  // Stepped
  std::optional<CleansingVehicleBlock> block;
  friend bool operator==(const VehicleFrameOutcome&, const VehicleFrameOutcome&) = default;
};

struct VehicleTick {
  std::optional<CleansingVehicleOwner> owner;  // none: the scheduler drops it
  VehicleFrameOutcome outcome;
};

VehicleTick tick_cleansing_vehicle(entity::EntityManager& manager, const CleansingVehicleOwner& owner,
                                   const VehicleFrame& frame);

// The primary task's step; true when it asks for a new behaviour.
BlockResult<bool> tick_primary(entity::EntityManager& manager, std::uint32_t id,
                               const entity::EntityTypeRuntimeMetadata& metadata, const VehicleFrame& frame,
                               bool not_full_rate, std::uint32_t step_micros);

namespace world {
// The flags the vehicle's environment steps run with, from its behaviour.
BlockResult<std::uint32_t> effective_flags(const entity::Entity& vehicle);
// The end-of-frame world step; `first_flags` are the flags computed before the primary task.
BlockResult<void> finish(entity::EntityManager& manager, std::uint32_t id, const entity::EntityTypeRuntimeMetadata& metadata,
                         const VehicleFrame& frame, std::uint32_t step_micros, bool full_rate, std::uint32_t first_flags);
}  // namespace world

// The drive's target: an infected target is kept 63 times in 64 (one draw);
// otherwise eight rings about the spawn point are drawn (two draws each) and
// the first infected cell of rings 1 to 7 is taken, else ring 8's point,
// at the spawn height.
void choose_target(CleansingMovementTaskState& task, const CleansingVehicleBirth& birth,
                   const qel_formats::terrain::TerrainGrid& terrain, qel_formats::world_random::WorldRandom& random);

// The vehicle's motion over `step_micros`, committed; its callback mass cleared.
BlockResult<void> commit_motion(entity::Entity& vehicle, std::uint32_t step_micros);

namespace terrain_task {
// The terrain-cleaning task: below full rate one cell near the vehicle is
// cured through the level's infection writer; at full rate, now and then, a
// cleansing spray leaves the vehicle's body.
BlockResult<void> tick(entity::EntityManager& manager, std::uint32_t id, const VehicleFrame& frame, bool not_full_rate,
                       std::uint32_t step_micros);
}  // namespace terrain_task

}  // namespace qel_game::cleansing_vehicle::live
