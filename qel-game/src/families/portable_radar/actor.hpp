#pragma once

// The portable radar, actor type 83: a device the player carries as cargo and
// sets down. About a second after it has been set down it marks a disc of the
// level's terrain radar as covered and repaints those cells, so that the radar
// display shows the terrain around it; picked up again it removes its mark.
// This module holds its identity checks, its publication, its scheduler
// owner's adoption and reselection, and the per-frame tick with the coverage.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qel_formats/anim_frames.hpp"
#include "qel_formats/levels.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/presentation/gameplay_radar.hpp"
#include "qel_game/scheduler/owners/portable_radar_owner.hpp"
#include "qel_game/world_fx/world_fx.hpp"


namespace qel_game::portable_radar {

inline constexpr std::uint32_t RADAR_TYPE = 83;
inline constexpr std::uint16_t RADAR_MODEL = 79;
inline constexpr std::uint32_t RADAR_PROGRAM = 60;  // "Portable Radar"
inline constexpr std::uint32_t LIVE_STYLE_IDENTITY = 0x4C7300;
inline constexpr std::uint32_t DEAD_STYLE_IDENTITY = 0x4C71E0;
inline constexpr std::uint32_t RADAR_HEALTH = 30000;
inline constexpr std::uint16_t RADAR_MASS = 50;
inline constexpr std::uint32_t RADAR_TYPE_FLAGS = 0x1004;
inline constexpr std::uint32_t RADAR_ENVIRONMENT = 0x25021;
inline constexpr std::uint32_t ENVIRONMENT_COMPANION = 1;
inline constexpr std::uint32_t RADAR_DEATH_CLASS = 49;
inline constexpr std::uint16_t RADAR_DESCRIPTOR_WORD = 62;
inline constexpr std::uint16_t RADAR_SECOND_DESCRIPTOR = 0x200;
inline constexpr std::uint16_t RADAR_THIRD_DESCRIPTOR = 8;
// The coverage timer once the radar's disc is marked on the terrain radar.
inline constexpr std::uint16_t COVERAGE_APPLIED = 0xFFFF;

namespace radar_bit {
inline constexpr std::uint32_t FOLLOWS_REMOTE = 0x20;
inline constexpr std::uint32_t DETAILED_SOUND = 0x800;
inline constexpr std::uint32_t ATTACHED = 0x1000;
inline constexpr std::uint32_t DYING = 0x4000;
inline constexpr std::uint32_t TASK_DRIVEN = 0x20000;
inline constexpr std::uint32_t CONSTRUCTOR_SURFACE = 0x600000;
inline constexpr std::uint32_t EVERY_FRAME = 0x2000000;
inline constexpr std::uint32_t REACTION = 0x4000000;
inline constexpr std::uint32_t REACTION_SPIN = 0x8000000;
inline constexpr std::uint32_t SURFACE_TIMER_OFF = 0x20000000;
inline constexpr std::uint32_t REMOTE = 0x80000000;
inline constexpr std::uint32_t SCHEDULER_KNOWN = 0x82021000;
inline constexpr std::uint32_t MASTER_MOTION = 0x88C0000;
}  // namespace radar_bit

// The native record's prefix bit: set while a tick holds the radar's prefix
// committed, and left set by a tick that failed after that, so that the radar
// is adopted no more and its ticks do nothing more.
inline constexpr std::uint8_t PREFIX_HELD = 1;

// The failure of every radar operation.
struct PortableRadarError {
  enum class Kind : std::uint8_t { Identity, Metadata, AlreadyPublished, Selection, Allocation, Graph, Runtime, Coverage };
  Kind kind = Kind::Identity;
  std::string_view message{};                                // Runtime only
  std::optional<gameplay_radar::TerrainRadarError> coverage;  // Coverage only

