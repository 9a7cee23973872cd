#pragma once

// The tractor beam (entity type 69). A beam is made for a shooter's tractor
// shot and keeps the shooter's id. For at most a second of task time it
// drifts with its own velocity looking for something to seize; once it holds
// a target it sits on it every tick and pulls target and shooter toward each
// other until they drift more than 10 world units apart, the target dies, or
// the beam is aborted. Its owner (`Type69Owner`) is the scheduler's checked
// view of it; the tick adopts the beam afresh each frame.

#include <cstdint>
#include <expected>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/population/birth_refusals.hpp"
#include "qel_game/scheduler/owners/type69_owner.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::native_type69 {

using entity::Type69Error;

inline constexpr std::uint32_t TRACTOR_BEAM_TYPE = 69;
inline constexpr std::uint16_t TRACTOR_BEAM_MODEL = 78;
inline constexpr std::uint32_t BEAM_PROGRAM_CLASS = 58;
inline constexpr std::uint32_t QUIET_DEATH_PROGRAM_CLASS = 2;
inline constexpr std::uint16_t QUIET_DEATH_SOUND = 62;
// The frame addresses of the beam's styles.
inline constexpr std::uint32_t SEARCH_STYLE_FRAME = 0x4C7228;
inline constexpr std::uint32_t BEAM_STYLE_FRAME = 0x4C7270;
inline constexpr std::uint32_t NO_STYLE_FRAME = 0x4C74F8;
inline constexpr std::uint32_t SEARCH_LIFETIME_MS = 1000;
inline constexpr std::uint32_t SEARCH_FILTER_OVERRIDE = 12;

struct Type69Outcome {
  enum class Kind : std::uint8_t { Waiting, Advanced, Blocked, Dropped };
  Kind kind = Kind::Waiting;
  std::uint32_t entity_id = 0;
  bool callback_enabled = false;  // Advanced
  bool detailed = false;          // Advanced
  bool died = false;              // Advanced
  Type69Error reason{};           // Blocked
  bool prefix_committed = false;  // Blocked
  friend bool operator==(const Type69Outcome&, const Type69Outcome&) = default;
};

// The scheduler keeps `owner` for the next frame when it holds one and drops
// the beam when it holds an error.
struct Type69TickResult {
  std::expected<Type69Owner, Type69Error> owner;
  Type69Outcome outcome;
};

using Type69Result = std::expected<void, Type69Error>;
using Type69DeathResult = std::expected<bool, Type69Error>;  // success: died

// `Type69Owner::adopt`.
std::expected<Type69Owner, Type69Error> adopt_beam(const entity::EntityManager& manager, std::uint32_t id);
// Some entity with `id` is a live beam of `manager`.
bool manager_allocation_authenticates(const entity::EntityManager& manager, std::uint32_t id);
// Type 69's metadata is the beam's.
Type69Result authenticate_metadata(const entity_collision_state::EntityTypeRuntimeMetadata& metadata);
// Installs `context` and the search tasks (the retarget and the guard acquisition).
void publish_search(entity::Entity& beam, const entity_behavior::BehaviorContextRuntime& context);

Type69TickResult tick_type69(entity::EntityManager& manager, const Type69Owner& owner,
                             qel_formats::world_random::WorldRandom& random, world_fx::WorldFx& world_fx,
                             std::uint32_t elapsed_micros);
Type69DeathResult run_tasks(entity::EntityManager& manager, const Type69Owner& owner,
                            qel_formats::world_random::WorldRandom& random, world_fx::WorldFx& world_fx,
                            std::uint32_t elapsed_micros, bool detailed);
Type69Result search(entity::EntityManager& manager, std::uint32_t id, std::uint64_t guard_task,
                    qel_formats::world_random::WorldRandom& random);
// The pull on target and shooter for a squared distance `squared` (packed as a
// raw position: x bits 0-15, y 16-31, z 32-63); it points from the shooter to the target.
std::uint64_t tractor_pull_raw(std::array<std::int32_t, 3> delta, std::uint32_t squared, std::uint32_t elapsed_micros);
// Back to searching with the class-58 default style.
Type69Result reselect(entity::Entity& beam, qel_formats::world_random::WorldRandom& random);
Type69DeathResult begin_quiet_death(entity::EntityManager& manager, std::uint32_t id, world_fx::WorldFx& world_fx);

}  // namespace qel_game::native_type69
