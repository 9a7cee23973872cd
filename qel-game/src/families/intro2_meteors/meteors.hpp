#pragma once

// The opening scene's four meteors: flaming boulders (entity type 34, model
// 560) thrown across the landscape from fixed places. The level's
// construction publishes each one with its rolling and burning-trail tasks
// and its behaviour switched off; once the scene's script switches it on it
// rolls, trails fire and falls, and after more than five seconds of rolling
// (or when the ground breaks it) it explodes and is removed.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/hits/intro2_meteors.hpp"
#include "qel_game/hits/intro2_radial.hpp"
#include "qel_game/scheduler/owners/intro2_meteor_owner.hpp"
#include "qel_game/scheduler/task_states/boulder_rolling_task_state.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}
namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::entity {
class EntityManager;
}

namespace qel_game::intro2_meteors {

using entity::RawPosition;

inline constexpr std::uint32_t METEOR_TYPE = 34;
inline constexpr std::uint16_t METEOR_MODEL = 560;
// Rolling longer than this (step time, ms) ends in the explosion.
inline constexpr std::uint32_t METEOR_ROLLING_LIFE_MS = 5000;

// The behaviour of a rolling meteor ("Boulder Trailing Fire") and of a dying one ("Explode").
inline constexpr std::uint32_t METEOR_BEHAVIOR_IDENTITY = 0x4C8900;
inline constexpr std::uint32_t METEOR_DEATH_STYLE_IDENTITY = 0x4C7150;

// State-word bits the meteors read and write.
namespace meteor_bit {
inline constexpr std::uint32_t BEHAVIOR_ENABLE = 0x68000;
inline constexpr std::uint32_t MOVES = 0x20000;
inline constexpr std::uint32_t ROLLS = 0x2000000;
inline constexpr std::uint32_t GROUND_TESTED = 0x10000;
inline constexpr std::uint32_t TOUCHED_GROUND = 0x800000;
inline constexpr std::uint32_t DYING = 0x4000;
inline constexpr std::uint32_t FINISHED = 0x100000;
inline constexpr std::uint32_t DEATH_PENDING = 0x80101000;
inline constexpr std::uint32_t TICK_KNOWN = 0x8A9E1000;
}  // namespace meteor_bit

// Where each meteor starts (raw x, y, z), by authored spawn index; none for
// an index that is no meteor's.
std::optional<std::array<std::uint16_t, 3>> meteor_table_position(std::uint64_t spawn_index);

// A live, uncarried type-34 entity from one of the four meteor spawn records,
// wearing model 560 in all four slots.
bool published_meteor_shape(const entity::Entity& e);

// The meteor's owner when its task slots are the meteor's (rolling in
// Primary, trail in Tertiary, nothing live in Secondary); `Identity` for an
// entity that is no published meteor, `TaskChanged` for other slots.
std::expected<Intro2MeteorOwner, Intro2MeteorBlock> adopt_published(const entity::Entity& e);

// Publishes a constructed meteor: behaviour drawn, tasks in place, basis at
// rest, behaviour bits off, moved to its launch point with its launch
// velocity. A refusal leaves the entity as it was (a refused draw has already
// taken its random step).
std::expected<Intro2MeteorOwner, Intro2MeteorBlock> publish_intro2_meteor(
    entity::Entity& e, const entity::EntityTypeRuntimeMetadata& metadata,
    qel_formats::world_random::WorldRandom& random);

// The meteor's mass word: its base mass and what clings to it (never 0).
std::uint16_t meteor_mass_word(const entity::Entity& e);

// Its behaviour is the rolling "Boulder Trailing Fire" one.
bool rolling_context(const entity::Entity& e);

// Turns the pair (a, b) of Q31 vectors by `angle` (0x4000 a quarter turn),
// as the gun turret turns its axes.
void rotate_pair(hover::Q31Axis& a, hover::Q31Axis& b, std::uint16_t angle);

// The burning trail behind a meteor: one flame per 30000 µs of the frame,
// rounded up, at least one; each flame a random step further along the
// meteor's path. Returns the number of flames.
std::uint32_t emit_meteor_trail(world_fx::WorldFx& fx, std::uint32_t entity_id, const RawPosition& position,
                                const hover::RawVelocity& velocity, std::uint32_t elapsed_micros);

// A body meeting the ground: pushed out along the normal by the depth and,
// when it moves into the ground, bounced back with the impulse and strength
// of the blow.
struct TerrainContact {
  std::uint32_t depth = 0;
  std::array<std::int16_t, 3> normal_q12{};
};
struct MeteorTerrainResponse {
  std::uint32_t impulse = 0;
  std::int32_t strength = 0;
  std::array<std::uint16_t, 3> position{};
  hover::RawVelocity velocity{};
  friend constexpr bool operator==(const MeteorTerrainResponse&, const MeteorTerrainResponse&) = default;
};
MeteorTerrainResponse plan_meteor_terrain_response(const std::array<std::uint16_t, 3>& position,
                                                   const hover::RawVelocity& velocity, std::uint16_t mass,
                                                   const TerrainContact& contact);

// The damage a ground blow of `strength` does to a meteor (what exceeds 2000).
std::int32_t meteor_impact_damage(std::int32_t strength);

// Begins the meteor's death: health gone, dying model and "Explode"
// behaviour, the burst at its position, and the receipt of its explosion
// stored in its rolling task. Broken preconditions stop the program.
MeteorTerminalReceipt begin_meteor_death(entity::Entity& e, const resource_cache::ResourceCache& cache,
                                         world_fx::WorldFx& fx, const MeteorCallbackSuffix& callback_suffix);
// The same with `explode` as the "Explode" program, which must be there and
// audit as the catalogue's class-1 program, else the program stops.
MeteorTerminalReceipt begin_meteor_death_with(const entity_behavior::BehaviorProgram* explode, entity::Entity& e,
                                              const resource_cache::ResourceCache& cache, world_fx::WorldFx& fx,
                                              const MeteorCallbackSuffix& callback_suffix);

// Whether the receipt still names the dying meteor as its death left it.
bool meteor_terminal_receipt_identity_is_current(std::span<const entity::Entity> entities,
                                                 const MeteorTerminalReceipt& receipt);

struct Intro2MeteorDeathReport {
  intro2_radial::Intro2RadialReport radial;
  bool removed = false;
};
using MeteorDeathCompletion =
    std::expected<std::optional<Intro2MeteorDeathReport>, intro2_radial::CurrentStaticDamageLookupError>;

// Completes a begun death: the explosion's radial damage, then the meteor's
// tasks retired, its last motion step and its removal. Nothing for a stale
// receipt; the static-damage lookup error when the explosion could not find
// what it struck (the meteor stays dying, its death claimed).
MeteorDeathCompletion complete_intro2_meteor_death(const intro2_radial::Intro2RadialRequest& request,
                                                   const MeteorTerminalReceipt& receipt);

// The tick's context as the scheduler hands it on.
struct MeteorTickContext {
  const resource_cache::ResourceCache& cache;
  world_fx::WorldFx& fx;
  std::uint32_t elapsed_micros = 0;
};

namespace meteor_outcome {
struct Waiting {
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const Waiting&, const Waiting&) = default;
};
struct Advanced {
  std::uint32_t entity_id = 0;
  std::uint32_t elapsed_micros = 0;
  std::uint32_t trail_attempts = 0;
  friend constexpr bool operator==(const Advanced&, const Advanced&) = default;
};
struct Terminal {
  MeteorTerminalReceipt receipt;
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const Terminal&, const Terminal&) = default;
};
struct Blocked {
  std::uint32_t entity_id = 0;
  Intro2MeteorBlock reason = Intro2MeteorBlock::Identity;
  friend constexpr bool operator==(const Blocked&, const Blocked&) = default;
};
struct Dropped {
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const Dropped&, const Dropped&) = default;
};
}  // namespace meteor_outcome
using Intro2MeteorOutcome = std::variant<meteor_outcome::Waiting, meteor_outcome::Advanced, meteor_outcome::Terminal,
                                         meteor_outcome::Blocked, meteor_outcome::Dropped>;

struct MeteorTick {
  std::optional<Intro2MeteorOwner> owner;  // none: the owner is discarded
  Intro2MeteorOutcome outcome;
};

// One frame of a meteor: its scheduler timing, its roll, trail and
// environment while its behaviour runs, and its motion.
MeteorTick tick_intro2_meteor_with_random(entity::EntityManager& store, const Intro2MeteorOwner& owner,
                                          const MeteorTickContext& context);

}  // namespace qel_game::intro2_meteors