  static PortableRadarError of(Kind kind) { return {kind, {}, std::nullopt}; }
  static PortableRadarError runtime(std::string_view message) { return {Kind::Runtime, message, std::nullopt}; }
  static PortableRadarError of_coverage(gameplay_radar::TerrainRadarError error) {
    return {Kind::Coverage, {}, std::move(error)};
  }
  friend bool operator==(const PortableRadarError&, const PortableRadarError&) = default;
};
// `Allocation`, `Runtime("state bits")`, `Coverage(InvalidConfig("positive coverage radius"))`.
std::string debug_text(const PortableRadarError& error);

template <class T>
using RadarResult = std::expected<T, PortableRadarError>;

// `Metadata` unless the type record holds the first release's radar values.
RadarResult<void> authenticate_metadata(const entity::EntityTypeRuntimeMetadata& metadata);

// The entity is a live radar: its record names it, and its type and four models.
bool allocation_authenticates(const entity::Entity& entity);
// The same for the store's entity `id`, whose record holds the store's lease
// of it as its native handle.
bool manager_allocation_authenticates(const entity::EntityManager& manager, std::uint32_t id);

// `AlreadyPublished` unless the entity is a fresh body of the radar's type:
// no record, behaviour or live task yet, and the type's health, mass and flags.
RadarResult<void> authenticate_birth_storage(const entity::Entity& entity);

// An authored radar about to enter its world: the body built from its spawn
// record, which the publication fills in place.
struct PortableRadarPublication {
  entity::Entity& entity;
  const entity::EntityTypeRuntimeMetadata& metadata;
  const qel_formats::levels::EntitySpawn& spawn;
  const qel_formats::terrain::TerrainGrid& terrain;
  std::uint32_t entity_id = 0;
  std::uint64_t native_handle = 0;  // the store's lease of the entity
  std::uint32_t surface_bits = 0;
};

// Sets the radar on the ground beneath its record, charging. The body is
// left as it was unless every check holds.
RadarResult<void> publish_portable_radar(const PortableRadarPublication& publication,
                                         qel_formats::world_random::WorldRandom& random);

// A radar born in play where it stands (the hold's birth at the player): the
// built body is checked to be a fresh live radar, then gets its surface bits,
// record and charging task. The body is left as it was unless every check holds.
RadarResult<void> publish_native_portable_radar(entity::Entity& entity, const entity::EntityTypeRuntimeMetadata& metadata,
                                                std::uint64_t native_handle, std::uint32_t surface_bits,
                                                qel_formats::world_random::WorldRandom& random);

// The owner of the store's radar `id`: its lease as the frame token.
// `Runtime("committed Portable Radar prefix")` while a tick holds its prefix.
RadarResult<PortableRadarOwner> adopt(const entity::EntityManager& manager, std::uint32_t id);
// The cargo a carrier holds (the player's hold, a materialiser's slot); none
// when the carrier keeps no attachment list.
const std::vector<std::uint32_t>* attached_ids(const entity::Entity& carrier);

// Whether the radar's prefix stays held from a failed tick.
bool prefix_held(const entity::Entity& entity);

// Whether outside code may change the radar now: it equals a fresh adoption
// and its Primary task is not inside its callback.
bool completed_mutation_boundary(const PortableRadarOwner& owner, const entity::EntityManager& manager);

// Levels the radar and retires its Secondary and Tertiary tasks.
void c560_prefix(entity::Entity& entity);

// Prepares the Primary slot for a fresh radar task: a charging radar's timer
// starts over; a radar whose coverage is marked cannot let go of it here.
RadarResult<void> retire_primary(entity::Entity& entity);

// Draws the radar's behaviour afresh and publishes a fresh radar task; nothing
// changes unless the checks hold.
RadarResult<void> reselect(entity::Entity& entity, const entity::EntityTypeRuntimeMetadata& metadata,
                           qel_formats::world_random::WorldRandom& random);

// What the coverage step reports.
struct CoverageReport {
  enum class Kind : std::uint8_t { Carried, Charging, Applied, AlreadyApplied };
  Kind kind = Kind::Charging;
  std::uint32_t covered_cells = 0;  // Applied: repainted cells whose coverage is nonzero
  friend constexpr bool operator==(const CoverageReport&, const CoverageReport&) = default;
};

struct CoverageInput {
  std::uint32_t state_bits = 0;
  std::uint32_t step_micros = 0;
  std::uint64_t position_raw = 0;
};

// The coverage step of one callback: a set-down radar charges for about a
// second, then marks its disc on the terrain radar once.
RadarResult<CoverageReport> tick_portable_radar(std::uint16_t& timer, const CoverageInput& input,
                                                resource_cache::ResourceCache& cache,
                                                qel_formats::world_random::WorldRandom& random);

// What repainting the radar's cells reads besides the radar: the newest
// complete terrain in the cache, its objects and its sea level.
struct RadarCellInputs {
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  const std::vector<qel_formats::anim_frames::AnimFrameRecord>* objects = nullptr;
  std::int16_t sea_level = 0;
};
// `ResourceUnavailable` "radar terrain", "complete radar terrain" or "radar
// terrain objects" when the cache lacks them.
std::expected<RadarCellInputs, gameplay_radar::TerrainRadarError> radar_cell_inputs(
    const resource_cache::ResourceCache& cache);

// Adds (`sign` +1) or removes (-1) the disc around raw position (x, z) on the
// radar's coverage, each cell within its own four bits, and repaints the
// square; returns how many repainted cells are covered. `InvalidConfig`
// ("positive coverage radius") before anything changes when the radius is 0.
RadarResult<std::uint32_t> mark_radar_disc(gameplay_radar::TerrainRadar& radar, const RadarCellInputs& inputs,
                                           std::uint16_t x, std::uint16_t z, int sign,
                                           qel_formats::world_random::WorldRandom& random);

// The carried radar follows its carrier, which must still hold it.
RadarResult<void> resolve_relation_prefix(entity::EntityManager& manager, std::uint32_t radar_id);

// The radar task's callback for a step of `step_micros`.
RadarResult<CoverageReport> run_callback(entity::EntityManager& manager, std::uint32_t radar_id,
                                         actor_task_owner::ActorTaskId task, resource_cache::ResourceCache& cache,
                                         world_fx::WorldFx& world_fx, std::uint32_t step_micros, bool every_frame);

namespace tick_outcome {
struct Idle {
  friend constexpr bool operator==(Idle, Idle) = default;
};
struct Advanced {
  bool task_driven = false;
  bool every_frame = false;
  std::optional<CoverageReport> coverage;  // the callback's report, for a task-driven radar
  friend constexpr bool operator==(const Advanced&, const Advanced&) = default;
};
struct Blocked {
  PortableRadarError error;
  bool prefix_held = false;
  friend bool operator==(const Blocked&, const Blocked&) = default;
};
struct PrefixHeld {
  friend constexpr bool operator==(PrefixHeld, PrefixHeld) = default;
};
struct OwnerMismatch {
  friend constexpr bool operator==(OwnerMismatch, OwnerMismatch) = default;
};
}  // namespace tick_outcome
using PortableRadarTickOutcome = std::variant<tick_outcome::Idle, tick_outcome::Advanced, tick_outcome::Blocked,
                                              tick_outcome::PrefixHeld, tick_outcome::OwnerMismatch>;

struct PortableRadarTickContext {
  // The level's cache, whose terrain radar the coverage marks.
  resource_cache::ResourceCache& cache;
  world_fx::WorldFx& world_fx;
  std::uint32_t elapsed_micros = 0;
};

struct PortableRadarTick {
  PortableRadarTickOutcome outcome;
  std::optional<PortableRadarOwner> owner;  // the owner to keep
};

// One frame of the radar's owner.
PortableRadarTick tick_portable_radar_owner(entity::EntityManager& manager, const PortableRadarOwner& owner,
                                            const PortableRadarTickContext& context);

}  // namespace qel_game::portable_radar
