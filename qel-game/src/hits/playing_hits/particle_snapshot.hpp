#pragma once

// The particle host's view of the entities: per entity its velocity and where
// a blob can stick to it, and the entities a particle can hit this frame with
// their collision models. The whole view is built once before the pass; after
// an answer changed a few entities, only their entries are read again.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/hits/playing_particle_host.hpp"
#include "qel_game/data/resource_cache.hpp"

namespace qel_game::playing_hits {

world_fx::ParticleVelocityEntry velocity_entry(const entity::Entity& entity);
world_fx::AttachmentAnchor attachment_anchor(const entity::Entity& entity);

// The entity as a particle target, or none when no particle can hit it this
// frame: it is gone, attached as a materialiser, shown by nothing, or has no
// loaded model with a collision radius. An entity whose state bits cannot
// tell whether it takes hits is reported once (`reported` keeps the ids).
std::optional<world_fx::ParticleCollisionTarget> collision_target(const entity::EntityManager& store,
                                                                  const entity::Entity& entity,
                                                                  const resource_cache::ResourceCache& cache,
                                                                  std::set<std::uint32_t>& reported);

// The targets' orientations worked out for earlier snapshots, by store
// position: an entity that has not turned since keeps its basis without the
// trigonometry being done again. The main loop keeps them from frame to frame.
class TargetOrientations {
 public:
  // The nine values of the basis of `entity`, at `position` in the store.
  std::array<float, 9> of(const entity::Entity& entity, std::size_t position);

 private:
  struct FromHeading {
    bool known = false;
    std::uint32_t heading_bits = 0;
    std::array<float, 9> values{};
  };
  std::vector<FromHeading> known_;
};

// Builds the host's snapshot and remembers where each entity's entries lie in
// it, so that an answer can carry only the entries of the entities it changed.
class ParticleSnapshotBook {
 public:
  explicit ParticleSnapshotBook(std::set<std::uint32_t>& reported, TargetOrientations* orientations = nullptr)
      : reported_(reported), orientations_(orientations) {}

  // All three lists, in store order.
  playing_particle_host::PlayingParticleRefresh full(const entity::EntityManager& store,
                                                     const resource_cache::ResourceCache& cache);
  // The entries of `changed` (their targets too when `targets`), or all three
  // lists when the change cannot be told entry by entry: the store grew, or
  // an entity became or stopped being a target.
  playing_particle_host::PlayingParticleRefresh after_change(const entity::EntityManager& store,
                                                             const resource_cache::ResourceCache& cache,
                                                             std::span<const std::uint32_t> changed, bool targets);

 private:
  std::set<std::uint32_t>& reported_;
  TargetOrientations* orientations_;  // none: worked out every time
  // Per store position, the entity's place in the target list.
  std::vector<std::optional<std::uint32_t>> target_index_;
};

}  // namespace qel_game::playing_hits
