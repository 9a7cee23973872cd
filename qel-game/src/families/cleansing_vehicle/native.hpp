#pragma once

// The cleansing vehicle, actor type 49: a ground vehicle that patrols the
// neighbourhood of its spawn point, drives to infected terrain cells and
// cures them, and can be carried as cargo. This module holds what every
// other vehicle module relies on: the check of the type's metadata, the
// allocation check, the publication from a constructor record, the
// scheduler owner's adoption and the completed-mutation boundary that
// decides when outside code may change the vehicle.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/scheduler/owners/cleansing_vehicle_owner.hpp"

namespace qel_game::cleansing_vehicle {

inline constexpr std::uint32_t VEHICLE_TYPE = 49;
inline constexpr std::uint16_t VEHICLE_MODEL = 266;
inline constexpr std::uint32_t VEHICLE_KIND_WORD = 0x1204;
inline constexpr std::uint16_t VEHICLE_MASS = 100;
inline constexpr std::uint32_t VEHICLE_STATE_POLICY = 0x8039;
inline constexpr std::uint32_t GUARD_RADIUS = 3072;
inline constexpr std::uint32_t CLEANSING_PROGRAM = 42;   // "Cleansing Landscape"
inline constexpr std::uint32_t STATIONARY_PROGRAM = 68;  // "Stationary"
inline constexpr std::uint32_t CLEANSING_STYLE = 0x4C85D8;
inline constexpr std::uint32_t STATIONARY_STYLE = 0x4C74B0;
inline constexpr std::uint32_t TERMINAL_STYLE = 0x4C71E0;
inline constexpr std::uint32_t CLEANSING_ALTERNATE_STYLE = 0x4C8620;
inline constexpr std::uint32_t TERRAIN_ALIGNMENT_ROUTINE = 0x40D1C0;
inline constexpr std::uint32_t CONSTRUCTOR_FLAGS_ALLOWED = 0x00600000;

// State bits of the vehicle.
namespace vehicle_bit {
inline constexpr std::uint32_t BASIS = 0x4;
inline constexpr std::uint32_t ATTACHED = 0x1000;
inline constexpr std::uint32_t INFECTED_STYLE = 0x2000;
inline constexpr std::uint32_t DYING = 0x4000;
inline constexpr std::uint32_t CARGO_CLEARED = 0x8000;
inline constexpr std::uint32_t RUNS_TASKS = 0x20000;
inline constexpr std::uint32_t MOTION_ONLY = 0x40000;
inline constexpr std::uint32_t GROUND_SNAP = 0x800000;
inline constexpr std::uint32_t FULL_RATE = 0x2000000;
inline constexpr std::uint32_t IMPACT_REACTION = 0x4000000;
inline constexpr std::uint32_t REMOTE = 0x80000000;
inline constexpr std::uint32_t LOCAL_LIVING = REMOTE | DYING;
inline constexpr std::uint32_t MODEL_BITS = INFECTED_STYLE | DYING;
inline constexpr std::uint32_t TICK_MASK = 0x8a8e4000;
}  // namespace vehicle_bit

struct CleansingVehicleError {
  enum class Kind : std::uint8_t { Allocation, Metadata, AlreadyPublished, Graph, Runtime, NearbyEvidence, UnsupportedDeath };
  Kind kind = Kind::Allocation;
  std::string_view message{};  // Runtime only

  static constexpr CleansingVehicleError of(Kind kind) { return {kind, {}}; }
  static constexpr CleansingVehicleError runtime(std::string_view message) { return {Kind::Runtime, message}; }
  friend constexpr bool operator==(const CleansingVehicleError&, const CleansingVehicleError&) = default;
};
// `Allocation`, ..., `Runtime("cleansing common axis")`.
std::string debug_text(const CleansingVehicleError& error);

template <class T>
using VehicleResult = std::expected<T, CleansingVehicleError>;

// `Metadata` unless the type-49 record carries exactly the values of the
// first release's cleansing vehicle.
VehicleResult<void> authenticate_metadata(const entity::EntityTypeRuntimeMetadata& metadata);

// The store's type-49 record, or null.
const entity::EntityTypeRuntimeMetadata* vehicle_metadata(const entity::EntityManager& manager);

// The entity is a live published vehicle whose birth record still describes
// it (without comparing the allocation word).
bool vehicle_describes(const entity::Entity& entity);
// The full allocation check of the store's entity `id`, allocation word included.
bool allocation_authenticates(const entity::EntityManager& manager, std::uint32_t id);

// The model slot the state bits select: 0x4000 adds 1, 0x2000 adds 2.
std::size_t state_model_slot(std::uint32_t state_word);

// The vehicle's drive speed from one draw: s + trunc(((r >> 24) × s) / 2560),
// so 500 to 549 for the base 500.
std::int32_t draw_target_speed(std::uint16_t base, qel_formats::world_random::WorldRandom& random);

// The constructor record a publication reads.
struct VehicleConstructor {
  entity::Entity& entity;
  const entity::EntityTypeRuntimeMetadata& metadata;
  const qel_formats::terrain::TerrainGrid& terrain;
  std::span<const entity::Entity> entities;  // the level's entities built so far
  std::uint64_t allocation_word = 0;
  std::uint32_t entity_id = 0;
  entity_collision_state::SubDSteeringDescriptor steering{};
  std::uint32_t constructor_flags = 0;
  std::array<std::uint16_t, 3> spawn_raw{};  // x, y, z
  std::uint8_t state_byte = 0;
};

namespace native {

// Publishes a fresh vehicle; nothing of the entity changes before its state
// word is composed, and a later failure leaves the record to the caller,
// which drops the construction.
VehicleResult<void> publish_cleansing_vehicle(const VehicleConstructor& constructor,
                                              qel_formats::world_random::WorldRandom& random);

}  // namespace native

// The behaviour a vehicle may run: "Cleansing Landscape" in mode 0 or 1, or
// "Stationary" in mode 0; null otherwise. The mode is the context's style
// table index.
const entity_behavior::BehaviorProgram* running_program(const entity::Entity& entity, std::uint32_t* mode = nullptr);

// The owner of the store's vehicle `id`: `Allocation` or `Graph` when it is not one.
VehicleResult<CleansingVehicleOwner> adopt(const entity::EntityManager& manager, std::uint32_t id);

// Whether outside code may change the vehicle now: the owner is not halted,
// equals a fresh adoption and no task of the vehicle is inside its callback.
bool completed_mutation_boundary(const CleansingVehicleOwner& owner, const entity::EntityManager& manager);

}  // namespace qel_game::cleansing_vehicle
