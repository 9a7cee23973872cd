#pragma once

// The muzzles of an actor that was not drawn this frame: its model's tree is
// walked without drawing (the actor transform pass) and the points its
// emitters report become its two muzzle slots, so that its queued shots
// leave from its gun and not from its middle.

#include "qel_game/families/common/intro2_projectiles.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}

namespace qel_game::muzzle_stamper {

class TransformPassMuzzleStamper final : public intro2_projectiles::MuzzleStamper {
 public:
  explicit TransformPassMuzzleStamper(const resource_cache::ResourceCache& cache) : cache_(cache) {}
  std::expected<void, intro2_projectiles::MuzzleStampError> stamp(entity::EntityManager& entities,
                                                                  world_fx::WorldFx& fx, std::int32_t anim_time,
                                                                  std::uint32_t entity_id) const override;

 private:
  const resource_cache::ResourceCache& cache_;
};

}  // namespace qel_game::muzzle_stamper
