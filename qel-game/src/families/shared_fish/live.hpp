#pragma once

// A published fish's frame: its scheduler owner (adopted afresh every frame),
// the living frame that runs its tasks, and the world step that ends it
// (sound, basis, wind and drag, surface timer, motion).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/shared_fish/records.hpp"
#include "qel_game/families/shared_fish/shared_fish_tasks.hpp"
#include "qel_game/scheduler/owners/shared_fish_owner.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}
namespace qel_game::infection_listeners {
class InfectionWriter;
}

namespace qel_game::shared_fish::live {

using FishResult = std::expected<void, SharedFishBlock>;

// `Allocation` or `Graph`.
std::expected<SharedFishOwner, SharedFishBlock> adopt(const entity::EntityManager& manager, std::uint32_t id);
// The routine the fish's behaviour context names: its program's styles,
// moved on by a row for a targeted context. None: no context or no program.
std::optional<std::uint32_t> behavior_routine(const entity::Entity& fish);

bool completed_mutation_boundary(const SharedFishOwner& owner, const entity::EntityManager& manager);

// The fish's environment policy word, once its behaviour context names a
// routine the policy admits.
std::expected<std::uint32_t, SharedFishBlock> effective_flags(const entity::Entity& fish);

struct FishFrame {
  const resource_cache::ResourceCache* resources = nullptr;
  world_fx::WorldFx* effects = nullptr;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  std::uint32_t frame_micros = 0;
  std::uint32_t tick = 0;
  mover::SharedFishServices* mover = nullptr;  // none: the shipped mover
  // The level's road for infection writes; none: terrain writes are not
  // allowed and a fish's coarse infecting frame blocks.
  infection_listeners::InfectionWriter* infection_writer = nullptr;
};

struct SharedFishTickOutcome {
  enum class Kind : std::uint8_t { NotScheduled, Ran, Parked, Stale, Blocked };
  Kind kind = Kind::Ran;
  std::uint32_t entity_id = 0;
  std::optional<SharedFishBlock> block;  // Blocked
  bool touched = false;                   // Blocked after the fish was written
};

struct SharedFishTick {
  std::optional<SharedFishOwner> owner;  // none: drop it
  SharedFishTickOutcome outcome;
};

SharedFishTick tick_shared_fish(entity::EntityManager& manager, const SharedFishOwner& owner, const FishFrame& frame);

// The world step's parts.
FishResult commit_motion(entity::Entity& fish, std::uint32_t elapsed_micros);
FishResult apply_environment(entity::EntityManager& manager, std::uint32_t id, const qel_formats::terrain::TerrainGrid* terrain,
                             std::uint32_t elapsed_micros);
FishResult finish(entity::EntityManager& manager, std::uint32_t id, const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
                  const FishFrame& frame, std::uint32_t elapsed_micros, bool sounds);

// The Tertiary step of a fish spreading infection: one emission of its
// Defecate Morbex terrain task (a coarse cell write when `coarse`, the fish
// out of view; else now and then a burst of infecting particles). Success
// tells whether the task has outlived a lifetime that is not 0.
std::expected<bool, SharedFishBlock> defecate_terrain(entity::EntityManager& manager, std::uint32_t id,
                                                     const FishFrame& frame, bool coarse, std::uint32_t elapsed_micros);

// `Runtime("fish state bits")`, `Metadata`.
std::string debug_text(const SharedFishBlock& block);

}  // namespace qel_game::shared_fish::live

namespace qel_game::shared_fish::surface {
// The surface timer: counts while the fish is above the sea, lets it go below.
live::FishResult run(entity::Entity& fish, const entity_collision_state::RetailRuntimeValue<entity_collision_state::SurfaceEffects>& descriptor,
                     std::int16_t sea_level, std::uint32_t elapsed_micros);
}  // namespace qel_game::shared_fish::surface
