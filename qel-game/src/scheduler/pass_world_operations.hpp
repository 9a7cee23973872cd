#pragma once

// World operations the per-frame pass runs around particular family ticks: a
// geyser's push on the bodies above it, a bubble at the water surface for a
// dying creature, and the target candidates of a person attracting the
// player's attention.

#include <cstdint>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/scheduler/owner.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}

namespace qel_game::specialized_actor_task_production {

// A geyser's push, asked for by its class-0 actor's tick. Raw units.
struct GeyserLiftRequest {
  std::uint32_t geyser_id = 0;
  std::int32_t strength = 0;
  std::uint16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t z = 0;
};

// Pushes every body straight above the geyser upward: a body dy raw units
// higher (0 < dy <= 1199) and within dy / 2 + 50 of its axis gains
// (8000 - 4 dy) × strength / 2^18 of vertical speed. A lifted person's owner
// (looked up in the current, then the next list) must stand at its completed
// visit; true, and the lift stops there, when it does not.
bool apply_geyser_lift(entity::EntityManager& store, std::vector<SpecializedActorTaskOwner>& current,
                       std::vector<SpecializedActorTaskOwner>& next, const GeyserLiftRequest& request);

// A bubble a dying type-17 or type-47 creature sends to the water surface
// (raw units): its owner, position and velocity, its particle byte (`tag`)
// and its variant byte (`remote`).
using SurfaceBubbleRequest = world_fx::BubbleRequest;

// Spawns the bubble over the current level's terrain and counts the answer in
// `spawned` or `not_spawned`. The pass only asks while the level holds its
// terrain and its collision context; without them the program stops.
world_fx::Birth materialize_surface_bubble(const resource_cache::ResourceCache& cache, world_fx::WorldFx& world_fx,
                                           const SurfaceBubbleRequest& request, std::uint32_t tick,
                                           std::uint64_t& spawned, std::uint64_t& not_spawned);

// One entity as a person attracting attention weighs it as a target.
struct OrdinaryType9AttractAttentionCandidate {
  std::uint32_t zero = 0;
  std::uint32_t objective_word = 0;
  std::uint32_t parent_flag = 0;
  std::uint32_t parent_id = 0;
  std::uint32_t entity_id = 0;
  std::uint32_t entity_type = 0;
  std::uint32_t state_word = 0;
  std::uint32_t state_mask = 0;
  std::uint32_t xy_raw = 0;  // raw x in the low half, raw y above
  std::int16_t z_raw = 0;
  friend constexpr bool operator==(const OrdinaryType9AttractAttentionCandidate&,
                                   const OrdinaryType9AttractAttentionCandidate&) = default;
};

// One candidate per entity, in store order.
std::vector<OrdinaryType9AttractAttentionCandidate> ordinary_type9_attract_attention_candidates(
    const entity::EntityManager& store);

}  // namespace qel_game::specialized_actor_task_production
