#pragma once

// The rolling boulder, actor types 3 and 27 (the flagged kind): a world object
// that rolls downhill, comes to rest and rolls again when struck. This module
// holds its identity and consistency checks, its scheduler owner's adoption,
// its two styles with the switch between them, and the per-frame step of each
// style's task.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "qel_formats/levels.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/rolling_boulder/runtime.hpp"
#include "qel_game/scheduler/owners/rolling_boulder_owner.hpp"

namespace qel_game::rolling_boulder {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;

inline constexpr std::uint32_t BOULDER_TYPE = 3;
inline constexpr std::uint32_t FLAGGED_BOULDER_TYPE = 27;
inline constexpr std::uint16_t BOULDER_MODEL = 648;
inline constexpr std::uint16_t FLAGGED_BOULDER_MODEL = 647;
inline constexpr std::uint16_t BOULDER_MASS = 100;
inline constexpr std::uint16_t FLAGGED_BOULDER_MASS = 200;
inline constexpr std::uint32_t BOULDER_HEALTH = 5000;
inline constexpr std::uint32_t FLAGGED_BOULDER_HEALTH = 10000;
inline constexpr std::uint32_t BOULDER_DEATH_CLASS = 1;
inline constexpr std::uint32_t FLAGGED_BOULDER_DEATH_CLASS = 18;
inline constexpr std::uint32_t BOULDER_TYPE_FLAGS = 0x2000;
inline constexpr std::uint32_t BOULDER_PROGRAM = 20;  // "Rolling Boulder"
inline constexpr std::uint32_t BOULDER_PROGRAM_IDENTITY = 0x4C8908;
inline constexpr std::uint32_t ROLLING_STYLE_IDENTITY = 0x4C78A0;
inline constexpr std::uint32_t RESTING_STYLE_IDENTITY = 0x4C78E8;
inline constexpr std::uint32_t ROLLING_ENVIRONMENT = 0x4060;
inline constexpr std::uint32_t ENVIRONMENT_COMPANION = 3;
inline constexpr std::uint32_t RESTING_ENVIRONMENT = 0x5065;  // weightless: a resting boulder feels no gravity

namespace boulder_bit {
inline constexpr std::uint32_t ATTACHED = 0x1000;
inline constexpr std::uint32_t DYING = 0x4000;
inline constexpr std::uint32_t ROLLING = 0x10000 | 0x40000;
inline constexpr std::uint32_t TASK_DRIVEN = 0x20000;
inline constexpr std::uint32_t TERMINAL = 0x100000;
inline constexpr std::uint32_t CONSTRUCTOR_SURFACE = 0x600000;
inline constexpr std::uint32_t EVERY_FRAME = 0x2000000;
inline constexpr std::uint32_t REMOTE = 0x80000000;
inline constexpr std::uint32_t SCHEDULER_KNOWN = 0x8A9E1000;
inline constexpr std::uint32_t HELD = REMOTE | TERMINAL | ATTACHED;
inline constexpr std::uint32_t MASTER_MOTION = 0x88C0000;
}  // namespace boulder_bit

// The failure of every boulder operation, the birth of a split's child
// included. `Family` carries a value of the boulder family's check,
// publication or adoption, in its debug form, as the child's construction met it.
struct RollingBoulderBlock {
  enum class Kind : std::uint8_t { Allocation, Identity, Metadata, Graph, AlreadyPublished, Model, Runtime, Family };
  Kind kind = Kind::Allocation;
  std::string message{};  // Runtime: the text; Family: the value

