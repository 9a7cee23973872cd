#pragma once

// One live type-10-family actor as the scheduler runs it: its owner view
// (adopted from the actor, proved against it before every frame), the frame
// driver that runs the scheduler prefix, the primary task, the acquisition,
// the aim and the world finish, the shared retarget step and the behaviour
// reselection the steps ask for, and the motion commit every frame ends in.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/wander_near_location.hpp"
#include "qel_game/families/intro2_type10/records.hpp"
#include "qel_game/scheduler/owners/intro2_type10_owner.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::intro2_type10 {

using qel_formats::world_random::WorldRandom;


// Why a frame step of the family stopped. `Runtime` and `Behavior` name the
// failed condition; `Constructor` carries the reselection's error; `Mover`,
// `Acquisition` and `Aim` carry their step's code.
struct Intro2Type10Block {
  enum class Kind : std::uint8_t { Allocation, Graph, Metadata, Constructor, Runtime, Behavior, Mover, Acquisition, Aim };
  Kind kind = Kind::Allocation;
  std::string_view message{};
  Intro2Type10Error constructor = Intro2Type10Error::Identity;
  std::uint32_t code = 0;

  static Intro2Type10Block of(Kind kind) { return {kind, {}, Intro2Type10Error::Identity, 0}; }
  static Intro2Type10Block runtime(std::string_view message) { return {Kind::Runtime, message, {}, 0}; }
  static Intro2Type10Block behavior(std::string_view message) { return {Kind::Behavior, message, {}, 0}; }
  static Intro2Type10Block constructor_error(Intro2Type10Error error) { return {Kind::Constructor, {}, error, 0}; }
  static Intro2Type10Block with_code(Kind kind, std::uint32_t code) { return {kind, {}, {}, code}; }
  friend constexpr bool operator==(const Intro2Type10Block&, const Intro2Type10Block&) = default;
};
// `Runtime("state bits")`, `Constructor(Selection)`, `Mover(3)`, ...
std::string debug_text(const Intro2Type10Block& block);

template <class T>
using Type10Step = std::expected<T, Intro2Type10Block>;

struct Intro2Type10FrameContext;
namespace mover {
struct ChaseTarget;
}
// A family's airborne mover, as a frame hands it to its primary steps.
using AirborneMoverRun = Type10Step<bool> (*)(entity::Entity&, const Intro2Type10FrameContext&,
                                              wander_near_location::WanderNearPrivateState&,
                                              const std::optional<mover::ChaseTarget>&, WorldRandom&, std::uint32_t);

// What a frame lends its primary steps and their mover.
struct Intro2Type10FrameContext {
  // The type's row of the store's table, read in place: the table does not
  // change within a frame.
  const ecs::EntityTypeRuntimeMetadata* metadata = nullptr;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  std::uint32_t callback_elapsed_micros = 0;
  std::uint32_t frame_micros = 0;
  std::uint32_t game_rule_tick = 0;
  std::uint16_t active_model = 0;
  bool elapsed_only = false;  // bit 25 of the state word clear
  bool world_wave = false;
  world_fx::WorldFx* world = nullptr;  // the sound queues the mover uses (none: no sound)
  // The slot whose audit `metadata` passed when the frame took it (none: not yet audited).
  std::optional<Intro2Type10Slot> metadata_audited_for = std::nullopt;
  // The mover the primary steps fly with (none: the type-10 family's).
  AirborneMoverRun mover = nullptr;
};

// What the scheduler hands the frame.
struct Intro2Type10TickInput {
  const resource_cache::ResourceCache* resources = nullptr;
  world_fx::WorldFx* world = nullptr;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;  // the current level's
  std::uint32_t frame_micros = 0;
  std::uint32_t game_rule_tick = 0;
};

struct Intro2Type10TickOutcome {
  enum class Kind : std::uint8_t { Waiting, Advanced, Blocked, Pending, Dropped };
  Kind kind = Kind::Waiting;
  std::uint32_t entity_id = 0;
  bool callback_enabled = false;             // Advanced: the task steps ran
  std::uint32_t callback_elapsed_micros = 0;  // Advanced
  std::optional<Intro2Type10Block> reason;   // Blocked
  bool prefix_committed = false;             // Blocked
  friend constexpr bool operator==(const Intro2Type10TickOutcome&, const Intro2Type10TickOutcome&) = default;
};

struct Intro2Type10TickResult {
  std::optional<Intro2Type10Owner> successor;
  Intro2Type10TickOutcome outcome;
};

// The family's records of an entity, or null when it carries none.
const Intro2Type10Body* body_of(const entity::Entity& entity);

// The owner view of a live family actor whose behaviour is one of its slot's
// classes: `Allocation` or `Graph` otherwise.
Type10Step<Intro2Type10Owner> adopt(const entity::EntityManager& manager, std::uint32_t entity_id);
// The same view parked; for an actor that has no behaviour yet, a parked view
// of its Main-Base-abort observation.
Type10Step<Intro2Type10Owner> adopt_blocked_prefix(const entity::EntityManager& manager, std::uint32_t entity_id);

Intro2Type10TickResult tick_intro2_type10(entity::EntityManager& manager, const Intro2Type10Owner& view,
                                          const Intro2Type10TickInput& input, WorldRandom& random);

namespace live {

// The master motion of the frame: position and velocity integrated, the
// motion bits committed, the callback word cleared.
Type10Step<void> commit_motion(entity::Entity& entity, std::uint32_t elapsed_micros);

// The shared retarget primary: new random targets near the actor when it has
// come near its target on an axis or the gate draw opens; asks for
// reselection when its mover completes or its lifetime has run out.
Type10Step<bool> tick_retarget_primary(entity::EntityManager& manager, std::uint32_t entity_id,
                                       const Intro2Type10FrameContext& frame, WorldRandom& random);

// The frame's reselection: the weighted draw of the actor's slot names a new
// behaviour, whose acquiring graph replaces the actor's tasks.
Type10Step<void> reselect(entity::EntityManager& manager, std::uint32_t entity_id,
                          const ecs::EntityTypeRuntimeMetadata& metadata, std::uint32_t game_rule_tick,
                          WorldRandom& random);

}  // namespace live

namespace native {
// The reselection the impact code runs on the actor itself.
std::expected<Type10Selection, Intro2Type10Error> reselect_acquiring(entity::Entity& entity,
                                                                     const ecs::EntityTypeRuntimeMetadata& metadata,
                                                                     std::uint32_t game_rule_tick,
                                                                     WorldRandom& random);
}  // namespace native

}  // namespace qel_game::intro2_type10
