#pragma once

// The infection pass for a traversal whose world has no infection listeners:
// it takes none of the terrain writes, so the traversal keeps every one of
// them in its report.

#include <span>

#include "qel_game/world_fx/traversal_context.hpp"

namespace qel_game::world_fx {

class KeptTerrainWrites final : public ParticleTerrainWritePublisher {
 public:
  bool publish_particle_terrain_writes(resource_cache::ResourceCache&, WorldFx&,
                                       std::span<const PendingCellChange>) override {
    return false;
  }
};

}  // namespace qel_game::world_fx