  static RollingBoulderBlock of(Kind kind) { return {kind, {}}; }
  static RollingBoulderBlock runtime(std::string_view message) { return {Kind::Runtime, std::string(message)}; }
  friend bool operator==(const RollingBoulderBlock&, const RollingBoulderBlock&) = default;
};
// `Allocation`, ..., `Runtime("parked prefix")`, the family's value as it came.
std::string debug_text(const RollingBoulderBlock& block);

template <class T>
using BoulderResult = std::expected<T, RollingBoulderBlock>;

// The values that follow from the boulder's kind.
std::uint32_t boulder_type(std::uint8_t flagged);
std::uint16_t boulder_model(std::uint8_t flagged);
std::uint16_t boulder_base_mass(std::uint8_t flagged);

// `Metadata` unless the type record is exactly the first release's boulder
// of that kind.
BoulderResult<void> authenticate_metadata(std::uint8_t flagged, const entity::EntityTypeRuntimeMetadata& metadata);

// The entity is a live boulder allocated to itself: its record, type and
// four models agree with the kind its record names.
bool rolling_boulder_allocation_authenticates(const entity::Entity& entity);
// The same for the store's entity `id`, its native handle included.
bool rolling_boulder_manager_allocation_authenticates(const entity::EntityManager& manager, std::uint32_t id);

// The style the boulder's behaviour context names; `Graph` for any other.
BoulderResult<RollingBoulderStyle> current_style(const entity::Entity& entity);

// Retires the Secondary and Tertiary tasks and publishes the style's fresh
// Primary task.
void install_style_tasks(entity::Entity& entity, RollingBoulderStyle style);

// Switches the boulder's context, state bits and tasks to `style`; nothing
// changes unless every check holds.
BoulderResult<void> switch_style(entity::Entity& entity, RollingBoulderStyle style);

// Rolls a resting boulder again (true); a rolling one is left as it is (false).
BoulderResult<bool> wake_resting_boulder(entity::Entity& entity);

// The owner of the store's boulder `id`.
BoulderResult<RollingBoulderOwner> adopt(const entity::EntityManager& manager, std::uint32_t id);

// Whether outside code may change the boulder now: the owner is not parked,
// equals a fresh adoption and no task of the boulder is inside its callback.
bool completed_mutation_boundary(const RollingBoulderOwner& owner, const entity::EntityManager& manager);

// One visit of a resting boulder's task: its clock advances; with the
// every-frame gate a raw speed above 100 wakes it (true), anything slower is
// stopped dead; without the gate the velocity is left alone.
bool rest_step(BoulderRestingTaskState& state, hover::RawVelocity& velocity, std::uint32_t elapsed_micros, bool gate);

// What a published boulder hands back.
struct RollingBoulderReceipt {
  std::uint64_t native_handle = 0;
  std::uint32_t entity_id = 0;
  std::array<std::uint16_t, 3> birth_raw{};
  std::uint8_t flagged = 0;
  friend constexpr bool operator==(const RollingBoulderReceipt&, const RollingBoulderReceipt&) = default;
};

// An authored boulder about to enter its world: the body built from its spawn
// record, which the publication fills in place.
struct AuthoredRollingBoulder {
  std::uint64_t native_handle = 0;
  std::uint32_t entity_id = 0;
  entity::Entity& entity;
  const entity::EntityTypeRuntimeMetadata& metadata;
  const qel_formats::levels::EntitySpawn& spawn;
  const qel_formats::terrain::TerrainGrid& terrain;
  std::uint32_t surface_bits = 0;
  std::uint16_t extent = 0;  // the half-height of the boulder's model
  std::uint16_t lift = 0;    // how far above the ground it is set down
};

// Sets an authored boulder on the terrain beneath its record, rolling. The
// body is left as it was unless every check holds.
BoulderResult<RollingBoulderReceipt> publish_authored_rolling_boulder(const AuthoredRollingBoulder& publication,
                                                                      qel_formats::world_random::WorldRandom& random);

// Publishes a boulder born of a split where it was placed, rolling. The body
// is left as it was unless every check holds.
BoulderResult<RollingBoulderReceipt> publish_split_rolling_boulder(entity::Entity& entity,
                                                                   const entity::EntityTypeRuntimeMetadata& metadata,
                                                                   std::uint8_t flagged, std::uint64_t native_handle,
                                                                   std::uint32_t entity_id,
                                                                   std::array<std::uint16_t, 3> raw_position,
                                                                   qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::rolling_boulder
