#pragma once

// The infection pass of a particle traversal: it takes the terrain writes the
// traversal gathered and applies them to the current level
// (`infection_listeners::publish_particle_terrain_writes`). Without a level
// terrain it takes none, and the traversal keeps them in its report.

#include <span>

#include "qel_game/world_fx/infection_listeners.hpp"
#include "qel_game/world_fx/traversal_context.hpp"

namespace qel_game::infection_listeners {

class ParticleInfectionWrites final : public world_fx::ParticleTerrainWritePublisher {
 public:
  bool publish_particle_terrain_writes(resource_cache::ResourceCache& cache, world_fx::WorldFx& fx,
                                       std::span<const world_fx::PendingCellChange> writes) override {
    return infection_listeners::publish_particle_terrain_writes(cache, fx, writes);
  }
};

}  // namespace qel_game::infection_listeners
